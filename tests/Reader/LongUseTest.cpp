// A host opens thousands of files a day in its own process: readers must
// give back everything they take, and many readers on one file must not
// disturb each other.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ReaderTestSupport.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_UNDER_ASAN 1
#endif
#endif

#ifdef VELMORA_UNDER_ASAN
// The leak checker reports what a reader keeps; the resident size says
// nothing there, since freed memory waits in the sanitizer's quarantine.
constexpr int kRounds = 200;
constexpr bool kResidentSizeIsMeaningful = false;
#else
constexpr int kRounds = 1000;
constexpr bool kResidentSizeIsMeaningful = true;
#endif

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Opens, reads a little and releases one reader.
void UseOnce(const ReaderHost& host, const std::string& path) {
  auto reader = host.NewReader();
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->Open(path.c_str(), false, false), kResultOK);
  if (reader->HasVideo()) {
    unsigned int width = 0, height = 0;
    reader->GetVideoDimension(width, height);
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    KVImage_t image{};
    InitKVImage(image, 0, pixels.data(), kColorFormatBGRA32, false, static_cast<int>(width),
                static_cast<int>(height), false);
    image.time = reader->GetVideoTimeBase();
    image.timeScale = reader->GetVideoTimeBase();
    IReader::TTime position{}, end{};
    ASSERT_EQ(reader->GetVideoFrame(&image, position, end), kResultOK);
  }
  if (reader->HasAudio()) {
    std::vector<uint8_t> samples(1024 * reader->GetAudioChannels() * 4);
    KVAudio_t audio{};
    audio.timeScale = static_cast<uint64_t>(reader->GetAudioTimeBase());
    audio.numSamples = 1024;
    audio.buffer = samples.data();
    audio.bufferSize = static_cast<uint32_t>(samples.size());
    ASSERT_EQ(reader->GetAudioData(&audio), kResultOK);
  }
}

TEST(LongUseTest, RepeatedUseDoesNotGrowMemory) {
  ReaderHost host;
  ASSERT_TRUE(host.Loaded());
  for (const char* clip : {"h264_bframes.mp4", "mono_s16_48k.wav", "three_mono.mkv", "av_offset.mov"}) {
    SCOPED_TRACE(clip);
    const std::string path = MediaPath(clip);
    // Let allocator pools settle before the baseline.
    for (int i = 0; i < kRounds / 10; ++i) UseOnce(host, path);
    const long baseline = ResidentKiB();
    for (int i = 0; i < kRounds; ++i) {
      UseOnce(host, path);
      if (HasFatalFailure()) return;
    }
    if (kResidentSizeIsMeaningful) {
      EXPECT_LT(ResidentKiB() - baseline, 8 * 1024) << "resident memory grew";
    }
  }
}

TEST(LongUseTest, ManyReadersOnOneFileReadIndependently) {
  ReaderHost host;
  ASSERT_TRUE(host.Loaded());
  const std::string path = MediaPath("h264_bframes.mp4");
  constexpr int kReaders = 32;
  constexpr size_t kFrameBytes = 320 * 240 * 4;

  auto frameAt = [&](IReader& reader, int64_t frameNumber, std::vector<uint8_t>& pixels) {
    pixels.assign(kFrameBytes, 0);
    KVImage_t image{};
    InitKVImage(image, 0, pixels.data(), kColorFormatBGRA32, false, 320, 240, false);
    const int64_t timeBase = reader.GetVideoTimeBase();
    image.time = frameNumber * timeBase / 25;
    image.timeScale = timeBase;
    IReader::TTime position{}, end{};
    return reader.GetVideoFrame(&image, position, end);
  };

  // Reference frames from one reader alone.
  auto single = host.NewReader();
  ASSERT_EQ(single->Open(path.c_str(), false, false), kResultOK);
  std::vector<std::vector<uint8_t>> expected(kReaders);
  for (int r = 0; r < kReaders; ++r) ASSERT_EQ(frameAt(*single, r * 7, expected[r]), kResultOK);

  std::vector<ReaderHost::ReaderPtr> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.push_back(host.NewReader());
    ASSERT_EQ(readers.back()->Open(path.c_str(), false, false), kResultOK);
  }
  // Interleave the readers' requests in a shuffled order (fixed seed).
  std::vector<int> order(kReaders);
  for (int r = 0; r < kReaders; ++r) order[r] = r;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  std::vector<uint8_t> pixels;
  for (int round = 0; round < 2; ++round) {
    for (int r : order) {
      SCOPED_TRACE(testing::Message() << "reader " << r << " round " << round);
      ASSERT_EQ(frameAt(*readers[r], r * 7, pixels), kResultOK);
      EXPECT_TRUE(pixels == expected[r]);
    }
  }
}

}  // namespace
