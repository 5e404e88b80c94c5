// A few bytes of header may declare a picture, a channel count, a sample rate
// or a stream count that would take gigabytes. The reader refuses such a
// file, and trying costs no more than opening an ordinary clip plus the
// bound below. Each open runs in a process of its own (reader_open_child),
// which reports its peak resident and virtual size.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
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
};

OpenCost OpenInChild(const std::string& path) {
  OpenCost cost;
  const std::string command = std::string("'") + VELMORA_OPEN_CHILD_PATH + "' '" + path + "'";
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return cost;
  char line[256] = {};
  if (std::fgets(line, sizeof line, child) != nullptr)
    std::sscanf(line, "status=%x peak_resident_kib=%ld peak_virtual_kib=%ld", &cost.status, &cost.residentKiB,
                &cost.virtualKiB);
  pclose(child);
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

}  // namespace
