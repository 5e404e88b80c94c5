#include "TimeList.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "ToolError.h"

namespace {

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

TimePoint ParseTimePoint(const std::string& rawItem) {
  const std::string item = Trimmed(rawItem);
  TimePoint point{TimePoint::Kind::kSeconds, item, 0.0, 0};
  if (item.empty()) throw UsageError("empty time in list");
  if (item[0] == '#') {
    const std::string digits = item.substr(1);
    if (!AllDigits(digits) || digits.size() > 15) throw UsageError("bad frame number \"" + item + "\"");
    point.kind = TimePoint::Kind::kFrame;
    point.frame = std::strtoll(digits.c_str(), nullptr, 10);
    return point;
  }
  if (item.find_first_of(":;") != std::string::npos) {
    // Checked against the frame rate once the file is open.
    point.kind = TimePoint::Kind::kTimeCode;
    return point;
  }
  // Plain decimal seconds only: no signs, exponents, hex or "inf".
  size_t dots = 0;
  for (char c : item) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      throw UsageError("bad time \"" + item + "\": use seconds (12.5), timecode (00:00:12:12) or a frame (#300)");
    }
  }
  if (dots > 1 || item == ".") throw UsageError("bad time \"" + item + "\"");
  errno = 0;
  point.seconds = std::strtod(item.c_str(), nullptr);
  // A billion seconds is past any real file and keeps frame numbers far from overflow.
  if (errno != 0 || !std::isfinite(point.seconds) || point.seconds > 1e9) throw UsageError("bad time \"" + item + "\"");
  return point;
}

std::vector<TimePoint> ParseTimeList(const std::string& list) {
  std::vector<TimePoint> points;
  size_t start = 0;
  while (true) {
    const size_t comma = list.find(',', start);
    points.push_back(ParseTimePoint(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return points;
}

int64_t ResolveFrame(const TimePoint& point, const VideoTimeline& timeline) {
  switch (point.kind) {
    case TimePoint::Kind::kFrame: return point.frame;
    case TimePoint::Kind::kTimeCode: return timeline.FrameOfTimeCode(point.text);
    case TimePoint::Kind::kSeconds: break;
  }
  return timeline.FrameAtSeconds(point.seconds);
}
