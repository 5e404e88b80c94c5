// AudioStream opening and sequential delivery, checked against the ffmpeg
// program's full decode of each stream.
#include <gtest/gtest.h>

#include <algorithm>

#include "AudioTestMedia.h"
#include "Common/KVLanguageCode.h"

namespace {

TEST(AudioStreamOpen, DescribesEveryClipInItsDeliveredFormat) {
  for (const AudioClip& clip : AudioClips()) {
    SCOPED_TRACE(ClipLabel(clip));
    SoloTrack stream;
    ASSERT_TRUE(stream.Open(MediaPath(clip.file), clip.streamIndex));
    EXPECT_EQ(stream->m_Channels, clip.channels);
    EXPECT_EQ(stream->m_SampleRate, clip.sampleRate);
    EXPECT_EQ(stream->m_HostFormat, clip.hostFormat);
    EXPECT_EQ(stream->m_BitsPerSample, clip.hostFormat == kAudioFormatInt16 ? 16 : 32);
    EXPECT_EQ(stream->m_Position.timeScale, clip.sampleRate);
    EXPECT_GT(stream->m_Duration.value, 0);
    EXPECT_TRUE(stream.CanSeek());
  }
}

TEST(AudioStreamOpen, ReadsTheLanguageTag) {
  SoloTrack tagged;
  ASSERT_TRUE(tagged.Open(MediaPath("audio_opus_48k.webm"), 0));
  char ger[] = "ger";
  EXPECT_EQ(tagged->m_LanguageCode, CharStringToIso639_2Code(ger));
  EXPECT_NE(tagged->m_LanguageCode, 0u);
  SoloTrack untagged;
  ASSERT_TRUE(untagged.Open(MediaPath("audio_flac_44k.flac"), 0));
  EXPECT_EQ(untagged->m_LanguageCode, 0u);
}

TEST(AudioStreamOpen, RefusesWhatIsNotAnAudioStreamAndStaysClosed) {
  struct Case {
    const char* file;
    int streamIndex;
  };
  const Case cases[] = {
      {"audio_pcm_video.avi", 0},  // the video stream
      {"audio_pcm_video.avi", 2},  // no such stream
      {"audio_s16_44k.wav", -1},   // negative index
      {"text_file.txt", 0},        // not media
      {"no_such_file.wav", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " stream " + std::to_string(c.streamIndex));
    SoloTrack stream;
    EXPECT_FALSE(stream.Open(MediaPath(c.file), c.streamIndex));
    EXPECT_EQ(stream.Track(), nullptr);
    EXPECT_FALSE(stream.CanSeek());
    // A track asked to describe what is not an audio stream stays closed.
    if (const std::unique_ptr<velmora::Demuxer> described = velmora::Demuxer::Open(MediaPath(c.file))) {
      AudioStream track;
      EXPECT_FALSE(track.Open(MediaPath(c.file), described->Context(), c.streamIndex, {}));
      EXPECT_FALSE(track.IsOpen());
      EXPECT_EQ(track.m_Channels, 0);
      EXPECT_EQ(track.m_HostFormat, kAudioFormatInvalid);
      // Nothing comes from it, and the record says so.
      velmora::AudioTrackGroup group(MediaPath(c.file));
      group.AddTrack(&track);
      HostBlock block(AudioClips()[0], 16, 0);
      EXPECT_NE(group.Deliver(track, &block.audio), kResultOK);
      EXPECT_EQ(block.audio.numSamples, 0u);
    }
    // A failed open leaves the object usable for the next one.
    EXPECT_TRUE(stream.Open(MediaPath("audio_s16_44k.wav"), 0));
  }
}

TEST(AudioStreamStartTime, MovesTheOriginOnlyForwardAndShortensTheDuration) {
  struct Case {
    const AudioClip& clip;
    int64_t startUs;
    int64_t expectedCutUs;  // audio before the new origin
  };
  const auto clip = [](const char* file) -> const AudioClip& {
    return *std::find_if(AudioClips().begin(), AudioClips().end(),
                         [&](const AudioClip& c) { return std::string(c.file) == file; });
  };
  const Case cases[] = {
      {clip("video_after_audio.mkv"), 520000, 520000},  // audio from 0 s, origin moved
      {clip("video_after_audio.mkv"), -40000, 0},       // a negative start acts as 0
      {clip("audio_after_video.mp4"), 0, 0},            // the stream starts later: kept
      {clip("audio_s16_44k.wav"), 250000, 250000},      // a file without a start time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ClipLabel(c.clip) + " from " + std::to_string(c.startUs) + " us");
    SoloTrack stream;
    ASSERT_TRUE(stream.Open(MediaPath(c.clip.file), c.clip.streamIndex));
    const IReader::TTime before = stream->m_Duration;
    stream->SetStartTime(c.startUs, 1000000);
    EXPECT_EQ(stream->m_Duration.timeScale, before.timeScale);
    EXPECT_EQ(stream->m_Duration.value, before.value - av_rescale(c.expectedCutUs, before.timeScale, 1000000));
    // Delivery begins at the origin.
    OpenedClip whole;
    whole.bytesPerFrame = BytesPerFrame(c.clip);
    whole.reference = ReadWholeFile(MediaPath(c.clip.file) + ".s" + std::to_string(c.clip.streamIndex) + "." +
                                    c.clip.referenceFormat);
    HostBlock block(c.clip, 100, 0);
    ASSERT_EQ(stream.GetAudioData(&block.audio), kResultOK);
    EXPECT_TRUE(MatchesReference(c.clip, whole, block.memory.data(), 100,
                                 av_rescale(c.expectedCutUs, c.clip.sampleRate, 1000000)));
  }
}

// Reads the whole stream in blocks of `blockFrames`, as a host does: each
// request at the time the previous one ended.
void ReadSequentially(const AudioClip& clip, uint32_t blockFrames) {
  SoloTrack stream;
  OpenedClip opened;
  ASSERT_TRUE(OpenLikeReader(stream, clip, opened));
  std::vector<uint8_t> delivered;
  delivered.reserve(opened.reference.size());
  uint64_t time = 0;
  for (;;) {
    HostBlock block(clip, blockFrames, time);
    const QXResult result = stream.GetAudioData(&block.audio);
    if (result == kResultEndOfData) {
      EXPECT_EQ(block.audio.numSamples, 0u);
      break;
    }
    ASSERT_EQ(result, kResultOK) << "at frame " << time;
    ASSERT_GT(block.audio.numSamples, 0u) << "at frame " << time;
    ASSERT_LE(block.audio.numSamples, blockFrames);
    // Only the last block of the stream may be short.
    if (block.audio.numSamples < blockFrames) {
      HostBlock after(clip, blockFrames, time + block.audio.numSamples);
      EXPECT_EQ(stream.GetAudioData(&after.audio), kResultEndOfData) << "short block at frame " << time;
    }
    ASSERT_EQ(block.audio.duration, block.audio.numSamples);
    ASSERT_EQ(stream->m_Position.value, static_cast<int64_t>(time + block.audio.numSamples));
    delivered.insert(delivered.end(), block.memory.begin(),
                     block.memory.begin() + block.audio.numSamples * opened.bytesPerFrame);
    time += block.audio.numSamples;
    if (block.audio.numSamples < blockFrames) break;
  }
  EXPECT_EQ(static_cast<int64_t>(time), opened.Frames());
  EXPECT_TRUE(MatchesReference(clip, opened, delivered.data(),
                               std::min<int64_t>(delivered.size() / opened.bytesPerFrame, opened.Frames()), 0));
}

TEST(AudioStreamDelivery, SequentialBlocksReproduceTheLinearDecode) {
  for (const AudioClip& clip : AudioClips()) {
    for (const uint32_t blockFrames : {1u, 1000u, 1024u, 48000u}) {
      SCOPED_TRACE(ClipLabel(clip) + ", blocks of " + std::to_string(blockFrames));
      ReadSequentially(clip, blockFrames);
    }
  }
}

class WavDelivery : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(OpenLikeReader(m_Stream, m_Clip, m_Opened)); }

  const AudioClip& m_Clip = AudioClips()[0];
  SoloTrack m_Stream;
  OpenedClip m_Opened;
};

TEST_F(WavDelivery, ABlockServedFromTheCarryOverReportsDurationAndPosition) {
  // The first decoded packet holds more than 100 frames: the second request
  // is served from what the first left over.
  HostBlock first(m_Clip, 100, 0);
  ASSERT_EQ(m_Stream.GetAudioData(&first.audio), kResultOK);
  HostBlock second(m_Clip, 100, 100);
  second.audio.timeScale = 1000;  // milliseconds: 100 frames at 44.1 kHz last 2.27 ms
  second.audio.time = 2;
  ASSERT_EQ(m_Stream.GetAudioData(&second.audio), kResultOK);
  EXPECT_EQ(second.audio.numSamples, 100u);
  EXPECT_EQ(second.audio.duration, 2u);
  EXPECT_EQ(m_Stream->m_Position.value, 2 + 2);
  EXPECT_TRUE(MatchesReference(m_Clip, m_Opened, second.memory.data(), 100, 100));
}

TEST_F(WavDelivery, EmptyRequestsPastTwoSecondsOfCarryOverLoseNothing) {
  // Each empty request decodes one more packet into the carry-over; 300 of
  // them hold about seven seconds, far beyond the initial two.
  for (int i = 0; i < 300; ++i) {
    HostBlock empty(m_Clip, 0, 0);
    ASSERT_EQ(m_Stream.GetAudioData(&empty.audio), kResultOK);
    ASSERT_EQ(empty.audio.numSamples, 0u);
  }
  HostBlock all(m_Clip, static_cast<uint32_t>(m_Opened.Frames()) + 10, 0);
  ASSERT_EQ(m_Stream.GetAudioData(&all.audio), kResultOK);
  EXPECT_EQ(all.audio.numSamples, m_Opened.Frames());
  EXPECT_TRUE(MatchesReference(m_Clip, m_Opened, all.memory.data(), all.audio.numSamples, 0));
}

TEST_F(WavDelivery, ABlockBeforeWhereTheStreamReadsIsEndOfData) {
  for (uint64_t time = 0; time < 10 * 4096; time += 4096) {
    HostBlock block(m_Clip, 4096, time);
    ASSERT_EQ(m_Stream.GetAudioData(&block.audio), kResultOK);
  }
  HostBlock earlier(m_Clip, 4096, 0);
  EXPECT_EQ(m_Stream.GetAudioData(&earlier.audio), kResultEndOfData);
  EXPECT_EQ(earlier.audio.numSamples, 0u);
}

TEST_F(WavDelivery, ReopenStartsAgainWithTheDefaults) {
  HostBlock first(m_Clip, 5000, 0);
  ASSERT_EQ(m_Stream.GetAudioData(&first.audio), kResultOK);
  m_Stream->m_DeleteOverlapping = false;
  ASSERT_TRUE(m_Stream.Reopen());
  EXPECT_TRUE(m_Stream->m_DeleteOverlapping);
  EXPECT_EQ(m_Stream->m_Position.value, 0);
  EXPECT_EQ(m_Stream->m_Position.timeScale, m_Clip.sampleRate);
  HostBlock again(m_Clip, 5000, 0);
  ASSERT_EQ(m_Stream.GetAudioData(&again.audio), kResultOK);
  EXPECT_TRUE(MatchesReference(m_Clip, m_Opened, again.memory.data(), 5000, 0));
}

}  // namespace
