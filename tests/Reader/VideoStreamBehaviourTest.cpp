// Opening, formats, timing, decode cost, start time, end of stream and the
// host record layouts of the video stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "video/VideoStream.h"
#include "VideoTestSupport.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {

using videotest::HostPicture;
using videotest::MediaPath;

bool IsOffered(const VideoStream& stream, AVPixelFormat format) {
  for (int i = 0; i < stream.m_SupportedFormats.GetCount(); ++i)
    if (stream.m_SupportedFormats[i] == format) return true;
  return false;
}

TEST(VideoStreamOpen, FailuresLeaveTheStreamClosed) {
  struct Row {
    const char* name;
    std::string path;
    int index;
  };
  const Row rows[] = {
      {"missing file", MediaPath("no_such_clip.mp4"), 0},
      {"negative index", MediaPath("h264_bframes.mp4"), -1},
      {"index past the last stream", MediaPath("h264_bframes.mp4"), 1},
      {"audio stream", MediaPath("mono_s16_48k.wav"), 0},
      {"not a media file", MediaPath("h264_bframes.pts"), 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    VideoStream stream;
    EXPECT_FALSE(stream.Open(row.path, row.index));
    EXPECT_FALSE(stream.m_HasVideo);
    EXPECT_FALSE(stream.CanSeek());
    EXPECT_EQ(stream.GetVideoRowBytes(), 0);
    IReader::TTime t{0, 25};
    EXPECT_FALSE(stream.Seek(t));
    HostPicture picture(AV_PIX_FMT_BGRA, 16, 16);
    IReader::TTime position{}, end{};
    EXPECT_EQ(stream.GetVideoFrame(picture.Record(0), position, end), kResultFailed);
    EXPECT_EQ(stream.GetVideoFrame(nullptr, position, end), kResultFailed);
    // The failed stream can still open a good file.
    EXPECT_TRUE(stream.Open(MediaPath("h264_bframes.mp4"), 0));
  }
}

TEST(VideoStreamOpen, DescribesTheStream) {
  struct Row {
    const char* clip;
    int width;
    int height;
    double frameRate;
    int64_t frameDuration;
    int64_t timeScale;
    AVPixelFormat firstFormat;
    AVPixelFormat nativeFormat;
  };
  const Row rows[] = {
      {"h264_bframes.mp4", 320, 240, 25, 512, 12800, AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P},
      {"mpeg2_ntsc.ts", 320, 240, 29.97, 3003, 90000, AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P},
      {"mpeg4.avi", 320, 240, 25, 1, 25, AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P},
      {"mpeg4_ntsc.avi", 320, 240, 29.97, 1001, 30000, AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P},
      {"h264_10bit.mkv", 320, 240, 25, 40, 1000, AV_PIX_FMT_BGRA64LE, AV_PIX_FMT_YUV444P10LE},
      {"ffv1_odd_height.mkv", 320, 241, 25, 40, 1000, AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.clip);
    VideoStream stream;
    ASSERT_TRUE(stream.Open(MediaPath(row.clip), 0));
    EXPECT_TRUE(stream.m_HasVideo);
    EXPECT_TRUE(stream.CanSeek());
    EXPECT_EQ(stream.m_Width, row.width);
    EXPECT_EQ(stream.m_Height, row.height);
    EXPECT_DOUBLE_EQ(stream.m_FrameRate, row.frameRate);
    EXPECT_DOUBLE_EQ(stream.m_PixelAspectRatio, 1.0);
    EXPECT_EQ(stream.GetFrameDuration(), row.frameDuration);
    EXPECT_EQ(stream.m_Duration.timeScale, row.timeScale);
    const auto frames = videotest::LoadOracle(row.clip).pts.size();
    // The duration spans every frame, give or take one.
    EXPECT_NEAR(static_cast<double>(stream.m_Duration.value) / row.frameDuration, frames, 1.0);
    ASSERT_GT(stream.m_SupportedFormats.GetCount(), 0);
    EXPECT_EQ(stream.m_SupportedFormats[0], row.firstFormat);
    EXPECT_TRUE(IsOffered(stream, row.nativeFormat));
    IReader::TTime position{-1, -1};
    stream.GetVideoPosition(position);
    EXPECT_EQ(position.value, 0);
    EXPECT_EQ(position.timeScale, row.timeScale);
  }
}

// FFmpeg's own line sizes judge the row length of every offered format.
TEST(VideoStreamOpen, RowBytesFollowEveryOfferedFormat) {
  VideoStream stream;
  ASSERT_TRUE(stream.Open(MediaPath("ffv1_odd_height.mkv"), 0));
  const int offered = stream.m_SupportedFormats.GetCount();
  EXPECT_GE(offered, 6);
  for (int i = 0; i < offered; ++i) {
    const AVPixelFormat format = stream.m_SupportedFormats[i];
    SCOPED_TRACE(av_get_pix_fmt_name(format));
    ASSERT_EQ(stream.SetOverrideVideoColorFormat(format), kResultOK);
    int lineSizes[4] = {};
    ASSERT_GE(av_image_fill_linesizes(lineSizes, format, stream.m_Width), 0);
    EXPECT_EQ(stream.GetVideoRowBytes(), lineSizes[0]);
  }
  const int rowBytes = stream.GetVideoRowBytes();
  for (const AVPixelFormat refused : {AV_PIX_FMT_NONE, AV_PIX_FMT_NV12, AV_PIX_FMT_GRAY8}) {
    EXPECT_EQ(stream.SetOverrideVideoColorFormat(refused), kResultFormatNotSupported);
    EXPECT_EQ(stream.GetVideoRowBytes(), rowBytes);
  }
  stream.Close();
  EXPECT_EQ(stream.GetVideoRowBytes(), 0);
  EXPECT_EQ(stream.SetOverrideVideoColorFormat(AV_PIX_FMT_BGRA), kResultFormatNotSupported);
}

// A fixture on the B-frame clip in its native format, with the oracle at hand.
class VideoStreamRequests : public ::testing::Test {
 protected:
  void SetUp() override { OpenClip("h264_bframes.mp4"); }

  void OpenClip(const char* clip) {
    m_Oracle = videotest::LoadOracle(clip);
    m_Stream.Close();
    ASSERT_TRUE(m_Stream.Open(MediaPath(clip), 0));
    ASSERT_EQ(m_Stream.SetOverrideVideoColorFormat(AV_PIX_FMT_YUV420P), kResultOK);
    m_Picture = std::make_unique<HostPicture>(AV_PIX_FMT_YUV420P, m_Stream.m_Width, m_Stream.m_Height);
  }

  int64_t FrameTime(size_t i) const { return m_Oracle.pts[i] - m_Oracle.pts[0]; }

  QXResult Request(int64_t time) {
    IReader::TTime position{}, end{};
    return m_Stream.GetVideoFrame(m_Picture->Record(time, m_Stream.m_Duration.timeScale), position, end);
  }

  videotest::FrameOracle m_Oracle;
  VideoStream m_Stream;
  std::unique_ptr<HostPicture> m_Picture;
};

TEST_F(VideoStreamRequests, CurrentFrameDecodesNothingAndNextFrameDecodesOnePicture) {
  // Every picture on the way counts here, so that the counts show what
  // seeking and reading forward cost (skipping has tests of its own).
  m_Stream.SetPictureSkipping(false);
  const int64_t afterOpen = m_Stream.GetDecodedPictureCount();
  EXPECT_EQ(afterOpen, 1);
  IReader::TTime start{0, 12800};
  ASSERT_TRUE(m_Stream.Seek(start));
  EXPECT_EQ(start.value, 0);
  EXPECT_EQ(m_Stream.GetDecodedPictureCount(), afterOpen);
  ASSERT_EQ(Request(0), kResultOK);
  EXPECT_EQ(m_Stream.GetDecodedPictureCount(), afterOpen);
  EXPECT_EQ(m_Picture->Md5(), m_Oracle.md5[0]);
  for (size_t i = 1; i < 60; ++i) {
    SCOPED_TRACE(i);
    const int64_t before = m_Stream.GetDecodedPictureCount();
    ASSERT_EQ(Request(FrameTime(i)), kResultOK);
    EXPECT_EQ(m_Stream.GetDecodedPictureCount(), before + 1);
    ASSERT_EQ(Request(FrameTime(i)), kResultOK);
    EXPECT_EQ(m_Stream.GetDecodedPictureCount(), before + 1);
    EXPECT_EQ(m_Picture->Md5(), m_Oracle.md5[i]);
  }
  // Seeking to the current frame reads nothing, to the next frame one picture.
  const int64_t before = m_Stream.GetDecodedPictureCount();
  IReader::TTime t{FrameTime(59), m_Stream.m_Duration.timeScale};
  ASSERT_TRUE(m_Stream.Seek(t));
  EXPECT_EQ(m_Stream.GetDecodedPictureCount(), before);
  t.value = FrameTime(60);
  ASSERT_TRUE(m_Stream.Seek(t));
  EXPECT_EQ(t.value, FrameTime(60));
  EXPECT_EQ(m_Stream.GetDecodedPictureCount(), before + 1);
  // Three seconds ahead, past the key frame of frame 100: the demuxer seeks
  // there and decodes frames 100 to 135 only, not the 75 between.
  t.value = FrameTime(135);
  ASSERT_TRUE(m_Stream.Seek(t));
  EXPECT_EQ(t.value, FrameTime(135));
  EXPECT_EQ(m_Stream.GetDecodedPictureCount(), before + 1 + 36);
  ASSERT_EQ(Request(t.value), kResultOK);
  EXPECT_EQ(m_Picture->Md5(), m_Oracle.md5[135]);
  // With no key frame between (the next is frame 150), a request ahead reads
  // forward picture by picture.
  const int64_t beforeForward = m_Stream.GetDecodedPictureCount();
  ASSERT_EQ(Request(FrameTime(145)), kResultOK);
  EXPECT_EQ(m_Stream.GetDecodedPictureCount(), beforeForward + 10);
  EXPECT_EQ(m_Picture->Md5(), m_Oracle.md5[145]);
  // A request past the next key frame seeks to it as well.
  const int64_t beforeJump = m_Stream.GetDecodedPictureCount();
  ASSERT_EQ(Request(FrameTime(210)), kResultOK);
  EXPECT_EQ(m_Stream.GetDecodedPictureCount(), beforeJump + 11);
  EXPECT_EQ(m_Picture->Md5(), m_Oracle.md5[210]);
}

TEST_F(VideoStreamRequests, RequestTimeIsReportedBackWithTheFrameDuration) {
  const int64_t offset = m_Stream.GetFrameDuration() / 4;
  IReader::TTime position{}, end{};
  KVImage_t* record = m_Picture->Record(FrameTime(3) + offset, m_Stream.m_Duration.timeScale);
  ASSERT_EQ(m_Stream.GetVideoFrame(record, position, end), kResultOK);
  EXPECT_EQ(position.value, FrameTime(3) + offset);
  EXPECT_EQ(end.value, FrameTime(3) + offset + m_Stream.GetFrameDuration());
  EXPECT_EQ(record->time, FrameTime(3) + offset);
  EXPECT_EQ(position.timeScale, 12800);
  EXPECT_EQ(end.timeScale, 12800);
  EXPECT_EQ(record->timeScale, 12800);
  EXPECT_EQ(m_Picture->Md5(), m_Oracle.md5[3]);
  IReader::TTime current{};
  m_Stream.GetVideoPosition(current);
  EXPECT_EQ(current.value, FrameTime(3));
}

TEST_F(VideoStreamRequests, OpeningTheOpenPathAgainKeepsThePosition) {
  ASSERT_EQ(Request(FrameTime(10)), kResultOK);
  EXPECT_TRUE(m_Stream.Open(MediaPath("h264_bframes.mp4"), 7));
  IReader::TTime position{};
  m_Stream.GetVideoPosition(position);
  EXPECT_EQ(position.value, FrameTime(10));
}

TEST_F(VideoStreamRequests, EndOfStream) {
  const size_t last = m_Oracle.pts.size() - 1;
  ASSERT_EQ(Request(FrameTime(last)), kResultOK);
  EXPECT_EQ(m_Picture->Md5(), m_Oracle.md5[last]);
  // Past the last frame the request reports the end and leaves the record alone.
  m_Picture->Fill(0x11);
  EXPECT_EQ(Request(FrameTime(last) + 10 * m_Stream.GetFrameDuration()), kResultEndOfVideo);
  EXPECT_EQ(m_Picture->Plane(0)[0], 0x11);

  // A seek past the end lands on the last frame, from anywhere.
  for (const int64_t from : {FrameTime(0), FrameTime(last / 2)}) {
    SCOPED_TRACE(from);
    ASSERT_EQ(Request(from), kResultOK);
    IReader::TTime t{FrameTime(last) + 12800 * 7, 12800};
    ASSERT_TRUE(m_Stream.Seek(t));
    EXPECT_EQ(t.value, FrameTime(last));
    ASSERT_EQ(Request(t.value), kResultOK);
    EXPECT_EQ(m_Picture->Md5(), m_Oracle.md5[last]);
  }
}

TEST_F(VideoStreamRequests, SeekToTheStartFromAnywhere) {
  ASSERT_EQ(Request(FrameTime(200)), kResultOK);
  IReader::TTime t{0, 12800};
  ASSERT_TRUE(m_Stream.Seek(t));
  EXPECT_EQ(t.value, 0);
  ASSERT_EQ(Request(0), kResultOK);
  EXPECT_EQ(m_Picture->Md5(), m_Oracle.md5[0]);
}

TEST_F(VideoStreamRequests, StartTimeMovesTheOriginAndShortensTheDuration) {
  OpenClip("mpeg2_ntsc.ts");
  const int64_t start = m_Oracle.pts[0];
  const int64_t duration = m_Stream.m_Duration.value;

  m_Stream.SetStartTime(-5, 1000000);  // before the stream's own start: no change
  EXPECT_EQ(m_Stream.m_Duration.value, duration);
  m_Stream.SetStartTime(start * 1000000 / 90000 - 1000000, 1000000);
  EXPECT_EQ(m_Stream.m_Duration.value, duration);

  m_Stream.SetStartTime(start * 1000000 / 90000 + 2000000, 1000000);
  EXPECT_EQ(m_Stream.m_Duration.value, duration - 180000);
  // Time 0 is now two seconds into the clip: frame 60 (60 x 3003 ticks).
  ASSERT_EQ(Request(0), kResultOK);
  EXPECT_EQ(m_Picture->Md5(), m_Oracle.md5[60]);
  ASSERT_EQ(Request(3003), kResultOK);
  EXPECT_EQ(m_Picture->Md5(), m_Oracle.md5[61]);
  // And backwards, through a seek.
  ASSERT_EQ(Request(3003 * 40), kResultOK);
  ASSERT_EQ(Request(3003 * 2), kResultOK);
  EXPECT_EQ(m_Picture->Md5(), m_Oracle.md5[62]);
}

// Converted pictures go straight into the host's rows: a record with padded
// rows gets the same pixels as one with exact rows, and its padding stays.
TEST_F(VideoStreamRequests, ConvertedRowsFollowTheHostStride) {
  const int height = m_Stream.m_Height;
  constexpr uint8_t kUntouched = 0x5A;
  constexpr uint32_t kPadding = 48;
  for (const AVPixelFormat format : {AV_PIX_FMT_BGRA, AV_PIX_FMT_RGB24}) {
    SCOPED_TRACE(av_get_pix_fmt_name(format));
    ASSERT_EQ(m_Stream.SetOverrideVideoColorFormat(format), kResultOK);
    HostPicture exact(format, m_Stream.m_Width, height);
    IReader::TTime position{}, end{};
    ASSERT_EQ(m_Stream.GetVideoFrame(exact.Record(FrameTime(7), 12800), position, end), kResultOK);

    const uint32_t rowBytes = exact.Image().rowBytes[0];
    const uint32_t paddedRowBytes = rowBytes + kPadding;
    std::vector<uint8_t> padded(static_cast<size_t>(paddedRowBytes) * height + kPadding, kUntouched);
    KVImage_t record = exact.Image();
    record.planes[0] = padded.data();
    record.rowBytes[0] = paddedRowBytes;
    record.time = FrameTime(7);
    ASSERT_EQ(m_Stream.GetVideoFrame(&record, position, end), kResultOK);

    const auto& expected = exact.Plane(0);
    for (int row = 0; row < height; ++row) {
      const uint8_t* got = padded.data() + static_cast<size_t>(row) * paddedRowBytes;
      ASSERT_TRUE(std::equal(got, got + rowBytes, expected.begin() + static_cast<size_t>(row) * rowBytes))
          << "row " << row;
      ASSERT_TRUE(std::all_of(got + rowBytes, got + paddedRowBytes, [](uint8_t b) { return b == kUntouched; }))
          << "padding of row " << row;
    }
    EXPECT_TRUE(std::all_of(padded.end() - kPadding, padded.end(), [](uint8_t b) { return b == kUntouched; }));
    EXPECT_TRUE(exact.GuardsIntact());
  }
}

// ARGB goes to the fourth plane of the record, with its stride; planes 0 to 2
// stay as they were. A record without a fourth plane receives nothing.
TEST_F(VideoStreamRequests, ArgbLandsInTheFourthPlane) {
  const int width = m_Stream.m_Width;
  const int height = m_Stream.m_Height;
  ASSERT_EQ(m_Stream.SetOverrideVideoColorFormat(AV_PIX_FMT_BGRA), kResultOK);
  HostPicture bgra(AV_PIX_FMT_BGRA, width, height);
  IReader::TTime position{}, end{};
  ASSERT_EQ(m_Stream.GetVideoFrame(bgra.Record(FrameTime(5), 12800), position, end), kResultOK);

  ASSERT_EQ(m_Stream.SetOverrideVideoColorFormat(AV_PIX_FMT_ARGB), kResultOK);
  HostPicture untouched(AV_PIX_FMT_YUV420P, width, height);
  untouched.Fill(0x11);
  HostPicture argb(AV_PIX_FMT_ARGB, width, height);
  KVImage_t record = untouched.Image();
  record.planes[3] = argb.Image().planes[0];
  record.rowBytes[3] = argb.Image().rowBytes[0];
  record.time = FrameTime(5);
  record.timeScale = 12800;
  ASSERT_EQ(m_Stream.GetVideoFrame(&record, position, end), kResultOK);

  for (int p = 0; p < 3; ++p)
    for (size_t i = 0; i < untouched.PlaneSize(p); ++i) ASSERT_EQ(untouched.Plane(p)[i], 0x11) << "plane " << p;
  ASSERT_TRUE(argb.GuardsIntact());
  const auto& a = argb.Plane(0);
  const auto& b = bgra.Plane(0);
  // libswscale's ARGB and BGRA paths interpolate chroma differently, so the
  // colours agree on average, not to the byte; opaque alpha comes first.
  const size_t pixels = static_cast<size_t>(width) * height;
  double difference = 0;
  for (size_t px = 0; px < pixels; ++px) {
    ASSERT_EQ(a[4 * px], 255) << "alpha of pixel " << px;
    difference += std::abs(a[4 * px + 1] - b[4 * px + 2]) + std::abs(a[4 * px + 2] - b[4 * px + 1]) +
                  std::abs(a[4 * px + 3] - b[4 * px + 0]);
  }
  EXPECT_LT(difference / (3.0 * pixels), 1.0);

  argb.Fill(0x22);
  record.rowBytes[3] = 0;
  ASSERT_EQ(m_Stream.GetVideoFrame(&record, position, end), kResultOK);
  for (size_t i = 0; i < argb.PlaneSize(0); ++i) ASSERT_EQ(argb.Plane(0)[i], 0x22);
}

// The host's 4:2:0 record of an odd height has h/2 chroma rows, and plane 2
// takes its stride from plane 1.
TEST(VideoStreamLayout, OddHeightFillsTheHostChromaRowsAndNoMore) {
  VideoStream stream;
  ASSERT_TRUE(stream.Open(MediaPath("ffv1_odd_height.mkv"), 0));
  ASSERT_EQ(stream.SetOverrideVideoColorFormat(AV_PIX_FMT_YUV420P), kResultOK);
  ASSERT_EQ(stream.m_Height, 241);
  HostPicture picture(AV_PIX_FMT_YUV420P, stream.m_Width, stream.m_Height, /*hostChromaRows=*/true);
  ASSERT_EQ(picture.PlaneSize(1), 160u * 120u);
  ASSERT_EQ(picture.Image().rowBytes[2], 0u);
  const auto oracle = videotest::LoadOracle("ffv1_odd_height.mkv");
  for (size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    picture.Fill(0x00);
    IReader::TTime position{}, end{};
    ASSERT_EQ(stream.GetVideoFrame(picture.Record(oracle.pts[i] - oracle.pts[0], 1000), position, end), kResultOK);
    EXPECT_EQ(picture.Md5(1), oracle.md5[i]);
    ASSERT_TRUE(picture.GuardsIntact());
    // testsrc has no black: every chroma byte was written, in both planes.
    for (int p = 1; p < 3; ++p)
      for (size_t b = 0; b < picture.PlaneSize(p); ++b) ASSERT_NE(picture.Plane(p)[b], 0) << "plane " << p;
  }
}

// 2 s of 320x240 pictures, then flat grey at 160x120: every picture is
// delivered at the size found at open, inside the record's planes.
TEST(VideoStreamLayout, PictureSizeChangeStaysInsideTheRecord) {
  const auto oracle = videotest::LoadOracle("size_change.ts");
  for (const AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA, AV_PIX_FMT_UYVY422}) {
    SCOPED_TRACE(av_get_pix_fmt_name(format));
    VideoStream stream;
    ASSERT_TRUE(stream.Open(MediaPath("size_change.ts"), 0));
    ASSERT_EQ(stream.m_Width, 320);
    ASSERT_EQ(stream.m_Height, 240);
    ASSERT_EQ(stream.SetOverrideVideoColorFormat(format), kResultOK);
    HostPicture picture(format, 320, 240);
    size_t greyFrames = 0;
    for (size_t i = 0; i < oracle.pts.size(); ++i) {
      SCOPED_TRACE(i);
      IReader::TTime position{}, end{};
      ASSERT_EQ(stream.GetVideoFrame(picture.Record(oracle.pts[i] - oracle.pts[0], 90000), position, end), kResultOK);
      ASSERT_TRUE(picture.GuardsIntact());
      if (format == AV_PIX_FMT_YUV420P && i < 50) {
        EXPECT_EQ(picture.Md5(), oracle.md5[i]);
      }
      if (i < 52) continue;
      // Flat grey: luma 126 (YUV), 128 after limited-range expansion (RGB).
      const auto& plane = picture.Plane(0);
      int lo = 255;
      int hi = 0;
      const size_t step = format == AV_PIX_FMT_BGRA ? 4 : format == AV_PIX_FMT_UYVY422 ? 2 : 1;
      const size_t first = format == AV_PIX_FMT_UYVY422 ? 1 : 0;
      for (size_t b = first; b < picture.PlaneSize(0); b += step) {
        lo = std::min<int>(lo, plane[b]);
        hi = std::max<int>(hi, plane[b]);
      }
      const int expected = format == AV_PIX_FMT_BGRA ? 128 : 126;
      EXPECT_NEAR(lo, expected, 3);
      EXPECT_NEAR(hi, expected, 3);
      ++greyFrames;
    }
    EXPECT_GT(greyFrames, 10u);
  }
}

// The middle of the file is zeros: the frames before it stay exact, the
// damaged packets are dropped, and delivery goes on to the end, in order and
// at random, without a failure other than the end of the stream.
TEST(VideoStreamLayout, DamagedPacketsAreDroppedNotFatal) {
  const auto oracle = videotest::LoadOracle("mpeg2_ntsc.ts");
  VideoStream stream;
  ASSERT_TRUE(stream.Open(MediaPath("corrupt_middle.ts"), 0));
  ASSERT_EQ(stream.SetOverrideVideoColorFormat(AV_PIX_FMT_YUV420P), kResultOK);
  HostPicture picture(AV_PIX_FMT_YUV420P, stream.m_Width, stream.m_Height);
  auto request = [&](size_t i) {
    IReader::TTime position{}, end{};
    return stream.GetVideoFrame(picture.Record(oracle.pts[i] - oracle.pts[0], 90000), position, end);
  };
  size_t delivered = 0;
  for (size_t i = 0; i < oracle.pts.size(); ++i) {
    SCOPED_TRACE(i);
    const QXResult status = request(i);
    ASSERT_TRUE(status == kResultOK || status == kResultEndOfVideo) << status;
    ASSERT_TRUE(picture.GuardsIntact());
    if (status != kResultOK) continue;
    ++delivered;
    if (i < 60) {
      EXPECT_EQ(picture.Md5(), oracle.md5[i]);
    }
  }
  EXPECT_GT(delivered, oracle.pts.size() * 3 / 4);
  IReader::TTime last{};
  stream.GetVideoPosition(last);
  EXPECT_GE(last.value, oracle.pts[oracle.pts.size() - 10] - oracle.pts[0]);

  std::mt19937 random(20261212);
  std::uniform_int_distribution<size_t> pick(0, oracle.pts.size() - 1);
  for (int n = 0; n < 40; ++n) {
    const size_t i = pick(random);
    SCOPED_TRACE(i);
    const QXResult status = request(i);
    ASSERT_TRUE(status == kResultOK || status == kResultEndOfVideo) << status;
    ASSERT_TRUE(picture.GuardsIntact());
    if (i < 60 && status == kResultOK) {
      EXPECT_EQ(picture.Md5(), oracle.md5[i]);
    }
  }
}

}  // namespace
