#include "VideoTimeline.h"

#include <cmath>

#include "ToolError.h"
#include "Toolbox/KVTimeCode.h"

namespace {

// The reader rounds NTSC rates to two or three decimals (29.97, 23.976);
// frame times computed from the rounded rate drift by a tick every thousand
// frames, so the exact rate n * 1000 / 1001 is used instead.
double ExactRate(double framesPerSecond) {
  const double nominal = std::round(framesPerSecond * 1001.0 / 1000.0);
  const double ntsc = nominal * 1000.0 / 1001.0;
  if (nominal >= 24 && std::fabs(framesPerSecond - ntsc) < 0.001 && std::fabs(framesPerSecond - nominal) > 0.01) {
    return ntsc;
  }
  return framesPerSecond;
}

}  // namespace

VideoTimeline::VideoTimeline(double framesPerSecond, int64_t ticksPerSecond, int64_t durationTicks)
    : m_FramesPerSecond(ExactRate(framesPerSecond)), m_TicksPerSecond(ticksPerSecond), m_DurationTicks(durationTicks) {}

VideoTimeline VideoTimeline::FromReader(const IReader& reader) {
  IReader::TTime duration{0, 1};
  reader.GetVideoDuration(duration);
  const int64_t ticksPerSecond = reader.GetVideoTimeBase();
  // Durations come in their own scale; keep everything in the time base.
  int64_t durationTicks = duration.value;
  if (duration.timeScale > 0 && duration.timeScale != ticksPerSecond && ticksPerSecond > 0) {
    durationTicks = static_cast<int64_t>(
        std::llround(static_cast<double>(duration.value) * ticksPerSecond / static_cast<double>(duration.timeScale)));
  }
  return VideoTimeline(reader.GetVideoFrameRate(), ticksPerSecond, durationTicks);
}

double VideoTimeline::DurationSeconds() const {
  return m_TicksPerSecond > 0 ? static_cast<double>(m_DurationTicks) / static_cast<double>(m_TicksPerSecond) : 0.0;
}

int64_t VideoTimeline::FrameCount() const {
  if (m_FramesPerSecond <= 0.0) return 0;
  return static_cast<int64_t>(std::llround(DurationSeconds() * m_FramesPerSecond));
}

int64_t VideoTimeline::FrameTicks(int64_t frame) const {
  if (m_FramesPerSecond <= 0.0) return 0;
  return static_cast<int64_t>(
      std::llround(static_cast<double>(frame) * static_cast<double>(m_TicksPerSecond) / m_FramesPerSecond));
}

int64_t VideoTimeline::FrameAtSeconds(double seconds) const {
  // The small allowance keeps 0.04 s at 25 fps on frame 1 despite rounding.
  return static_cast<int64_t>(std::floor(seconds * m_FramesPerSecond + 1e-6));
}

int VideoTimeline::NominalRate() const {
  const long rounded = std::lround(m_FramesPerSecond);
  return rounded > 0 ? static_cast<int>(rounded) : 1;
}

bool VideoTimeline::IsDropFrameRate() const {
  const int nominal = NominalRate();
  return (nominal == 30 || nominal == 60) && std::fabs(m_FramesPerSecond - nominal * 1000.0 / 1001.0) < 0.005;
}

std::string VideoTimeline::TimeCodeText(int64_t frame) const {
  const int64_t nominal = NominalRate();
  int64_t counted = frame < 0 ? 0 : frame;
  if (IsDropFrameRate()) {
    // Drop-frame timecode skips the first numbers of every minute except each tenth.
    const int64_t dropped = nominal / 15;
    const int64_t perTenMinutes = nominal * 600 - dropped * 9;
    const int64_t perMinute = nominal * 60 - dropped;
    const int64_t tens = counted / perTenMinutes;
    const int64_t rest = counted % perTenMinutes;
    counted += dropped * 9 * tens + (rest > dropped ? dropped * ((rest - dropped) / perMinute) : 0);
  }
  KVTimeCode timeCode{};
  timeCode.frames = static_cast<uint8_t>(counted % nominal);
  timeCode.seconds = static_cast<uint8_t>(counted / nominal % 60);
  timeCode.minutes = static_cast<uint8_t>(counted / (nominal * 60) % 60);
  timeCode.hours = static_cast<int16_t>(counted / (nominal * 3600));
  timeCode.dropFrame = IsDropFrameRate() ? 1 : 0;
  return KVTimeCodeToString(timeCode, true);
}

int64_t VideoTimeline::FrameOfTimeCode(const std::string& text) const {
  // Four fields of digits; the library parser alone would read anything as 0.
  int fields = 1, digits = 0;
  bool semicolon = false;
  for (char c : text) {
    if (c >= '0' && c <= '9' && digits < 4) {
      ++digits;
    } else if ((c == ':' || c == ';') && digits > 0) {
      semicolon = semicolon || c == ';';
      ++fields;
      digits = 0;
    } else {
      throw UsageError("bad timecode \"" + text + "\": expected HH:MM:SS:FF");
    }
  }
  if (fields != 4 || digits == 0) throw UsageError("bad timecode \"" + text + "\": expected HH:MM:SS:FF");
  const int nominal = NominalRate();
  const KVTimeCode timeCode = KVStringToTimeCode(text, true);
  if (timeCode.hours < 0 || timeCode.minutes >= 60 || timeCode.seconds >= 60 || timeCode.frames >= nominal) {
    throw UsageError("bad timecode \"" + text + "\" at " + std::to_string(nominal) + " fps");
  }
  if (semicolon && !IsDropFrameRate()) {
    throw UsageError("drop-frame timecode \"" + text + "\" needs a 29.97 or 59.94 fps video");
  }
  const int64_t totalMinutes = int64_t{timeCode.hours} * 60 + timeCode.minutes;
  int64_t frame = (totalMinutes * 60 + timeCode.seconds) * nominal + timeCode.frames;
  if (semicolon) {
    const int64_t dropped = nominal / 15;
    if (timeCode.seconds == 0 && timeCode.frames < dropped && timeCode.minutes % 10 != 0) {
      throw UsageError("timecode \"" + text + "\" does not exist in drop-frame counting");
    }
    frame -= dropped * (totalMinutes - totalMinutes / 10);
  }
  return frame;
}
