// A host runs many readers on many threads, one thread per reader. Eight
// readers, half of them on one shared file and half on files of their own,
// each run a random mix of picture and audio requests, seeks and reopens
// (fixed, printed seeds) at the same time; every picture and audio block
// must equal what the same requests gave when run one reader after another.
// Under ThreadSanitizer this is the test that finds data races.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ReaderHost.h"
#include "Toolbox/KVImage.h"

namespace {

constexpr int kReaders = 8;
constexpr int kRequestsPerReader = 40;
constexpr uint32_t kFirstSeed = 1600;

// Video and audio, video only, several mono tracks, audio with a language
// tag, a transport stream; the shared file has both video and audio.
const char* const kSharedClip = "av_offset.mov";
const char* const kOwnClips[] = {"audio_after_video.mp4", "three_mono.mkv", "audio_opus_48k.webm", "mpeg2_ntsc.ts"};

uint64_t Fingerprint(const uint8_t* bytes, size_t count) {
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

// What one request gave: its status, where the reader says it is, and a
// fingerprint of the delivered pixels or samples.
struct Outcome {
  QXResult status = kResultFailed;
  int64_t position = 0;
  uint64_t count = 0;
  uint64_t fingerprint = 0;
  bool operator==(const Outcome& other) const {
    return status == other.status && position == other.position && count == other.count &&
           fingerprint == other.fingerprint;
  }
};

struct Script {
  std::string path;
  uint32_t seed = 0;
};

class Session {
 public:
  Session(const ReaderHost& host, const Script& script) : m_Host(host), m_Script(script), m_Random(script.seed) {}

  // Runs the script's requests in its random order; the outcomes in order.
  std::vector<Outcome> Run() {
    std::vector<Outcome> outcomes;
    m_Reader = m_Host.NewReader();
    outcomes.push_back(Reopen());
    for (int i = 0; i < kRequestsPerReader; ++i) {
      switch (Pick(0, 9)) {
        case 0: case 1: case 2: case 3: outcomes.push_back(Picture()); break;
        case 4: case 5: case 6: outcomes.push_back(Audio()); break;
        case 7: case 8: outcomes.push_back(Seek()); break;
        default: outcomes.push_back(Reopen()); break;
      }
    }
    m_Reader.reset();
    return outcomes;
  }

 private:
  int64_t Pick(int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(m_Random); }

  Outcome Reopen() {
    m_Reader->Close();
    Outcome outcome;
    outcome.status = m_Reader->Open(m_Script.path.c_str(), false, false);
    outcome.count = m_Reader->GetNumberAudioTracks();
    return outcome;
  }

  Outcome Picture() {
    Outcome outcome;
    unsigned int width = 0, height = 0;
    if (!m_Reader->HasVideo() || m_Reader->GetVideoDimension(width, height) != kResultOK) return outcome;
    const EColorFormats format = Pick(0, 1) == 0 ? kColorFormatBGRA32 : kColorFormatYUV420P;
    outcome.status = m_Reader->SetOverrideVideoColorFormat(format);
    if (outcome.status != kResultOK) return outcome;
    std::vector<uint8_t> pixels(CalcFrameSize(format, width, height, 0, true));
    KVImage_t image{};
    InitKVImage(image, 0, pixels.data(), format, false, static_cast<int>(width), static_cast<int>(height), false);
    const int64_t timeBase = m_Reader->GetVideoTimeBase();
    image.time = Pick(-1, 60) * timeBase / 10;  // tenths of a second, from before the start to past the end
    image.timeScale = timeBase;
    IReader::TTime position{}, end{};
    outcome.status = m_Reader->GetVideoFrame(&image, position, end);
    outcome.position = position.value;
    outcome.count = pixels.size();
    outcome.fingerprint = Fingerprint(pixels.data(), pixels.size());
    return outcome;
  }

  Outcome Audio() {
    Outcome outcome;
    const unsigned channels = m_Reader->GetAudioChannels();
    if (!m_Reader->HasAudio() || channels == 0) return outcome;
    const uint32_t wanted = static_cast<uint32_t>(Pick(1, 6000));
    std::vector<uint8_t> samples(static_cast<size_t>(wanted) * channels * 8);
    KVAudio_t block{};
    IReader::TTime position{};
    m_Reader->GetAudioPosition(position);
    block.time = static_cast<uint64_t>(position.value > 0 ? position.value : 0);
    block.timeScale = static_cast<uint64_t>(m_Reader->GetAudioTimeBase());
    block.numSamples = wanted;
    block.buffer = samples.data();
    block.bufferSize = static_cast<uint32_t>(samples.size());
    outcome.status = m_Reader->GetAudioData(&block);
    outcome.position = static_cast<int64_t>(block.time);
    outcome.count = block.numSamples;
    outcome.fingerprint = Fingerprint(samples.data(), static_cast<size_t>(block.numSamples) * channels *
                                                          (block.bitsPerSample / 8));
    return outcome;
  }

  Outcome Seek() {
    Outcome outcome;
    const bool audioOnly = Pick(0, 3) == 0;
    const int64_t timeBase = audioOnly ? m_Reader->GetAudioTimeBase() : m_Reader->GetVideoTimeBase();
    if (timeBase <= 0) return outcome;
    outcome.status = m_Reader->Seek({Pick(0, 50) * timeBase / 10, timeBase}, audioOnly) ? kResultOK : kResultFailed;
    IReader::TTime position{};
    m_Reader->GetAudioPosition(position);
    outcome.position = position.value;
    return outcome;
  }

  const ReaderHost& m_Host;
  const Script& m_Script;
  std::mt19937 m_Random;
  ReaderHost::ReaderPtr m_Reader;
};

TEST(ConcurrentReadersTest, ReadersOnTheirOwnThreadsDeliverWhatTheyDeliverAlone) {
  ReaderHost host;
  ASSERT_TRUE(host.Loaded());
  std::vector<Script> scripts;
  for (int r = 0; r < kReaders; ++r) {
    const bool shared = r % 2 == 0;
    scripts.push_back({MediaPath(shared ? kSharedClip : kOwnClips[r / 2]), kFirstSeed + static_cast<uint32_t>(r)});
    std::cout << "reader " << r << ": " << scripts.back().path << ", seed " << scripts.back().seed << "\n";
  }

  std::vector<std::vector<Outcome>> alone;
  for (const Script& script : scripts) alone.push_back(Session(host, script).Run());

  std::vector<std::vector<Outcome>> together(kReaders);
  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r)
    threads.emplace_back([&, r] { together[r] = Session(host, scripts[r]).Run(); });
  for (std::thread& thread : threads) thread.join();

  for (int r = 0; r < kReaders; ++r) {
    SCOPED_TRACE(testing::Message() << "reader " << r << " (seed " << scripts[r].seed << ")");
    ASSERT_EQ(alone[r].front().status, static_cast<QXResult>(kResultOK)) << "the clip did not open";
    ASSERT_EQ(together[r].size(), alone[r].size());
    int delivered = 0;
    for (size_t i = 0; i < alone[r].size(); ++i) {
      const Outcome& a = alone[r][i];
      const Outcome& b = together[r][i];
      if (a.status == kResultOK && a.count > 0 && a.fingerprint != 0) ++delivered;
      EXPECT_TRUE(a == b) << "request " << i << ": alone status " << std::hex << a.status << " position " << std::dec
                          << a.position << " count " << a.count << ", together status " << std::hex << b.status
                          << " position " << std::dec << b.position << " count " << b.count;
    }
    // Requests that delivered pictures or samples, not failures alone.
    EXPECT_GE(delivered, kRequestsPerReader / 8);
  }
}

}  // namespace
