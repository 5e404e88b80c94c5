/*
 * Runs the thumbs command on test clips and decodes the contact sheet it writes. Each cell's
 * pixels are checked against a reference frame averaged down by four, and the label strip is
 * checked against text drawn the same way. The tests also check that an existing sheet is replaced
 * only with --force, and that cells follow the clip's display rotation unless --no-autorotate is
 * given. Expected sheet sizes follow the layout 4 + n × (picture + 4) across and 4 + rows ×
 * (picture + 15) down.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "DecodedFiles.h"
#include "SheetCanvas.h"
#include "ToolRunner.h"

namespace {

// Size of each frame in h264_bframes.tool.rgb24, stored as three bytes a pixel with no row
// padding, as the indexing below assumes.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Reference frame `slot` of h264_bframes.tool.rgb24 shrunk by 4 in each
// direction, averaging each 4x4 block: what one 80x60 cell must show.
std::vector<int> ShrunkReference(size_t slot) {
  // Static, so the reference file is read once for all cells; frameBytes is 320 × 240 × 3 =
  // 230400, and a file shorter than slot + 1 frames yields an empty vector, which the caller
  // asserts against.
  static const std::string all = ReadFileBytes(MediaPath("h264_bframes.tool.rgb24"));
  const size_t frameBytes = static_cast<size_t>(kWidth) * kHeight * 3;
  std::vector<int> cell;
  if (all.size() < (slot + 1) * frameBytes) return cell;
  for (int y = 0; y < kHeight / 4; ++y) {
    for (int x = 0; x < kWidth / 4; ++x) {
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int dy = 0; dy < 4; ++dy) {
          for (int dx = 0; dx < 4; ++dx) {
            sum += static_cast<uint8_t>(all[slot * frameBytes + ((y * 4 + dy) * kWidth + x * 4 + dx) * 3 + c]);
          }
        }
        // Rounds to nearest: a block sum of 24 gives (24 + 8) / 16 = 2, where plain division would
        // give 1.
        cell.push_back((sum + 8) / 16);
      }
    }
  }
  return cell;
}

TEST(ThumbsCommandTest, CellsShowEvenlySpacedFramesWithTimecodes) {
  TempFolder folder;
  const std::string sheet = folder / "sheet.png";
  const ToolResult result =
      RunTool({"thumbs", MediaPath("h264_bframes.mp4"), "-o", sheet, "--grid", "2x2", "--width", "80"});
  ASSERT_EQ(result.exitCode, kToolOK) << result.err;
  const DecodedPng png = DecodePng(sheet);
  ASSERT_TRUE(png.ok);
  // 4-pixel gaps; 80x60 pictures; a label strip of 7 + 8 pixels under each.
  EXPECT_EQ(png.width, 4 + 2 * (80 + 4));
  EXPECT_EQ(png.height, 4 + 2 * (60 + 15));
  // 250 frames in four cells: frames 0, 62, 125 and 187 (slots 0, 3, 4 and 6 of the reference).
  const size_t slots[] = {0, 3, 4, 6};
  for (int cell = 0; cell < 4; ++cell) {
    SCOPED_TRACE(cell);
    // Cell origins step by picture plus gap: cell 3 starts at left 4 + 84 = 88 and top 4 + 75 =
    // 79.
    const int left = 4 + (cell % 2) * 84;
    const int top = 4 + (cell / 2) * 75;
    const std::vector<int> expected = ShrunkReference(slots[cell]);
    ASSERT_FALSE(expected.empty());
    int largest = 0;
    for (int y = 0; y < 60; ++y) {
      for (int x = 0; x < 80; ++x) {
        for (int c = 0; c < 3; ++c) {
          largest = std::max(largest, std::abs(png.At(left + x, top + y, c) - expected[(y * 80 + x) * 3 + c]));
        }
      }
    }
    EXPECT_LE(largest, 3);
    // The label strip holds white text on the grey background.
    int white = 0;
    for (int y = top + 60; y < top + 75; ++y) {
      // Counts pixels whose red channel is 255 in the strip below the picture; more than 20 shows
      // some text was drawn there.
      for (int x = left; x < left + 80; ++x) white += png.At(x, y, 0) == 255 ? 1 : 0;
    }
    EXPECT_GT(white, 20);
  }
}

TEST(ThumbsCommandTest, ExistingSheetIsKeptUnlessForced) {
  TempFolder folder;
  const std::string sheet = folder / "sheet.png";
  const std::vector<std::string> arguments = {"thumbs", MediaPath("av_offset.mov"), "-o", sheet, "--grid", "1x1"};
  ASSERT_EQ(RunTool(arguments).exitCode, kToolOK);
  const std::string firstBytes = ReadFileBytes(sheet);
  std::vector<std::string> bigger = arguments;
  // Index 5 is the value after --grid, so only the grid changes between runs.
  bigger[5] = "3x2";
  // Without --force the second run must refuse with the output error code and leave the first
  // sheet's bytes untouched.
  EXPECT_EQ(RunTool(bigger).exitCode, kToolOutput);
  EXPECT_EQ(ReadFileBytes(sheet), firstBytes);
  bigger.push_back("--force");
  EXPECT_EQ(RunTool(bigger).exitCode, kToolOK);
  const DecodedPng png = DecodePng(sheet);
  ASSERT_TRUE(png.ok);
  // Three 160-pixel pictures across: 4 + 3 × 164 = 496, so the forced run really wrote the larger
  // sheet.
  EXPECT_EQ(png.width, 4 + 3 * (160 + 4));
}

}  // namespace

namespace {

TEST(ThumbsCommandTest, LabelsShowTheSourceTimecode) {
  TempFolder folder;
  const std::string sheet = folder / "sheet.png";
  // 200 frames from 01:00:00:00 at 25 fps in two cells: frames 0 and 100.
  const ToolResult result =
      RunTool({"thumbs", MediaPath("tool_timecode.mov"), "-o", sheet, "--grid", "1x2", "--width", "80"});
  ASSERT_EQ(result.exitCode, kToolOK) << result.err;
  const DecodedPng png = DecodePng(sheet);
  ASSERT_TRUE(png.ok);
  ASSERT_EQ(png.width, 4 + 84);
  ASSERT_EQ(png.height, 4 + 2 * (60 + 15));
  // The label strips must hold exactly the expected text, drawn as the tool draws it.
  for (const bool source : {true, false}) {
    // Renders the expected labels with the tool's own SheetCanvas drawing, 4 pixels in from the
    // cell and 4 below the picture, then compares only the two strips byte for byte.
    SheetCanvas expected(png.width, png.height, 32);
    expected.DrawText(source ? "01:00:00:00" : "00:00:00:00", 4, 4 + 60 + 4, 1);
    // Frame 100 at 25 fps is 4 seconds in, hence 01:00:04:00 counted from the source start.
    expected.DrawText(source ? "01:00:04:00" : "00:00:04:00", 4, 4 + 75 + 60 + 4, 1);
    int differing = 0;
    for (int top : {4 + 60, 4 + 75 + 60}) {
      for (int y = top; y < top + 15; ++y) {
        for (int x = 0; x < png.width; ++x) {
          for (int c = 0; c < 3; ++c) {
            const size_t at = (static_cast<size_t>(y) * png.width + x) * 3 + c;
            differing += png.At(x, y, c) != expected.Picture().bytes[at] ? 1 : 0;
          }
        }
      }
    }
    if (source) {
      EXPECT_EQ(differing, 0);
    } else {
      EXPECT_GT(differing, 0);  // the comparison tells the labels apart
    }
  }
}

TEST(ThumbsCommandTest, CellsStandAsTheFileIsDisplayed) {
  TempFolder folder;
  const std::string clip = MediaPath("tool_rotate_90.mov");
  const ToolResult result = RunTool({"thumbs", clip, "-o", folder / "sheet.png", "--grid", "1x1", "--width", "60"});
  ASSERT_EQ(result.exitCode, kToolOK) << result.err;
  const DecodedPng png = DecodePng(folder / "sheet.png");
  ASSERT_TRUE(png.ok);
  // Frame 0 stands at 240x320, shrunk by 4 into a 60x80 cell.
  ASSERT_EQ(png.width, 4 + 64);
  ASSERT_EQ(png.height, 4 + 80 + 15);
  // This frame data is already upright at 240 × 320, so each row below is 240 pixels long.
  const std::string turned = ReadFileBytes(clip + ".rgb24");
  ASSERT_GE(turned.size(), 240u * 320 * 3);
  int largest = 0;
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 60; ++x) {
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int dy = 0; dy < 4; ++dy) {
          for (int dx = 0; dx < 4; ++dx) sum += static_cast<uint8_t>(turned[((y * 4 + dy) * 240 + x * 4 + dx) * 3 + c]);
        }
        // Same rounded 4x4 average as ShrunkReference, taken over the 240-wide upright frame and
        // compared past the 4-pixel gap.
        largest = std::max(largest, std::abs(png.At(4 + x, 4 + y, c) - (sum + 8) / 16));
      }
    }
  }
  EXPECT_LE(largest, 3);
  const ToolResult plain = RunTool({"thumbs", clip, "-o", folder / "plain.jpg", "--grid", "1x1", "--width", "60",
                                    "--no-autorotate"});
  ASSERT_EQ(plain.exitCode, kToolOK) << plain.err;
  // A .jpg name gives a JPEG file, which begins with the bytes FF D8 FF.
  EXPECT_EQ(ReadFileBytes(folder / "plain.jpg").substr(0, 3), "\xFF\xD8\xFF");
  // ffprobe, which must be on the PATH, prints width,height; its output goes to a file so
  // ReadFileBytes can compare it.
  const std::string size = "ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + Quoted(folder / "plain.jpg") +
                           " > " + Quoted(folder / "size");
  ASSERT_EQ(std::system(size.c_str()), 0);
  EXPECT_EQ(ReadFileBytes(folder / "size"), "68,64\n");  // 60x45 and its label
}

}  // namespace
