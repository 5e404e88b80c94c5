// Field files through the module as a host uses it: every frame and every
// audio block where the ffmpeg program puts it, in order, at random, backwards
// and after seeks, on elementary streams, stills, wrapped time stamps, cuts
// with edit lists, program streams, coarse time stamps, irregular frame
// times, interlaced and open-GOP video and multi-track broadcast files; rates
// off the usual table, recordings joined end to end, files that end early,
// cuts that start before their key picture, and a deep source read as 8-bit
// BGRA.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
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
    // Ogg's granule positions name the last sample: the duration is the
    // count, but for the rounding of a chain converted to another rate.
    const std::string name = clip.file;
    if (name.find(".ogg") != std::string::npos || name.find(".opus") != std::string::npos)
      EXPECT_NEAR(static_cast<double>(info.duration), static_cast<double>(at), 1) << "stated duration of an Ogg stream";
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

// --- rates, ends and formats ---

// The rate a host counts frames by: frame n of a constant-rate file is at
// n * GetVideoTimeBase() / GetVideoFrameRate() ticks, so the stated rate must
// be the stream's own, whatever it is.
class FieldRate : public FieldVideo {};

TEST_P(FieldRate, TheStatedRateIsTheStreamsAndCountsItsFrames) {
  const nlohmann::json* video = nullptr;
  for (const auto& stream : probe["streams"])
    if (field::IsTrack(stream, "video")) {
      video = &stream;
      break;
    }
  ASSERT_NE(video, nullptr);
  const field::Rational base = field::ParseRational(video->value("r_frame_rate", "0/1"));
  const field::Rational average = field::ParseRational(video->value("avg_frame_rate", "0/1"));
  ASSERT_GT(base.num, 0);
  ASSERT_EQ(base.num * average.den, average.num * base.den) << "the clip is made at one rate";
  const double rate = static_cast<double>(base.num) / static_cast<double>(base.den);
  const double stated = reader->GetVideoFrameRate();
  EXPECT_DOUBLE_EQ(stated, rate) << "ffprobe's r_frame_rate and avg_frame_rate are " << base.num << "/" << base.den;
  ASSERT_GT(stated, 0);

  const int64_t scale = reader->GetVideoTimeBase();
  IReader::TTime duration{};
  reader->GetVideoDuration(duration);
  const double frameTicks = static_cast<double>(scale) / rate;
  EXPECT_NEAR(static_cast<double>(duration.value), static_cast<double>(timeline.Frames()) * frameTicks, frameTicks / 2)
      << timeline.Frames() << " frames at " << rate << " fps";

  // Frame n where the host puts it by the stated rate.
  size_t wrong = 0;
  std::string firstWrong;
  for (size_t n = 0; n < timeline.Frames(); ++n) {
    const auto time = static_cast<int64_t>(std::llround(static_cast<double>(n) * static_cast<double>(scale) / stated));
    IReader::TTime position{}, end{};
    const QXResult status = reader->GetVideoFrame(picture->Record(time, scale), position, end);
    std::string delivered;
    if (status != kResultOK) {
      delivered = "no frame (status " + std::to_string(status) + ")";
    } else {
      const auto found = std::find(timeline.md5.begin(), timeline.md5.end(), picture->Md5());
      if (found - timeline.md5.begin() == static_cast<std::ptrdiff_t>(n)) continue;
      delivered = found == timeline.md5.end() ? "no frame of the file"
                                              : "frame " + std::to_string(found - timeline.md5.begin());
    }
    if (wrong++ == 0) firstWrong = "frame " + std::to_string(n) + " asked at " + std::to_string(time) + ": " + delivered;
  }
  EXPECT_EQ(wrong, 0u) << "of " << timeline.Frames() << " frames; first: " << firstWrong;
}

// A file's end is its last picture that the ffmpeg program decodes: nothing
// after it is stated, delivered or reached by a seek, however the file ended
// (cut short in the middle of a picture, or written to a pipe and never told
// its length).
class FieldEnd : public FieldVideo {};

TEST_P(FieldEnd, NothingIsStatedDeliveredOrReachedPastTheLastPicture) {
  const size_t last = timeline.Frames() - 1;
  const int64_t end = timeline.hostTimes[last] + timeline.nominalTicks;
  IReader::TTime duration{};
  reader->GetVideoDuration(duration);
  EXPECT_NEAR(static_cast<double>(duration.value), static_cast<double>(end), timeline.nominalTicks / 2.0)
      << "stated duration against the end of the last picture decoded, frame " << last;

  // In order up to the last picture, then the middle of the frame that
  // would follow it.
  for (size_t i = last - std::min<size_t>(last - first, 3); i <= last; ++i) {
    ExpectFrame(RequestTime(i), i);
    if (HasFatalFailure()) return;
  }
  const int64_t past = end + timeline.nominalTicks / 2;
  IReader::TTime position{}, reachedEnd{};
  const QXResult status = reader->GetVideoFrame(picture->Record(past, timeline.timeScale), position, reachedEnd);
  if (status == kResultOK) {
    const auto found = std::find(timeline.md5.begin(), timeline.md5.end(), picture->Md5());
    ADD_FAILURE() << "a picture after the last one answered OK at " << past << ": "
                  << (found == timeline.md5.end() ? std::string("no frame of the file")
                                                  : "a copy of frame " + std::to_string(found - timeline.md5.begin()))
                  << " (frame " << last << " is the last)";
  } else {
    EXPECT_EQ(status, kResultEndOfVideo);
  }

  // A seek past the end ends on the last picture, as a seek of any file's
  // video does, and says so: the position is that picture's, nothing past it.
  for (const int64_t target : {past, end + 400 * timeline.timeScale}) {
    SCOPED_TRACE(::testing::Message() << "seek to " << target);
    EXPECT_TRUE(reader->Seek({target, timeline.timeScale}, false));
    IReader::TTime reached{};
    reader->GetVideoPosition(reached);
    EXPECT_EQ(reached.value, timeline.hostTimes[last]) << "a seek past the last picture reached past it";
    ExpectFrame(RequestTime(last), last);
  }
}

// A cut whose first samples refer to pictures it does not hold: until its
// first decodable picture, a request shows that picture, as the ffmpeg
// program does, also when it follows requests further on; and the pictures
// after it stay where they are.
class FieldLeadIn : public FieldVideo {};

TEST_P(FieldLeadIn, TheLeadInShowsTheFirstPictureAfterLaterRequests) {
  // Every frame slot from 0 to two seconds past the first picture.
  const int64_t until = timeline.hostTimes[first] + 2 * timeline.timeScale;
  ASSERT_LT(until, timeline.hostTimes.back());
  const size_t last = timeline.Frames() - 1;
  for (const size_t later : {last, last / 2, first}) {
    SCOPED_TRACE(::testing::Message() << "after a request for frame " << later);
    ExpectFrame(RequestTime(later), later);
    for (int64_t time = 0; time <= until; time += timeline.nominalTicks) {
      ExpectFrame(time, timeline.Covering(time));
      if (HasFatalFailure()) return;
    }
  }
  // Seeks into the lead-in reach the first picture.
  for (int64_t time = 0; time < timeline.hostTimes[first]; time += timeline.nominalTicks) {
    SCOPED_TRACE(::testing::Message() << "seek to " << time);
    ExpectFrame(RequestTime(last), last);
    ASSERT_TRUE(reader->Seek({time, timeline.timeScale}, false)) << "a seek into the lead-in answered false";
    IReader::TTime reached{};
    reader->GetVideoPosition(reached);
    EXPECT_EQ(reached.value, RequestTime(first));
    ExpectFrame(time, first);
  }
}

// Six recordings joined end to end, each one's sound starting with its first
// picture: where a recording's first picture is delivered, its sound must be
// too, to within a millisecond, read in order and after a seek. Each
// recording's sound, decoded alone, is found in the reader's by comparison.
class FieldJoinedRecordings : public ::testing::Test {
 protected:
  struct Recording {
    std::string firstPicture;  // md5 of its first picture
    int64_t lead = 0;          // samples decoded before the first picture's time
    std::vector<float> sound;  // interleaved, from its first decoded sample
  };

  static constexpr const char* kClip = "field_join6.ts";
  static constexpr int kRecordings = 6;
  static constexpr int kRate = 48000;
  static constexpr int kChannels = 2;
  static constexpr int64_t kTolerance = kRate / 1000;

  void SetUp() override {
    ASSERT_TRUE(host.Loaded());
    reader = host.NewReader();
    ASSERT_TRUE(reader);
    for (int j = 0; j < kRecordings; ++j) {
      const std::string part = MediaPath(std::string(kClip) + ".part" + std::to_string(j));
      Recording recording;
      std::ifstream json(part + ".json");
      const nlohmann::json probe = nlohmann::json::parse(json, nullptr, false);
      ASSERT_FALSE(probe.is_discarded()) << part;
      long double videoStart = 0, audioStart = 0;
      for (const auto& stream : probe["streams"]) {
        if (field::IsTrack(stream, "video")) {
          ASSERT_TRUE(field::StreamStart(stream, videoStart));
        } else if (field::IsTrack(stream, "audio")) {
          ASSERT_TRUE(field::StreamStart(stream, audioStart));
        }
      }
      recording.lead = std::llround((videoStart - audioStart) * kRate);
      std::ifstream sums(part + ".framemd5");
      for (std::string line; std::getline(sums, line);)
        if (!line.empty() && line[0] != '#') {
          recording.firstPicture = line.substr(line.rfind(',') + 1);
          recording.firstPicture.erase(0, recording.firstPicture.find_first_not_of(' '));
          break;
        }
      std::ifstream in(part + ".f32le", std::ios::binary);
      const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      recording.sound.resize(bytes.size() / sizeof(float));
      std::memcpy(recording.sound.data(), bytes.data(), recording.sound.size() * sizeof(float));
      ASSERT_FALSE(recording.firstPicture.empty()) << part;
      ASSERT_GT(recording.sound.size(), static_cast<size_t>(kRate) * kChannels) << part;
      recordings.push_back(std::move(recording));
    }
    ASSERT_EQ(reader->Open(MediaPath(kClip).c_str(), false, false), kResultOK);
    ASSERT_EQ(reader->GetAudioSampleRate(), static_cast<unsigned>(kRate));
    ASSERT_EQ(reader->GetAudioChannels(), kChannels);
    FindFirstPictures();
  }

  // Walks the video frame by frame and keeps the host sample at which each
  // recording's first picture is first delivered.
  void FindFirstPictures() {
    ASSERT_EQ(reader->SetOverrideVideoColorFormat(kColorFormatYUV420P), kResultOK);
    unsigned int width = 0, height = 0;
    reader->GetVideoDimension(width, height);
    videotest::HostPicture picture(AV_PIX_FMT_YUV420P, static_cast<int>(width), static_cast<int>(height));
    const int64_t scale = reader->GetVideoTimeBase();
    pictureAt.assign(kRecordings, -1);
    for (int64_t frame = 0; frame < kRecordings * 5 * 25 + 50; ++frame) {
      const int64_t time = frame * scale / 25;
      IReader::TTime position{}, end{};
      if (reader->GetVideoFrame(picture.Record(time, scale), position, end) != kResultOK) break;
      const std::string md5 = picture.Md5();
      for (int j = 0; j < kRecordings; ++j)
        if (pictureAt[j] < 0 && md5 == recordings[j].firstPicture) pictureAt[j] = av_rescale(time, kRate, scale);
    }
    for (int j = 0; j < kRecordings; ++j) ASSERT_GE(pictureAt[j], 0) << "recording " << j << "'s first picture";
  }

  // Host sample that holds sample k of recording j's own decode, if its
  // sound keeps its place against its first picture.
  int64_t Expected(int j, int64_t k) const { return pictureAt[j] - recordings[j].lead + k; }

  // Reads `frames` sample frames in order from host sample `at`.
  std::vector<float> ReadFrom(int64_t at, int64_t frames) {
    std::vector<float> sound;
    std::vector<uint8_t> samples;
    while (static_cast<int64_t>(sound.size()) < frames * kChannels) {
      samples.assign(4800 * kChannels * sizeof(float) + 64, 0);
      KVAudio_t block{};
      block.time = static_cast<uint64_t>(at);
      block.timeScale = kRate;
      block.numSamples = 4800;
      block.buffer = samples.data();
      block.bufferSize = static_cast<uint32_t>(samples.size());
      if (reader->GetAudioData(&block) != kResultOK || block.numSamples == 0) break;
      const size_t start = sound.size();
      sound.resize(start + block.numSamples * kChannels);
      std::memcpy(sound.data() + start, samples.data(), block.numSamples * kChannels * sizeof(float));
      at += block.numSamples;
    }
    return sound;
  }

  // How far (in samples) recording j's samples k .. k + 2400 lie from where
  // they belong, in `sound` that begins at host sample `origin`; false if
  // they are not within `range` of it.
  bool Offset(int j, int64_t k, const std::vector<float>& sound, int64_t origin, int64_t range,
              int64_t& offset) const {
    constexpr int64_t kWindow = 2400;
    const std::vector<float>& own = recordings[j].sound;
    const int64_t have = static_cast<int64_t>(sound.size()) / kChannels;
    for (int64_t distance = 0; distance <= range; ++distance) {
      for (const int64_t d : {distance, -distance}) {
        const int64_t from = Expected(j, k) + d - origin;
        if (from < 0 || from + kWindow > have) continue;
        bool same = true;
        for (int64_t f = 0; f < kWindow * kChannels && same; ++f)
          same = std::fabs(sound[from * kChannels + f] - own[k * kChannels + f]) <= 1e-3;
        if (same) {
          offset = d;
          return true;
        }
      }
    }
    return false;
  }

  ReaderHost host;
  ReaderHost::ReaderPtr reader;
  std::vector<Recording> recordings;
  std::vector<int64_t> pictureAt;  // host sample of each recording's first picture
};

TEST_F(FieldJoinedRecordings, EachRecordingsSoundKeepsItsPicturesTime) {
  ASSERT_TRUE(reader->Seek({0, kRate}, true));
  const std::vector<float> all = ReadFrom(0, static_cast<int64_t>(kRecordings) * 6 * kRate);
  // Past the first two codec frames, which the decoder made from the
  // recording before as well.
  const int64_t k = 4096;
  for (int j = 0; j < kRecordings; ++j) {
    SCOPED_TRACE(::testing::Message() << "recording " << j << ", first picture at host sample " << pictureAt[j]);
    int64_t offset = 0;
    ASSERT_TRUE(Offset(j, k, all, 0, kRate / 2, offset)) << "its sound is not within half a second of its picture";
    EXPECT_LE(std::abs(offset), kTolerance)
        << "read in order, its sound lies " << offset << " samples (" << offset * 1000.0 / kRate << " ms) off";
  }
}

TEST_F(FieldJoinedRecordings, EachRecordingsSoundKeepsItsPicturesTimeAfterASeek) {
  for (int j = kRecordings - 1; j >= 0; --j) {
    SCOPED_TRACE(::testing::Message() << "recording " << j << ", first picture at host sample " << pictureAt[j]);
    // Halfway through the recording, with half a second on either side.
    const int64_t k = 5 * kRate / 2;
    const int64_t at = Expected(j, k) - kRate / 2;
    ASSERT_TRUE(reader->Seek({at, kRate}, true));
    const std::vector<float> sound = ReadFrom(at, kRate + 2400);
    int64_t offset = 0;
    ASSERT_TRUE(Offset(j, k, sound, at, kRate / 2, offset)) << "its sound is not within half a second of its picture";
    EXPECT_LE(std::abs(offset), kTolerance)
        << "after a seek, its sound lies " << offset << " samples (" << offset * 1000.0 / kRate << " ms) off";
  }
}

// A 10-bit source read as 8-bit BGRA, as a host that only draws BGRA asks:
// the format must be accepted, and a record answered OK must hold what its
// format says. Formats offered today keep their indexes, which hosts store.
TEST(FieldDeepSource, EightBitBgraFromTenBitVideo) {
  ReaderHost host;
  ASSERT_TRUE(host.Loaded());
  ReaderHost::ReaderPtr reader = host.NewReader();
  const Clip clip{"field_hevc10.mp4", kColorFormatBGRA32, AV_PIX_FMT_BGRA, {}};
  const nlohmann::json probe = field::Probe(clip);
  ASSERT_EQ(reader->Open(MediaPath(clip.file).c_str(), false, false), kResultOK);
  const VideoTimeline timeline = field::LoadVideoTimeline(clip, probe);
  ASSERT_GT(timeline.Frames(), 26u);

  const EColorFormats offeredBefore[] = {kColorFormatBGRA16, kColorFormatYUV420P,    kColorFormatRGB24, kColorFormatBGR24,
                                         kColorFormatARGB32, kColorFormatYUV444P10, kColorFormatUYVY};
  const unsigned long offered = reader->GetSupportedColorFormats();
  ASSERT_GE(offered, std::size(offeredBefore));
  for (size_t i = 0; i < std::size(offeredBefore); ++i)
    EXPECT_EQ(reader->GetSupportedColorFormat(i), offeredBefore[i]) << "format index " << i;
  bool bgra = false;
  for (unsigned long i = 0; i < offered; ++i) bgra = bgra || reader->GetSupportedColorFormat(i) == kColorFormatBGRA32;
  EXPECT_TRUE(bgra) << "8-bit BGRA is not among the " << offered << " formats offered";

  const QXResult chosen = reader->SetOverrideVideoColorFormat(kColorFormatBGRA32);
  EXPECT_EQ(chosen, kResultOK);
  unsigned int width = 0, height = 0;
  reader->GetVideoDimension(width, height);
  videotest::HostPicture picture(AV_PIX_FMT_BGRA, static_cast<int>(width), static_cast<int>(height));
  for (const size_t frame : {size_t{0}, size_t{1}, size_t{26}, timeline.Frames() - 1}) {
    SCOPED_TRACE(::testing::Message() << "frame " << frame);
    picture.Image().format = kColorFormatBGRA32;
    picture.Fill(0);
    IReader::TTime position{}, end{};
    const QXResult status =
        reader->GetVideoFrame(picture.Record(std::max<int64_t>(timeline.hostTimes[frame], 0), timeline.timeScale),
                              position, end);
    if (chosen == kResultOK) {
      EXPECT_EQ(status, kResultOK);
    }
    if (status != kResultOK) continue;
    EXPECT_EQ(picture.Image().format, kColorFormatBGRA32);
    EXPECT_EQ(picture.Md5(), timeline.md5[frame])
        << "answered OK with a record laid out and marked as 8-bit BGRA that does not hold the picture in it"
        << (chosen == kResultOK ? "" : " (after BGRA was refused)");
    EXPECT_TRUE(picture.GuardsIntact());
  }
}

// The clips `wanted` picks.
std::vector<Clip> ClipsWhere(bool (*wanted)(const Clip&)) {
  std::vector<Clip> clips;
  for (const Clip& clip : field::Clips())
    if (wanted(clip)) clips.push_back(clip);
  return clips;
}
bool Every(const Clip&) { return true; }
bool WithVideo(const Clip& c) { return c.videoFormat != kColorFormatInvalid; }
bool WithAudio(const Clip& c) { return !c.audio.empty(); }

std::string ParamName(const ::testing::TestParamInfo<Clip>& info) { return field::TestName(info.param); }

INSTANTIATE_TEST_SUITE_P(Field, FieldOpen, ::testing::ValuesIn(ClipsWhere(Every)), ParamName);
INSTANTIATE_TEST_SUITE_P(Field, FieldVideo, ::testing::ValuesIn(ClipsWhere(WithVideo)), ParamName);
INSTANTIATE_TEST_SUITE_P(Field, FieldAudio, ::testing::ValuesIn(ClipsWhere(WithAudio)), ParamName);
INSTANTIATE_TEST_SUITE_P(Field, FieldRates, ::testing::ValuesIn(ClipsWhere([](const Clip& c) {
                           return std::string(c.file).rfind("field_rates", 0) == 0;
                         })),
                         ParamName);
INSTANTIATE_TEST_SUITE_P(Field, FieldEnd, ::testing::ValuesIn(ClipsWhere(field::EndsEarly)), ParamName);
INSTANTIATE_TEST_SUITE_P(Field, FieldLeadIn, ::testing::ValuesIn(ClipsWhere([](const Clip& c) {
                           return std::string(c.file) == "field_lead_in.mp4";
                         })),
                         ParamName);
INSTANTIATE_TEST_SUITE_P(Rate, FieldVideo, ::testing::ValuesIn(field::RateClips()), ParamName);
INSTANTIATE_TEST_SUITE_P(Rate, FieldRate, ::testing::ValuesIn(field::RateClips()), ParamName);
INSTANTIATE_TEST_SUITE_P(Field, FieldTracks,
                         ::testing::ValuesIn(ClipsWhere([](const Clip& c) { return c.audio.size() >= 8; })), ParamName);

}  // namespace
