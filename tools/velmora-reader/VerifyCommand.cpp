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
  command->add_flag("--force", options.force, "overwrite the checksum file");
  SetExamples(command,
              "  velmora-reader verify clip.mp4 --samples 100 --seed 7\n"
              "  ffmpeg -i clip.mp4 -map 0:v:0 -pix_fmt yuv420p -f framemd5 clip.md5\n"
              "  velmora-reader verify clip.mp4 --format YUV420P --expect clip.md5");
  return command;
}

int RunVerify(const ReaderModule& module, const VerifyOptions& options) {
  if (!options.saveHashes.empty()) RefuseToOverwrite(options.saveHashes, options.force);
  const std::vector<std::string> expected =
      options.expect.empty() ? std::vector<std::string>{} : ReadFrameHashes(options.expect);
  const std::string path = FileOrDemoClip(options.file);
  std::printf("verify %s\nseed %llu\n", path.c_str(), static_cast<unsigned long long>(options.seed));
  std::mt19937_64 random(options.seed);
  VerifyTally video("frame", options.strict);
  VerifyTally audio("audio", options.strict);
  VerifyVideo(module, path, options, expected, random, video);
  VerifyAudio(module, path, options, random, audio);
  const int failures = video.Failures() + audio.Failures();
  const int exact = video.ExactCount() + audio.ExactCount();
  const int noise = audio.NoiseCount();
  if (failures > 0) {
    std::printf("result: FAILED, %d mismatch%s\n", failures, failures == 1 ? "" : "es");
    return kExitMismatch;
  }
  std::printf("result: passed, %d check%s exact, %d in time within decoder noise\n", exact, exact == 1 ? "" : "s", noise);
  return kExitOK;
}
