// Field files through the module as a host uses it: every frame and every
// audio block where the ffmpeg program puts it, in order, at random, backwards
// and after seeks, on elementary streams, stills, wrapped time stamps, cuts
// with edit lists, program streams, coarse time stamps, irregular frame
// times, interlaced and open-GOP video and multi-track broadcast files.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "FieldClips.h"
extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include "ReaderTestSupport.h"
#include "VideoTestSupport.h"

namespace {

using field::AudioOracle;
using field::Clip;
using field::VideoTimeline;

constexpr unsigned kSeed = 20261213;

class FieldClipTest : public ::testing::TestWithParam<Clip> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.Loaded());
    reader = host.NewReader();
    ASSERT_TRUE(reader);
    probe = field::Probe(GetParam());
    ASSERT_FALSE(probe.is_discarded()) << "no ffprobe view of " << GetParam().file;
    ASSERT_EQ(reader->Open(MediaPath(GetParam().file).c_str(), false, false), kResultOK);
  }

  ReaderHost host;
  ReaderHost::ReaderPtr reader;
  nlohmann::json probe;
};

// --- what the reader reports ---

class FieldOpen : public FieldClipTest {};

TEST_P(FieldOpen, TracksAndDurationsAgreeWithTheFile) {
  const Clip& clip = GetParam();
  const bool hasVideo = clip.videoFormat != kColorFormatInvalid;
  ASSERT_EQ(reader->HasVideo(), hasVideo);
  ASSERT_EQ(reader->GetNumberAudioTracks(), clip.audio.size());
  if (hasVideo) {
    const VideoTimeline timeline = field::LoadVideoTimeline(clip, probe);
    ASSERT_GT(timeline.Frames(), 0u);
    EXPECT_EQ(reader->GetVideoTimeBase(), timeline.timeScale);
    EXPECT_DOUBLE_EQ(reader->GetVideoFrameRate(), 25.0);
    IReader::TTime duration{};
    reader->GetVideoDuration(duration);
    ASSERT_EQ(duration.timeScale, timeline.timeScale);
    // What a sequential read delivers, to within one frame.
    const size_t first = timeline.Covering(0);
    const int64_t end = timeline.hostTimes.back() + timeline.nominalTicks;
    EXPECT_NEAR(static_cast<double>(duration.value), static_cast<double>(end), timeline.nominalTicks)
        << timeline.Frames() - first << " frames from host time 0";
  }
  for (size_t track = 0; track < clip.audio.size(); ++track) {
    SCOPED_TRACE(::testing::Message() << "audio track " << track);
    const AudioOracle oracle = field::LoadAudioOracle(clip, probe, track);
    ASSERT_GT(oracle.Frames(), 0);
    TrackInfo_t info;
    ASSERT_TRUE(reader->GetAudioTrackInfo(track, info));
    EXPECT_EQ(info.numChannels, oracle.channels);
    EXPECT_EQ(info.sampleRate, static_cast<uint32_t>(oracle.sampleRate));
    ASSERT_EQ(info.timeScale, oracle.sampleRate);
    // The record's duration is in its own time scale, within one codec frame.
    EXPECT_NEAR(static_cast<double>(info.duration), static_cast<double>(oracle.Frames()), 2048.0);
  }
}

// --- video ---

class FieldVideo : public FieldClipTest {
 protected:
  void SetUp() override {
    FieldClipTest::SetUp();
    if (HasFatalFailure()) return;
    const Clip& clip = GetParam();
    timeline = field::LoadVideoTimeline(clip, probe);
    ASSERT_GT(timeline.Frames(), 0u);
    ASSERT_EQ(reader->SetOverrideVideoColorFormat(clip.videoFormat), kResultOK);
    unsigned int width = 0, height = 0;
    reader->GetVideoDimension(width, height);
    picture = std::make_unique<videotest::HostPicture>(clip.oracleFormat, static_cast<int>(width),
                                                       static_cast<int>(height));
    first = timeline.Covering(0);
  }

  // The time at which to ask for frame `i`: its start, or 0 for a first frame
  // that starts before host time 0.
  int64_t RequestTime(size_t i) const { return std::max<int64_t>(timeline.hostTimes[i], 0); }

  void ExpectFrame(int64_t time, size_t expected) {
    SCOPED_TRACE(::testing::Message() << "request " << time << ", expected frame " << expected);
    IReader::TTime position{-1, -1}, end{-1, -1};
    ASSERT_EQ(reader->GetVideoFrame(picture->Record(time, timeline.timeScale), position, end), kResultOK);
    EXPECT_EQ(position.value, time);
    const std::string md5 = picture->Md5();
    if (md5 != timeline.md5[expected]) {
      const auto found = std::find(timeline.md5.begin(), timeline.md5.end(), md5);
      FAIL() << "delivered "
             << (found == timeline.md5.end() ? std::string("no frame of the file")
                                             : "frame " + std::to_string(found - timeline.md5.begin()));
    }
    ASSERT_TRUE(picture->GuardsIntact());
  }

  VideoTimeline timeline;
  std::unique_ptr<videotest::HostPicture> picture;
  size_t first = 0;
};

TEST_P(FieldVideo, EveryFrameInOrder) {
  for (size_t i = first; i < timeline.Frames(); ++i) {
    ExpectFrame(RequestTime(i), i);
    if (HasFatalFailure()) return;
  }
}

TEST_P(FieldVideo, RandomRequests) {
  std::mt19937 random(kSeed);
  std::cout << "seed " << kSeed << "\n";
  std::uniform_int_distribution<size_t> pickFrame(first, timeline.Frames() - 1);
  for (int request = 0; request < 300; ++request) {
    const size_t frame = pickFrame(random);
    // Anywhere in the middle half of the frame's window.
    const int64_t before = timeline.Lead(frame) / 2;
    const int64_t after = (frame + 1 < timeline.Frames()
                               ? timeline.hostTimes[frame + 1] - timeline.Lead(frame + 1) - timeline.hostTimes[frame]
                               : timeline.nominalTicks / 2) / 2;
    const int64_t time =
        std::max<int64_t>(0, timeline.hostTimes[frame] + std::uniform_int_distribution<int64_t>(-before, after)(random));
    ExpectFrame(time, timeline.Covering(time));
    if (HasFatalFailure()) return;
  }
}

TEST_P(FieldVideo, BackwardWalk) {
  const size_t last = timeline.Frames() - 1;
  const size_t stop = last - std::min<size_t>(last - first, 120);
  for (size_t i = last + 1; i-- > stop;) {
    ExpectFrame(RequestTime(i), i);
    if (HasFatalFailure()) return;
  }
}

TEST_P(FieldVideo, SeeksReportTheFrameTheyReach) {
  std::mt19937 random(kSeed + 1);
  std::cout << "seed " << kSeed + 1 << "\n";
  std::uniform_int_distribution<int64_t> pickTime(0, timeline.hostTimes.back());
  for (int seek = 0; seek < 60; ++seek) {
    const int64_t time = pickTime(random);
    SCOPED_TRACE(::testing::Message() << "seek to " << time);
    IReader::TTime t{time, timeline.timeScale};
    ASSERT_TRUE(reader->Seek(t, false));
    IReader::TTime reached{};
    reader->GetVideoPosition(reached);
    const size_t frame = timeline.Covering(time);
    ASSERT_EQ(reached.value, RequestTime(frame));
    ExpectFrame(reached.value, frame);
    if (HasFatalFailure()) return;
  }
}

TEST_P(FieldVideo, TheFirstFrameAmongRandomRequests) {
  std::mt19937 random(kSeed + 4);
  std::uniform_int_distribution<size_t> pickFrame(first, timeline.Frames() - 1);
  for (int request = 0; request < 100; ++request) {
    const int64_t time = RequestTime(pickFrame(random));
    ExpectFrame(time, timeline.Covering(time));
    ExpectFrame(0, timeline.Covering(0));
    if (HasFatalFailure()) return;
  }
}

// The last frames are reached by a seek and by a request; nothing lies
// after them, however the file ended.
TEST_P(FieldVideo, TheLastFramesAndNothingAfterThem) {
  const size_t last = timeline.Frames() - 1;
  for (size_t frame : {last, last - std::min<size_t>(last - first, 1), last}) {
    SCOPED_TRACE(::testing::Message() << "seek to frame " << frame);
    ASSERT_TRUE(reader->Seek({RequestTime(frame), timeline.timeScale}, false));
    IReader::TTime reached{};
    reader->GetVideoPosition(reached);
    EXPECT_EQ(reached.value, RequestTime(frame));
    ExpectFrame(RequestTime(frame), frame);
  }
  IReader::TTime duration{};
  reader->GetVideoDuration(duration);
  for (int64_t past : {timeline.hostTimes[last] + 2 * timeline.nominalTicks, duration.value + timeline.nominalTicks}) {
    SCOPED_TRACE(::testing::Message() << "request at " << past);
    IReader::TTime position{}, end{};
    EXPECT_EQ(reader->GetVideoFrame(picture->Record(past, timeline.timeScale), position, end), kResultEndOfVideo);
    ExpectFrame(RequestTime(last), last);
  }
}

// A picture size change inside the stream (320x240, then 640x360): every
// picture comes at the size stated at open, which a host sized its records
// from; the oracle is the ffmpeg program's scaling of every picture to it.
// Packed formats are converted straight into the host's record: they must
// show the same picture as the planar one.
TEST(FieldSizeChange, PicturesComeAtTheSizeStatedAtOpen) {
  ReaderHost host;
  ASSERT_TRUE(host.Loaded());
  ReaderHost::ReaderPtr reader = host.NewReader();
  const Clip clip{"field_size_change.ts", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {}};
  const nlohmann::json probe = field::Probe(clip);
  ASSERT_EQ(reader->Open(MediaPath(clip.file).c_str(), false, false), kResultOK);
  const VideoTimeline timeline = field::LoadVideoTimeline(clip, probe);
  ASSERT_EQ(timeline.Frames(), 100u);
  unsigned int width = 0, height = 0;
  ASSERT_EQ(reader->GetVideoDimension(width, height), kResultOK);
  ASSERT_EQ(width, 320u);
  ASSERT_EQ(height, 240u);
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  videotest::HostPicture planar(AV_PIX_FMT_YUV420P, w, h);
  videotest::HostPicture packed(AV_PIX_FMT_BGRA, w, h);
  std::vector<uint8_t> expected(static_cast<size_t>(w) * h * 4);
  SwsContext* toBgra = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                                      nullptr);
  ASSERT_NE(toBgra, nullptr);
  for (size_t frame : {size_t{49}, size_t{50}, size_t{99}, size_t{10}}) {
    SCOPED_TRACE(::testing::Message() << "frame " << frame);
    IReader::TTime position{}, end{};
    const int64_t time = timeline.hostTimes[frame];
    ASSERT_EQ(reader->SetOverrideVideoColorFormat(kColorFormatYUV420P), kResultOK);
    ASSERT_EQ(reader->GetVideoFrame(planar.Record(time, timeline.timeScale), position, end), kResultOK);
    EXPECT_EQ(planar.Md5(), timeline.md5[frame]);
    EXPECT_TRUE(planar.GuardsIntact());

    ASSERT_EQ(reader->SetOverrideVideoColorFormat(kColorFormatBGRA32), kResultOK);
    packed.Fill(0);
    ASSERT_EQ(reader->GetVideoFrame(packed.Record(time, timeline.timeScale), position, end), kResultOK);
    EXPECT_TRUE(packed.GuardsIntact());
    const uint8_t* const source[3] = {planar.Plane(0).data(), planar.Plane(1).data(), planar.Plane(2).data()};
    const int sourceStrides[3] = {w, w / 2, w / 2};
    uint8_t* const destination[1] = {expected.data()};
    const int destinationStrides[1] = {w * 4};
    sws_scale(toBgra, source, sourceStrides, 0, h, destination, destinationStrides);
    double difference = 0;
    for (size_t i = 0; i < expected.size(); ++i) difference += std::abs(packed.Plane(0)[i] - expected[i]);
    EXPECT_LT(difference / static_cast<double>(expected.size()), 4.0) << "mean difference per byte";
  }
  sws_freeContext(toBgra);
}

// --- audio ---

class FieldAudio : public FieldClipTest {
 protected:
  // Asks for `wanted` sample frames at host sample `at`.
  QXResult Read(int64_t at, uint32_t wanted, std::vector<uint8_t>& samples, KVAudio_t& block) {
    const unsigned channels = reader->GetAudioChannels();
    samples.assign(static_cast<size_t>(wanted) * channels * 4 + 64, 0x5A);
    block = KVAudio_t{};
    block.time = static_cast<uint64_t>(at);
    block.timeScale = static_cast<uint64_t>(reader->GetAudioTimeBase());
    block.numSamples = wanted;
    block.buffer = samples.data();
    block.bufferSize = static_cast<uint32_t>(samples.size());
    return reader->GetAudioData(&block);
  }
};

TEST_P(FieldAudio, EveryTrackInOrder) {
  const Clip& clip = GetParam();
  for (size_t track = 0; track < clip.audio.size(); ++track) {
    SCOPED_TRACE(::testing::Message() << "audio track " << track);
    const AudioOracle oracle = field::LoadAudioOracle(clip, probe, track);
    ASSERT_EQ(reader->SelectAudioTracks({static_cast<unsigned>(track)}), kResultOK);
    ASSERT_TRUE(reader->Seek({0, reader->GetAudioTimeBase()}, true));
    std::vector<uint8_t> samples;
    KVAudio_t block{};
    int64_t at = 0;
    for (;;) {
      const QXResult status = Read(at, 1000, samples, block);
      if (status == kResultEndOfData) break;
      ASSERT_EQ(status, kResultOK) << "at " << at;
      ASSERT_GT(block.numSamples, 0u) << "at " << at;
      ASSERT_TRUE(field::MatchesOracle(oracle, samples.data(), block.numSamples, at, 0, oracle.channels));
      at += block.numSamples;
    }
    EXPECT_EQ(block.numSamples, 0u);
    EXPECT_EQ(at, oracle.Frames()) << "samples delivered in order";
    // A track lasts what a sequential read delivers: to the sample where the
    // container names the encoder's delay and padding, else within the
    // padding of one frame.
    TrackInfo_t info;
    ASSERT_TRUE(reader->GetAudioTrackInfo(track, info));
    EXPECT_NEAR(static_cast<double>(info.duration), static_cast<double>(at), 1024) << "stated duration";
    EXPECT_EQ(reader->GetAudioSampleRate(), static_cast<unsigned>(oracle.sampleRate));
  }
}

TEST_P(FieldAudio, SeeksLandOnTheirSample) {
  const Clip& clip = GetParam();
  std::mt19937 random(kSeed + 2);
  std::cout << "seed " << kSeed + 2 << "\n";
  const int64_t videoScale = reader->GetVideoTimeBase();
  for (size_t track = 0; track < clip.audio.size(); ++track) {
    SCOPED_TRACE(::testing::Message() << "audio track " << track);
    const AudioOracle oracle = field::LoadAudioOracle(clip, probe, track);
    ASSERT_EQ(reader->SelectAudioTracks({static_cast<unsigned>(track)}), kResultOK);
    std::vector<uint8_t> samples;
    KVAudio_t block{};
    std::uniform_int_distribution<int64_t> pickSample(0, oracle.Frames() - 1);
    for (int seek = 0; seek < 60; ++seek) {
      int64_t at = pickSample(random);
      // Every other seek moves the whole file, and the audio follows the
      // frame the video reached.
      const bool withVideo = reader->HasVideo() && seek % 2 == 1;
      if (withVideo) {
        ASSERT_TRUE(reader->Seek({av_rescale(at, videoScale, oracle.sampleRate), videoScale}, false));
        IReader::TTime reached{};
        reader->GetVideoPosition(reached);
        at = av_rescale(reached.value, oracle.sampleRate, videoScale);
        if (at >= oracle.Frames()) continue;
      } else {
        ASSERT_TRUE(reader->Seek({at, oracle.sampleRate}, true));
      }
      SCOPED_TRACE(::testing::Message() << "seek to sample " << at << (withVideo ? " with the video" : ""));
      ASSERT_EQ(Read(at, 1024, samples, block), kResultOK);
      ASSERT_EQ(block.numSamples, std::min<int64_t>(1024, oracle.Frames() - at));
      ASSERT_TRUE(field::MatchesOracle(oracle, samples.data(), block.numSamples, at, clip.seekNoise, oracle.channels));
    }
  }
}

// The end of a track after a seek: the last frame may be cut short by the
// encoder's padding, and must not move the samples before it.
TEST_P(FieldAudio, TheLastSamplesAfterASeek) {
  const Clip& clip = GetParam();
  for (size_t track = 0; track < clip.audio.size(); ++track) {
    SCOPED_TRACE(::testing::Message() << "audio track " << track);
    const AudioOracle oracle = field::LoadAudioOracle(clip, probe, track);
    ASSERT_EQ(reader->SelectAudioTracks({static_cast<unsigned>(track)}), kResultOK);
    const int64_t at = std::max<int64_t>(0, oracle.Frames() - 200);
    ASSERT_TRUE(reader->Seek({at, oracle.sampleRate}, true));
    std::vector<uint8_t> samples;
    KVAudio_t block{};
    ASSERT_EQ(Read(at, 1024, samples, block), kResultOK);
    ASSERT_EQ(block.numSamples, oracle.Frames() - at);
    ASSERT_TRUE(field::MatchesOracle(oracle, samples.data(), block.numSamples, at, clip.seekNoise, oracle.channels));
  }
}

TEST_P(FieldAudio, NothingIsDeliveredPastTheEnd) {
  const int64_t rate = reader->GetAudioTimeBase();
  const AudioOracle oracle = field::LoadAudioOracle(GetParam(), probe, reader->GetSelectedAudioTracks().front());
  const int64_t past = oracle.Frames() + rate;
  reader->Seek({av_rescale(past, reader->GetVideoTimeBase(), rate), reader->GetVideoTimeBase()}, false);
  std::vector<uint8_t> samples;
  KVAudio_t block{};
  EXPECT_EQ(Read(past, 1024, samples, block), kResultEndOfData);
  EXPECT_EQ(block.numSamples, 0u);
}

// Several mono tracks interleaved into one block, one channel per selected
// position, repeated tracks included.
class FieldTracks : public FieldAudio {};

TEST_P(FieldTracks, SelectedTracksInterleave) {
  const Clip& clip = GetParam();
  std::vector<AudioOracle> oracles;
  for (size_t track = 0; track < clip.audio.size(); ++track)
    oracles.push_back(field::LoadAudioOracle(clip, probe, track));
  const std::vector<unsigned> selections[] = {{0, 1, 2, 3, 4, 5, 6, 7}, {5, 0, 0, 5}};
  std::mt19937 random(kSeed + 3);
  for (const std::vector<unsigned>& selection : selections) {
    SCOPED_TRACE(::testing::PrintToString(selection));
    ASSERT_EQ(reader->SelectAudioTracks(selection), kResultOK);
    ASSERT_TRUE(reader->Seek({0, reader->GetVideoTimeBase()}, false));
    const int width = static_cast<int>(selection.size());
    std::vector<uint8_t> samples;
    KVAudio_t block{};
    auto check = [&](int64_t at) {
      for (int position = 0; position < width; ++position)
        ASSERT_TRUE(field::MatchesOracle(oracles[selection[position]], samples.data(), block.numSamples, at, 0,
                                         width, position))
            << "channel " << position;
    };
    int64_t at = 0;
    for (int i = 0; i < 20; ++i, at += block.numSamples) {
      ASSERT_EQ(Read(at, 1000, samples, block), kResultOK);
      ASSERT_EQ(block.numSamples, 1000u);
      check(at);
    }
    std::uniform_int_distribution<int64_t> pickSample(0, oracles[0].Frames() - 2000);
    for (int seek = 0; seek < 10; ++seek) {
      const int64_t target = pickSample(random);
      const int64_t scale = reader->GetVideoTimeBase();
      ASSERT_TRUE(reader->Seek({av_rescale(target, scale, oracles[0].sampleRate), scale}, false));
      IReader::TTime reached{};
      reader->GetVideoPosition(reached);
      at = av_rescale(reached.value, oracles[0].sampleRate, scale);
      ASSERT_EQ(Read(at, 1000, samples, block), kResultOK);
      check(at);
    }
  }
}

// Tracks of different rates: a track read alone comes at its own rate; a
// selection of several comes at the first one's, the others resampled.
class FieldRates : public FieldAudio {};

TEST_P(FieldRates, ASelectionComesAtItsFirstTracksRate) {
  const Clip& clip = GetParam();
  const AudioOracle first = field::LoadAudioOracle(clip, probe, 0);
  AudioOracle second = field::LoadAudioOracle(clip, probe, 1);
  ASSERT_NE(first.sampleRate, second.sampleRate);
  // Compared in the block's format, the first track's.
  second.format = first.format;
  second.bytesPerSample = first.bytesPerSample;
  second.sampleRate = first.sampleRate;
  second.samples.clear();
  {
    std::ifstream in(MediaPath(std::string(clip.file) + ".a1.at" + std::to_string(first.sampleRate) + ".f32le"),
                     std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t at = 0; at + 4 <= bytes.size(); at += 4) second.samples.push_back(field::SampleValue(&bytes[at], "f32le"));
  }
  ASSERT_GT(second.Frames(), 0);

  ASSERT_EQ(reader->SelectAudioTracks({0, 1}), kResultOK);
  EXPECT_EQ(reader->GetAudioSampleRate(), static_cast<unsigned>(first.sampleRate));
  EXPECT_EQ(reader->GetAudioTimeBase(), first.sampleRate);
  const int width = first.channels + second.channels;
  ASSERT_EQ(reader->GetAudioChannels(), width);
  std::vector<uint8_t> samples;
  KVAudio_t block{};
  auto check = [&](int64_t at, int64_t frames) {
    ASSERT_EQ(block.sampleRate, static_cast<uint32_t>(first.sampleRate));
    ASSERT_TRUE(field::MatchesOracle(first, samples.data(), frames, at, clip.seekNoise, width, 0));
    ASSERT_TRUE(field::MatchesOracle(second, samples.data(), std::min(frames, second.Frames() - at), at, 2e-3, width,
                                     first.channels));
  };
  int64_t at = 0;
  for (;;) {
    const QXResult status = Read(at, 1000, samples, block);
    if (status == kResultEndOfData) break;
    ASSERT_EQ(status, kResultOK) << "at " << at;
    ASSERT_GT(block.numSamples, 0u);
    check(at, block.numSamples);
    at += block.numSamples;
  }
  // A combined block ends where the shorter track ends.
  EXPECT_EQ(at, std::min(first.Frames(), second.Frames())) << "samples delivered in order at the first track's rate";

  std::mt19937 random(kSeed + 5);
  std::uniform_int_distribution<int64_t> pickSample(0, first.Frames() - 1100);
  for (int seek = 0; seek < 20; ++seek) {
    const int64_t target = pickSample(random);
    SCOPED_TRACE(::testing::Message() << "seek to sample " << target);
    ASSERT_TRUE(reader->Seek({target, first.sampleRate}, true));
    ASSERT_EQ(Read(target, 1000, samples, block), kResultOK);
    ASSERT_EQ(block.numSamples, 1000u);
    check(target, block.numSamples);
  }
}

std::vector<Clip> ClipsWhere(bool (*wanted)(const Clip&)) {
  std::vector<Clip> clips;
  for (const Clip& clip : field::Clips())
    if (wanted(clip)) clips.push_back(clip);
  return clips;
}

std::string ParamName(const ::testing::TestParamInfo<Clip>& info) { return field::TestName(info.param); }

INSTANTIATE_TEST_SUITE_P(Field, FieldOpen, ::testing::ValuesIn(field::Clips()), ParamName);
INSTANTIATE_TEST_SUITE_P(Field, FieldVideo,
                         ::testing::ValuesIn(ClipsWhere([](const Clip& c) { return c.videoFormat != kColorFormatInvalid; })),
                         ParamName);
INSTANTIATE_TEST_SUITE_P(Field, FieldAudio,
                         ::testing::ValuesIn(ClipsWhere([](const Clip& c) { return !c.audio.empty(); })), ParamName);
INSTANTIATE_TEST_SUITE_P(Field, FieldRates, ::testing::ValuesIn(ClipsWhere([](const Clip& c) {
                           return std::string(c.file).rfind("field_rates", 0) == 0;
                         })),
                         ParamName);
INSTANTIATE_TEST_SUITE_P(Field, FieldTracks,
                         ::testing::ValuesIn(ClipsWhere([](const Clip& c) { return c.audio.size() >= 8; })), ParamName);

}  // namespace
