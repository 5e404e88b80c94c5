// verify, video half: every frame decoded in order and hashed; then frames at
// random and after seeks must hash the same. Pictures are exact or wrong.
#include <algorithm>
#include <cstdio>

#include "FormatNames.h"
#include "FrameGrabber.h"
#include "FrameHashes.h"
#include "OutputFile.h"
#include "ProgressBar.h"
#include "ReaderSession.h"
#include "StatusText.h"
#include "ToolError.h"
#include "VerifyChecks.h"
#include "VideoTimeline.h"

namespace {

// Picks the reader's first offered format when none is named. A named format must parse, or it is
// a usage error, and must be offered, or it is a media error.
EColorFormats ChooseVerifyFormat(const IReader& reader, const std::string& path, const std::string& name) {
  const std::vector<EColorFormats> offered = OfferedColorFormats(reader);
  if (offered.empty()) throw MediaError(path + ": the reader offers no colour format");
  if (name.empty()) return offered.front();
  EColorFormats format = kColorFormatInvalid;
  if (!ParseColorFormat(name, format)) throw UsageError("unknown colour format \"" + name + "\"; known: " + AllColorFormatNames());
  if (std::find(offered.begin(), offered.end(), format) == offered.end()) {
    throw MediaError(path + ": the reader does not offer " + ColorFormatName(format));
  }
  return format;
}

std::string FrameName(const VideoTimeline& timeline, int64_t frame) {
  return "#" + std::to_string(frame) + " (" + timeline.TimeCodeText(frame) + ")";
}

}  // namespace

void VerifyVideo(const ReaderModule& module, const std::string& path, const VerifyOptions& options,
                 const std::vector<std::string>& expected, OutputFile* hashesFile, std::mt19937_64& random,
                 VerifyTally& tally, VerifyReport& report) {
  const ReaderSession session(module, path);
  IReader& reader = session.Reader();
  if (!reader.HasVideo()) {
    report.Line("video: none");
    report.SetNone("video");
    return;
  }
  const VideoTimeline timeline = VideoTimeline::FromReader(reader);
  const EColorFormats format = ChooseVerifyFormat(reader, path, options.format);
  FrameGrabber grabber(reader, path, format);
  const int64_t expectedCount = timeline.FrameCount();
  // FrameCount is zero when the rate is zero or negative; such a file ends verify with an error
  // instead of passing with no checks.
  if (expectedCount <= 0) throw MediaError(path + ": the reader reports a video without frames");

  // Total items are each in-order frame plus one per random request and one per seek; frames found
  // past the duration are not included.
  ProgressBar progress("verify video", static_cast<unsigned>(expectedCount + 2 * options.samples));
  std::vector<std::string> hashes;
  // Each frame is requested by its computed time, so hashes[i] is the picture the grabber gives
  // for frame i's ticks.
  for (int64_t frame = 0; frame < expectedCount; ++frame) {
    const QXResult status = grabber.Grab(timeline.FrameTicks(frame));
    // The duration may round up to one frame more than the stream holds.
    if (status == kResultEndOfVideo && frame == expectedCount - 1) break;
    // Any other failure ends the in-order pass, so hashes holds only the frames before it, and
    // later checks draw only from those.
    if (status != kResultOK) {
      tally.Wrong("frame " + FrameName(timeline, frame) + " in order: " + StatusText(status));
      break;
    }
    hashes.push_back(Md5Hex(grabber.Bytes(), grabber.Size()));
    progress.itemFinished();
  }
  // Durations estimated from time stamps can miss the last frame or two; the
  // reader may still give them. New pictures past the end count as frames.
  int64_t pastTheEnd = 0;
  // Up to one second of frames plus one; at 25 fps that is at most 26 extra grabs.
  const int64_t slack = static_cast<int64_t>(timeline.FramesPerSecond()) + 1;
  // Tried only when every expected frame arrived. It stops when a grab fails, when the picture
  // repeats the last one, or when the slack runs out.
  while (static_cast<int64_t>(hashes.size()) == expectedCount && pastTheEnd < slack) {
    if (grabber.Grab(timeline.FrameTicks(expectedCount + pastTheEnd)) != kResultOK) break;
    const std::string hash = Md5Hex(grabber.Bytes(), grabber.Size());
    if (hash == hashes.back()) break;
    hashes.push_back(hash);
    ++pastTheEnd;
  }
  const int64_t count = static_cast<int64_t>(hashes.size());
  report.Line("video: " + std::to_string(count) + " frames decoded in order as " + ColorFormatName(format) + ", " +
              std::to_string(grabber.Width()) + "x" + std::to_string(grabber.Height()) +
              (pastTheEnd > 0 ? " (" + std::to_string(pastTheEnd) + " past the reported duration)" : ""));

  if (!options.expect.empty()) {
    // Compares only the frames both lists hold; a difference in length counts as one more mismatch
    // below.
    for (size_t frame = 0; frame < std::min(expected.size(), hashes.size()); ++frame) {
      if (expected[frame] == hashes[frame]) {
        tally.Exact();
      } else {
        tally.Wrong("frame " + FrameName(timeline, static_cast<int64_t>(frame)) + " differs from " + options.expect);
      }
    }
    if (expected.size() != hashes.size()) {
      tally.Wrong(options.expect + " expects " + std::to_string(expected.size()) + " frames, the reader delivered " +
                  std::to_string(hashes.size()));
    }
  }
  // Written after the pass past the duration, so the saved list includes any frames found there.
  if (hashesFile != nullptr) hashesFile->CommitBytes(FormatFrameHashes(hashes, grabber.Size(), ColorFormatName(format)));

  // frame is always drawn below count, so hashes[frame] is in range.
  auto judge = [&](int64_t frame, const std::string& context) {
    const QXResult status = grabber.Grab(timeline.FrameTicks(frame));
    if (status != kResultOK) {
      tally.Wrong("frame " + FrameName(timeline, frame) + " " + context + ": " + StatusText(status));
    } else if (Md5Hex(grabber.Bytes(), grabber.Size()) != hashes[static_cast<size_t>(frame)]) {
      tally.Wrong("frame " + FrameName(timeline, frame) + " " + context + " differs from the frame decoded in order");
    } else {
      tally.Exact();
    }
  };
  int64_t previous = count - 1;
  for (int check = 0; check < options.samples && count > 0; ++check) {
    // count > 0 in the loop keeps this modulo from dividing by zero when the first in-order grab
    // failed. The same generator then goes to VerifyAudio, so the seed fixes both halves' choices.
    const int64_t frame = static_cast<int64_t>(random() % static_cast<uint64_t>(count));
    judge(frame, "requested after " + FrameName(timeline, previous));
    previous = frame;
    progress.itemFinished();
  }
  for (int check = 0; check < options.samples && count > 0; ++check) {
    const int64_t frame = static_cast<int64_t>(random() % static_cast<uint64_t>(count));
    const int64_t ticks = timeline.FrameTicks(frame);
    // A failed seek counts as a mismatch and skips the grab; otherwise judge requests the frame by
    // its ticks.
    if (!reader.Seek(IReader::TTime{ticks, timeline.TicksPerSecond()}, false)) {
      tally.Wrong("seek to frame " + FrameName(timeline, frame) + " failed");
    } else {
      judge(frame, "after a seek");
    }
    progress.itemFinished();
  }
  progress.Finish();
  report.SetNumber("video", "frames", static_cast<uint64_t>(count));
  report.SetNumber("video", "framesPastDuration", static_cast<uint64_t>(pastTheEnd));
  report.SetText("video", "format", ColorFormatName(format));
  report.SetNumber("video", "width", static_cast<uint64_t>(grabber.Width()));
  report.SetNumber("video", "height", static_cast<uint64_t>(grabber.Height()));
  // Zero is recorded when no frame decoded, since both loops then never run.
  report.SetNumber("video", "randomRequests", count > 0 ? static_cast<uint64_t>(options.samples) : 0);
  report.SetNumber("video", "seeks", count > 0 ? static_cast<uint64_t>(options.samples) : 0);
  tally.WriteCounts("video");
  // With no frames, the counts are already in the report, but neither the sample line nor the
  // accuracy line is printed.
  if (count == 0) return;
  report.Line("video: " + std::to_string(options.samples) + " random requests, " + std::to_string(options.samples) +
              " seeks");
  tally.PrintAccuracy();
}
