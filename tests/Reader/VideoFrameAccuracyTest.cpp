// Frame accuracy against the ffmpeg program: whatever the order of requests,
// the picture delivered for a time is the one the ffmpeg program decodes for
// the frame that covers that time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "video/VideoStream.h"
#include "VideoTestSupport.h"

namespace {

using videotest::FrameOracle;
using videotest::HostPicture;

struct Clip {
  const char* file;
  AVPixelFormat nativeFormat;
  bool lumaOnly;  // the oracle holds the luma plane only
  int backwardFrames;  // how many frames the backward walk covers, from the end
  int64_t ticksPerUnit = 1;  // numerator of the time base: times are kept in 1/den s
};

std::ostream& operator<<(std::ostream& out, const Clip& clip) { return out << clip.file; }

const Clip kClips[] = {
    {"h264_bframes.mp4", AV_PIX_FMT_YUV420P, false, 250},
    {"h264_gop10.mkv", AV_PIX_FMT_YUV420P, false, 40},
    {"mpeg2_ntsc.ts", AV_PIX_FMT_YUV420P, false, 180},
    {"mpeg4.avi", AV_PIX_FMT_YUV420P, false, 150},
    {"mpeg4_ntsc.avi", AV_PIX_FMT_YUV420P, false, 150, 1001},
    {"h264_10bit.mkv", AV_PIX_FMT_YUV444P10LE, false, 75},
    {"ffv1_odd_height.mkv", AV_PIX_FMT_YUV420P, true, 50},
    {"h264_open_gop.ts", AV_PIX_FMT_YUV420P, false, 250},
    {"mpeg2_program.mpg", AV_PIX_FMT_YUV420P, false, 120},
};

// A fixed seed, printed so that a failure can be replayed.
constexpr unsigned kSeed = 20261212;

class VideoFrameAccuracy : public ::testing::TestWithParam<Clip> {
 protected:
  void SetUp() override {
    const Clip& clip = GetParam();
    m_Oracle = videotest::LoadOracle(clip.file);
    ASSERT_FALSE(m_Oracle.pts.empty());
    ASSERT_EQ(m_Oracle.pts.size(), m_Oracle.md5.size());
    ASSERT_TRUE(m_Stream.Open(videotest::MediaPath(clip.file), 0));
    ASSERT_EQ(m_Stream.SetOverrideVideoColorFormat(clip.nativeFormat), kResultOK);
    m_Start = m_Oracle.pts.front();
    m_Half = m_Stream.GetFrameDuration() / 2;
    m_Picture = std::make_unique<HostPicture>(clip.nativeFormat, m_Stream.m_Width, m_Stream.m_Height);
  }

  int64_t FrameTime(size_t index) const { return (m_Oracle.pts[index] - m_Start) * GetParam().ticksPerUnit; }

  // Requests `time` and checks that the picture is that of frame `expected`.
  void ExpectFrame(int64_t time, size_t expected) {
    SCOPED_TRACE(::testing::Message() << "request " << time << ", expected frame " << expected);
    IReader::TTime position{-1, -1};
    IReader::TTime end{-1, -1};
    ASSERT_EQ(m_Stream.GetVideoFrame(m_Picture->Record(time, m_Stream.m_Duration.timeScale), position, end), kResultOK);
    EXPECT_EQ(position.value, time);
    EXPECT_EQ(end.value - position.value, m_Stream.GetFrameDuration());
    ASSERT_EQ(m_Picture->Md5(GetParam().lumaOnly ? 1 : 4), m_Oracle.md5[expected]);
    ASSERT_TRUE(m_Picture->GuardsIntact());
  }

  // The frame that covers a time: the nearest one.
  size_t CoveringFrame(int64_t time) const {
    size_t best = 0;
    for (size_t i = 1; i < m_Oracle.pts.size(); ++i)
      if (std::llabs(FrameTime(i) - time) < std::llabs(FrameTime(best) - time)) best = i;
    return best;
  }

  FrameOracle m_Oracle;
  VideoStream m_Stream;
  int64_t m_Start = 0;
  int64_t m_Half = 0;
  std::unique_ptr<HostPicture> m_Picture;
};

TEST_P(VideoFrameAccuracy, EveryFrameInOrder) {
  for (size_t i = 0; i < m_Oracle.pts.size(); ++i) ExpectFrame(FrameTime(i), i);
}

TEST_P(VideoFrameAccuracy, RandomTimesWithinTheFrameWindow) {
  std::mt19937 random(kSeed);
  std::cout << "seed " << kSeed << "\n";
  std::uniform_int_distribution<size_t> pickFrame(0, m_Oracle.pts.size() - 1);
  std::uniform_int_distribution<int64_t> pickOffset(-m_Half / 2, m_Half / 2);
  for (int request = 0; request < 200; ++request) {
    const size_t frame = pickFrame(random);
    ExpectFrame(FrameTime(frame) + pickOffset(random), frame);
  }
}

TEST_P(VideoFrameAccuracy, BackwardWalk) {
  const size_t last = m_Oracle.pts.size() - 1;
  const size_t first = last + 1 - std::min<size_t>(GetParam().backwardFrames, m_Oracle.pts.size());
  for (size_t i = last + 1; i-- > first;) ExpectFrame(FrameTime(i), i);
}

TEST_P(VideoFrameAccuracy, SeekToRandomTimesThenRequestTheReportedTime) {
  std::mt19937 random(kSeed + 1);
  std::cout << "seed " << kSeed + 1 << "\n";
  std::uniform_int_distribution<int64_t> pickTime(0, FrameTime(m_Oracle.pts.size() - 1));
  for (int request = 0; request < 60; ++request) {
    const int64_t time = pickTime(random);
    SCOPED_TRACE(::testing::Message() << "seek to " << time);
    IReader::TTime t{time, m_Stream.m_Duration.timeScale};
    ASSERT_TRUE(m_Stream.Seek(t));
    const size_t frame = CoveringFrame(time);
    // A time exactly between two frames may be answered by either.
    if (std::llabs(FrameTime(frame) - time) == m_Half && t.value != FrameTime(frame)) continue;
    ASSERT_EQ(t.value, FrameTime(frame));
    ExpectFrame(t.value, frame);
  }
}

// Put to sleep before every request, the stream answers as it does awake: the
// next frame after the one it stood on, a frame the current one still covers,
// random frames, seeks and a walk backward.
TEST_P(VideoFrameAccuracy, EveryRequestAfterASleepAnswersAsAwake) {
  std::mt19937 random(kSeed + 2);
  std::cout << "seed " << kSeed + 2 << "\n";
  const size_t frames = m_Oracle.pts.size();
  std::uniform_int_distribution<size_t> pickFrame(0, frames - 1);
  std::uniform_int_distribution<int64_t> pickOffset(-m_Half / 2, m_Half / 2);
  auto sleepThenExpect = [&](int64_t time, size_t frame) {
    m_Stream.Hibernate();
    ASSERT_TRUE(m_Stream.IsHibernating());
    ExpectFrame(time, frame);
  };
  for (size_t i = 0; i < std::min<size_t>(frames, 6); ++i) {
    sleepThenExpect(FrameTime(i), i);
    sleepThenExpect(FrameTime(i) + m_Half / 2, i);
  }
  for (int request = 0; request < 20; ++request) {
    const size_t frame = pickFrame(random);
    sleepThenExpect(FrameTime(frame) + pickOffset(random), frame);
    if (frame + 1 < frames) sleepThenExpect(FrameTime(frame + 1), frame + 1);
  }
  for (int seek = 0; seek < 10; ++seek) {
    const int64_t time = FrameTime(pickFrame(random));
    IReader::TTime t{time, m_Stream.m_Duration.timeScale};
    m_Stream.Hibernate();
    ASSERT_TRUE(m_Stream.Seek(t));
    ASSERT_EQ(t.value, time);
    sleepThenExpect(t.value, CoveringFrame(time));
  }
  const size_t last = frames - 1;
  for (size_t i = last + 1; i-- > last - std::min<size_t>(last, 12);) sleepThenExpect(FrameTime(i), i);
}

INSTANTIATE_TEST_SUITE_P(Clips, VideoFrameAccuracy, ::testing::ValuesIn(kClips),
                         [](const ::testing::TestParamInfo<Clip>& info) {
                           std::string name = videotest::BaseName(info.param.file);
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

}  // namespace
