// verify: is this file safe for frame-accurate work? Every frame and audio
// block is decoded in order; then frames at random and after seeks, and audio
// blocks after seeks (fixed, printed seed), must match them. Pictures must be
// exact; audio may also differ by no more than its decoder's noise.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "Commands.h"
#include "FrameHashes.h"
#include "OutputFile.h"
#include "ToolError.h"
#include "TrackSelection.h"
#include "VerifyChecks.h"

int RunVerify(const ReaderModule& module, const VerifyOptions& options) {
  if (!options.tracks.empty()) ParseTrackList(options.tracks);
  // Checked and made before any decoding, so that a bad path costs nothing.
  std::unique_ptr<OutputFile> hashes =
      options.saveHashes.empty() ? nullptr : std::make_unique<OutputFile>(options.saveHashes, options.force);
  const std::vector<std::string> expected =
      options.expect.empty() ? std::vector<std::string>{} : ReadFrameHashes(options.expect);
  const std::string path = FileOrDemoClip(options.file);
  VerifyReport report(options.json);
  report.Line("verify " + path + "\nseed " + std::to_string(options.seed));
  report.SetText("", "file", path);
  report.SetNumber("", "seed", options.seed);
  report.SetNumber("", "samples", static_cast<uint64_t>(options.samples));
  std::mt19937_64 random(options.seed);
  VerifyTally video("frame", options.strict, report);
  VerifyTally audio("audio", options.strict, report);
  VerifyVideo(module, path, options, expected, hashes.get(), random, video, report);
  VerifyAudio(module, path, options, random, audio, report);
  const int failures = video.Failures() + audio.Failures();
  const int exact = video.ExactCount() + audio.ExactCount();
  const int noise = audio.NoiseCount();
  report.SetText("", "result", failures > 0 ? "failed" : "passed");
  report.SetNumber("", "mismatches", static_cast<uint64_t>(failures));
  if (report.IsJson()) {
    std::printf("%s\n", report.Json().c_str());
  } else if (failures > 0) {
    report.Line("result: FAILED, " + std::to_string(failures) + " mismatch" + (failures == 1 ? "" : "es"));
  } else {
    report.Line("result: passed, " + std::to_string(exact) + " check" + (exact == 1 ? "" : "s") + " exact, " +
                std::to_string(noise) + " in time within decoder noise");
  }
  return failures > 0 ? kExitMismatch : kExitOK;
}
