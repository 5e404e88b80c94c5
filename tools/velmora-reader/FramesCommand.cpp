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

CLI::App* AddFramesCommand(CLI::App& app, FramesOptions& options) {
  CLI::App* command = app.add_subcommand("frames", "write the frames at the given times as PNG or JPEG files");
  AddFileArgument(command, options.file, "media file (default: the demo clip)");
  command->add_option("--at", options.at,
                      "times: seconds from the start (12.5 or 00:00:12.5), timecode (00:00:12:12, the file's "
                      "source timecode when it has one), frames (#300), comma-separated")
      ->required();
  command->add_option("-o,--output", options.pattern,
                      "output file, .png or .jpg; %d or %04d stands for the frame number")
      ->required();
  command->add_option("--format", options.format, "colour format to ask the reader for: RGB24, BGR24, BGRA32, ARGB32, BGRA16");
  command->add_flag("--no-autorotate", options.noAutorotate,
                    "leave pictures as decoded, not turned as the file asks for display");
  command->add_flag("--force", options.force, "overwrite existing regular files");
  SetExamples(command,
              "  velmora-reader frames clip.mov --at 12.5 -o still.png\n"
              "  velmora-reader frames clip.mov --at 01:00:05:00,#300 -o still_%04d.jpg\n"
              "  velmora-reader frames phone.mp4 --at 00:01:02.5 -o upright.png");
  return command;
}

int RunFrames(const ReaderModule& module, const FramesOptions& options) {
  const std::vector<TimePoint> points = ParseTimeList(options.at);
  const OutputPattern pattern(options.pattern);
  if (points.size() > 1 && !pattern.HasField()) {
    throw UsageError("several times need a %d (frame number) in the output name");
  }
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
    if (frame < 0 || frame >= timeline.FrameCount()) {
      throw MediaError(session.Path() + ": \"" + point.text + "\" is frame #" + std::to_string(frame) +
                       ", past the last frame #" + std::to_string(timeline.FrameCount() - 1));
    }
    // The same frame asked twice is written once.
    if (seen.insert(frame).second) frames.push_back(frame);
  }
  for (int64_t frame : frames) RefuseToOverwrite(pattern.Expand(frame), options.force);

  const DisplayRotation rotation = options.noAutorotate ? DisplayRotation{} : DisplayRotationOf(reader);
  if (!RotationNote(rotation).empty()) std::fprintf(stderr, "velmora-reader: %s\n", RotationNote(rotation).c_str());
  FrameGrabber grabber(reader, session.Path(), format);
  for (int64_t frame : frames) {
    const int64_t ticks = timeline.FrameTicks(frame);
    const QXResult status = grabber.Grab(ticks);
    if (status != kResultOK) {
      throw MediaError(session.Path() + ": frame #" + std::to_string(frame) + ": " + StatusText(status));
    }
    const std::string path = pattern.Expand(frame);
    WriteImage(path, options.force,
               Rotated(ToRgbPicture(format, grabber.Bytes(), grabber.Width(), grabber.Height(), grabber.RowBytes()),
                       rotation.quarterTurns));
    const double seconds = static_cast<double>(ticks) / timeline.TicksPerSecond();
    std::printf("%s  frame #%lld  %s  %.3f s (%s)  %s%s\n", path.c_str(), static_cast<long long>(frame),
                timeline.TimeCodeText(frame).c_str(), seconds, ClockText(seconds).c_str(), ColorFormatName(format).c_str(),
                rotation.quarterTurns != 0 ? ("  turned " + std::to_string(rotation.degrees) + " degrees for display").c_str()
                                           : "");
  }
  return kExitOK;
}
