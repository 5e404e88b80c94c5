// verify: is this file safe for frame-accurate work? Every frame is decoded
// in order and hashed; then frames at random and after seeks (fixed, printed
// seed) must hash the same. Audio blocks get the same treatment.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "Commands.h"
#include "FormatNames.h"
#include "FrameGrabber.h"
#include "FrameHashes.h"
#include "OutputFile.h"
#include "ProgressBar.h"
#include "ReaderSession.h"
#include "StatusText.h"
#include "ToolError.h"
#include "Toolbox/KVAudio.h"
#include "VideoTimeline.h"

namespace {

constexpr uint32_t kAudioBlockSamples = 1024;
// Mismatches past this many are counted but not each printed.
constexpr int kMaxPrintedMismatches = 10;

class Tally {
 public:
  explicit Tally(const char* what) : m_What(what) {}
  void Pass() { ++m_Checks; }
  void Fail(const std::string& message) {
    ++m_Checks;
    if (++m_Failures <= kMaxPrintedMismatches) std::printf("mismatch: %s\n", message.c_str());
  }
  int Failures() const { return m_Failures; }
  void PrintAccuracy() const {
    const double percent = m_Checks > 0 ? 100.0 * (m_Checks - m_Failures) / m_Checks : 100.0;
    std::printf("%s accuracy: %.2f%% (%d of %d checks match)\n", m_What, percent, m_Checks - m_Failures, m_Checks);
  }

 private:
  const char* m_What;
  int m_Checks = 0;
  int m_Failures = 0;
};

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

int VerifyVideo(const ReaderModule& module, const std::string& path, const VerifyOptions& options,
                const std::vector<std::string>& expected, std::mt19937_64& random) {
  const ReaderSession session(module, path);
  IReader& reader = session.Reader();
  if (!reader.HasVideo()) {
    std::printf("video: none\n");
    return 0;
  }
  const VideoTimeline timeline = VideoTimeline::FromReader(reader);
  const EColorFormats format = ChooseVerifyFormat(reader, path, options.format);
  FrameGrabber grabber(reader, path, format);
  const int64_t expectedCount = timeline.FrameCount();
  if (expectedCount <= 0) throw MediaError(path + ": the reader reports a video without frames");

  Tally tally("frame");
  ProgressBar progress("verify video", static_cast<unsigned>(expectedCount + 2 * options.samples));
  std::vector<std::string> hashes;
  for (int64_t frame = 0; frame < expectedCount; ++frame) {
    const QXResult status = grabber.Grab(timeline.FrameTicks(frame));
    // The duration may round up to one frame more than the stream holds.
    if (status == kResultEndOfVideo && frame == expectedCount - 1) break;
    if (status != kResultOK) {
      tally.Fail("frame " + FrameName(timeline, frame) + " in order: " + StatusText(status));
      break;
    }
    hashes.push_back(Md5Hex(grabber.Bytes(), grabber.Size()));
    progress.itemFinished();
  }
  // Durations estimated from time stamps can miss the last frame or two; the
  // reader may still give them. New pictures past the end count as frames.
  int64_t pastTheEnd = 0;
  const int64_t slack = static_cast<int64_t>(timeline.FramesPerSecond()) + 1;
  while (static_cast<int64_t>(hashes.size()) == expectedCount && pastTheEnd < slack) {
    if (grabber.Grab(timeline.FrameTicks(expectedCount + pastTheEnd)) != kResultOK) break;
    const std::string hash = Md5Hex(grabber.Bytes(), grabber.Size());
    if (hash == hashes.back()) break;
    hashes.push_back(hash);
    ++pastTheEnd;
  }
  const int64_t count = static_cast<int64_t>(hashes.size());
  std::printf("video: %lld frames decoded in order as %s, %dx%d", static_cast<long long>(count),
              ColorFormatName(format).c_str(), grabber.Width(), grabber.Height());
  if (pastTheEnd > 0) std::printf(" (%lld past the reported duration)", static_cast<long long>(pastTheEnd));
  std::printf("\n");

  if (!options.expect.empty()) {
    for (size_t frame = 0; frame < std::min(expected.size(), hashes.size()); ++frame) {
      if (expected[frame] == hashes[frame]) {
        tally.Pass();
      } else {
        tally.Fail("frame " + FrameName(timeline, static_cast<int64_t>(frame)) + " differs from " + options.expect);
      }
    }
    if (expected.size() != hashes.size()) {
      tally.Fail(options.expect + " expects " + std::to_string(expected.size()) + " frames, the reader delivered " +
                 std::to_string(hashes.size()));
    }
  }
  if (!options.saveHashes.empty()) {
    WriteWholeFile(options.saveHashes, options.force, FormatFrameHashes(hashes, grabber.Size(), ColorFormatName(format)));
  }
  if (count == 0) return tally.Failures();

  int64_t previous = count - 1;
  for (int check = 0; check < options.samples; ++check) {
    const int64_t frame = static_cast<int64_t>(random() % static_cast<uint64_t>(count));
    const QXResult status = grabber.Grab(timeline.FrameTicks(frame));
    if (status != kResultOK) {
      tally.Fail("frame " + FrameName(timeline, frame) + " after " + FrameName(timeline, previous) + ": " + StatusText(status));
    } else if (Md5Hex(grabber.Bytes(), grabber.Size()) != hashes[static_cast<size_t>(frame)]) {
      tally.Fail("frame " + FrameName(timeline, frame) + " requested after " + FrameName(timeline, previous) +
                 " differs from the frame decoded in order");
    } else {
      tally.Pass();
    }
    previous = frame;
    progress.itemFinished();
  }
  for (int check = 0; check < options.samples; ++check) {
    const int64_t frame = static_cast<int64_t>(random() % static_cast<uint64_t>(count));
    const int64_t ticks = timeline.FrameTicks(frame);
    if (!reader.Seek(IReader::TTime{ticks, timeline.TicksPerSecond()}, false)) {
      tally.Fail("seek to frame " + FrameName(timeline, frame) + " failed");
    } else {
      const QXResult status = grabber.Grab(ticks);
      if (status != kResultOK) {
        tally.Fail("frame " + FrameName(timeline, frame) + " after a seek: " + StatusText(status));
      } else if (Md5Hex(grabber.Bytes(), grabber.Size()) != hashes[static_cast<size_t>(frame)]) {
        tally.Fail("frame " + FrameName(timeline, frame) + " after a seek differs from the frame decoded in order");
      } else {
        tally.Pass();
      }
    }
    progress.itemFinished();
  }
  progress.Finish();
  std::printf("video: %d random requests, %d seeks\n", options.samples, options.samples);
  tally.PrintAccuracy();
  return tally.Failures();
}

struct AudioBlock {
  uint64_t time;
  uint32_t samples;
  std::string hash;
};

int VerifyAudio(const ReaderModule& module, const std::string& path, const VerifyOptions& options, std::mt19937_64& random) {
  const ReaderSession session(module, path);
  IReader& reader = session.Reader();
  if (!reader.HasAudio() || reader.GetSelectedAudioTracks().empty()) {
    std::printf("audio: none\n");
    return 0;
  }
  const uint32_t sampleRate = reader.GetAudioSampleRate();
  const unsigned int channels = std::max<unsigned int>(reader.GetAudioChannels(), 1);
  if (sampleRate == 0) throw MediaError(path + ": the reader reports no audio sample rate");
  std::vector<uint8_t> buffer(static_cast<size_t>(kAudioBlockSamples) * channels * 8);
  IReader::TTime duration{0, 1};
  reader.GetAudioDuration(duration);
  const double seconds = duration.timeScale > 0 ? static_cast<double>(duration.value) / duration.timeScale : 0.0;
  // A bound for readers that never report the end.
  const uint64_t maxBlocks = static_cast<uint64_t>(seconds * sampleRate / kAudioBlockSamples) * 2 + 16;

  Tally tally("audio");
  ProgressBar progress("verify audio", static_cast<unsigned>(maxBlocks / 2 + static_cast<uint64_t>(options.samples)));
  auto read = [&](uint64_t time, KVAudio_t& block) {
    block = KVAudio_t{};
    block.time = time;
    block.timeScale = sampleRate;
    block.numSamples = kAudioBlockSamples;
    block.bufferSize = static_cast<uint32_t>(buffer.size());
    block.buffer = buffer.data();
    const QXResult status = reader.GetAudioData(&block);
    if (CalcFrameSize(block) > buffer.size()) throw MediaError(path + ": the reader delivered more audio than asked for");
    return status;
  };

  std::vector<AudioBlock> blocks;
  uint64_t time = 0;
  while (blocks.size() < maxBlocks) {
    KVAudio_t block{};
    const QXResult status = read(time, block);
    if (status == kResultEndOfData) break;
    if (status != kResultOK) {
      tally.Fail("audio block at sample " + std::to_string(time) + " in order: " + StatusText(status));
      break;
    }
    if (block.numSamples == 0) break;
    blocks.push_back({time, block.numSamples, Md5Hex(block.buffer, CalcFrameSize(block))});
    time += block.numSamples;
    progress.itemFinished();
  }
  std::printf("audio: %zu blocks of up to %u samples decoded in order, %u channels at %u Hz\n", blocks.size(),
              kAudioBlockSamples, channels, sampleRate);
  if (blocks.empty()) return tally.Failures();

  for (int check = 0; check < options.samples; ++check) {
    const AudioBlock& wanted = blocks[random() % blocks.size()];
    KVAudio_t block{};
    if (!reader.Seek(IReader::TTime{static_cast<int64_t>(wanted.time), sampleRate}, true)) {
      tally.Fail("audio seek to sample " + std::to_string(wanted.time) + " failed");
    } else {
      const QXResult status = read(wanted.time, block);
      if (status != kResultOK) {
        tally.Fail("audio block at sample " + std::to_string(wanted.time) + " after a seek: " + StatusText(status));
      } else if (block.numSamples != wanted.samples || Md5Hex(block.buffer, CalcFrameSize(block)) != wanted.hash) {
        tally.Fail("audio block at sample " + std::to_string(wanted.time) + " after a seek differs from the block decoded in order");
      } else {
        tally.Pass();
      }
    }
    progress.itemFinished();
  }
  progress.Finish();
  std::printf("audio: %d seeks\n", options.samples);
  tally.PrintAccuracy();
  return tally.Failures();
}

}  // namespace

CLI::App* AddVerifyCommand(CLI::App& app, VerifyOptions& options) {
  CLI::App* command = app.add_subcommand("verify", "check that a file is safe for frame-accurate work");
  command->add_option("FILE", options.file, "media file (default: the demo clip)");
  command->add_option("--samples", options.samples, "random requests and seeks to check")
      ->capture_default_str()
      ->check(CLI::Range(0, 1000000));
  command->add_option("--seed", options.seed, "seed of the random choices")->capture_default_str();
  command->add_option("--format", options.format, "colour format to verify in (default: the reader's first)");
  command->add_option("--expect", options.expect, "expected frame checksums (framemd5 form, stream 0)");
  command->add_option("--save-hashes", options.saveHashes, "write the frame checksums decoded in order");
  command->add_flag("--force", options.force, "overwrite the checksum file");
  return command;
}

int RunVerify(const ReaderModule& module, const VerifyOptions& options) {
  if (!options.saveHashes.empty()) RefuseToOverwrite(options.saveHashes, options.force);
  const std::vector<std::string> expected =
      options.expect.empty() ? std::vector<std::string>{} : ReadFrameHashes(options.expect);
  const std::string path = FileOrDemoClip(options.file);
  std::printf("verify %s\nseed %llu\n", path.c_str(), static_cast<unsigned long long>(options.seed));
  std::mt19937_64 random(options.seed);
  const int failures = VerifyVideo(module, path, options, expected, random) + VerifyAudio(module, path, options, random);
  if (failures > 0) {
    std::printf("result: FAILED, %d mismatch%s\n", failures, failures == 1 ? "" : "es");
    return kExitMismatch;
  }
  std::printf("result: passed\n");
  return kExitOK;
}
