// frames: frame-accurate stills at the given times, as PNG files.
#include <cstdio>
#include <set>
#include <vector>

#include "Commands.h"
#include "FormatNames.h"
#include "FrameGrabber.h"
#include "FramePicker.h"
#include "OutputFile.h"
#include "DisplayRotation.h"
#include "ImageFile.h"
#include "ReaderSession.h"
#include "StatusText.h"
#include "TimeList.h"
#include "ToolError.h"
#include "VideoTimeline.h"

// Checks everything it can before decoding any picture: the times, the pattern and its image type,
// each frame's range and each output name; only then grabs and writes the frames in the order
// asked.
int RunFrames(const ReaderModule& module, const FramesOptions& options) {
  const std::vector<TimePoint> points = ParseTimeList(options.at);
  const OutputPattern pattern(options.pattern);
  if (points.size() > 1 && !pattern.HasField()) {
    throw UsageError("several times need a %d (frame number) in the output name");
  }
  // Called only for its throw, so an unknown extension fails before the input is opened.
  ImageTypeOf(pattern.Expand(0));
  const ReaderSession session(module, FileOrDemoClip(options.file));
  session.RequireVideo();
  IReader& reader = session.Reader();
  const VideoTimeline timeline = VideoTimeline::FromReader(reader);
  const EColorFormats format = ChoosePngFormat(reader, session.Path(), options.format);

  std::vector<int64_t> frames;
  std::set<int64_t> seen;
  for (const TimePoint& point : points) {
    const int64_t frame = ResolveFrame(point, timeline);
    // Frame numbers count from 0, so a clip of 250 frames accepts 0 to 249.
    if (frame < 0 || frame >= timeline.FrameCount()) {
      throw MediaError(session.Path() + ": \"" + point.text + "\" is frame #" + std::to_string(frame) +
                       ", past the last frame #" + std::to_string(timeline.FrameCount() - 1));
    }
    // The same frame asked twice is written once.
    if (seen.insert(frame).second) frames.push_back(frame);
  }
  // Every name is checked before the first frame is written, so one existing file stops the run
  // with nothing written.
  for (int64_t frame : frames) RefuseToOverwrite(pattern.Expand(frame), options.force);

  const DisplayRotation rotation = options.noAutorotate ? DisplayRotation{} : DisplayRotationOf(reader);
  if (!RotationNote(rotation).empty()) std::fprintf(stderr, "velmora-reader: %s\n", RotationNote(rotation).c_str());
  // Made once, after all checks, so the colour format is set on the reader only for a run that
  // will write.
  FrameGrabber grabber(reader, session.Path(), format);
  for (int64_t frame : frames) {
    const int64_t ticks = timeline.FrameTicks(frame);
    const QXResult status = grabber.Grab(ticks);
    if (status != kResultOK) {
      throw MediaError(session.Path() + ": frame #" + std::to_string(frame) + ": " + StatusText(status));
    }
    const std::string path = pattern.Expand(frame);
    // Each picture is converted to an RgbPicture and turned for display before encoding.
    WriteImage(path, options.force,
               Rotated(ToRgbPicture(format, grabber.Bytes(), grabber.Width(), grabber.Height(), grabber.RowBytes()),
                       rotation.quarterTurns));
    // Ticks over ticks per second: 3003 ticks at 30000 per second is 0.100 s.
    const double seconds = static_cast<double>(ticks) / timeline.TicksPerSecond();
    // One line per file on stdout; the rotation note appears only for turned pictures.
    std::printf("%s  frame #%lld  %s  %.3f s (%s)  %s%s\n", path.c_str(), static_cast<long long>(frame),
                timeline.TimeCodeText(frame).c_str(), seconds, ClockText(seconds).c_str(), ColorFormatName(format).c_str(),
                rotation.quarterTurns != 0 ? ("  turned " + std::to_string(rotation.degrees) + " degrees for display").c_str()
                                           : "");
  }
  return kExitOK;
}
