// A few bytes of header may declare a picture, a channel count, a sample rate
// or a stream count that would take gigabytes. The reader refuses such a
// file, and trying costs no more than opening an ordinary clip plus the
// bound below. Each open runs in a process of its own (reader_open_child),
// which reports its peak resident and virtual size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "ReaderHost.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMORA_UNDER_SANITIZER 1
#endif
#endif

#ifdef VELMORA_UNDER_SANITIZER
// Shadow memory and the allocator's quarantine make both sizes meaningless.
constexpr bool kSizesAreMeaningful = false;
#else
constexpr bool kSizesAreMeaningful = true;
#endif

// What a refused file may cost beyond an ordinary clip's open and first
// picture and second of audio.
constexpr long kResidentBoundKiB = 64 * 1024;
constexpr long kVirtualBoundKiB = 256 * 1024;

struct OpenCost {
  unsigned status = 0xFFFFFFFF;
  long residentKiB = -1;
  long virtualKiB = -1;
  double seconds = 0;
  std::string said;  // the child's stderr
};

// `setting`: the module's VELMORA_FFMPEG_READER_ALLOW for the child.
OpenCost OpenInChild(const std::string& path, const std::string& setting = "") {
  OpenCost cost;
  // One file per test process: the suite's tests run in processes of their own, side by side.
  const std::string errors = testing::TempDir() + "velmora-open-child." + std::to_string(getpid()) + ".err";
  const std::string command = "VELMORA_FFMPEG_READER_ALLOW='" + setting + "' '" + VELMORA_OPEN_CHILD_PATH + "' '" +
                              path + "' 2>'" + errors + "'";
  const auto start = std::chrono::steady_clock::now();
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return cost;
  char line[256] = {};
  if (std::fgets(line, sizeof line, child) != nullptr)
    std::sscanf(line, "status=%x peak_resident_kib=%ld peak_virtual_kib=%ld", &cost.status, &cost.residentKiB,
                &cost.virtualKiB);
  pclose(child);
  cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ifstream in(errors);
  cost.said.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::remove(errors.c_str());
  return cost;
}

TEST(ResourceBoundTest, HugeDeclarationsAreRefusedWithinTheBound) {
  const OpenCost ordinary = OpenInChild(MediaPath("h264_bframes.mp4"));
  ASSERT_EQ(ordinary.status, static_cast<unsigned>(kResultOK));
  std::cout << "ordinary clip: " << ordinary.residentKiB << " KiB resident, " << ordinary.virtualKiB
            << " KiB virtual at the peak\n";
  for (const char* clip : {"huge_picture.png", "huge_picture.gif", "huge_picture.y4m", "absurd_dimensions.y4m",
                           "huge_sample_rate.wav", "huge_channel_count.wav", "many_streams.mkv",
                           "loud_tracks.mkv"}) {
    SCOPED_TRACE(clip);
    const OpenCost cost = OpenInChild(MediaPath(clip));
    std::cout << clip << ": status 0x" << std::hex << cost.status << std::dec << ", " << cost.residentKiB
              << " KiB resident, " << cost.virtualKiB << " KiB virtual at the peak\n";
    EXPECT_EQ(cost.status, static_cast<unsigned>(kResultOpenFailed));
    ASSERT_GT(cost.residentKiB, 0) << "the child did not report";
    if (!kSizesAreMeaningful) continue;
    EXPECT_LE(cost.residentKiB - ordinary.residentKiB, kResidentBoundKiB);
    EXPECT_LE(cost.virtualKiB - ordinary.virtualKiB, kVirtualBoundKiB);
  }
}

// Files within every limit above whose pictures or sample tables would take
// gigabytes: 8192x8192 pictures of four codecs (H.264 declaring 16 reference
// pictures), 64 such streams in one file, and a MOV of one picture whose
// sample tables claim 89 million samples. With a budget each either opens or
// is refused within it; by default none takes more than 2 GiB, and the files
// at the top of what real files need open. The peak includes the host's own
// picture (up to 256 MiB) and the process's own, as the ordinary clip shows.
TEST(ResourceBoundTest, WhatAReaderHoldsStaysWithinItsMemoryBudget) {
  constexpr long kMiB = 1024;
  const OpenCost ordinary = OpenInChild(MediaPath("h264_bframes.mp4"));
  ASSERT_EQ(ordinary.status, static_cast<unsigned>(kResultOK));
  const struct {
    const char* clip;
    const char* setting;
    bool mustOpen;
    long mostResidentKiB;
  } cases[] = {
      {"big_refs_h264.mp4", "memory=512M", false, 704 * kMiB},
      {"big_hevc.mp4", "memory=512M", false, 704 * kMiB},
      {"big_av1.mkv", "memory=512M", false, 704 * kMiB},
      {"big_vp9.webm", "memory=512M", false, 704 * kMiB},
      {"big_streams.mkv", "memory=512M", false, 704 * kMiB},
      {"big_refs_h264.mp4", "", false, 2048 * kMiB},
      {"big_hevc.mp4", "", false, 2048 * kMiB},
      {"big_av1.mkv", "", false, 2048 * kMiB},
      {"big_vp9.webm", "", false, 2048 * kMiB},
      {"big_streams.mkv", "", false, 2048 * kMiB},
      {"sample_claim.mov", "", false, 256 * kMiB},
      {"hevc_8k_10bit.mp4", "", true, 2048 * kMiB},
      {"prores4444_4k.mov", "", true, 2048 * kMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.clip) + " with '" + c.setting + "'");
    const OpenCost cost = OpenInChild(MediaPath(c.clip), c.setting);
    std::cout << c.clip << " ('" << c.setting << "'): status 0x" << std::hex << cost.status << std::dec << ", "
              << cost.residentKiB / kMiB << " MiB resident, " << cost.virtualKiB / kMiB << " MiB virtual at the peak, "
              << cost.seconds << " s\n";
    ASSERT_GT(cost.residentKiB, 0) << "the child did not report";
    if (c.mustOpen) {
      EXPECT_EQ(cost.status, static_cast<unsigned>(kResultOK)) << cost.said;
    } else if (cost.status != static_cast<unsigned>(kResultOK)) {
      EXPECT_EQ(cost.status, static_cast<unsigned>(kResultOpenFailed));
      EXPECT_NE(cost.said.find("refused"), std::string::npos) << cost.said;
    }
    // A refusal for the budget names the setting that moves it.
    if (cost.said.find("memory budget") != std::string::npos) {
      EXPECT_NE(cost.said.find("VELMORA_FFMPEG_READER_ALLOW=memory="), std::string::npos) << cost.said;
    }
    if (!kSizesAreMeaningful) continue;
    EXPECT_LE(cost.residentKiB, c.mostResidentKiB);
  }
  // With the budget, the H.264 file is refused before anything is decoded:
  // it costs what an ordinary open costs.
  const OpenCost refused = OpenInChild(MediaPath("big_refs_h264.mp4"), "memory=512M");
  EXPECT_EQ(refused.status, static_cast<unsigned>(kResultOpenFailed));
  if (kSizesAreMeaningful) {
    EXPECT_LE(refused.residentKiB - ordinary.residentKiB, kResidentBoundKiB);
  }
}

// Data followed by zeros (4 MiB written, then a 1 GiB hole): the zeros are
// not read as the stream, in formats to which zeros are no data. The file
// opens as its data alone does, within the bound, and lasts as long.
TEST(ResourceBoundTest, ZerosFillingTheEndAreNotRead) {
  struct Case {
    const char* padded;
    const char* data;
  };
  for (const Case& c : {Case{"zero_tail.h264", "field_es.h264"}, Case{"zero_tail.ts", "mpeg2_ntsc.ts"},
                        Case{"zero_tail.mxf", "field_mxf_short37.mxf"}}) {
    SCOPED_TRACE(c.padded);
    const OpenCost alone = OpenInChild(MediaPath(c.data), "memory=512M");
    const OpenCost padded = OpenInChild(MediaPath(c.padded), "memory=512M");
    ASSERT_EQ(padded.status, static_cast<unsigned>(kResultOK)) << padded.said;
    if (kSizesAreMeaningful) {
      EXPECT_LE(padded.residentKiB - alone.residentKiB, kResidentBoundKiB);
    }
    ReaderHost host;
    ASSERT_TRUE(host.Loaded());
    auto dataReader = host.NewReader();
    auto paddedReader = host.NewReader();
    ASSERT_EQ(dataReader->Open(MediaPath(c.data).c_str(), false, false), kResultOK);
    ASSERT_EQ(paddedReader->Open(MediaPath(c.padded).c_str(), false, false), kResultOK);
    IReader::TTime dataDuration{}, paddedDuration{};
    dataReader->GetVideoDuration(dataDuration);
    paddedReader->GetVideoDuration(paddedDuration);
    EXPECT_EQ(paddedDuration.value, dataDuration.value);
    EXPECT_EQ(paddedDuration.timeScale, dataDuration.timeScale);
  }
}

}  // namespace
