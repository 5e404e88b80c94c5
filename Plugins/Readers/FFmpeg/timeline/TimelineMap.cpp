#include "timeline/TimelineMap.h"

#include <algorithm>
#include <iterator>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

namespace velmora {

namespace {

constexpr AVRational kMicrosecond{1, 1000000};
// Without key pictures seen in a row, a landing aims this far before its target.
constexpr int64_t kDefaultKeyIntervalUs = 1000000;
// Places kept beyond this many are key pictures only.
constexpr size_t kMostPlaces = 200000;

}  // namespace

TimelineMap::TimelineMap(std::vector<AVRational> timeBases, int reference)
    : m_TimeBases(std::move(timeBases)), m_Reference(reference) {}

int64_t TimelineMap::MicrosecondsOf(int stream, int64_t units) const {
  if (stream < 0 || static_cast<size_t>(stream) >= m_TimeBases.size()) return units;
  return av_rescale_q(units, m_TimeBases[stream], kMicrosecond);
}

int64_t TimelineMap::UnitsOf(int stream, int64_t microseconds) const {
  if (stream < 0 || static_cast<size_t>(stream) >= m_TimeBases.size()) return microseconds;
  return av_rescale_q(microseconds, kMicrosecond, m_TimeBases[stream]);
}

void TimelineMap::AddPart(const std::vector<int64_t>& firstBytes, const std::vector<int64_t>& shiftUnits, Join join) {
  Part part;
  part.firstBytes.assign(m_TimeBases.size(), -1);
  part.shifts.assign(m_TimeBases.size(), 0);
  const int64_t referenceShift =
      static_cast<size_t>(m_Reference) < shiftUnits.size() ? shiftUnits[m_Reference] : AV_NOPTS_VALUE;
  const int64_t referenceByte = static_cast<size_t>(m_Reference) < firstBytes.size() ? firstBytes[m_Reference] : -1;
  for (size_t s = 0; s < m_TimeBases.size(); ++s) {
    part.firstBytes[s] = s < firstBytes.size() && firstBytes[s] >= 0 ? firstBytes[s] : referenceByte;
    if (s < shiftUnits.size() && shiftUnits[s] != AV_NOPTS_VALUE) {
      part.shifts[s] = shiftUnits[s];
    } else if (referenceShift != AV_NOPTS_VALUE) {
      part.shifts[s] = av_rescale_q(referenceShift, m_TimeBases[m_Reference], m_TimeBases[s]);
    }
  }
  m_Parts.push_back(std::move(part));
  m_Joins.push_back(join);
}

int64_t TimelineMap::ShiftAt(int stream, int64_t pos) const {
  if (stream < 0 || static_cast<size_t>(stream) >= m_TimeBases.size() || pos < 0) return 0;
  int64_t shift = 0;
  for (const Part& part : m_Parts) {
    if (part.firstBytes[stream] < 0 || pos < part.firstBytes[stream]) break;
    shift = part.shifts[stream];
  }
  return shift;
}

void TimelineMap::NotePlace(int stream, int64_t units, int64_t pos, bool key) {
  if (pos < 0 || units == AV_NOPTS_VALUE) return;
  if (m_Places.size() >= kMostPlaces && !key) return;
  Place& place = m_Places[MicrosecondsOf(stream, units)];
  if (!place.key || key) place = Place{pos, key};
}

void TimelineMap::NoteKeyInterval(int64_t microseconds) {
  // Key pictures far apart in one recording say nothing of the next: a
  // landing that aims too far back only costs decoding, one too near a seek.
  if (microseconds > 0 && microseconds < 60 * kDefaultKeyIntervalUs)
    m_KeyIntervalUs = std::max(m_KeyIntervalUs, microseconds);
}

int64_t TimelineMap::LandingByte(int stream, int64_t units) const {
  if (m_Places.empty()) return -1;
  const int64_t target = MicrosecondsOf(stream, units);
  // The last key picture seen at or before the target.
  auto after = m_Places.upper_bound(target);
  auto key = after;
  while (key != m_Places.begin()) {
    --key;
    if (key->second.key) break;
  }
  const bool keyKnown = key != after && key->second.key && key->first <= target;
  // No other key picture can lie between it and the target: land on it.
  if (keyKnown && m_KeyIntervalUs > 0 && target - key->first <= m_KeyIntervalUs) return key->second.pos;

  // Else aim a key interval before the target, between the places known.
  const int64_t aim = target - (m_KeyIntervalUs > 0 ? m_KeyIntervalUs : kDefaultKeyIntervalUs);
  auto right = m_Places.upper_bound(aim);
  int64_t estimate = 0;
  if (right == m_Places.begin()) {
    estimate = 0;
  } else {
    auto left = std::prev(right);
    if (right == m_Places.end() || right->first == left->first) {
      estimate = left->second.pos;
    } else {
      const long double fraction =
          static_cast<long double>(aim - left->first) / static_cast<long double>(right->first - left->first);
      estimate = left->second.pos +
                 static_cast<int64_t>(fraction * static_cast<long double>(right->second.pos - left->second.pos));
    }
  }
  // A key picture known before the target is a landing that cannot be late.
  if (keyKnown) estimate = std::max(estimate, key->second.pos);
  return std::max<int64_t>(estimate, 0);
}

}  // namespace velmora
