// thumbs: a contact sheet of evenly spaced frames, each with its timecode.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Commands.h"
#include "FrameGrabber.h"
#include "FramePicker.h"
#include "OutputFile.h"
#include "DisplayRotation.h"
#include "ImageFile.h"
#include "ProgressBar.h"
#include "ReaderSession.h"
#include "SheetCanvas.h"
#include "StatusText.h"
#include "ToolError.h"
#include "VideoTimeline.h"

namespace {

// kMaxGridSide is the upper bound on each grid side, matching the 1 to 16 in ParseGrid's message.
// kGap is the pixel margin around and between cells.
constexpr int kMaxGridSide = 16;
constexpr int kGap = 4;

// Splits at the first 'x' or 'X', so "4x3" gives 4 columns and 3 rows. A side must be 1 or 2
// digits, so stoi cannot overflow, and a grid without an 'x' leaves rows at 0 and throws.
void ParseGrid(const std::string& grid, int& columns, int& rows) {
  const size_t x = grid.find_first_of("xX");
  const std::string left = grid.substr(0, x);
  const std::string right = x == std::string::npos ? "" : grid.substr(x + 1);
  auto side = [](const std::string& text) {
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::stoi(text);
  };
  columns = side(left);
  rows = side(right);
  if (columns < 1 || rows < 1 || columns > kMaxGridSide || rows > kMaxGridSide) {
    throw UsageError("bad grid \"" + grid + "\": use COLUMNSxROWS, each from 1 to 16, e.g. 4x4");
  }
}

}  // namespace

int RunThumbs(const ReaderModule& module, const ThumbsOptions& options) {
  int columns = 0, rows = 0;
  ParseGrid(options.grid, columns, rows);
  ImageTypeOf(options.output);
  RefuseToOverwrite(options.output, options.force);
  const ReaderSession session(module, FileOrDemoClip(options.file));
  session.RequireVideo();
  IReader& reader = session.Reader();
  const VideoTimeline timeline = VideoTimeline::FromReader(reader);
  const EColorFormats format = ChoosePngFormat(reader, session.Path(), "");
  FrameGrabber grabber(reader, session.Path(), format);
  const DisplayRotation rotation = options.noAutorotate ? DisplayRotation{} : DisplayRotationOf(reader);
  if (!RotationNote(rotation).empty()) std::fprintf(stderr, "velmora-reader: %s\n", RotationNote(rotation).c_str());

  // Cells keep the picture's display shape, turned as it is displayed.
  const double aspect = reader.GetVideoPixelAspectRatio() > 0 ? reader.GetVideoPixelAspectRatio() : 1.0;
  const bool sideways = rotation.quarterTurns % 2 == 1;
  // A quarter or three-quarter turn swaps the sides, and the pixel aspect ratio widens only the
  // stored width. For example, 1920x1080 with aspect 1 gives a 160-pixel cell 90 pixels high.
  const double displayWidth = sideways ? grabber.Height() : grabber.Width() * aspect;
  const double displayHeight = sideways ? grabber.Width() * aspect : grabber.Height();
  const int cellWidth = options.width;
  const int cellHeight = std::max(1, static_cast<int>(std::lround(cellWidth * displayHeight / displayWidth)));
  // Labels double in size in cells 120 pixels or wider. Each label row holds a 7-unit glyph with a
  // gap above and below, which is 7*2 + 8 = 22 pixels at scale 2.
  const int textScale = cellWidth >= 120 ? 2 : 1;
  const int labelHeight = 7 * textScale + 2 * kGap;
  // For example, 4x4 cells of 160x90 give a sheet 4 + 4*164 = 660 pixels wide and 4 + 4*(90+22) =
  // 452 high, on background grey 32.
  SheetCanvas canvas(kGap + columns * (cellWidth + kGap), kGap + rows * (cellHeight + labelHeight), 32);

  const int64_t frameCount = timeline.FrameCount();
  // A file shorter than the grid gives one cell per frame. With no frames the loop does not run,
  // and the progress bar still gets a total of at least 1.
  const int cells = static_cast<int>(std::min<int64_t>(columns * rows, frameCount));
  ProgressBar progress("thumbs", static_cast<unsigned>(std::max(cells, 1)));
  for (int cell = 0; cell < cells; ++cell) {
    // Spreads the cells evenly from frame 0, so 16 cells over 400 frames take frames 0, 25, 50 and
    // so on up to 375.
    const int64_t frame = cell * frameCount / cells;
    const QXResult status = grabber.Grab(timeline.FrameTicks(frame));
    if (status != kResultOK) {
      throw MediaError(session.Path() + ": frame #" + std::to_string(frame) + ": " + StatusText(status));
    }
    const int left = kGap + (cell % columns) * (cellWidth + kGap);
    const int top = kGap + (cell / columns) * (cellHeight + labelHeight);
    canvas.Place(Rotated(ToRgbPicture(format, grabber.Bytes(), grabber.Width(), grabber.Height(), grabber.RowBytes()),
                         rotation.quarterTurns),
                 left, top, cellWidth, cellHeight);
    std::string label = timeline.TimeCodeText(frame);
    // A timecode too wide for the cell falls back to the shorter frame number.
    if (SheetCanvas::TextWidth(label, textScale) > cellWidth) label = "#" + std::to_string(frame);
    canvas.DrawText(label, left, top + cellHeight + kGap, textScale);
    progress.itemFinished();
  }
  progress.Finish();
  WriteImage(options.output, options.force, canvas.Picture());
  std::printf("%s  %dx%d sheet of %d frames\n", options.output.c_str(), columns, rows, cells);
  return kExitOK;
}
