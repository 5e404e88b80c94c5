/*
 * Checks timecode parsing and printing, the time-stamp formatter and time rebasing against tables
 * of cases. Parsed fields are compared one by one through a helper and then printed back, so each
 * row pins both the stored values and the text form.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "Toolbox/KVTimeCode.h"

namespace {

// Expected values, in the order of the KVTimeCode fields that ExpectFields checks.
struct Fields {
  int hours, minutes, seconds, milliseconds, frames, dropFrame;
};

void ExpectFields(const KVTimeCode& t, const Fields& f) {
  EXPECT_EQ(t.hours, f.hours);
  EXPECT_EQ(t.minutes, f.minutes);
  EXPECT_EQ(t.seconds, f.seconds);
  EXPECT_EQ(t.milliseconds, f.milliseconds);
  EXPECT_EQ(t.frames, f.frames);
  EXPECT_EQ(t.dropFrame, f.dropFrame);
}

TEST(KVTimeCodeTest, ParseAndPrintBack) {
  struct Case {
    std::string text;
    bool useFrames;
    Fields fields;
    std::string printed;
  };
  // Printed hours have no padding, while minutes, seconds and frames have two digits and
  // milliseconds three. An empty field is dropped and the later fields move up ("1::2" puts 2 in
  // the minutes). A non-numeric field reads as 0 and keeps its place ("1:x:2:3"). The first row
  // shows that a ";" before the frames sets dropFrame.
  const Case cases[] = {
      {"01:02:03;04", true, {1, 2, 3, 0, 4, 1}, "1:02:03;04"},
      {"01:02:03:04", true, {1, 2, 3, 0, 4, 0}, "1:02:03:04"},
      {"10;20", true, {10, 20, 0, 0, 0, 0}, "10:20:00:00"},  // a ';' but no ':'
      {"00:00:05:250", false, {0, 0, 5, 250, 0, 0}, "0:00:05:250"},
      {"", true, {0, 0, 0, 0, 0, 0}, "0:00:00:00"},
      {"", false, {0, 0, 0, 0, 0, 0}, "0:00:00:000"},
      {"1::2", true, {1, 2, 0, 0, 0, 0}, "1:02:00:00"},      // empty fields vanish
      {"1:300:2", true, {1, 44, 2, 0, 0, 0}, "1:44:02:00"},  // kept to eight bits
      {"70000:1:1:1", false, {70000 - 65536, 1, 1, 1, 0, 0}, "4464:01:01:001"},
      {"-2:03:04:05:99", true, {-2, 3, 4, 0, 5, 0}, "-2:03:04:05"},  // fifth field ignored
      {"1:x:2:3", true, {1, 0, 2, 0, 3, 0}, "1:00:02:03"},
      {"12:34:56:9999", false, {12, 34, 56, 9999, 0, 0}, "12:34:56:9999"},  // wider than its width
      {"\"1:2\":3", true, {1, 3, 0, 0, 0, 0}, "1:03:00:00"},                // a quoted ':' stays in its token
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "' useFrames " + std::to_string(c.useFrames));
    const KVTimeCode timeCode = KVStringToTimeCode(c.text, c.useFrames);
    ExpectFields(timeCode, c.fields);
    EXPECT_EQ(KVTimeCodeToString(timeCode, c.useFrames), c.printed);
  }
}

TEST(KVTimeCodeTest, DropFrameFlagOnlyChangesFramesSeparator) {
  KVTimeCode timeCode{};
  timeCode.hours = 1;
  timeCode.minutes = 2;
  timeCode.seconds = 3;
  timeCode.frames = 4;
  timeCode.milliseconds = 5;
  // Any nonzero value counts as drop frame: 7 prints ";" before the frames, while the milliseconds
  // form has no drop-frame mark at all.
  timeCode.dropFrame = 7;
  EXPECT_EQ(KVTimeCodeToString(timeCode, true), "1:02:03;04");
  EXPECT_EQ(KVTimeCodeToString(timeCode, false), "1:02:03:005");
}

TEST(KVTimeCodeTest, TimeStamps) {
  struct Case {
    long long time;
    unsigned long long scale;
    std::string expected;
  };
  // The text is hours.minutes.seconds.milliseconds, with a leading "-" for negative times and
  // hours of at least two digits but no upper bound (2160000 s gives 600 hours). Milliseconds are
  // cut, not rounded: 89999/90000 s is 0.99998 s and prints 999, not 1.000. A scale of 0 prints
  // zero but keeps the sign.
  const Case cases[] = {
      {3723456, 1000, "01.02.03.456"}, {1, 3, "00.00.00.333"},         {2160000, 1, "600.00.00.000"},
      {360000, 1, "100.00.00.000"},    {-1500, 1000, "-00.00.01.500"}, {0, 90000, "00.00.00.000"},
      {89999, 90000, "00.00.00.999"},  {5, 0, "00.00.00.000"},  // no time base
      {-5, 0, "-00.00.00.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.time) + "/" + std::to_string(c.scale));
    EXPECT_EQ(KVMakeTimeStamp(c.time, c.scale), c.expected);
    if (c.time >= 0) {
      // The unsigned overload must agree for every non-negative row.
      EXPECT_EQ(KVMakeTimeStamp(static_cast<unsigned long long>(c.time), c.scale), c.expected);
    }
  }
  // The most negative time and the largest unsigned one keep their true value.
  EXPECT_EQ(KVMakeTimeStamp(std::numeric_limits<long long>::min(), 1000000000ULL), "-2562047.47.16.854");
  EXPECT_EQ(KVMakeTimeStamp(std::numeric_limits<unsigned long long>::max(), 1ULL), "5124095576030431.00.15.000");
}

TEST(KVTimeCodeTest, RebaseTimeRoundsHalfUp) {
  struct Case {
    unsigned long long time, fromScale, toScale, expected;
  };
  constexpr unsigned long long kTwo63 = 1ULL << 63;
  // The result is time × toScale / fromScale, rounded to nearest with halves going up: 3 × 1 / 2 =
  // 1.5 gives 2, 1 × 2 / 3 ≈ 0.67 gives 1, and 1 × 2 / 5 = 0.4 gives 0. A zero fromScale or
  // toScale gives 0, unless both are 0, which leaves the time unchanged.
  const Case cases[] = {
      {3, 2, 1, 2},
      {1, 3, 2, 1},
      {1001, 30000, 90000, 3003},
      {1, 4, 2, 1},  // exactly a half goes up
      {1, 5, 2, 0},
      {5, 7, 7, 5},
      {(1ULL << 60) + 1, 7, 7, (1ULL << 60) + 1},  // equal scales skip the double
      {1ULL << 62, 1, 2, kTwo63},                  // at 2^63: exact, not the signed limit
      {0x6000000000000000ULL, 1, 2, 0xC000000000000000ULL},
      {0x7FFFFFFFFFFFFC00ULL, 1, 2, 0xFFFFFFFFFFFFF800ULL},            // the largest double below 2^64
      {kTwo63, 1, 2, std::numeric_limits<unsigned long long>::max()},  // beyond 64 bits: saturates
      {12345, 0, 90000, 0},                                            // no time base
      {12345, 0, 0, 12345},
      {12345, 90000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.time) + " " + std::to_string(c.fromScale) + "->" + std::to_string(c.toScale));
    EXPECT_EQ(KVUtils::rebaseTime(c.time, c.fromScale, c.toScale), c.expected);
  }
}

}  // namespace
