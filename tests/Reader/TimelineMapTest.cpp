// The timeline map of a transport or program stream: the shift of each
// packet by where it lies in the file, and where a seek lands from the
// places seen.
#include <gtest/gtest.h>

#include "timeline/TimelineMap.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace {

using velmora::TimelineMap;

constexpr AVRational k90kHz{1, 90000};

TEST(TimelineMap, EachStreamOfALaterPartShiftsFromItsOwnFirstPacket) {
  TimelineMap map({k90kHz, k90kHz}, 0);
  // The second recording: video from byte 1000 shifted by 360000 units, audio
  // from byte 990 by 359000; the third from 5000, audio taking the video's.
  map.AddPart({1000, 990}, {360000, 359000}, TimelineMap::Join{1000, 4000000});
  map.AddPart({5000, -1}, {720000, AV_NOPTS_VALUE}, TimelineMap::Join{5000, 8000000});
  EXPECT_EQ(map.ShiftAt(0, 999), 0);
  EXPECT_EQ(map.ShiftAt(0, 1000), 360000);
  EXPECT_EQ(map.ShiftAt(1, 995), 359000);
  EXPECT_EQ(map.ShiftAt(1, 5000), 720000);
  EXPECT_EQ(map.ShiftAt(0, 1 << 20), 720000);
  ASSERT_EQ(map.Joins().size(), 2u);
  EXPECT_EQ(map.Joins()[1].timeUs, 8000000);
}

TEST(TimelineMap, ASeekLandsOnAKnownKeyPictureOrBetweenKnownPlaces) {
  TimelineMap map({k90kHz}, 0);
  EXPECT_EQ(map.LandingByte(0, 90000), -1);  // nothing known yet
  // Places seen at open, one a second at 1 MB a second.
  for (int s = 0; s <= 10; ++s) map.NotePlace(0, s * 90000LL, s * 1000000LL, false);
  // Without key pictures in a row, the landing aims a second before the
  // target, between the places around it.
  EXPECT_EQ(map.LandingByte(0, 5 * 90000 + 45000), 4500000);
  // Key pictures read in a row two seconds apart: a target within two seconds
  // after one lands on it exactly.
  map.NotePlace(0, 6 * 90000LL + 9000, 6100000, true);
  map.NoteKeyInterval(2000000);
  map.NotePlace(0, 8 * 90000LL + 9000, 8100000, true);
  EXPECT_EQ(map.LandingByte(0, 7 * 90000), 6100000);
  EXPECT_EQ(map.LandingByte(0, 8 * 90000 + 9000), 8100000);
  // Further than an interval past the last key known, it aims an interval
  // back, never before that key.
  EXPECT_EQ(map.LandingByte(0, 10 * 90000 + 45000), 8500000);
  // Before every place: the start of the file.
  EXPECT_EQ(map.LandingByte(0, -90000), 0);
}

}  // namespace
