// Format mapping, picture buffers, plane copies and stream durations. FFmpeg's
// own descriptors judge the format tables wherever they can.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/FFmpegHolders.h"
#include "Toolbox/KVAudio.h"
#include "Toolbox/KVImage.h"
#include "base/VelmoraFFmpegUtils.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

// One row of the expected tables, pairing an FFmpeg pixel format with the host format the
// conversions should give for it.
struct PixelPair {
  AVPixelFormat ffmpeg;
  EColorFormats host;
};

// Formats that travel both ways between FFmpeg and the host.
const PixelPair kTwoWayFormats[] = {
    {AV_PIX_FMT_RGB24, kColorFormatRGB24},       {AV_PIX_FMT_ARGB, kColorFormatARGB32},
    {AV_PIX_FMT_BGR24, kColorFormatBGR24},       {AV_PIX_FMT_BGRA, kColorFormatBGRA32},
    {AV_PIX_FMT_YUV420P, kColorFormatYUV420P},   {AV_PIX_FMT_UYVY422, kColorFormatUYVY},
    {AV_PIX_FMT_BGRA64LE, kColorFormatBGRA16},   {AV_PIX_FMT_YUV444P10LE, kColorFormatYUV444P10},
};

// Host formats that FFmpeg can be asked for but that are never reported back.
const PixelPair kHostToFFmpegOnly[] = {
    {AV_PIX_FMT_RGB565LE, kColorFormatRGB565},     {AV_PIX_FMT_RGB555LE, kColorFormatRGB555},
    {AV_PIX_FMT_YUV444P, kColorFormatYUV444P},     {AV_PIX_FMT_YUV422P, kColorFormatYUV422P},
    {AV_PIX_FMT_YUV411P, kColorFormatYUV411P},     {AV_PIX_FMT_YUV444P16LE, kColorFormatYUV444P16},
};

// Searches both tables, so any host value listed in neither, including out-of-range ones, expects
// AV_PIX_FMT_NONE.
AVPixelFormat ExpectedFFmpegFormat(int host) {
  for (const auto& pair : kTwoWayFormats)
    if (pair.host == host) return pair.ffmpeg;
  for (const auto& pair : kHostToFFmpegOnly)
    if (pair.host == host) return pair.ffmpeg;
  return AV_PIX_FMT_NONE;
}

// Only the two-way table is consulted, so an FFmpeg format listed as one-way expects
// kColorFormatInvalid.
EColorFormats ExpectedHostFormat(AVPixelFormat format) {
  for (const auto& pair : kTwoWayFormats)
    if (pair.ffmpeg == format) return pair.host;
  return kColorFormatInvalid;
}

// Walks every descriptor of the linked FFmpeg, so formats the tables never name are checked too
// and must map to invalid.
TEST(PixelFormatMapping, EveryFFmpegFormatMapsToItsHostFormatOrNone) {
  for (const AVPixFmtDescriptor* desc = av_pix_fmt_desc_next(nullptr); desc != nullptr;
       desc = av_pix_fmt_desc_next(desc)) {
    const AVPixelFormat format = av_pix_fmt_desc_get_id(desc);
    SCOPED_TRACE(desc->name);
    EXPECT_EQ(convertPixelFormat(format), ExpectedHostFormat(format));
  }
  // AV_PIX_FMT_NONE has no descriptor, so the loop never reaches it and it is checked on its own.
  EXPECT_EQ(convertPixelFormat(AV_PIX_FMT_NONE), kColorFormatInvalid);
}

TEST(PixelFormatMapping, EveryHostValueMapsToItsFFmpegFormatOrNone) {
  // Five values past each end of the host enumeration, cast to EColorFormats, must also come back
  // as AV_PIX_FMT_NONE.
  for (int host = -5; host < kNumColorFormats + 5; ++host) {
    SCOPED_TRACE(host);
    EXPECT_EQ(convertPixelFormat(static_cast<EColorFormats>(host)), ExpectedFFmpegFormat(host));
  }
}

TEST(PixelFormatMapping, TwoWayFormatsRoundTripAndOneWayFormatsDoNotComeBack) {
  for (const auto& pair : kTwoWayFormats) {
    SCOPED_TRACE(av_get_pix_fmt_name(pair.ffmpeg));
    EXPECT_EQ(convertPixelFormat(convertPixelFormat(pair.ffmpeg)), pair.ffmpeg);
  }
  for (const auto& pair : kHostToFFmpegOnly) {
    SCOPED_TRACE(av_get_pix_fmt_name(pair.ffmpeg));
    // A one-way format must not map back to a host format, even though the host format maps to it.
    EXPECT_EQ(convertPixelFormat(pair.ffmpeg), kColorFormatInvalid);
  }
}

// The host's idea of a row (width x bytes per pixel of plane 0) must be what
// FFmpeg writes for the mapped format, or every delivered row is skewed.
TEST(PixelFormatMapping, HostRowSizeAgreesWithFFmpegForEveryTwoWayFormat) {
  // Even widths: 4:2:2 packed rows hold whole pixel pairs.
  for (const int width : {2, 320, 1918}) {
    for (const auto& pair : kTwoWayFormats) {
      SCOPED_TRACE(std::string(av_get_pix_fmt_name(pair.ffmpeg)) + " width " + std::to_string(width));
      int lineSizes[4] = {};
      // These line sizes are unpadded, so for BGRA at width 1918, plane 0 must be 1918 × 4 = 7672
      // bytes. For planar formats only the first plane is compared.
      ASSERT_GE(av_image_fill_linesizes(lineSizes, pair.ffmpeg, width), 0);
      EXPECT_EQ(static_cast<unsigned>(lineSizes[0]), GetBytesPerPixel(pair.host) * width);
    }
  }
}

// Double, 64-bit integer, NONE and the NB count have no host equivalent and must map to
// kAudioFormatInvalid.
TEST(SampleFormatMapping, EveryFFmpegFormatMapsWithTheSameSizeAndLayout) {
  struct Row {
    AVSampleFormat ffmpeg;
    EAudioFormatType host;
  };
  const Row rows[] = {
      {AV_SAMPLE_FMT_U8, kAudioFormatUInt8},          {AV_SAMPLE_FMT_S16, kAudioFormatInt16},
      {AV_SAMPLE_FMT_S32, kAudioFormatInt32},         {AV_SAMPLE_FMT_FLT, kAudioFormatFloat32},
      {AV_SAMPLE_FMT_DBL, kAudioFormatInvalid},       {AV_SAMPLE_FMT_U8P, kAudioFormatUInt8Planar},
      {AV_SAMPLE_FMT_S16P, kAudioFormatInt16Planar},  {AV_SAMPLE_FMT_S32P, kAudioFormatInt32Planar},
      {AV_SAMPLE_FMT_FLTP, kAudioFormatFloat32Planar}, {AV_SAMPLE_FMT_DBLP, kAudioFormatInvalid},
      {AV_SAMPLE_FMT_S64, kAudioFormatInvalid},       {AV_SAMPLE_FMT_S64P, kAudioFormatInvalid},
      {AV_SAMPLE_FMT_NONE, kAudioFormatInvalid},      {AV_SAMPLE_FMT_NB, kAudioFormatInvalid},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.ffmpeg);
    const EAudioFormatType host = convertAudioFormat(row.ffmpeg);
    EXPECT_EQ(host, row.host);
    // Only a mapped format has a host size and layout to compare.
    if (host == kAudioFormatInvalid) continue;
    EXPECT_EQ(BytesPerSample(host), static_cast<unsigned>(av_get_bytes_per_sample(row.ffmpeg)));
    // Host values from kAudioFormatUInt8Planar through kAudioFormatFloat32Planar count as planar,
    // so this check relies on those enumerators forming one run.
    const bool hostPlanar = host >= kAudioFormatUInt8Planar && host <= kAudioFormatFloat32Planar;
    EXPECT_EQ(hostPlanar, av_sample_fmt_is_planar(row.ffmpeg) != 0);
  }
}

TEST(PictureBuffers, AllocationMatchesFFmpegAlignedLayoutAndFreeClearsEverything) {
  struct Row {
    AVPixelFormat format;
    int width;
    int height;
  };
  // Odd sizes force padding: a BGRA row 321 wide holds 1284 bytes and needs a 1312-byte line size
  // to reach a multiple of 32. A height of 239 gives YUV420P half-height chroma planes.
  const Row rows[] = {{AV_PIX_FMT_BGRA, 321, 241},
                      {AV_PIX_FMT_YUV420P, 320, 239},
                      {AV_PIX_FMT_YUV444P10LE, 17, 5},
                      {AV_PIX_FMT_UYVY422, 1920, 1080}};
  for (const auto& row : rows) {
    SCOPED_TRACE(av_get_pix_fmt_name(row.format));
    velmora::FramePtr frame(av_frame_alloc());
    ASSERT_TRUE(frame);
    // The size must equal FFmpeg's own buffer size at 32-byte alignment, so the buffer covers
    // every plane of the aligned layout.
    const int size = kv_avpicture_alloc(frame.get(), row.format, row.width, row.height);
    EXPECT_EQ(size, av_image_get_buffer_size(row.format, row.width, row.height, 32));
    ASSERT_NE(frame->data[0], nullptr);
    int tightStrides[4] = {};
    ASSERT_GE(av_image_fill_linesizes(tightStrides, row.format, row.width), 0);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      // Each line size is a multiple of 32 and at least the unpadded size. It is zero exactly for
      // planes the format lacks, for example three for BGRA.
      EXPECT_EQ(frame->linesize[i] % 32, 0);
      EXPECT_GE(frame->linesize[i], tightStrides[i]);
      EXPECT_EQ(frame->linesize[i] == 0, tightStrides[i] == 0);
    }
    // The caller describes the picture; allocation leaves the frame's fields alone.
    EXPECT_EQ(frame->width, 0);
    // av_frame_alloc leaves width 0 and format -1, so these values show the allocation wrote
    // neither.
    EXPECT_EQ(frame->format, -1);
    // Every byte of the buffer is writable (a sanitizer build catches a short buffer).
    std::memset(frame->data[0], 0x5a, static_cast<size_t>(size));

    // Every data pointer and line size must be cleared, including those of planes the format never
    // used.
    kv_avpicture_free(frame.get());
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
      EXPECT_EQ(frame->data[i], nullptr);
      EXPECT_EQ(frame->linesize[i], 0);
    }
    // Freeing the cleared frame again must do nothing, and a sanitizer build would report a double
    // free.
    kv_avpicture_free(frame.get());
  }
}

// A format with no layout, a zero width and a null frame must each give a negative result.
TEST(PictureBuffers, AllocationFailureIsReported) {
  velmora::FramePtr frame(av_frame_alloc());
  EXPECT_LT(kv_avpicture_alloc(frame.get(), AV_PIX_FMT_NONE, 16, 16), 0);
  EXPECT_LT(kv_avpicture_alloc(frame.get(), AV_PIX_FMT_BGRA, 0, 16), 0);
  EXPECT_LT(kv_avpicture_alloc(nullptr, AV_PIX_FMT_BGRA, 16, 16), 0);
}

// copyComponent: a destination buffer with a guard zone after the rows it may
// write, so any overrun and any untouched byte show.
TEST(CopyComponent, CopiesRowByRowWithinTheSmallerStride) {
  // The expected fields describe the rectangle that must change; every other destination byte
  // keeps kOld.
  struct Row {
    const char* name;
    int srcStride;
    int rows;
    unsigned dstStride;
    int expectedRowsCopied;
    unsigned expectedBytesPerRow;
  };
  // With a 64-byte source and 40-byte destination, 40 bytes of each of the 5 rows are copied. Zero
  // or negative rows or strides copy nothing.
  const Row cases[] = {
      {"equal strides", 64, 5, 64, 5, 64},
      {"aligned source, tight destination", 64, 5, 40, 5, 40},
      {"destination wider than source", 40, 5, 64, 5, 40},
      {"destination stride 0", 64, 5, 0, 0, 0},
      {"no rows", 64, 0, 64, 0, 0},
      {"negative rows", 64, -3, 64, 0, 0},
      {"source stride 0 (plane absent)", 0, 5, 64, 0, 0},
      {"negative source stride", -64, 5, 64, 0, 0},
  };
  constexpr unsigned char kOld = 0xEE;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The buffers always get at least one row and a 64-byte stride, so there is memory to scan,
    // while copyComponent receives the case's raw values.
    const int srcRows = c.rows > 0 ? c.rows : 1;
    const int srcStride = c.srcStride > 0 ? c.srcStride : 64;
    std::vector<unsigned char> src(static_cast<size_t>(srcStride) * srcRows);
    // The i * 7 + 1 pattern makes neighbouring bytes differ, so a shifted or repeated row shows.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 7 + 1);
    const size_t dstStride = c.dstStride > 0 ? c.dstStride : 64;
    // The 256 bytes after the plane are a guard zone that must keep kOld.
    std::vector<unsigned char> dst(dstStride * srcRows + 256, kOld);

    copyComponent(src.data(), c.srcStride, c.rows, dst.data(), c.dstStride);

    for (int r = 0; r < srcRows; ++r) {
      for (size_t b = 0; b < dstStride; ++b) {
        // In "destination wider than source", bytes 0 to 39 of each 64-byte destination row must
        // hold the source row, and bytes 40 to 63 stay 0xEE.
        const bool copied = r < c.expectedRowsCopied && b < c.expectedBytesPerRow;
        const unsigned char expected = copied ? src[static_cast<size_t>(r) * srcStride + b] : kOld;
        ASSERT_EQ(dst[r * dstStride + b], expected) << "row " << r << " byte " << b;
      }
    }
    // Any byte written past the last destination row fails here.
    for (size_t i = dstStride * srcRows; i < dst.size(); ++i) ASSERT_EQ(dst[i], kOld) << "past the plane";
  }
}

// A demuxer context with one hand-made stream, so durations and time bases
// can be set to exactly the values a case needs.
class StreamDurationTest : public ::testing::Test {
 protected:
  // avformat_new_stream attaches the stream to the context, so avformat_free_context in TearDown
  // frees both together.
  void SetUp() override {
    m_Context = avformat_alloc_context();
    ASSERT_NE(m_Context, nullptr);
    m_Stream = avformat_new_stream(m_Context, nullptr);
    ASSERT_NE(m_Stream, nullptr);
  }
  void TearDown() override { avformat_free_context(m_Context); }

  // Starting from {-7, -7} shows whether GetStreamDuration wrote both fields, since zero would
  // hide an untouched output.
  IReader::TTime Duration() {
    IReader::TTime out{-7, -7};
    GetStreamDuration(m_Context, m_Stream, out);
    return out;
  }

  AVFormatContext* m_Context = nullptr;
  AVStream* m_Stream = nullptr;
};

TEST_F(StreamDurationTest, StreamDurationCountsTicksOfTheTimeBaseDenominator) {
  struct Row {
    int64_t duration;
    AVRational timeBase;
    int64_t value;
    int64_t scale;
  };
  // The value is the duration times the time base numerator, and the scale is its denominator: 300
  // ticks of 1001/30000 give {300300, 30000}.
  const Row rows[] = {{1000, {1, 25}, 1000, 25},
                      {300, {1001, 30000}, 300300, 30000},
                      {3003, {1, 90000}, 3003, 90000}};
  // A 99 s container duration would give different numbers, so any row that used it would fail.
  m_Context->duration = 99 * AV_TIME_BASE;  // must not be used while the stream knows its own
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    m_Stream->duration = row.duration;
    m_Stream->time_base = row.timeBase;
    const IReader::TTime d = Duration();
    EXPECT_EQ(d.value, row.value);
    EXPECT_EQ(d.timeScale, row.scale);
  }
}

TEST_F(StreamDurationTest, ContainerDurationFillsInForAStreamWithoutOne) {
  m_Stream->duration = AV_NOPTS_VALUE;
  m_Stream->time_base = {1, 90000};
  // The stream lacks a duration, so the container's 10 s in AV_TIME_BASE units is rescaled to the
  // stream's 1/90000: 10 × 90000 = 900000.
  m_Context->duration = 10 * AV_TIME_BASE;
  m_Stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  IReader::TTime d = Duration();
  EXPECT_EQ(d.value, 900000);
  EXPECT_EQ(d.timeScale, 90000);

  // Audio too keeps the stream's scale.
  m_Stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  m_Stream->time_base = {1, 48000};
  d = Duration();
  EXPECT_EQ(d.value, 480000);
  EXPECT_EQ(d.timeScale, 48000);

  // Rounded to the nearest tick.
  m_Context->duration = 1000001;  // 1.000001 s in 1/1000 s ticks
  // 1000001 µs is 1000.001 ticks of 1/1000 s, so a fraction of a tick must not add one.
  m_Stream->time_base = {1, 1000};
  EXPECT_EQ(Duration().value, 1000);
}

// Every unusable case must overwrite the output with {0, 1} rather than leave it unchanged.
TEST_F(StreamDurationTest, UnknownOrUnusableDurationsAreEmpty) {
  m_Stream->duration = AV_NOPTS_VALUE;
  m_Context->duration = AV_NOPTS_VALUE;
  m_Stream->time_base = {1, 90000};
  IReader::TTime d = Duration();
  EXPECT_EQ(d.value, 0);
  EXPECT_EQ(d.timeScale, 1);

  m_Stream->duration = 1000;
  // A zero denominator makes the time base unusable even though the stream knows its duration.
  m_Stream->time_base = {1, 0};
  d = Duration();
  EXPECT_EQ(d.value, 0);
  EXPECT_EQ(d.timeScale, 1);

  m_Stream->duration = AV_NOPTS_VALUE;
  // The container knows 5 s, but the time base is still {1, 0}, so there is no scale to express it
  // in and the result is empty.
  m_Context->duration = 5 * AV_TIME_BASE;
  d = Duration();
  EXPECT_EQ(d.value, 0);
  EXPECT_EQ(d.timeScale, 1);

  // A valid time base is restored so that the null arguments alone cause the empty results below.
  m_Stream->time_base = {1, 25};
  IReader::TTime out{5, 5};
  // A null context or a null stream must still write {0, 1} over the {5, 5} placed in the output.
  GetStreamDuration(nullptr, m_Stream, out);
  EXPECT_EQ(out.value, 0);
  EXPECT_EQ(out.timeScale, 1);
  out = {5, 5};
  GetStreamDuration(m_Context, nullptr, out);
  EXPECT_EQ(out.value, 0);
  EXPECT_EQ(out.timeScale, 1);
}

}  // namespace
