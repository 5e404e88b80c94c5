// YUV to RGB with the stream's own colour matrix and range, judged by the
// ffmpeg program's scale filter given that matrix and range explicitly.
#include <gtest/gtest.h>

#include <cstring>

#include "video/VideoStream.h"
#include "VideoTestSupport.h"

namespace {

using videotest::HostPicture;
using videotest::MediaPath;

constexpr int kFrames = 3;

// Largest difference between the delivered frames and a raw file of frames,
// compared sample by sample (8 or 16 bits).
struct Comparison {
  int maxDifference = 0;
  bool sizeMatches = false;
};

Comparison DeliverAndCompare(const std::string& clip, AVPixelFormat format, const std::string& rawFile,
                             std::vector<uint8_t>* delivered = nullptr) {
  Comparison result;
  VideoStream stream;
  EXPECT_TRUE(stream.Open(MediaPath(clip), 0));
  EXPECT_EQ(stream.SetOverrideVideoColorFormat(format), kResultOK);
  const std::vector<uint8_t> expected = videotest::ReadFile(rawFile);
  HostPicture picture(format, stream.m_Width, stream.m_Height);
  const size_t frameBytes = picture.PlaneSize(0);
  result.sizeMatches = expected.size() == frameBytes * kFrames;
  if (!result.sizeMatches) return result;
  const bool wide = format == AV_PIX_FMT_BGRA64LE;
  for (int i = 0; i < kFrames; ++i) {
    IReader::TTime position{}, end{};
    const int64_t time = i * stream.GetFrameDuration();
    EXPECT_EQ(stream.GetVideoFrame(picture.Record(time, stream.m_Duration.timeScale), position, end), kResultOK);
    EXPECT_TRUE(picture.GuardsIntact());
    const uint8_t* got = picture.Plane(0).data();
    const uint8_t* want = expected.data() + i * frameBytes;
    if (delivered != nullptr) delivered->insert(delivered->end(), got, got + frameBytes);
    for (size_t b = 0; b < frameBytes; b += wide ? 2 : 1) {
      const int g = wide ? got[b] | got[b + 1] << 8 : got[b];
      const int w = wide ? want[b] | want[b + 1] << 8 : want[b];
      result.maxDifference = std::max(result.maxDifference, std::abs(g - w));
    }
  }
  return result;
}

TEST(VideoColor, BgraFollowsTheStreamsMatrixAndRange) {
  struct Row {
    const char* clip;
    const char* oracle;
    const char* wrongInterpretation;  // the same frames read with another matrix or range
  };
  const Row rows[] = {
      {"color_bt601.mkv", "color_bt601.bgra", nullptr},
      {"color_bt709.mkv", "color_bt709.bgra", "color_bt709.as601.bgra"},
      {"color_full.mkv", "color_full.bgra", "color_full.astv.bgra"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.clip);
    const Comparison right = DeliverAndCompare(row.clip, AV_PIX_FMT_BGRA, row.oracle);
    ASSERT_TRUE(right.sizeMatches);
    EXPECT_LE(right.maxDifference, 1);
    if (row.wrongInterpretation == nullptr) continue;
    // The control shows that the comparison can tell the matrices apart.
    const Comparison wrong = DeliverAndCompare(row.clip, AV_PIX_FMT_BGRA, row.wrongInterpretation);
    ASSERT_TRUE(wrong.sizeMatches);
    EXPECT_GT(wrong.maxDifference, 8);
  }
}

// 10-bit samples reach the 16-bit output with their low bits: 8-bit values
// widened to 16 bits would all be multiples of 257.
TEST(VideoColor, TenBitSourceKeepsItsBitsInBgra16) {
  std::vector<uint8_t> delivered;
  const Comparison result = DeliverAndCompare("h264_10bit.mkv", AV_PIX_FMT_BGRA64LE, "h264_10bit.bgra64", &delivered);
  ASSERT_TRUE(result.sizeMatches);
  EXPECT_LE(result.maxDifference, 257);
  size_t notWidenedBytes = 0;
  for (size_t b = 0; b + 1 < delivered.size(); b += 2) {
    const int sample = delivered[b] | delivered[b + 1] << 8;
    if (sample % 257 != 0) ++notWidenedBytes;
  }
  EXPECT_GT(notWidenedBytes, delivered.size() / 2 / 4);
}

}  // namespace
