/*
 * Calls the tool's time, timecode, file naming, checksum reading and pixel conversion code
 * directly, without running the tool. The time text covered includes seconds, timecodes,
 * ffmpeg-style clock times and #frame indices, all resolved against a VideoTimeline. Further cases
 * cover drop-frame counting at NTSC rates, start timecodes taken from the file, and frame ticks.
 * Each failure is judged by the exit code carried in the thrown ToolError.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "FramePicker.h"
#include "FrameHashes.h"
#include "RgbPicture.h"
#include "TimeList.h"
#include "ToolError.h"
#include "VideoTimeline.h"

namespace {

// By the FrameCount and FrameTicks expectations below, k25Fps holds 250 frames of 512 ticks, and
// kNtsc frames lie 1001 ticks apart within 180000 ticks.
const VideoTimeline k25Fps(25.0, 12800, 128000);
const VideoTimeline kNtsc(29.97, 30000, 6 * 30000);

// Returns the code of a thrown ToolError, or kExitOK if the action returns normally; any other
// exception escapes and fails the test.
int ErrorCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ToolError& error) {
    return error.Code();
  }
  return kExitOK;
}

TEST(TimeListTest, EachFormOfTimeNamesTheFrameOnScreen) {
  struct Case {
    const VideoTimeline* timeline;
    const char* text;
    int64_t frame;
  };
  // Seconds name the frame on screen, rounding down: 12.5 × 25 = 312.5 gives 312. Four fields make
  // a timecode, so 1:02:03:04 is 3723 × 25 + 4 = 93079. At NTSC, 00:10:00;00 is 18000 less 2
  // skipped numbers in each of 9 minutes, which gives 17982.
  const Case cases[] = {
      {&k25Fps, "12.5", 312},         {&k25Fps, "0", 0},
      {&k25Fps, "0.04", 1},           {&k25Fps, "0.039", 0},
      {&k25Fps, " 1.5 ", 37},         {&k25Fps, "00:00:12:12", 312},
      {&k25Fps, "1:02:03:04", 93079}, {&k25Fps, "#300", 300},
      {&kNtsc, "00:00:59;29", 1799},  {&kNtsc, "00:01:00;02", 1800},
      {&kNtsc, "00:10:00;00", 17982}, {&kNtsc, "00:01:00:00", 1800},
      {&kNtsc, "1.001", 30},
      // As the ffmpeg program writes times: [HH:]MM:SS[.m...].
      {&k25Fps, "00:00:12", 300},     {&k25Fps, "00:01:02.5", 1562},
      {&k25Fps, "01:02.5", 1562},     {&k25Fps, "1:2", 1550},
      {&k25Fps, "1:00:00.04", 90001},
  };
  // The NTSC case 1.001 → 30 holds only with the exact 30000/1001 rate, because 1.001 × 29.97
  // falls just under 30 and would round down to 29.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ResolveFrame(ParseTimePoint(c.text), *c.timeline), c.frame);
  }
}

TEST(TimeListTest, ClockTextIsTheFfmpegProgramsForm) {
  // Clock text rounds to milliseconds and carries, so 59.9996 becomes 00:01:00.000, and hours keep
  // counting past 24.
  EXPECT_EQ(ClockText(0.0), "00:00:00.000");
  EXPECT_EQ(ClockText(62.5), "00:01:02.500");
  EXPECT_EQ(ClockText(3600.0 * 25 + 0.0004), "25:00:00.000");
  EXPECT_EQ(ClockText(59.9996), "00:01:00.000");
}

TEST(TimeListTest, AListKeepsTheUsersOrder) {
  // ParseTimeList keeps the list's order; 0.5 s at 25 fps is 12.5, which resolves to frame 12.
  const std::vector<TimePoint> points = ParseTimeList("12.5,00:00:00:03,#300,0.5");
  ASSERT_EQ(points.size(), 4u);
  std::vector<int64_t> frames;
  for (const TimePoint& point : points) frames.push_back(ResolveFrame(point, k25Fps));
  EXPECT_EQ(frames, (std::vector<int64_t>{312, 3, 300, 12}));
}

TEST(TimeListTest, MalformedTimesAreUsageErrors) {
  struct Case {
    const VideoTimeline* timeline;
    const char* text;
  };
  // Each case must be a usage error. The cases cover signs, exponents, hex, empty or non-digit
  // frame indices, fields out of range for the rate, drop-frame separators at a rate without
  // dropped numbers, and skipped numbers such as 00:01:00;00. They also cover empty list items,
  // empty fields and numbers too large to hold.
  const Case cases[] = {
      {&k25Fps, "abc"},         {&k25Fps, "-1"},          {&k25Fps, "1e3"},         {&k25Fps, "inf"},
      {&k25Fps, "0x10"},        {&k25Fps, "#"},           {&k25Fps, "#12a"},        {&k25Fps, "#-3"},
      {&k25Fps, "1.2.3"},       {&k25Fps, "."},           {&k25Fps, ""},            {&k25Fps, "00:60:00"},
      {&k25Fps, "00:61:00:00"}, {&k25Fps, "00:00:00:25"}, {&k25Fps, "00::00:00:01"}, {&k25Fps, "00:00:01;00"},
      {&kNtsc, "00:01:00;00"},  {&kNtsc, "00:00:00:30"},  {&k25Fps, "1,,2"},         {&k25Fps, "123456:00:00:00"},
      {&k25Fps, "99999999999999999999"}, {&k25Fps, "1:60"}, {&k25Fps, ":12"}, {&k25Fps, "12:"},
      {&k25Fps, "00:00:12.5.1"},  {&k25Fps, "00:1.5:00"}, {&k25Fps, "-00:00:01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ErrorCodeOf([&] {
                // Parsing and resolving both run inside the lambda, so a case may fail at either
                // step and still count.
                for (const TimePoint& point : ParseTimeList(c.text)) ResolveFrame(point, *c.timeline);
              }),
              kExitUsage);
  }
}

TEST(TimeListTest, TimecodeTextCountsFramesAndDropsNumbersAtNtscRates) {
  EXPECT_EQ(k25Fps.TimeCodeText(312), "00:00:12:12");
  EXPECT_EQ(k25Fps.TimeCodeText(90000), "01:00:00:00");
  EXPECT_EQ(kNtsc.TimeCodeText(1799), "00:00:59;29");
  // At NTSC rates the numbers ;00 and ;01 are skipped at each minute except every tenth, so 1800
  // reads ;02 while 17982 reads 10:00;00.
  EXPECT_EQ(kNtsc.TimeCodeText(1800), "00:01:00;02");
  EXPECT_EQ(kNtsc.TimeCodeText(17981), "00:09:59;29");
  EXPECT_EQ(kNtsc.TimeCodeText(17982), "00:10:00;00");
  // Text and frame numbers must convert both ways without drift, across many minutes.
  for (int64_t frame = 0; frame < 40000; ++frame) {
    ASSERT_EQ(kNtsc.FrameOfTimeCode(kNtsc.TimeCodeText(frame)), frame) << kNtsc.TimeCodeText(frame);
  }
}

TEST(TimeListTest, SourceTimecodeNamesFramesFromTheFilesStart) {
  // The fourth argument is the file's start timecode; text and frames then count from it and wrap
  // after 23:59:59, as the midnight cases show.
  const VideoTimeline hour(25.0, 12800, 10 * 12800, "01:00:00:00");
  const VideoTimeline dropFrame(29.97, 30000, 6 * 30000, "00:00:59;28");
  const VideoTimeline nonDropNtsc(29.97, 30000, 6 * 30000, "00:00:59:28");
  const VideoTimeline midnight(25.0, 12800, 10 * 12800, "23:59:59:00");
  EXPECT_EQ(hour.StartTimecode(), "01:00:00:00");
  struct Case {
    const VideoTimeline* timeline;
    int64_t frame;
    const char* text;
  };
  const Case cases[] = {
      {&hour, 0, "01:00:00:00"},        {&hour, 125, "01:00:05:00"},       {&dropFrame, 0, "00:00:59;28"},
      {&dropFrame, 1, "00:00:59;29"},   {&dropFrame, 2, "00:01:00;02"},    {&nonDropNtsc, 2, "00:01:00:00"},
      {&midnight, 24, "23:59:59:24"},   {&midnight, 25, "00:00:00:00"},    {&midnight, 30, "00:00:00:05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.timeline->TimeCodeText(c.frame), c.text);
    EXPECT_EQ(c.timeline->FrameOfTimeCode(c.text), c.frame);
  }
  // Typed with colons, a timecode is still counted the way the file counts.
  EXPECT_EQ(dropFrame.FrameOfTimeCode("00:01:00:02"), 2);
  // Durations stay lengths from zero.
  EXPECT_EQ(hour.LengthText(hour.FrameCount()), "00:00:10:00");
  // An invalid start is no start.
  EXPECT_EQ(VideoTimeline(25.0, 12800, 12800, "01:00:00;00").StartTimecode(), "");
  // Frame field 25 is out of range at 25 fps, where frames run 0 to 24.
  EXPECT_EQ(VideoTimeline(25.0, 12800, 12800, "01:00:00:25").StartTimecode(), "");
}

TEST(TimeListTest, TimecodesTheFileCannotHaveAreRefused) {
  const VideoTimeline hour(25.0, 12800, 10 * 12800, "01:00:00:00");
  const VideoTimeline nonDropNtsc(29.97, 30000, 6 * 30000, "00:00:59:28");
  // One frame before the 01:00:00:00 start, or a time outside the ten seconds from that start, is
  // a media error. A drop-frame text on a non-drop timeline is a usage error instead.
  EXPECT_EQ(ErrorCodeOf([&] { hour.FrameOfTimeCode("00:59:59:24"); }), kExitMedia);
  EXPECT_EQ(ErrorCodeOf([&] { hour.FrameOfTimeCode("00:00:05:00"); }), kExitMedia);
  EXPECT_EQ(ErrorCodeOf([&] { nonDropNtsc.FrameOfTimeCode("00:01:00;02"); }), kExitUsage);
}

TEST(TimeListTest, FrameCountAndTicksFollowTheTimeBase) {
  EXPECT_EQ(k25Fps.FrameCount(), 250);
  EXPECT_EQ(k25Fps.FrameTicks(1), 512);
  EXPECT_EQ(k25Fps.FrameTicks(249), 127488);
  // 29.97 in a 1/30000 time base: frames are 1001 ticks apart.
  EXPECT_EQ(kNtsc.FrameTicks(1000), 1001000);
  // 180000 / 1001 is about 179.8, yet the count is 180, so the count is not simply rounded down.
  EXPECT_EQ(kNtsc.FrameCount(), 180);
}

TEST(OutputPatternTest, OnlyTheFrameFieldIsInterpreted) {
  struct Case {
    const char* pattern;
    const char* expanded;
  };
  const Case cases[] = {
      {"f%d.png", "f7.png"},      {"f%04d.png", "f0007.png"}, {"100%%_%d", "100%_7"},
      {"still.png", "still.png"}, {"%d/%%s", "7/%s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    // Only %d, optionally zero-padded as %04d, is filled in, and %% becomes a single %; a pattern
    // without a field expands to itself.
    EXPECT_EQ(OutputPattern(c.pattern).Expand(7), c.expanded);
  }
  // Other conversions, a width without a zero, two fields, a lone % and %010d are all usage
  // errors.
  for (const char* bad : {"%s.png", "%d%d", "%5d", "%", "%04x", "%n", "%010d"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ErrorCodeOf([&] { OutputPattern pattern(bad); }), kExitUsage);
  }
}

TEST(FrameHashesTest, ReadsStreamZeroOfFramemd5AndItsOwnOutput) {
  char path[] = "/tmp/velmora-hashes-XXXXXX";
  // mkstemp replaces the XXXXXX and creates the file, so the path is unique to this run.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string text =
      "#format: frame checksums\n"
      "#tb 0: 1/12800\n"
      "0,          0,          0,      512,   115200, 0123456789abcdef0123456789abcdef\n"
      "1,          0,          0,     1024,     2048, ffffffffffffffffffffffffffffffff\n"
      "0,        512,        512,      512,   115200, fedcba9876543210fedcba9876543210\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  // Only stream 0 lines count, each giving its last field, so the stream 1 line is skipped.
  const std::vector<std::string> hashes = ReadFrameHashes(path);
  EXPECT_EQ(hashes, (std::vector<std::string>{"0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210"}));

  FILE* file = std::fopen(path, "w");
  ASSERT_NE(file, nullptr);
  const std::string own = FormatFrameHashes(hashes, 115200, "YUV420P");
  std::fputs(own.c_str(), file);
  std::fclose(file);
  EXPECT_EQ(ReadFrameHashes(path), hashes);

  file = std::fopen(path, "w");
  ASSERT_NE(file, nullptr);
  std::fputs("0, 0, 0, 1, 10, not-a-checksum\n", file);
  std::fclose(file);
  // A last field that is not a checksum makes the whole file a usage error.
  EXPECT_EQ(ErrorCodeOf([&] { ReadFrameHashes(path); }), kExitUsage);
  std::remove(path);
}

TEST(RgbPictureTest, EveryPngFormatComesOutInRgbOrder) {
  // One pixel with red 0x11, green 0x22, blue 0x33, alpha 0x44 in each layout.
  struct Case {
    EColorFormats format;
    std::vector<uint8_t> pixel;
    std::vector<uint8_t> png;
  };
  const Case cases[] = {
      {kColorFormatRGB24, {0x11, 0x22, 0x33}, {0x11, 0x22, 0x33}},
      {kColorFormatBGR24, {0x33, 0x22, 0x11}, {0x11, 0x22, 0x33}},
      {kColorFormatBGRA32, {0x33, 0x22, 0x11, 0x44}, {0x11, 0x22, 0x33, 0x44}},
      {kColorFormatARGB32, {0x44, 0x11, 0x22, 0x33}, {0x11, 0x22, 0x33, 0x44}},
      // 16-bit little-endian B, G, R, A to big-endian R, G, B, A.
      {kColorFormatBGRA16,
       {0x03, 0x33, 0x02, 0x22, 0x01, 0x11, 0x04, 0x44},
       {0x11, 0x01, 0x22, 0x02, 0x33, 0x03, 0x44, 0x04}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // Two rows with a padded stride: the padding must not leak into the picture.
    std::vector<uint8_t> bytes = c.pixel;
    bytes.push_back(0xEE);
    bytes.insert(bytes.end(), c.pixel.begin(), c.pixel.end());
    const RgbPicture picture =
        ToRgbPicture(c.format, bytes.data(), 1, 2, static_cast<int>(c.pixel.size()) + 1);
    std::vector<uint8_t> expected = c.png;
    expected.insert(expected.end(), c.png.begin(), c.png.end());
    EXPECT_EQ(picture.bytes, expected);
    EXPECT_TRUE(IsPngFormat(c.format));
  }
  EXPECT_FALSE(IsPngFormat(kColorFormatYUV420P));
  EXPECT_FALSE(IsPngFormat(kColorFormatUYVY));
}

}  // namespace
