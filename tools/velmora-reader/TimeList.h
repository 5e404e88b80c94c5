// The times users give on the command line: seconds ("12.5", or as the
// ffmpeg program writes them, "00:01:02.5" or "01:02.5"), timecode
// ("00:00:12:12", four fields, counted at the video's frame rate) and frame
// numbers ("#300"), comma-separated in any order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VideoTimeline.h"

struct TimePoint {
  enum class Kind { kSeconds, kTimeCode, kFrame };
  Kind kind;
  std::string text;   // as the user typed it, for messages
  double seconds;     // kSeconds only
  int64_t frame;      // kFrame only
};

// Throws a usage error naming the first item that is none of the three forms.
std::vector<TimePoint> ParseTimeList(const std::string& list);
TimePoint ParseTimePoint(const std::string& item);

// The frame number a point designates on this timeline (it may lie past the end).
int64_t ResolveFrame(const TimePoint& point, const VideoTimeline& timeline);

// True for a length of nothing: 0 s, #0, 00:00:00:00.
bool IsZeroLength(const TimePoint& point);

// Seconds as the ffmpeg program writes a time: "00:01:02.500".
std::string ClockText(double seconds);
