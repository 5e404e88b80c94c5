/*
 * Runs the tool's frames command on test clips and checks each written still against pixel dumps
 * that the media script made, allowing a small per-sample difference. ReferenceFrame cuts one
 * frame's bytes out of a single concatenated rgb24 file, and LargestDifference compares a decoded
 * PNG with such bytes. The tests cover every form `--at` accepts (seconds, `#frame`, timecode),
 * the output colour formats, 16-bit output, overwrite refusal, requests the file cannot serve,
 * rotation for display, the choice between PNG and JPEG, and source timecode. Each test writes
 * into its own TempFolder.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "DecodedFiles.h"
#include "ToolRunner.h"

namespace {

// Size of the h264_bframes stills; it fixes the byte length of each slot in the reference file.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
// Frame numbers of the reference stills, in the order the media script writes them.
const int kReferenceFrames[] = {0, 1, 37, 62, 125, 130, 187, 249};

// The reference file is read once, through a function-local static, and holds one 320×240×3 =
// 230400-byte slot per entry of kReferenceFrames, in that order. For example, frame 62 is slot 3,
// bytes 691200 to 921600. A frame not in the list, or a file too short for its slot, gives an
// empty string; LargestDifference then returns 256, so the test fails instead of comparing against
// nothing.
std::string ReferenceFrame(int frame) {
  static const std::string all = ReadFileBytes(MediaPath("h264_bframes.tool.rgb24"));
  const size_t size = static_cast<size_t>(kWidth) * kHeight * 3;
  for (size_t slot = 0; slot < std::size(kReferenceFrames); ++slot) {
    if (kReferenceFrames[slot] == frame && all.size() >= (slot + 1) * size) return all.substr(slot * size, size);
  }
  return "";
}

// Largest difference of any red, green or blue sample; alpha is ignored.
int LargestDifference(const DecodedPng& png, const std::string& rgb24) {
  // 256 is above any 8-bit difference, so a size mismatch always exceeds kConversionTolerance.
  if (rgb24.size() != static_cast<size_t>(png.width) * png.height * 3) return 256;
  int largest = 0;
  for (int y = 0; y < png.height; ++y) {
    for (int x = 0; x < png.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        const int reference = static_cast<uint8_t>(rgb24[(static_cast<size_t>(y) * png.width + x) * 3 + c]);
        // At returns uint16_t, which is promoted to int before subtracting, so the difference can
        // be negative before abs.
        largest = std::max(largest, std::abs(png.At(x, y, c) - reference));
      }
    }
  }
  return largest;
}

// The reader and the scale filter may round a conversion differently by a step or two.
constexpr int kConversionTolerance = 3;

// Traced at the clip's 25 fps, each time names the frame showing at that moment: 9.99 s × 25 =
// 249.75 gives #249, 1.5 s gives #37, 5 s gives #125, and 00:00:05:05 gives 125 + 5 = #130. `#130`
// repeats that last frame and writes to the same still_0130.png, which is why there are six cases
// for seven entries.
TEST(FramesCommandTest, EveryFormOfTimeGivesTheFrameTheOracleShows) {
  TempFolder folder;
  const ToolResult result = RunTool({"frames", MediaPath("h264_bframes.mp4"), "--at",
                                     "9.99,#1,0,00:00:05:05,1.5,5,#130", "-o", folder / "still_%04d.png"});
  ASSERT_EQ(result.exitCode, kToolOK) << result.err;
  struct Case {
    int frame;
    const char* line;
  };
  // Each printed timecode is frames split at 25 per second, e.g. 249 = 9 × 25 + 24 gives
  // 00:00:09:24.
  const Case cases[] = {{249, "frame #249  00:00:09:24"}, {1, "frame #1  00:00:00:01"},   {0, "frame #0  00:00:00:00"},
                        {125, "frame #125  00:00:05:00"}, {37, "frame #37  00:00:01:12"}, {130, "frame #130  00:00:05:05"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    EXPECT_TRUE(Contains(result.out, c.line));
    char name[32];
    std::snprintf(name, sizeof(name), "still_%04d.png", c.frame);
    const DecodedPng png = DecodePng(folder / name);
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, kWidth);
    EXPECT_EQ(png.height, kHeight);
    EXPECT_EQ(png.bitsPerComponent, 8);
    EXPECT_LE(LargestDifference(png, ReferenceFrame(c.frame)), kConversionTolerance);
  }
  // The comparison can tell neighbouring frames apart.
  const DecodedPng first = DecodePng(folder / "still_0001.png");
  ASSERT_TRUE(first.ok);
  // Frame 1 compared with frame 0's reference must differ by more than 12. This shows a tolerance
  // of 3 is tight enough that a one-frame mistake in the cases above would fail.
  EXPECT_GT(LargestDifference(first, ReferenceFrame(0)), 4 * kConversionTolerance);
}

TEST(FramesCommandTest, EveryRgbFormatGivesTheSamePicture) {
  // All four formats must give the same picture as frame 37's RGB reference, after the decoder
  // reorders the channels.
  for (const char* format : {"RGB24", "BGR24", "BGRA32", "ARGB32"}) {
    SCOPED_TRACE(format);
    TempFolder folder;
    const ToolResult result = RunTool({"frames", MediaPath("h264_bframes.mp4"), "--at", "#37", "--format", format,
                                       "-o", folder / "still.png"});
    ASSERT_EQ(result.exitCode, kToolOK) << result.err;
    const DecodedPng png = DecodePng(folder / "still.png");
    ASSERT_TRUE(png.ok);
    // Five-character names (RGB24, BGR24) carry three components; six-character ones (BGRA32,
    // ARGB32) carry alpha as a fourth.
    EXPECT_EQ(png.components, std::string(format).size() == 5 ? 3 : 4);
    EXPECT_LE(LargestDifference(png, ReferenceFrame(37)), kConversionTolerance);
    if (png.components == 4) {
      // With alpha present, the centre pixel must be fully opaque.
      EXPECT_EQ(png.At(kWidth / 2, kHeight / 2, 3), 255);
    }
  }
}

// The reference holds three frames of BGRA64LE: 8 bytes per pixel, each of B, G, R and A as two
// little-endian bytes.
TEST(FramesCommandTest, SixteenBitFormatKeepsTheSourcesBits) {
  TempFolder folder;
  const ToolResult result = RunTool({"frames", MediaPath("h264_10bit.mkv"), "--at", "#0,#1,#2", "--format", "BGRA16",
                                     "-o", folder / "deep_%d.png"});
  ASSERT_EQ(result.exitCode, kToolOK) << result.err;
  // The media script converts the first three frames to BGRA64LE with the clip's own matrix.
  const std::string reference = ReadFileBytes(MediaPath("h264_10bit.bgra64"));
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    const DecodedPng png = DecodePng(folder / ("deep_" + std::to_string(frame) + ".png"));
    ASSERT_TRUE(png.ok);
    ASSERT_EQ(png.bitsPerComponent, 16);
    ASSERT_EQ(png.components, 4);
    const size_t frameBytes = static_cast<size_t>(png.width) * png.height * 8;
    ASSERT_GE(reference.size(), (frame + 1) * frameBytes);
    int largest = 0;
    size_t notEightBit = 0;
    for (int y = 0; y < png.height; ++y) {
      for (int x = 0; x < png.width; ++x) {
        const size_t at = frame * frameBytes + (static_cast<size_t>(y) * png.width + x) * 8;
        // Maps the PNG's R, G, B (c = 0, 1, 2) to the reference's 16-bit slots 2, 1, 0. Red, for
        // example, is read from bytes at + 4 and at + 5.
        static const int kBgraSlot[3] = {2, 1, 0};
        for (int c = 0; c < 3; ++c) {
          const size_t slot = at + 2 * kBgraSlot[c];
          const int expected = static_cast<uint8_t>(reference[slot]) | static_cast<uint8_t>(reference[slot + 1]) << 8;
          largest = std::max(largest, std::abs(png.At(x, y, c) - expected));
          // A sample equal to v × 257 (for v from 0 to 255) is what an 8-bit value widened to 16
          // bits looks like. Any other value shows bits beyond 8.
          if (png.At(x, y, c) % 257 != 0) ++notEightBit;
        }
      }
    }
    // One step in 255, in 16-bit units.
    EXPECT_LE(largest, 257);
    // 8-bit values widened to 16 bits are all multiples of 257.
    EXPECT_GT(notEightBit, static_cast<size_t>(png.width) * png.height / 2);
  }
}

// The second run writes a different frame to the same path. This lets the test tell from the
// file's content whether it was replaced.
TEST(FramesCommandTest, ExistingFilesAreKeptUnlessForced) {
  TempFolder folder;
  const std::string path = folder / "still.png";
  const std::vector<std::string> arguments = {"frames", MediaPath("h264_bframes.mp4"), "--at", "#0", "-o", path};
  ASSERT_EQ(RunTool(arguments).exitCode, kToolOK);
  const std::string firstBytes = ReadFileBytes(path);

  std::vector<std::string> other = arguments;
  // Index 3 is the value after `--at`, so only the requested frame changes.
  other[3] = "#130";
  const ToolResult refused = RunTool(other);
  EXPECT_EQ(refused.exitCode, kToolOutput);
  EXPECT_TRUE(Contains(refused.err, path + ": file exists (use --force to overwrite it)"));
  // Byte-for-byte equality shows that the refused run left the earlier file untouched.
  EXPECT_EQ(ReadFileBytes(path), firstBytes);

  other.push_back("--force");
  EXPECT_EQ(RunTool(other).exitCode, kToolOK);
  const DecodedPng png = DecodePng(path);
  ASSERT_TRUE(png.ok);
  EXPECT_LE(LargestDifference(png, ReferenceFrame(130)), kConversionTolerance);
}

TEST(FramesCommandTest, FramesTheFileCannotGiveAreMediaErrors) {
  TempFolder folder;
  struct Case {
    std::vector<std::string> extra;
    const char* message;
  };
  // At 25 fps the last frame is #249, and 10.5 s × 25 = 262.5 lies past it. BGRA16 is expected to
  // be refused for this clip, and every case must exit with kToolMedia.
  const Case cases[] = {
      {{"--at", "#250"}, "\"#250\" is frame #250, past the last frame #249"},
      {{"--at", "10.5"}, "past the last frame #249"},
      {{"--at", "#0", "--format", "BGRA16"}, "the reader does not offer BGRA16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> arguments = {"frames", MediaPath("h264_bframes.mp4"), "-o", folder / "x%d.png"};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    const ToolResult result = RunTool(arguments);
    EXPECT_EQ(result.exitCode, kToolMedia);
    EXPECT_TRUE(Contains(result.err, c.message));
  }
}

}  // namespace

namespace {

// Each tool_rotate_N.mov is checked against its own two-frame oracle (frames #0 and #37). For 90
// and 270 the still must come out 240 wide; for 180 it stays 320 wide. Both orientations hold 320
// × 240 × 3 bytes, so one slot size serves all three clips.
TEST(FramesCommandTest, PicturesAreTurnedForDisplayAsTheOracleTurnsThem) {
  for (int turn : {90, 180, 270}) {
    SCOPED_TRACE(turn);
    TempFolder folder;
    const std::string clip = MediaPath("tool_rotate_" + std::to_string(turn) + ".mov");
    const ToolResult result = RunTool({"frames", clip, "--at", "#0,#37", "-o", folder / "turned_%d.png"});
    ASSERT_EQ(result.exitCode, kToolOK) << result.err;
    const std::string oracle = ReadFileBytes(clip + ".rgb24");
    const size_t size = static_cast<size_t>(kWidth) * kHeight * 3;
    ASSERT_EQ(oracle.size(), 2 * size);
    for (int slot = 0; slot < 2; ++slot) {
      const DecodedPng png = DecodePng(folder / (slot == 0 ? "turned_0.png" : "turned_37.png"));
      ASSERT_TRUE(png.ok);
      // A phone's 320x240 pictures stand upright at 240x320.
      EXPECT_EQ(png.width, turn == 180 ? kWidth : kHeight);
      EXPECT_LE(LargestDifference(png, oracle.substr(slot * size, size)), kConversionTolerance);
    }
    // As decoded, when asked.
    const ToolResult plain =
        RunTool({"frames", clip, "--at", "#37", "-o", folder / "plain.png", "--no-autorotate"});
    ASSERT_EQ(plain.exitCode, kToolOK) << plain.err;
    const DecodedPng png = DecodePng(folder / "plain.png");
    ASSERT_TRUE(png.ok);
    // With `--no-autorotate`, the still must match h264_bframes' unturned frame 37.
    EXPECT_LE(LargestDifference(png, ReferenceFrame(37)), kConversionTolerance);
  }
}

TEST(FramesCommandTest, TheNameChoosesPngOrJpeg) {
  TempFolder folder;
  // The upper-case `.JPG` must still select JPEG, so the extension is matched without regard to
  // case.
  const ToolResult result = RunTool({"frames", MediaPath("h264_bframes.mp4"), "--at", "#37", "-o", folder / "still.JPG"});
  ASSERT_EQ(result.exitCode, kToolOK) << result.err;
  const std::string jpeg = ReadFileBytes(folder / "still.JPG");
  ASSERT_GE(jpeg.size(), 3u);
  // The first three bytes must be the fixed JPEG signature.
  EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
  // The ffmpeg program reads it back close to the oracle's picture.
  const std::string command = "ffmpeg -nostdin -v error -i " + Quoted(folder / "still.JPG") +
                              " -f rawvideo -pix_fmt rgb24 " + Quoted(folder / "still.rgb");
  // The ffmpeg command-line program decodes the JPEG to raw rgb24 so it can be compared with the
  // reference. A non-zero exit from the shell fails the test here.
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string decoded = ReadFileBytes(folder / "still.rgb");
  const std::string reference = ReferenceFrame(37);
  ASSERT_EQ(decoded.size(), reference.size());
  double total = 0;
  for (size_t i = 0; i < decoded.size(); ++i) {
    total += std::abs(static_cast<uint8_t>(decoded[i]) - static_cast<uint8_t>(reference[i]));
  }
  // JPEG is lossy, so the test checks the mean absolute difference per byte (below 2.0) rather
  // than the largest one.
  EXPECT_LT(total / static_cast<double>(decoded.size()), 2.0);
  // Other picture types are refused before anything is read.
  const ToolResult bmp = RunTool({"frames", MediaPath("h264_bframes.mp4"), "--at", "#37", "-o", folder / "still.bmp"});
  EXPECT_EQ(bmp.exitCode, kToolUsage);
  EXPECT_TRUE(Contains(bmp.err, "pictures are written as PNG (.png) or JPEG (.jpg, .jpeg), not .bmp"));
  // No .bmp file may exist afterwards, showing the extension was checked before any file was
  // written.
  EXPECT_FALSE(FileExists(folder / "still.bmp"));
}

// Frame #125 must come out the same whether named by source timecode or by 5 seconds, since
// 01:00:05:00 minus the 01:00:00:00 start is 5 s. 4.96 s × 25 = 124 must give a different frame.
TEST(FramesCommandTest, SourceTimecodeNamesTheFrame) {
  TempFolder folder;
  // tool_timecode.mov starts at 01:00:00:00 at 25 fps: 01:00:05:00 is the frame 5 s in.
  const ToolResult byTimecode =
      RunTool({"frames", MediaPath("tool_timecode.mov"), "--at", "01:00:05:00", "-o", folder / "timecode.png"});
  ASSERT_EQ(byTimecode.exitCode, kToolOK) << byTimecode.err;
  EXPECT_TRUE(Contains(byTimecode.out, "frame #125  01:00:05:00  5.000 s"));
  const ToolResult bySeconds = RunTool({"frames", MediaPath("tool_timecode.mov"), "--at", "5,4.96", "-o",
                                        folder / "seconds_%d.png"});
  ASSERT_EQ(bySeconds.exitCode, kToolOK) << bySeconds.err;
  EXPECT_EQ(ReadFileBytes(folder / "timecode.png"), ReadFileBytes(folder / "seconds_125.png"));
  EXPECT_NE(ReadFileBytes(folder / "timecode.png"), ReadFileBytes(folder / "seconds_124.png"));

  const ToolResult before =
      RunTool({"frames", MediaPath("tool_timecode.mov"), "--at", "00:00:05:00", "-o", folder / "before.png"});
  EXPECT_EQ(before.exitCode, kToolMedia);
  // A timecode earlier than the file's start is a media error and writes nothing.
  EXPECT_TRUE(Contains(before.err, "lies before the file's first frame, 01:00:00:00"));
  EXPECT_FALSE(FileExists(folder / "before.png"));

  // Drop-frame: 00:00:59;28 and ;29, then 00:01:00;00 and ;01 do not exist.
  const ToolResult dropFrame =
      RunTool({"frames", MediaPath("tool_dropframe.mov"), "--at", "00:01:00;02", "-o", folder / "df.png"});
  ASSERT_EQ(dropFrame.exitCode, kToolOK) << dropFrame.err;
  // tool_dropframe.mov starts at 00:00:59;28, which is #0, and ;29 is #1. Because ;00 and ;01 are
  // skipped, 00:01:00;02 is #2.
  EXPECT_TRUE(Contains(dropFrame.out, "frame #2  00:01:00;02"));
}

}  // namespace
