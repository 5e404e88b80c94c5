// The video track's clock as a host sees it: frame rate, time base and
// duration from the reader, and the conversions between frame numbers,
// ticks, seconds and timecode that every command shares.
#pragma once

#include <cstdint>
#include <string>

#include "QXAPI/IReader.h"

class VideoTimeline {
 public:
  VideoTimeline(double framesPerSecond, int64_t ticksPerSecond, int64_t durationTicks);
  static VideoTimeline FromReader(const IReader& reader);

  double FramesPerSecond() const { return m_FramesPerSecond; }
  int64_t TicksPerSecond() const { return m_TicksPerSecond; }
  int64_t DurationTicks() const { return m_DurationTicks; }
  double DurationSeconds() const;
  // Frames that fit in the duration, rounded to the nearest whole frame.
  int64_t FrameCount() const;

  // Start of frame `frame`, in ticks of the video time base.
  int64_t FrameTicks(int64_t frame) const;
  // The frame on screen at `seconds`: the last one that starts at or before it.
  int64_t FrameAtSeconds(double seconds) const;

  // 29.97 and 59.94 fps count timecode in drop-frame form.
  bool IsDropFrameRate() const;
  // "H:MM:SS:FF", or "H:MM:SS;FF" at drop-frame rates.
  std::string TimeCodeText(int64_t frame) const;
  // Accepts "HH:MM:SS:FF" and, at drop-frame rates, "HH:MM:SS;FF". Throws a
  // usage error for text that is not a valid timecode at this rate.
  int64_t FrameOfTimeCode(const std::string& text) const;

 private:
  int NominalRate() const;

  double m_FramesPerSecond;
  int64_t m_TicksPerSecond;
  int64_t m_DurationTicks;
};
