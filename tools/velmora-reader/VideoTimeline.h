// The video track's clock as a host sees it: frame rate, time base, duration
// and the source timecode of the first frame from the reader, and the
// conversions between frame numbers, ticks, seconds and timecode that every
// command shares.
#pragma once

#include <cstdint>
#include <string>

#include "QXAPI/IReader.h"

// The metadata key under which the reader reports the file's source timecode.
constexpr const char* kTimecodeKey = "velmora:timecode";

class VideoTimeline {
 public:
  // `startTimecode` is the source timecode of frame 0 ("HH:MM:SS:FF", or
  // "HH:MM:SS;FF" for drop-frame); empty or invalid text counts from 0.
  VideoTimeline(double framesPerSecond, int64_t ticksPerSecond, int64_t durationTicks,
                const std::string& startTimecode = "");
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

  // 29.97 and 59.94 fps may count timecode in drop-frame form.
  bool IsDropFrameRate() const;
  // The source timecode of frame 0, normalised; empty when the file has none.
  const std::string& StartTimecode() const { return m_StartTimecode; }
  // "HH:MM:SS:FF" of a frame: the source timecode when the file has one,
  // else counted from 0; "HH:MM:SS;FF" when counted in drop-frame form (the
  // source's form, else at drop-frame rates).
  std::string TimeCodeText(int64_t frame) const;
  // The frame a timecode names. Accepts "HH:MM:SS:FF" and "HH:MM:SS;FF";
  // with a source timecode the text is counted as the source counts, else a
  // ';' selects drop-frame counting. Throws a usage error for text that is
  // not a valid timecode here, a media error for one before the first frame.
  int64_t FrameOfTimeCode(const std::string& text) const;
  // A number of frames as a timecode length from 00:00:00:00.
  std::string LengthText(int64_t frames) const;

 private:
  int NominalRate() const;
  bool LabelsDropFrame() const;
  // Frames counted from 00:00:00:00 to a timecode and back.
  int64_t Count(int hours, int minutes, int seconds, int frames, bool dropFrame) const;
  std::string Text(int64_t count, bool dropFrame) const;
  int64_t FramesPerDay(bool dropFrame) const;

  double m_FramesPerSecond;
  int64_t m_TicksPerSecond;
  int64_t m_DurationTicks;
  std::string m_StartTimecode;
  bool m_StartDropFrame = false;
  int64_t m_StartCount = 0;
};
