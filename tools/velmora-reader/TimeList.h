// The times users give on the command line: seconds ("12.5"), timecode
// ("00:00:12:12", counted at the video's frame rate) and frame numbers
// ("#300"), comma-separated in any order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VideoTimeline.h"

struct TimeSpec {
  enum class Kind { kSeconds, kTimeCode, kFrame };
  Kind kind;
  std::string text;   // as the user typed it, for messages
  double seconds;     // kSeconds only
  int64_t frame;      // kFrame only
};

// Throws a usage error naming the first item that is none of the three forms.
std::vector<TimeSpec> ParseTimeList(const std::string& list);
TimeSpec ParseTimeSpec(const std::string& item);

// The frame number a spec designates on this timeline (it may lie past the end).
int64_t ResolveFrame(const TimeSpec& spec, const VideoTimeline& timeline);
