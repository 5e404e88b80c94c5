// Frame-accurate positioning on top of the demuxer's key-frame seeking.
#include "VideoStream.h"

#include <algorithm>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace {

constexpr int kSeekAttempts = 20;

// Seconds before the target that attempt `i` seeks to: 2, 3, 0, 1, 6, 7, 4, 5, ...
int64_t BackOffSeconds(int attempt) { return attempt ^ 2; }

}  // namespace

void VideoStream::SetStartTime(int64_t start, int64_t scale) {
  if (!m_HasVideo || m_Stream == nullptr) return;
  const int64_t den = m_Stream->time_base.den;
  int64_t s = start < 0 ? 0 : start;
  if (scale != den && scale > 0) s = av_rescale(s, den, scale);

  const int64_t streamStart = StreamStart();
  if (s > streamStart) {
    m_Duration.value -= s - streamStart;
    m_Stream->start_time = s;
    m_PacketReader.SetCurrentDts(s);
  }
  if (m_Stream->duration == AV_NOPTS_VALUE) {
    m_Stream->duration = m_Duration.timeScale == den || m_Duration.timeScale <= 0
                             ? m_Duration.value
                             : av_rescale(m_Duration.value, den, m_Duration.timeScale);
  }
}

bool VideoStream::CanSeek() const {
  return m_FormatContext && m_FormatContext->pb != nullptr && m_FormatContext->pb->seekable != 0;
}

bool VideoStream::Seek(IReader::TTime& t) {
  if (!m_HasVideo || !m_CodecContext) return false;
  const int64_t start = StreamStart();
  int64_t target = start + t.value;
  auto report = [&]() {
    t.value = m_CurrentTime - start;
    return true;
  };

  if (IsTestTimeWithinTheSameFrame(m_CurrentTime, target, m_FrameDuration)) return report();
  if (target <= start && m_CurrentTime == start) {
    t.value = 0;
    return true;
  }
  if (IsTestTimeWithinTheSameFrame(m_NextTime, target, m_FrameDuration)) {
    const QXResult status = ParseNextFrame(-1);
    if (status == kResultOK || status == kResultEndOfVideo) return report();
  }
  if (m_CurrentTime < target && target <= m_CurrentTime + m_ForwardWindow) {
    const QXResult status = ParseNextFrame(target);
    if (status == kResultOK || status == kResultEndOfVideo) return report();
  }

  for (int attempt = 0; attempt < kSeekAttempts; ++attempt) {
    int64_t seekTo = target - BackOffSeconds(attempt) * t.timeScale;
    // Before the start, aim before the first packet: with reordered pictures its
    // decode time lies before the start, and a seek between the two would land
    // after the first key frame.
    if (seekTo < start && start > 1) seekTo = std::min(start, m_FirstPacketTime) - 1;
    const bool toFileStart = t.value == 0 && attempt > 0;
    ResetDecoderForSeek(toFileStart);

    int sought;
    if (toFileStart) {
      if (attempt > 2 && start != m_FirstFrameTime) target = m_FirstFrameTime;
      sought = m_PacketReader.SeekFile(0, 0, 0, AVSEEK_FLAG_FRAME);
      if (attempt > 3) return false;
    } else {
      const int flags = seekTo < m_CurrentTime ? AVSEEK_FLAG_BACKWARD : 0;
      sought = m_PacketReader.SeekFrame(seekTo / TimeBaseNum(), flags);
    }
    if (sought < 0 || ParseNextFrame(-1) != kResultOK) continue;

    // Only the frame that covers the target answers; a landing after it backs
    // off further, since the frames between can only be reached from earlier.
    if (IsTestTimeWithinTheSameFrame(m_CurrentTime, target, m_FrameDuration)) return report();
    if (m_CurrentTime < target) {
      const QXResult status = ParseNextFrame(target);
      if (status == kResultOK || status == kResultEndOfVideo) return report();
    }
  }

  if (start < target) {
    ResetDecoderForSeek(false);
    if (m_PacketReader.SeekFrame(start, AVSEEK_FLAG_BACKWARD) >= 0) {
      const QXResult status = ParseNextFrame(target);
      if (status == kResultOK || status == kResultEndOfVideo) return report();
    }
  }
  return false;
}
