/*
 * Parses command-line times into TimePoints and resolves them to frames once a timeline exists.
 * ParseTimeList splits the list at commas and hands each item to ParseTimePoint, which trims it
 * and tells frame numbers, timecodes and seconds apart by their form. Timecodes are only
 * classified here. ResolveFrame later turns each kind into a frame through the VideoTimeline.
 */
#include "TimeList.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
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
    // At most 15 digits keeps the value well inside int64_t, so strtoll cannot overflow.
    if (!AllDigits(digits) || digits.size() > 15) throw UsageError("bad frame number \"" + item + "\"");
    point.kind = TimePoint::Kind::kFrame;
    point.frame = std::strtoll(digits.c_str(), nullptr, 10);
    return point;
  }
  const size_t separators = static_cast<size_t>(std::count_if(item.begin(), item.end(), [](char c) { return c == ':' || c == ';'; }));
  // Three separators, or any ';', mark a timecode: "00:00:12:12" and "00:00:12;12" both qualify,
  // while "01:02.5" goes on as seconds.
  if (separators == 3 || item.find(';') != std::string::npos) {
    // Checked against the frame rate once the file is open.
    point.kind = TimePoint::Kind::kTimeCode;
    return point;
  }
  // Seconds, plain (12.5) or as the ffmpeg program writes them: [HH:]MM:SS[.m...].
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t colon = item.find(':', start);
    fields.push_back(item.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  const std::string bad = "bad time \"" + item + "\": use seconds (12.5 or 00:00:12.5), timecode (00:00:12:12) or a frame (#300)";
  double seconds = 0.0;
  // Fields combine in base 60 from the left, so "01:02.5" gives 62.5 and "00:01:02.5" gives
  // (0*60+1)*60+2.5 = 62.5. The first field may exceed 59, so "90:00" is 5400 s, but "1:75"
  // throws.
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& field = fields[i];
    const bool last = i + 1 == fields.size();
    // Whole numbers before the last field; no signs, exponents, hex or "inf" anywhere.
    if (field.empty() || field.find_first_not_of(last ? "0123456789." : "0123456789") != std::string::npos ||
        std::count(field.begin(), field.end(), '.') > 1 || field == "." || field.size() > 12) {
      throw UsageError(bad);
    }
    // errno is cleared so that an ERANGE from strtod can be seen.
    errno = 0;
    const double value = std::strtod(field.c_str(), nullptr);
    // Minutes and seconds after another field stay below 60.
    if (errno != 0 || (i > 0 && value >= 60.0)) throw UsageError(bad);
    seconds = seconds * 60.0 + value;
  }
  point.seconds = seconds;
  // A billion seconds is past any real file and keeps frame numbers far from overflow.
  if (!std::isfinite(point.seconds) || point.seconds > 1e9) throw UsageError("bad time \"" + item + "\"");
  return point;
}

bool IsZeroLength(const TimePoint& point) {
  switch (point.kind) {
    case TimePoint::Kind::kSeconds: return point.seconds == 0.0;
    case TimePoint::Kind::kFrame: return point.frame == 0;
    // A timecode counts as zero when it has no digit from 1 to 9, so "00:00:00;00" qualifies too.
    case TimePoint::Kind::kTimeCode: return point.text.find_first_of("123456789") == std::string::npos;
  }
  return false;
}

std::string ClockText(double seconds) {
  // Negative values and NaN, which fails every comparison, print as zero.
  if (!(seconds >= 0.0)) seconds = 0.0;
  const long long millis = std::llround(seconds * 1000.0);
  char text[48];
  // Hours do not wrap, so 90000 s gives "25:00:00.000", while 62.5 s gives 62500 ms and
  // "00:01:02.500".
  std::snprintf(text, sizeof(text), "%02lld:%02lld:%02lld.%03lld", millis / 3600000, millis / 60000 % 60,
                millis / 1000 % 60, millis % 1000);
  return text;
}

std::vector<TimePoint> ParseTimeList(const std::string& list) {
  std::vector<TimePoint> points;
  size_t start = 0;
  while (true) {
    // An empty list or a trailing comma yields an empty item, which ParseTimePoint rejects.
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
