#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "budgets/DecoderThreads.h"
#include "base/FFmpegHolders.h"
#include "video/VideoStream.h"
#include "VideoTestSupport.h"

namespace {

using velmora::DecoderThreading;

constexpr int kFrameAndSlice = FF_THREAD_FRAME | FF_THREAD_SLICE;
const DecoderThreading kOneThread{1, kFrameAndSlice};
const DecoderThreading kFrameThreads{0, kFrameAndSlice};
const DecoderThreading kSliceThreads{0, FF_THREAD_SLICE};

// The setting for the streams a test opens, and back afterwards.
class ThreadSetting {
 public:
  explicit ThreadSetting(int setting) : m_Saved(velmora::DecoderThreadCount()) {
    velmora::OverrideDecoderThreadSetting(setting);
  }
  ~ThreadSetting() { velmora::OverrideDecoderThreadSetting(m_Saved); }
  ThreadSetting(const ThreadSetting&) = delete;
  ThreadSetting& operator=(const ThreadSetting&) = delete;

 private:
  int m_Saved;
};

TEST(DecoderThreadsTest, ParsesTheVariableOrFallsBack) {
  constexpr int kFallback = 7;
  struct Case {
    const char* text;
    int expected;
    bool complains;  // says what it did not accept as it stands
  };
  const Case cases[] = {
      {nullptr, kFallback, false},  // not set
      {"", kFallback, false},
      {"0", 0, false},
      {"1", 1, false},
      {"4", 4, false},
      {"64", 64, false},
      {"65", velmora::kMostDecoderThreads, true},
      {"99999999999999999999", velmora::kMostDecoderThreads, true},
      {"-1", kFallback, true},
      {"+2", kFallback, true},
      {" 2", kFallback, true},
      {"2 ", kFallback, true},
      {"2x", kFallback, true},
      {"auto", kFallback, true},
      {"0x10", kFallback, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(unset)");
    std::string complaint;
    EXPECT_EQ(velmora::ParseDecoderThreads(c.text, kFallback, &complaint), c.expected);
    EXPECT_EQ(!complaint.empty(), c.complains) << complaint;
  }
}

// The suites run once without the variable and once with it set: either way
// a stream opened without the module's initialiser gets the setting.
TEST(DecoderThreadsTest, SettingComesFromTheEnvironment) {
  const int expected =
      velmora::ParseDecoderThreads(std::getenv(velmora::kDecoderThreadsVariable), velmora::kDefaultDecoderThreads);
  EXPECT_EQ(velmora::DecoderThreadCount(), expected);
}

// Opens the decoder of a stream of the given size and codec, then serves
// requests: `pattern` has 's' for a request that seeks the demuxer to a
// target next to its key frame, 'S' for one far from it, 'u' for one whose
// key frame is unknown and which decodes one picture, 'U' the same decoding
// many, and 'r' for one served by reading on. The threading after each, and
// whether frame threads are wanted back, in a row each.
std::string Follow(int setting, int width, int height, AVCodecID codec, const std::string& pattern) {
  velmora::FormatContextPtr format(avformat_alloc_context());
  AVStream* stream = avformat_new_stream(format.get(), nullptr);
  stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  stream->codecpar->codec_id = codec;
  stream->codecpar->width = width;
  stream->codecpar->height = height;
  velmora::DecoderThreadPlan plan;
  auto name = [](const DecoderThreading& threading) {
    if (threading == kOneThread) return '1';
    if (threading == kFrameThreads) return 'F';
    if (threading == kSliceThreads) return 'S';
    return '?';
  };
  std::string trace(1, name(plan.AtOpen(stream, setting)));
  const int64_t far = velmora::kDeepRequestPictures;
  int64_t decoded = 1;
  for (const char request : pattern) {
    if (request == 's') plan.SetCurrent(plan.AtSeek(1, decoded));
    if (request == 'S') plan.SetCurrent(plan.AtSeek(far, decoded));
    if (request == 'u' || request == 'U') plan.SetCurrent(plan.AtSeek(-1, decoded));
    decoded += request == 'S' || request == 'U' ? far : 1;
    plan.NoteRequest();
    trace += name(plan.Current());
    if (plan.WantsReadingThreads()) {
      trace += '+';
      plan.SetCurrent(plan.ForReading());
    }
  }
  return trace;
}

TEST(DecoderThreadPlan, ThreadsFollowPictureSizeAndRequestPattern) {
  struct Case {
    const char* what;
    int setting;
    int width, height;
    AVCodecID codec;
    std::string pattern;
    std::string expected;
  };
  const std::string run(velmora::kReadingRun, 'r');
  // One request short of a run, counting the seek's own request.
  const std::string almost(velmora::kReadingRun - 2, 'r');
  const int automatic = velmora::kAutomaticDecoderThreads;
  const Case cases[] = {
      // Reading from the start; a single seek after a long run keeps frame
      // threads; the second seek of a burst drops them, and reading on for a
      // run brings them back.
      {"large, reading", automatic, 1920, 1080, AV_CODEC_ID_H264, "rrs" + run, "FFFF" + std::string(run.size(), 'F')},
      {"large, burst", automatic, 1920, 1080, AV_CODEC_ID_H264, "ssss" + almost + "rr",
       "FFSSS" + std::string(almost.size(), 'S') + "S+F"},
      {"large, burst then seek after a run", automatic, 1280, 720, AV_CODEC_ID_H264, "ss" + almost + "rrs",
       "FFS" + std::string(almost.size(), 'S') + "S+FF"},
      // Targets far from their key frames keep frame threads, a near one
      // drops them; where the key frame is unknown, the request before tells.
      {"large, burst of deep requests", automatic, 1920, 1080, AV_CODEC_ID_H264, "SSSsS", "FFFFSF"},
      {"large, key frames unknown", automatic, 1920, 1080, AV_CODEC_ID_H264, "UUUuuU", "FFFFFSS"},
      {"HD by height alone", automatic, 960, 720, AV_CODEC_ID_H264, "ss", "FFS"},
      // Without frame threads the decoder has slice threads either way.
      {"large MPEG-2", automatic, 1920, 1080, AV_CODEC_ID_MPEG2VIDEO, "sss", "FFFF"},
      {"small", automatic, 720, 576, AV_CODEC_ID_H264, "sssrrr", "1111111"},
      // A setting holds for every access.
      {"one thread set", 1, 1920, 1080, AV_CODEC_ID_H264, "sss", "1111"},
      {"one per core set", 0, 320, 240, AV_CODEC_ID_H264, "sss", "FFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Follow(c.setting, c.width, c.height, c.codec, c.pattern), c.expected);
  }
}

TEST(DecoderThreadsTest, OverrideReplacesTheSettingForStreamsOpenedLater) {
  const int before = velmora::DecoderThreadCount();
  {
    ThreadSetting setting(3);
    EXPECT_EQ(velmora::DecoderThreadCount(), 3);
    velmora::OverrideDecoderThreadSetting(1000);
    EXPECT_EQ(velmora::DecoderThreadCount(), velmora::kMostDecoderThreads);
  }
  EXPECT_EQ(velmora::DecoderThreadCount(), before);
}

// Through the video stream on a clip large enough for threads: a burst of
// seeks to targets near their key frames drops frame threads, a target far
// from its key frame takes them back, reading on brings them back at a key
// picture, and every picture on the way is the one the ffmpeg program
// decodes.
TEST(DecoderThreadPlan, StreamSwitchesThreadsWithoutChangingAPicture) {
  const char* clip = "bench_h264_720p.mp4";  // key frames every 50 pictures
  const videotest::FrameOracle oracle = videotest::LoadOracle(clip);
  ASSERT_GE(oracle.pts.size(), 200u);
  const ThreadSetting automatic(velmora::kAutomaticDecoderThreads);
  VideoStream stream;
  ASSERT_TRUE(stream.Open(videotest::MediaPath(clip), 0));
  ASSERT_EQ(stream.SetOverrideVideoColorFormat(AV_PIX_FMT_YUV420P), kResultOK);
  EXPECT_EQ(stream.GetDecoderThreading(), kFrameThreads);
  videotest::HostPicture picture(AV_PIX_FMT_YUV420P, stream.m_Width, stream.m_Height);
  auto request = [&](size_t n) {
    SCOPED_TRACE(::testing::Message() << "frame " << n);
    IReader::TTime position{}, end{};
    const int64_t time = oracle.pts[n] - oracle.pts.front();
    ASSERT_EQ(stream.GetVideoFrame(picture.Record(time, stream.m_Duration.timeScale), position, end), kResultOK);
    ASSERT_EQ(picture.Md5(), oracle.md5[n]);
  };
  for (const size_t n : {152u, 3u, 101u, 54u}) request(n);
  EXPECT_EQ(stream.GetDecoderThreading(), kSliceThreads);
  request(190);
  EXPECT_EQ(stream.GetDecoderThreading(), kFrameThreads);
  request(153);
  EXPECT_EQ(stream.GetDecoderThreading(), kSliceThreads);
  // Reading on from frame 10: past the reading run, frame 50 is the next key
  // picture, where frame threads return.
  request(10);
  const int64_t before = stream.GetDecodedPictureCount();
  for (size_t n = 11; n < 50; ++n) request(n);
  EXPECT_EQ(stream.GetDecoderThreading(), kSliceThreads);
  for (size_t n = 50; n < 110; ++n) request(n);
  EXPECT_EQ(stream.GetDecoderThreading(), kFrameThreads);
  // Frames 11 to 109 once each, and the switch: the key picture again, and
  // the pictures the old decoder had decoded ahead of it.
  const int64_t decoded = stream.GetDecodedPictureCount() - before;
  EXPECT_GE(decoded, 99);
  EXPECT_LE(decoded, 99 + 2);
}

}  // namespace
