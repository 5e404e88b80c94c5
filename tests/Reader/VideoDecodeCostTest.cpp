// What requests cost in decoded pictures: non-reference pictures that no
// target needs are skipped, never delivered, and nothing else changes; frame
// times that vary cost no more than regular ones.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/FFmpegHolders.h"
#include "video/PictureSkipPlan.h"
#include "video/VideoStream.h"
#include "VideoTestSupport.h"

namespace {

using velmora::PictureSkipPlan;

constexpr int64_t kNoPts = AV_NOPTS_VALUE;

struct CodecContextFreer {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};

struct CodecParametersFreer {
  void operator()(AVCodecParameters* parameters) const { avcodec_parameters_free(&parameters); }
};
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, CodecParametersFreer>;

enum class HevcForm { kAnnexB, kMp4Record };

// Parameters of a stream of `codec`; for HEVC, with one sequence parameter
// set of `subLayers` temporal sub-layers in the extradata (none for 0).
CodecParametersPtr Parameters(AVCodecID codec, int subLayers = 0, HevcForm form = HevcForm::kAnnexB) {
  CodecParametersPtr parameters(avcodec_parameters_alloc());
  parameters->codec_id = codec;
  if (codec == AV_CODEC_ID_HEVC && subLayers > 0) {
    // NAL header of a sequence parameter set (type 33), then parameter set 0
    // with sps_max_sub_layers_minus1 and the nesting flag.
    const std::vector<uint8_t> sps = {0x42, 0x01, static_cast<uint8_t>(((subLayers - 1) << 1) | 1), 0x01, 0x60};
    std::vector<uint8_t> extradata;
    if (form == HevcForm::kAnnexB) {
      extradata = {0, 0, 0, 1};
    } else {
      extradata.assign(22, 0);
      extradata[0] = 1;  // configuration version
      extradata.insert(extradata.end(), {1, 0x80 | 33, 0, 1, 0, static_cast<uint8_t>(sps.size())});
    }
    extradata.insert(extradata.end(), sps.begin(), sps.end());
    parameters->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::copy(extradata.begin(), extradata.end(), parameters->extradata);
    parameters->extradata_size = static_cast<int>(extradata.size());
  }
  return parameters;
}

// Sends packets through `plan` as the decode step does and returns, per
// packet, 'S' where the decoder was told it may skip a non-reference picture.
std::string Decisions(PictureSkipPlan& plan, const AVCodecParameters* parameters,
                      const std::vector<int64_t>& ptsInDecodeOrder) {
  std::unique_ptr<AVCodecContext, CodecContextFreer> context(avcodec_alloc_context3(nullptr));
  plan.Configure(parameters, 1);
  std::string decisions;
  velmora::PacketPtr packet(av_packet_alloc());
  for (const int64_t pts : ptsInDecodeOrder) {
    packet->pts = pts;
    plan.BeforeSend(context.get(), *packet);
    decisions += context->skip_frame == AVDISCARD_NONREF ? 'S' : '.';
  }
  return decisions;
}

std::string Decisions(PictureSkipPlan& plan, AVCodecID codec, const std::vector<int64_t>& ptsInDecodeOrder) {
  const CodecParametersPtr parameters = Parameters(codec);
  return Decisions(plan, parameters.get(), ptsInDecodeOrder);
}

TEST(PictureSkipPlan, SkipsOnlyWhereALaterPictureBeforeTheTargetWasSent) {
  struct Case {
    const char* what;
    AVCodecID codec;
    int64_t target;
    std::vector<int64_t> pts;  // decode order
    const char* expected;
  };
  const Case cases[] = {
      // I0 P4 B2 b1 b3 P8 B6 b5 b7: b7 and everything after the last
      // witness below 7 stay; 2 and 6 are references and not skipped by
      // the decoder whatever it is told.
      {"B-pyramid", AV_CODEC_ID_H264, 7, {0, 4, 2, 1, 3, 8, 6, 5, 7}, "..SSS..S."},
      {"MPEG-2 B-pictures", AV_CODEC_ID_MPEG2VIDEO, 7, {0, 3, 1, 2, 6, 4, 5, 9, 7, 8}, "..SS.SS..."},
      // A gap after the B-picture at 500: it answers the target at 700.
      {"gap before the target", AV_CODEC_ID_H264, 700, {0, 1000, 500}, "..."},
      // Picture 2 is not sent yet when 1 is: 1 may still be the answer.
      {"witness not yet sent", AV_CODEC_ID_H264, 2, {0, 3, 1, 2}, "...."},
      {"ties are no witness", AV_CODEC_ID_H264, 9, {0, 4, 4}, "..."},
      // A packet without a time is the rest of the picture before it.
      {"second field follows its first", AV_CODEC_ID_H264, 9, {0, 4, 2, kNoPts, 8, kNoPts}, "..SS.."},
      {"negative times", AV_CODEC_ID_H264, -1, {-9, -5, -7, -8, -6}, "..SSS"},
      {"MPEG-4 Part 2 left out", AV_CODEC_ID_MPEG4, 7, {0, 3, 1, 2}, "...."},
      {"VP9 left out", AV_CODEC_ID_VP9, 7, {0, 3, 1, 2}, "...."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PictureSkipPlan plan;
    plan.Aim(c.target);
    EXPECT_EQ(Decisions(plan, c.codec, c.pts), c.expected);
  }
}

// HEVC marks pictures that no picture of their own temporal sub-layer refers
// to, which a higher sub-layer still may: only streams of one sub-layer skip.
TEST(PictureSkipPlan, HevcSkipsOnlyInStreamsOfOneTemporalSubLayer) {
  struct Case {
    const char* what;
    int subLayers;  // 0: no parameter sets in the extradata
    HevcForm form;
    const char* expected;
  };
  const Case cases[] = {
      {"one sub-layer, Annex B", 1, HevcForm::kAnnexB, "..SSS"},
      {"one sub-layer, MP4 record", 1, HevcForm::kMp4Record, "..SSS"},
      {"two sub-layers, Annex B", 2, HevcForm::kAnnexB, "....."},
      {"three sub-layers, MP4 record", 3, HevcForm::kMp4Record, "....."},
      {"no parameter sets", 0, HevcForm::kAnnexB, "....."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CodecParametersPtr parameters = Parameters(AV_CODEC_ID_HEVC, c.subLayers, c.form);
    PictureSkipPlan plan;
    plan.Aim(7);
    EXPECT_EQ(Decisions(plan, parameters.get(), {0, 4, 2, 1, 3}), c.expected);
  }
}

TEST(PictureSkipPlan, NothingIsSkippedWithoutATargetOrWhenOff) {
  PictureSkipPlan plan;
  EXPECT_EQ(Decisions(plan, AV_CODEC_ID_H264, {0, 4, 2, 1, 3}), ".....");
  plan.Aim(7);
  plan.Enable(false);
  EXPECT_EQ(Decisions(plan, AV_CODEC_ID_H264, {8, 12, 10}), "...");
  plan.Enable(true);
  plan.Aim(PictureSkipPlan::kNoTarget);
  EXPECT_EQ(Decisions(plan, AV_CODEC_ID_H264, {16, 20, 18}), "...");
}

TEST(PictureSkipPlan, WitnessesHoldOnlyForTargetsThatDoNotMoveBack) {
  PictureSkipPlan plan;
  plan.Aim(100);
  EXPECT_EQ(Decisions(plan, AV_CODEC_ID_H264, {0, 50, 25}), "..S");
  // 50 was a witness below 100, but may be skipped itself on the way there
  // and lie after 30: aimed at 30, it proves nothing.
  plan.Aim(30);
  EXPECT_EQ(Decisions(plan, AV_CODEC_ID_H264, {10}), ".");
  // Aimed further again, witnesses sent since count.
  plan.Aim(200);
  EXPECT_EQ(Decisions(plan, AV_CODEC_ID_H264, {5, 15, 12}), "S.S");
  // After a flush, nothing sent before counts.
  plan.Reset();
  plan.Aim(200);
  EXPECT_EQ(Decisions(plan, AV_CODEC_ID_H264, {5}), ".");
}

TEST(PictureSkipPlan, KeyPacketsTellHowLateTheirPicturesAreShown) {
  PictureSkipPlan plan;
  plan.Configure(nullptr, 2);
  std::unique_ptr<AVCodecContext, CodecContextFreer> context(avcodec_alloc_context3(nullptr));
  context->codec_id = AV_CODEC_ID_H264;
  struct Sent {
    int64_t pts;
    int64_t dts;
    bool key;
  };
  const Sent sent[] = {{0, -2, true}, {6, -1, false}, {10, 7, true}, {14, 13, true}, {20, kNoPts, true}};
  velmora::PacketPtr packet(av_packet_alloc());
  for (const Sent& s : sent) {
    packet->pts = s.pts;
    packet->dts = s.dts;
    packet->flags = s.key ? AV_PKT_FLAG_KEY : 0;
    plan.BeforeSend(context.get(), *packet);
  }
  // The largest lead of a key packet (3 units), not of the B-picture's (7).
  EXPECT_EQ(plan.KeyPresentationLead(), 6);
  plan.Reset();
  EXPECT_EQ(plan.KeyPresentationLead(), 6);
  plan.Clear();
  EXPECT_EQ(plan.KeyPresentationLead(), 0);
}

// --- through the video stream ---

struct Clip {
  const char* file;
  const char* oracle;  // base name of the oracle's .framemd5 and .pts files
  bool skips;          // B-pictures that the decoder can skip
};

std::ostream& operator<<(std::ostream& out, const Clip& clip) { return out << clip.file; }

const Clip kClips[] = {
    {"h264_bframes.mp4", "h264_bframes", true},
    {"h264_gop10.mkv", "h264_gop10", true},  // B-pyramid, 10 s between key frames
    {"h264_open_gop.ts", "h264_open_gop", true},
    {"mpeg2_ntsc.ts", "mpeg2_ntsc", true},
    {"mpeg2_program.mpg", "mpeg2_program", true},
    {"bench_vfr.mp4", "bench_vfr", true},
    {"field_mbaff.mp4", "field_mbaff.mp4", true},  // interlaced
    {"field_cut_1.37.mp4", "field_cut_1.37.mp4", true},  // edit list hides pictures
    {"field_hevc_open.ts", "field_hevc_open.ts", true},  // open GOPs, leading pictures
    {"mpeg4.avi", "mpeg4", false},  // no B-pictures
};

constexpr unsigned kSeed = 20261212;
constexpr int kRequests = 40;

class SkippedPictures : public ::testing::TestWithParam<Clip> {
 protected:
  void SetUp() override {
    m_Oracle = videotest::LoadOracle(std::string(GetParam().oracle) + ".framemd5");
    ASSERT_FALSE(m_Oracle.pts.empty());
    ASSERT_EQ(m_Oracle.pts.size(), m_Oracle.md5.size());
  }

  // Requests the frames `picks` in turn, every other one a third of the way
  // to the next frame rather than at its own time (so that the answer lies
  // before the target), checking each picture; the pictures decoded for them.
  int64_t Deliver(bool skipping, const std::vector<size_t>& picks) {
    VideoStream stream;
    EXPECT_TRUE(stream.Open(videotest::MediaPath(GetParam().file), 0));
    EXPECT_EQ(stream.SetOverrideVideoColorFormat(AV_PIX_FMT_YUV420P), kResultOK);
    stream.SetPictureSkipping(skipping);
    videotest::HostPicture picture(AV_PIX_FMT_YUV420P, stream.m_Width, stream.m_Height);
    const int64_t before = stream.GetDecodedPictureCount();
    bool within = false;
    for (const size_t n : picks) {
      const int64_t next =
          n + 1 < m_Oracle.pts.size() ? m_Oracle.pts[n + 1] : m_Oracle.pts[n] + stream.GetFrameDuration();
      const int64_t time = m_Oracle.pts[n] - m_Oracle.pts.front() + (within ? (next - m_Oracle.pts[n]) / 3 : 0);
      within = !within;
      SCOPED_TRACE(::testing::Message() << "frame " << n << " at " << time << (skipping ? ", skipping" : ", all"));
      IReader::TTime position{}, end{};
      EXPECT_EQ(stream.GetVideoFrame(picture.Record(time, stream.m_Duration.timeScale), position, end), kResultOK);
      EXPECT_EQ(picture.Md5(), m_Oracle.md5[n]);
    }
    return stream.GetDecodedPictureCount() - before;
  }

  videotest::FrameOracle m_Oracle;
};

// In random order (seeks and forward reads alike), then forward in strides,
// then one frame after another: the same pictures either way, and fewer
// decoded where the codec can skip non-reference pictures.
TEST_P(SkippedPictures, AreNeverDeliveredAndSaveDecoding) {
  std::mt19937 random(kSeed);
  std::uniform_int_distribution<size_t> pick(0, m_Oracle.pts.size() - 1);
  std::vector<size_t> picks;
  for (int i = 0; i < kRequests; ++i) picks.push_back(pick(random));
  for (size_t n = 0; n < m_Oracle.pts.size(); n += 7) picks.push_back(n);
  for (size_t n = m_Oracle.pts.size() / 2; n < m_Oracle.pts.size() / 2 + 12; ++n) picks.push_back(n);
  SCOPED_TRACE(::testing::Message() << "seed " << kSeed);

  const int64_t every = Deliver(false, picks);
  const int64_t skipping = Deliver(true, picks);
  if (GetParam().skips) {
    EXPECT_LT(skipping, every);
  } else {
    EXPECT_EQ(skipping, every);
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, SkippedPictures, ::testing::ValuesIn(kClips),
                         [](const ::testing::TestParamInfo<Clip>& info) {
                           std::string name = info.param.file;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// Reading every frame of a clip whose frame rate changes decodes each picture
// once: a key frame ahead in the index does not send it seeking, when that
// key picture is shown later than it is decoded, past the request.
TEST(VariableFrameRate, SequentialDeliveryDecodesEveryPictureOnce) {
  const videotest::FrameOracle oracle = videotest::LoadOracle("bench_vfr.mp4");
  ASSERT_FALSE(oracle.pts.empty());
  VideoStream stream;
  ASSERT_TRUE(stream.Open(videotest::MediaPath("bench_vfr.mp4"), 0));
  ASSERT_EQ(stream.SetOverrideVideoColorFormat(AV_PIX_FMT_YUV420P), kResultOK);
  videotest::HostPicture picture(AV_PIX_FMT_YUV420P, stream.m_Width, stream.m_Height);
  // The host steps at the rate the stream reports, the highest of the clip.
  const int64_t scale = stream.m_Duration.timeScale;
  const double rate = stream.m_FrameRate;
  ASSERT_GT(rate, 0);
  size_t shown = 0;
  for (int64_t n = 0;; ++n) {
    const int64_t time = std::llround(n * scale / rate);
    if (time > oracle.pts.back() - oracle.pts.front()) break;
    while (shown + 1 < oracle.pts.size() && oracle.pts[shown + 1] - oracle.pts.front() <= time) ++shown;
    SCOPED_TRACE(::testing::Message() << "request " << time << ", frame " << shown);
    IReader::TTime position{}, end{};
    ASSERT_EQ(stream.GetVideoFrame(picture.Record(time, scale), position, end), kResultOK);
    ASSERT_EQ(picture.Md5(), oracle.md5[shown]);
  }
  EXPECT_EQ(shown + 1, oracle.pts.size());
  EXPECT_EQ(stream.GetDecodedPictureCount(), static_cast<int64_t>(oracle.pts.size()));
}

// Pictures the host asks for twice in RGB (the 25 fps stretches of the clip
// on its 50 fps grid): every request gets its own picture, also when the host
// asks for a picture in another format and back, and after stepping back.
TEST(VariableFrameRate, RepeatedPicturesInRgbAreTheirOwn) {
  const videotest::FrameOracle oracle = videotest::LoadOracle("bench_vfr.mp4");
  const std::vector<std::string> bgra = videotest::LoadOracle("bench_vfr.bgra.framemd5").md5;
  ASSERT_FALSE(oracle.pts.empty());
  ASSERT_EQ(bgra.size(), oracle.md5.size());
  VideoStream stream;
  ASSERT_TRUE(stream.Open(videotest::MediaPath("bench_vfr.mp4"), 0));
  videotest::HostPicture rgb(AV_PIX_FMT_BGRA, stream.m_Width, stream.m_Height);
  videotest::HostPicture yuv(AV_PIX_FMT_YUV420P, stream.m_Width, stream.m_Height);
  const int64_t scale = stream.m_Duration.timeScale;
  const double rate = stream.m_FrameRate;
  ASSERT_GT(rate, 0);
  std::vector<int64_t> steps;
  for (int64_t n = 0; n < 120; ++n) steps.push_back(n);
  for (int64_t n = 40; n < 80; ++n) steps.push_back(n);  // back, then on again
  const auto deliver = [&](int64_t time, size_t shown, AVPixelFormat format) {
    SCOPED_TRACE(::testing::Message() << "request " << time << ", frame " << shown << ", format " << format);
    videotest::HostPicture& picture = format == AV_PIX_FMT_BGRA ? rgb : yuv;
    IReader::TTime position{}, end{};
    ASSERT_EQ(stream.GetVideoFrame(picture.Record(time, scale), position, end), kResultOK);
    ASSERT_EQ(picture.Md5(), format == AV_PIX_FMT_BGRA ? bgra[shown] : oracle.md5[shown]);
  };
  ASSERT_EQ(stream.SetOverrideVideoColorFormat(AV_PIX_FMT_BGRA), kResultOK);
  int repeats = 0;
  size_t last = SIZE_MAX;
  for (size_t i = 0; i < steps.size(); ++i) {
    const int64_t time = std::llround(steps[i] * scale / rate);
    size_t shown = 0;
    while (shown + 1 < oracle.pts.size() && oracle.pts[shown + 1] - oracle.pts.front() <= time) ++shown;
    ASSERT_NO_FATAL_FAILURE(deliver(time, shown, AV_PIX_FMT_BGRA));
    if (i % 29 == 28) {
      // The same picture in another format, and back.
      ASSERT_EQ(stream.SetOverrideVideoColorFormat(AV_PIX_FMT_YUV420P), kResultOK);
      ASSERT_NO_FATAL_FAILURE(deliver(time, shown, AV_PIX_FMT_YUV420P));
      ASSERT_EQ(stream.SetOverrideVideoColorFormat(AV_PIX_FMT_BGRA), kResultOK);
      ASSERT_NO_FATAL_FAILURE(deliver(time, shown, AV_PIX_FMT_BGRA));
    }
    repeats += shown == last ? 1 : 0;
    last = shown;
  }
  EXPECT_GT(repeats, 20);  // the clip does repeat pictures on this grid
}

}  // namespace
