// Track selection, seeking the whole file and interleaved delivery of
// several tracks, through the module as a host uses it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ReaderTestSupport.h"

namespace {

// Sample rate of the test media; Read passes it as timeScale, so a time is a sample-frame index
// and 2 * kRate is two seconds.
constexpr uint32_t kRate = 48000;

class ReaderAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.Loaded());
    reader = host.NewReader();
    ASSERT_TRUE(reader);
  }

  // Opens three_mono.mkv and loads the expected samples of each of its three tracks; each
  // reference must hold 3 * kRate samples, three seconds, which later tests index by frame number.
  void OpenThreeMono() {
    ASSERT_EQ(reader->Open(MediaPath("three_mono.mkv").c_str(), false, false), kResultOK);
    for (int j = 0; j < 3; ++j) {
      reference[j] = ReadS16("three_mono.track" + std::to_string(j) + ".s16");
      ASSERT_EQ(reference[j].size(), 3u * kRate);
    }
  }

  // Asks for `wanted` sample frames at `time`; returns the samples delivered.
  std::vector<int16_t> Read(uint64_t time, uint32_t wanted, QXResult* status = nullptr) {
    const unsigned channels = reader->GetAudioChannels();
    // Room for wanted frames of every channel plus 16 spare samples, all set to 0x7777; bufferSize
    // counts bytes, two per int16_t.
    std::vector<int16_t> samples(static_cast<size_t>(wanted) * channels + 16, 0x7777);
    KVAudio_t block{};
    block.time = time;
    block.timeScale = kRate;
    block.numSamples = wanted;
    block.buffer = reinterpret_cast<uint8_t*>(samples.data());
    block.bufferSize = static_cast<uint32_t>(samples.size() * 2);
    const QXResult result = reader->GetAudioData(&block);
    if (status != nullptr) *status = result;
    // GetAudioData writes numSamples, channels and format back into the block; it is kept in
    // lastBlock for the checks, and the samples are cut to the frames actually delivered.
    lastBlock = block;
    samples.resize(static_cast<size_t>(block.numSamples) * channels);
    return samples;
  }

  ReaderHost host;
  ReaderHost::ReaderPtr reader;
  std::vector<int16_t> reference[3];
  KVAudio_t lastBlock{};
};

TEST_F(ReaderAudioTest, ThreeMonoTracksInterleaveSampleBySample) {
  OpenThreeMono();
  uint64_t position = 0;
  // Each read starts where the one before ended, so reads begin at 0, 1000, 2024, 2025 and 50025,
  // all inside the 144000-frame reference.
  for (uint32_t blockSize : {1000u, 1024u, 1u, 48000u, 7u}) {
    SCOPED_TRACE(blockSize);
    QXResult status = kResultFailed;
    const std::vector<int16_t> samples = Read(position, blockSize, &status);
    ASSERT_EQ(status, kResultOK);
    ASSERT_EQ(lastBlock.numSamples, blockSize);
    EXPECT_EQ(lastBlock.numChannels, 3);
    EXPECT_EQ(lastBlock.bitsPerSample, 16);
    EXPECT_EQ(lastBlock.format, kAudioFormatInt16);
    EXPECT_EQ(lastBlock.sampleRate, kRate);
    for (uint32_t frame = 0; frame < blockSize; ++frame) {
      for (int j = 0; j < 3; ++j) {
        // Delivery is interleaved: frame f of track j sits at index f * 3 + j. FAIL stops at the
        // first mismatch instead of flooding the log.
        if (samples[frame * 3 + j] != reference[j][position + frame]) {
          FAIL() << "frame " << position + frame << " channel " << j << ": " << samples[frame * 3 + j]
                 << " instead of " << reference[j][position + frame];
        }
      }
    }
    position += blockSize;
  }
}

TEST_F(ReaderAudioTest, SelectionOrderIsChannelOrder) {
  OpenThreeMono();
  // Selecting {2, 0} gives two channels, track 2 first and track 0 second, so a frame's pair sits
  // at frame * 2 and frame * 2 + 1.
  ASSERT_EQ(reader->SelectAudioTracks({2, 0}), kResultOK);
  EXPECT_EQ(reader->GetAudioChannels(), 2);
  const std::vector<int16_t> samples = Read(0, 100);
  ASSERT_EQ(samples.size(), 200u);
  for (int frame = 0; frame < 100; ++frame) {
    EXPECT_EQ(samples[frame * 2], reference[2][frame]);
    EXPECT_EQ(samples[frame * 2 + 1], reference[0][frame]);
  }
}

TEST_F(ReaderAudioTest, SelectionRules) {
  OpenThreeMono();
  struct Case {
    std::vector<unsigned int> request;
    QXResult expected;
    std::vector<unsigned int> selectedAfter;
  };
  // The cases run in order and each expected selection depends on the one before: a refused
  // request leaves the earlier {1, 0} in place.
  const Case cases[] = {
      {{1, 0}, kResultOK, {1, 0}},
      {{0, 1, 2, 0}, kResultBadTrack, {1, 0}},  // longer than the track count
      {{3}, kResultBadTrack, {1, 0}},           // no such track
      {{2, 2}, kResultOK, {2, 2}},              // repetitions allowed
      {{}, kResultOK, {0, 1, 2}},               // empty selects all
      {{1}, kResultOK, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.request));
    EXPECT_EQ(reader->SelectAudioTracks(c.request), c.expected);
    EXPECT_EQ(reader->GetSelectedAudioTracks(), c.selectedAfter);
  }
  // One selected track is delivered as the track itself.
  const std::vector<int16_t> samples = Read(0, 10);
  // The last case selected track 1 alone, so frame 9 of the single channel must equal
  // reference[1][9].
  EXPECT_EQ(lastBlock.numChannels, 1);
  ASSERT_EQ(samples.size(), 10u);
  EXPECT_EQ(samples[9], reference[1][9]);
}

TEST_F(ReaderAudioTest, LargeCombinedRequestIsCappedAtOneSecond) {
  OpenThreeMono();
  QXResult status = kResultFailed;
  // Three seconds are asked for but numSamples comes back as kRate; the vector still holds 3 *
  // kRate values because it is kRate frames of three channels, and the last one checked is channel
  // 2 of frame kRate - 1.
  const std::vector<int16_t> samples = Read(0, 3 * kRate, &status);
  ASSERT_EQ(status, kResultOK);
  EXPECT_EQ(lastBlock.numSamples, kRate);
  ASSERT_EQ(samples.size(), 3u * kRate);
  EXPECT_EQ(samples[(kRate - 1) * 3 + 2], reference[2][kRate - 1]);
}

TEST_F(ReaderAudioTest, TracksStayInStepAcrossRandomSeeks) {
  OpenThreeMono();
  // A fixed seed, shown in the trace, makes the 100 targets repeatable; targets stop 2000 frames
  // before the end, so target + 1000 is at most 143000, inside the 144000-frame reference.
  const unsigned seed = 20261212;
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int64_t> anywhere(0, 3 * kRate - 2000);
  for (int i = 0; i < 100; ++i) {
    const int64_t target = anywhere(random);
    SCOPED_TRACE(testing::Message() << "seek " << i << " to sample " << target);
    // The target is given in samples (timeScale kRate) and Read asks for the same time, so the
    // block must start exactly at the target frame.
    ASSERT_TRUE(reader->Seek({target, kRate}, false));
    const std::vector<int16_t> samples = Read(static_cast<uint64_t>(target), 1000);
    ASSERT_EQ(samples.size(), 3000u);
    for (int frame = 0; frame < 1000; ++frame) {
      for (int j = 0; j < 3; ++j) {
        if (samples[frame * 3 + j] != reference[j][target + frame]) {
          FAIL() << "frame " << frame << " channel " << j << " differs from the reference";
        }
      }
    }
  }
}

TEST_F(ReaderAudioTest, AudioOnlyFileSeeksToTheSample) {
  ASSERT_EQ(reader->Open(MediaPath("mono_s16_48k.wav").c_str(), false, false), kResultOK);
  for (int64_t target : {int64_t{123457}, int64_t{5}, int64_t{200000}}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(reader->Seek({target, kRate}, false));
    const std::vector<int16_t> samples = Read(static_cast<uint64_t>(target), 4);
    ASSERT_EQ(samples.size(), 4u);
    // The test expects sample n to hold n % 32768; for target 123457 that is 123457 - 98304 =
    // 25153.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(samples[k], (target + k) % 32768);
  }
  // Past the end of an audio-only file the seek fails.
  EXPECT_FALSE(reader->Seek({6 * int64_t{kRate}, kRate}, false));
}

TEST_F(ReaderAudioTest, SeekOfAFileWithVideoIgnoresAudioThatEndedEarlier) {
  ASSERT_EQ(reader->Open(MediaPath("av_offset.mov").c_str(), false, false), kResultOK);
  const int64_t timeBase = reader->GetVideoTimeBase();
  // The audio ends 3 s after the common start, the video 3.5 s after it.
  EXPECT_TRUE(reader->Seek({timeBase * 33 / 10, timeBase}, false));
}

TEST_F(ReaderAudioTest, AudioOnlySeekLeavesTheVideoWhereItWas) {
  ASSERT_EQ(reader->Open(MediaPath("av_offset.mov").c_str(), false, false), kResultOK);
  const int64_t timeBase = reader->GetVideoTimeBase();
  ASSERT_TRUE(reader->Seek({timeBase, timeBase}, false));
  IReader::TTime before{};
  reader->GetVideoPosition(before);

  // Passing true seeks the audio only; the video position must stay at the one second reached by
  // the seek before.
  ASSERT_TRUE(reader->Seek({2 * timeBase, timeBase}, true));
  IReader::TTime after{};
  reader->GetVideoPosition(after);
  EXPECT_EQ(after.value, before.value);
  // The audio now starts two seconds after the common start.
  const std::vector<int16_t> samples = Read(2 * kRate, 3);
  ASSERT_EQ(samples.size(), 3u);
  // Two seconds is frame 96000, whose expected value is 96000 % 32768 = 30464.
  EXPECT_EQ(samples[0], (2 * kRate) % 32768);
}

TEST_F(ReaderAudioTest, NullAndEmptyRequestsAreRefused) {
  ASSERT_EQ(reader->Open(MediaPath("three_mono.mkv").c_str(), false, false), kResultOK);
  // A null block and a block with no buffer both fail; the second also reports numSamples as 0.
  EXPECT_EQ(reader->GetAudioData(nullptr), kResultFailed);
  KVAudio_t block{};
  block.numSamples = 10;
  EXPECT_EQ(reader->GetAudioData(&block), kResultFailed);  // no buffer
  EXPECT_EQ(block.numSamples, 0u);
}

}  // namespace
