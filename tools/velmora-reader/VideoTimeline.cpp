/*
 * Maps frame numbers to tick times in the video's time base, and to and from
 * hours:minutes:seconds:frames timecode labels. FromReader gathers the rate, time base, duration
 * and the file's start timecode. The constructor corrects NTSC rates and stores a valid start as a
 * frame count. Labels count from that start, wrapping each day, or go on from zero when there is
 * none. Drop-frame counting is available at 29.97 and 59.94 fps.
 */
#include "VideoTimeline.h"

#include <cmath>
#include <cstdio>

#include "ReaderMetadata.h"
#include "ToolError.h"

namespace {

// The reader rounds NTSC rates to two or three decimals (29.97, 23.976);
// frame times computed from the rounded rate drift by a tick every thousand
// frames, so the exact rate n * 1000 / 1001 is used instead.
double ExactRate(double framesPerSecond) {
  // 29.97 gives nominal 30 and ntsc 29.97003, which is within 0.001 and more than 0.01 from 30, so
  // 29.97003 is used. A true 30 is 0.03 from ntsc and stays as it is.
  const double nominal = std::round(framesPerSecond * 1001.0 / 1000.0);
  const double ntsc = nominal * 1000.0 / 1001.0;
  if (nominal >= 24 && std::fabs(framesPerSecond - ntsc) < 0.001 && std::fabs(framesPerSecond - nominal) > 0.01) {
    return ntsc;
  }
  return framesPerSecond;
}

struct TimecodeFields {
  int hours = 0, minutes = 0, seconds = 0, frames = 0;
  bool semicolon = false;
};

// Four fields of one to four digits separated by ':' or ';'.
bool SplitTimecode(const std::string& text, TimecodeFields& fields) {
  int values[4] = {0, 0, 0, 0};
  int field = 0, digits = 0;
  for (char c : text) {
    // A fifth digit in a field, or a separator after an empty field, rejects the text.
    if (c >= '0' && c <= '9' && digits < 4) {
      values[field] = values[field] * 10 + (c - '0');
      ++digits;
    } else if ((c == ':' || c == ';') && digits > 0 && field < 3) {
      fields.semicolon = fields.semicolon || c == ';';
      ++field;
      digits = 0;
    } else {
      return false;
    }
  }
  // Requires exactly four non-empty fields, so "1:2:3" and "01:00:00:" fail.
  if (field != 3 || digits == 0) return false;
  fields.hours = values[0];
  fields.minutes = values[1];
  fields.seconds = values[2];
  fields.frames = values[3];
  return true;
}

}  // namespace

VideoTimeline::VideoTimeline(double framesPerSecond, int64_t ticksPerSecond, int64_t durationTicks,
                             const std::string& startTimecode)
    : m_FramesPerSecond(ExactRate(framesPerSecond)), m_TicksPerSecond(ticksPerSecond), m_DurationTicks(durationTicks) {
  TimecodeFields start;
  // A start that fails to parse, is out of range for the rate, or uses ';' at a non-drop rate is
  // ignored, leaving m_StartTimecode unset.
  if (SplitTimecode(startTimecode, start) && start.minutes < 60 && start.seconds < 60 &&
      start.frames < NominalRate() && (!start.semicolon || IsDropFrameRate())) {
    m_StartDropFrame = start.semicolon;
    m_StartCount = Count(start.hours, start.minutes, start.seconds, start.frames, m_StartDropFrame) %
                   FramesPerDay(m_StartDropFrame);
    // Rebuilt from the count, so at 25 fps "1:2:3:4" is stored as "01:02:03:04".
    m_StartTimecode = Text(m_StartCount, m_StartDropFrame);
  }
}

VideoTimeline VideoTimeline::FromReader(const IReader& reader) {
  IReader::TTime duration{0, 1};
  reader.GetVideoDuration(duration);
  const int64_t ticksPerSecond = reader.GetVideoTimeBase();
  // Durations come in their own scale; keep everything in the time base.
  int64_t durationTicks = duration.value;
  // For example, 10000 in a timescale of 1000, read in a 90000 time base, becomes 900000 ticks.
  if (duration.timeScale > 0 && duration.timeScale != ticksPerSecond && ticksPerSecond > 0) {
    durationTicks = static_cast<int64_t>(
        std::llround(static_cast<double>(duration.value) * ticksPerSecond / static_cast<double>(duration.timeScale)));
  }
  const std::string start = reader.HasVideo() ? MetadataValue(reader, kTimecodeKey) : "";
  return VideoTimeline(reader.GetVideoFrameRate(), ticksPerSecond, durationTicks, start);
}

double VideoTimeline::DurationSeconds() const {
  return m_TicksPerSecond > 0 ? static_cast<double>(m_DurationTicks) / static_cast<double>(m_TicksPerSecond) : 0.0;
}

int64_t VideoTimeline::FrameCount() const {
  if (m_FramesPerSecond <= 0.0) return 0;
  // 10 s at 29.97003 fps is 299.7, which rounds to 300; VerifyVideo allows for this count being
  // one too high.
  return static_cast<int64_t>(std::llround(DurationSeconds() * m_FramesPerSecond));
}

int64_t VideoTimeline::FrameTicks(int64_t frame) const {
  if (m_FramesPerSecond <= 0.0) return 0;
  // Each frame is rounded on its own from zero, so errors do not build up; frame 1 at 25 fps in a
  // 90000 base is 3600 ticks.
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
  // Only nominal 30 and 60 near their NTSC rate drop frames; 23.976 never does.
  return (nominal == 30 || nominal == 60) && std::fabs(m_FramesPerSecond - nominal * 1000.0 / 1001.0) < 0.005;
}

bool VideoTimeline::LabelsDropFrame() const { return m_StartTimecode.empty() ? IsDropFrameRate() : m_StartDropFrame; }

int64_t VideoTimeline::FramesPerDay(bool dropFrame) const {
  const int64_t nominal = NominalRate();
  // Drop-frame counting skips nominal/15 numbers in nine minutes of every ten.
  return nominal * 86400 - (dropFrame ? nominal / 15 * 9 * 144 : 0);
}

int64_t VideoTimeline::Count(int hours, int minutes, int seconds, int frames, bool dropFrame) const {
  const int64_t nominal = NominalRate();
  const int64_t totalMinutes = int64_t{hours} * 60 + minutes;
  int64_t count = (totalMinutes * 60 + seconds) * nominal + frames;
  // 00:10:00;00 at 30 fps is 18000 minus 2*(10-1), which is 17982.
  if (dropFrame) count -= nominal / 15 * (totalMinutes - totalMinutes / 10);
  return count;
}

std::string VideoTimeline::Text(int64_t count, bool dropFrame) const {
  const int64_t nominal = NominalRate();
  if (dropFrame) {
    const int64_t dropped = nominal / 15;
    const int64_t perTenMinutes = nominal * 600 - dropped * 9;
    const int64_t perMinute = nominal * 60 - dropped;
    const int64_t tens = count / perTenMinutes;
    const int64_t rest = count % perTenMinutes;
    // Puts back the skipped numbers. At 30 fps, count 1800 has tens 0 and rest 1800, which adds
    // 2*((1800-2)/1798) = 2, so it prints as 00:01:00;02.
    count += dropped * 9 * tens + (rest > dropped ? dropped * ((rest - dropped) / perMinute) : 0);
  }
  char text[48];
  std::snprintf(text, sizeof(text), "%02lld:%02lld:%02lld%c%02lld", static_cast<long long>(count / (nominal * 3600)),
                static_cast<long long>(count / (nominal * 60) % 60), static_cast<long long>(count / nominal % 60),
                dropFrame ? ';' : ':', static_cast<long long>(count % nominal));
  return text;
}

std::string VideoTimeline::TimeCodeText(int64_t frame) const {
  const bool dropFrame = LabelsDropFrame();
  const int64_t count = (frame < 0 ? 0 : frame) + m_StartCount;
  // Source timecode runs round the clock; counting from 0 just goes on.
  return Text(m_StartTimecode.empty() ? count : count % FramesPerDay(dropFrame), dropFrame);
}

std::string VideoTimeline::LengthText(int64_t frames) const {
  return Text(frames < 0 ? 0 : frames, LabelsDropFrame());
}

int64_t VideoTimeline::FrameOfTimeCode(const std::string& text) const {
  TimecodeFields fields;
  if (!SplitTimecode(text, fields)) throw UsageError("bad timecode \"" + text + "\": expected HH:MM:SS:FF");
  const int nominal = NominalRate();
  if (fields.minutes >= 60 || fields.seconds >= 60 || fields.frames >= nominal) {
    throw UsageError("bad timecode \"" + text + "\" at " + std::to_string(nominal) + " fps");
  }
  if (fields.semicolon && !IsDropFrameRate()) {
    throw UsageError("drop-frame timecode \"" + text + "\" needs a 29.97 or 59.94 fps video");
  }
  if (fields.semicolon && !m_StartTimecode.empty() && !m_StartDropFrame) {
    throw UsageError("drop-frame timecode \"" + text + "\": the file's timecode " + m_StartTimecode +
                     " does not drop frames");
  }
  // The file's start timecode decides drop-frame counting, so ':' text on a drop-frame file is
  // still read as drop-frame.
  const bool dropFrame = m_StartTimecode.empty() ? fields.semicolon : m_StartDropFrame;
  // Drop-frame counting skips frame numbers below nominal/15 at second 0 of each minute not
  // divisible by ten, such as 00:01:00;00 at 29.97.
  if (dropFrame && fields.seconds == 0 && fields.frames < nominal / 15 && fields.minutes % 10 != 0) {
    throw UsageError("timecode \"" + text + "\" does not exist in drop-frame counting");
  }
  const int64_t count = Count(fields.hours, fields.minutes, fields.seconds, fields.frames, dropFrame);
  if (m_StartTimecode.empty()) return count;
  int64_t frame = count - m_StartCount;
  // A file that runs past midnight goes on at 00:00:00:00.
  if (frame < 0 && frame + FramesPerDay(dropFrame) < FrameCount()) frame += FramesPerDay(dropFrame);
  if (frame < 0) {
    throw MediaError("timecode \"" + text + "\" lies before the file's first frame, " + m_StartTimecode);
  }
  return frame;
}
