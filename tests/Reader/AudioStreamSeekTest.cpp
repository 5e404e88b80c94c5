// AudioStream seeking: the block after a seek is the linear decode's block at
// exactly the target sample, whatever the order of the seeks.
#include <gtest/gtest.h>

#include <random>

#include "AudioTestMedia.h"

namespace {

constexpr uint32_t kSeed = 20261212;
constexpr uint32_t kBlockFrames = 1024;

// Seeks reach what the stream's duration covers; a decoder may give more
// (AAC's trailing padding), which only sequential reading delivers.
int64_t SeekableFrames(const SoloTrack& stream, const AudioClip& clip, const OpenedClip& opened) {
  return std::min(opened.Frames(), av_rescale(stream->m_Duration.value, clip.sampleRate, stream->m_Duration.timeScale));
}

// Seeks to `target` (frames from the common start) and checks the next block.
void SeekAndCompare(SoloTrack& stream, const AudioClip& clip, const OpenedClip& opened, int64_t target) {
  SCOPED_TRACE("target frame " + std::to_string(target));
  IReader::TTime time{target, clip.sampleRate};
  ASSERT_EQ(stream.Seek(time), kResultOK);
  EXPECT_EQ(time.value, target);
  EXPECT_EQ(stream->m_Position.value, target);
  const uint32_t frames =
      static_cast<uint32_t>(std::min<int64_t>(kBlockFrames, SeekableFrames(stream, clip, opened) - target));
  HostBlock block(clip, frames, static_cast<uint64_t>(target));
  ASSERT_EQ(stream.GetAudioData(&block.audio), kResultOK);
  ASSERT_EQ(block.audio.numSamples, frames);
  EXPECT_TRUE(MatchesReference(clip, opened, block.memory.data(), frames, target, clip.seekValueTolerance));
}

std::vector<int64_t> SeekTargets(int64_t frames, std::mt19937& random) {
  std::uniform_int_distribution<int64_t> anywhere(0, frames - 1);
  std::vector<int64_t> targets = {0, frames - 1, frames / 2, 0};
  for (int i = 0; i < 16; ++i) targets.push_back(anywhere(random));
  // Forward in order, backward, then shuffled.
  std::vector<int64_t> ordered(targets.begin() + 4, targets.end());
  std::sort(ordered.begin(), ordered.end());
  targets.insert(targets.end(), ordered.begin(), ordered.end());
  targets.insert(targets.end(), ordered.rbegin(), ordered.rend());
  std::shuffle(ordered.begin(), ordered.end(), random);
  targets.insert(targets.end(), ordered.begin(), ordered.end());
  return targets;
}

TEST(AudioStreamSeek, TheBlockAfterASeekIsTheLinearDecodeAtTheTarget) {
  std::cout << "seed " << kSeed << std::endl;
  for (const AudioClip& clip : AudioClips()) {
    SCOPED_TRACE(ClipLabel(clip));
    std::mt19937 random(kSeed);
    SoloTrack stream;
    OpenedClip opened;
    ASSERT_TRUE(OpenLikeReader(stream, clip, opened));
    for (const int64_t target : SeekTargets(SeekableFrames(stream, clip, opened), random))
      SeekAndCompare(stream, clip, opened, target);
  }
}

TEST(AudioStreamSeek, SeeksBetweenBlocksOfSequentialReading) {
  // Reading, seeking a little ahead or back (inside or past what was decoded
  // already) and reading on.
  std::mt19937 random(kSeed);
  std::uniform_int_distribution<int64_t> jump(-3000, 3000);
  for (const AudioClip& clip : AudioClips()) {
    SCOPED_TRACE(ClipLabel(clip));
    SoloTrack stream;
    OpenedClip opened;
    ASSERT_TRUE(OpenLikeReader(stream, clip, opened));
    int64_t position = 0;
    for (int step = 0; step < 40; ++step) {
      HostBlock block(clip, 700, static_cast<uint64_t>(position));
      ASSERT_EQ(stream.GetAudioData(&block.audio), kResultOK);
      ASSERT_TRUE(MatchesReference(clip, opened, block.memory.data(), block.audio.numSamples, position,
                                   clip.seekValueTolerance));
      position = std::clamp<int64_t>(position + block.audio.numSamples + jump(random), 0,
                                     SeekableFrames(stream, clip, opened) - 2000);
      SeekAndCompare(stream, clip, opened, position);
      position += kBlockFrames;
    }
  }
}

TEST(AudioStreamSeek, TimesInAnotherScaleAreConvertedToTheSample) {
  const AudioClip& clip = AudioClips()[1];  // MP3, 44.1 kHz
  SoloTrack stream;
  OpenedClip opened;
  ASSERT_TRUE(OpenLikeReader(stream, clip, opened));
  IReader::TTime time{2500000, 1000000};  // 2.5 s in microseconds: frame 110250
  ASSERT_EQ(stream.Seek(time), kResultOK);
  EXPECT_EQ(time.value, 2500000);
  HostBlock block(clip, kBlockFrames, 110250);
  ASSERT_EQ(stream.GetAudioData(&block.audio), kResultOK);
  EXPECT_TRUE(MatchesReference(clip, opened, block.memory.data(), kBlockFrames, 110250));
}

TEST(AudioStreamSeek, AtOrPastTheEndIsEndOfData) {
  for (const AudioClip& clip : AudioClips()) {
    SCOPED_TRACE(ClipLabel(clip));
    SoloTrack stream;
    OpenedClip opened;
    ASSERT_TRUE(OpenLikeReader(stream, clip, opened));
    // The end is where the sound ends, as a sequential read delivers it
    // (the encoder's padding after a stated duration included).
    const int64_t end = opened.Frames();
    for (const int64_t target : {end, end + 1, 10 * end}) {
      IReader::TTime time{target, clip.sampleRate};
      EXPECT_EQ(stream.Seek(time), kResultEndOfData) << target;
      EXPECT_EQ(time.value, target);
    }
    // Nothing lies there: delivery answers the end, with no samples, until a
    // seek inside the track.
    HostBlock past(clip, 500, static_cast<uint64_t>(end));
    EXPECT_EQ(stream.GetAudioData(&past.audio), kResultEndOfData);
    EXPECT_EQ(past.audio.numSamples, 0u);
    IReader::TTime start{0, clip.sampleRate};
    ASSERT_EQ(stream.Seek(start), kResultOK);
    HostBlock block(clip, 500, 0);
    ASSERT_EQ(stream.GetAudioData(&block.audio), kResultOK);
    EXPECT_TRUE(MatchesReference(clip, opened, block.memory.data(), 500, 0, clip.seekValueTolerance));
  }
}

TEST(AudioStreamSeek, ASeekAfterTheEndOfDataReadsAgain) {
  for (const AudioClip& clip : AudioClips()) {
    SCOPED_TRACE(ClipLabel(clip));
    SoloTrack stream;
    OpenedClip opened;
    ASSERT_TRUE(OpenLikeReader(stream, clip, opened));
    uint64_t time = 0;
    for (QXResult result = kResultOK; result == kResultOK;) {
      HostBlock block(clip, 48000, time);
      result = stream.GetAudioData(&block.audio);
      time += block.audio.numSamples;
    }
    SeekAndCompare(stream, clip, opened, SeekableFrames(stream, clip, opened) / 2);
    SeekAndCompare(stream, clip, opened, 0);
  }
}

TEST(AudioStreamSeek, AfterReopenASeekStartsFromAFreshDecoder) {
  // The reader's audio-only seek: reopen, then seek.
  for (const AudioClip& clip : AudioClips()) {
    SCOPED_TRACE(ClipLabel(clip));
    SoloTrack stream;
    OpenedClip opened;
    ASSERT_TRUE(OpenLikeReader(stream, clip, opened));
    HostBlock first(clip, 20000, 0);
    ASSERT_EQ(stream.GetAudioData(&first.audio), kResultOK);
    ASSERT_TRUE(stream.Reopen());
    SeekAndCompare(stream, clip, opened, opened.Frames() / 3);
    ASSERT_TRUE(stream.Reopen());
    SeekAndCompare(stream, clip, opened, 0);
  }
}

}  // namespace
