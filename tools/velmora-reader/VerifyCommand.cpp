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

CLI::App* AddVerifyCommand(CLI::App& app, VerifyOptions& options) {
  CLI::App* command = app.add_subcommand("verify", "check that a file is safe for frame-accurate work");
  AddFileArgument(command, options.file, "media file (default: the demo clip)");
  command->add_option("--samples", options.samples, "random requests and seeks to check")
      ->capture_default_str()
      ->check(CLI::Range(0, 1000000));
  command->add_option("--seed", options.seed, "seed of the random choices, 0 or more")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& value) {
            // Unsigned parsing would wrap "-1" round to the largest seed.
            const bool digits = !value.empty() && value.size() <= 20 && value.find_first_not_of("0123456789") == std::string::npos;
            return digits ? std::string() : "the seed is a whole number from 0 to 18446744073709551615";
          },
          "", "seed"));
  command->add_option("--format", options.format, "colour format to verify in (default: the reader's first)");
  command->add_option("--expect", options.expect, "expected frame checksums (framemd5 form, stream 0)");
  command->add_option("--save-hashes", options.saveHashes, "write the frame checksums decoded in order");
  command->add_flag("--strict", options.strict, "count audio that differs only by decoder noise as a mismatch");
  command->add_option("--tracks", options.tracks, "audio tracks to check together, e.g. 0,2 (default: the reader's choice)");
  command->add_flag("--json", options.json, "print one JSON document at the end instead of text (fields: see the README)");
  command->add_flag("--force", options.force, "overwrite the checksum file");
  SetExamples(command,
              "  velmora-reader verify clip.mp4 --samples 100 --seed 7\n"
              "  velmora-reader verify clip.mov --tracks 0,2 --json\n"
              "  ffmpeg -noautorotate -i clip.mp4 -map 0:v:0 -pix_fmt yuv420p -sws_flags bilinear -f framemd5 clip.md5\n"
              "  velmora-reader verify clip.mp4 --format YUV420P --expect clip.md5");
  return command;
}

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
  report.Document()["file"] = path;
  report.Document()["seed"] = options.seed;
  report.Document()["samples"] = options.samples;
  std::mt19937_64 random(options.seed);
  VerifyTally video("frame", options.strict, report);
  VerifyTally audio("audio", options.strict, report);
  VerifyVideo(module, path, options, expected, hashes.get(), random, video, report);
  VerifyAudio(module, path, options, random, audio, report);
  const int failures = video.Failures() + audio.Failures();
  const int exact = video.ExactCount() + audio.ExactCount();
  const int noise = audio.NoiseCount();
  report.Document()["findings"] = report.Findings();
  report.Document()["result"] = failures > 0 ? "failed" : "passed";
  report.Document()["mismatches"] = failures;
  if (report.IsJson()) {
    std::printf("%s\n", report.Document().dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  } else if (failures > 0) {
    report.Line("result: FAILED, " + std::to_string(failures) + " mismatch" + (failures == 1 ? "" : "es"));
  } else {
    report.Line("result: passed, " + std::to_string(exact) + " check" + (exact == 1 ? "" : "s") + " exact, " +
                std::to_string(noise) + " in time within decoder noise");
  }
  return failures > 0 ? kExitMismatch : kExitOK;
}
