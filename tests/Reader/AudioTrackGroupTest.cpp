// Several tracks of one file read through one demuxer: in step they read the
// file once and move it with one seek; a track left behind neither holds the
// file in memory nor loses its place.
#include <gtest/gtest.h>

#include <memory>

#include "AudioTestMedia.h"
#include "audio/AudioTrackGroup.h"

namespace {

// audio_three_mono.mov: three mono 48 kHz PCM tracks, streams 0 to 2.
class AudioTrackGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = MediaPath("audio_three_mono.mov");
    m_Described = velmora::Demuxer::Open(path);
    ASSERT_TRUE(m_Described);
    m_Group = std::make_unique<velmora::AudioTrackGroup>(path);
    for (int stream = 0; stream < 3; ++stream) {
      m_Tracks[stream] = std::make_unique<AudioStream>();
      ASSERT_TRUE(m_Tracks[stream]->Open(path, m_Described->Context(), stream, {}));
      m_Group->AddTrack(m_Tracks[stream].get());
      m_Clips[stream] = AudioClips()[9 + stream];
      ASSERT_EQ(m_Clips[stream].streamIndex, stream);
      m_Oracle[stream] = ReadWholeFile(MediaPath(std::string("audio_three_mono.mov.s") + std::to_string(stream) + ".s16le"));
    }
    m_Group->Select({m_Tracks[0].get(), m_Tracks[1].get(), m_Tracks[2].get()});
  }
  void TearDown() override {
    // The group first: it lets go of the tracks it reads for.
    m_Group.reset();
    for (auto& track : m_Tracks) track.reset();
  }

  // Reads `frames` of track `t` at `at` and compares them with its oracle.
  ::testing::AssertionResult ReadsAsTheOracle(int t, int64_t at, uint32_t frames) {
    HostBlock block(m_Clips[t], frames, static_cast<uint64_t>(at));
    if (m_Group->Deliver(*m_Tracks[t], &block.audio) != kResultOK) return ::testing::AssertionFailure() << "no block";
    if (block.audio.numSamples != frames) return ::testing::AssertionFailure() << block.audio.numSamples << " frames";
    if (std::memcmp(block.memory.data(), m_Oracle[t].data() + at * 2, frames * 2) != 0)
      return ::testing::AssertionFailure() << "track " << t << " differs from its oracle at " << at;
    return ::testing::AssertionSuccess();
  }

  std::unique_ptr<velmora::Demuxer> m_Described;
  std::unique_ptr<velmora::AudioTrackGroup> m_Group;
  std::unique_ptr<AudioStream> m_Tracks[3];
  AudioClip m_Clips[3];
  std::vector<uint8_t> m_Oracle[3];
};

TEST_F(AudioTrackGroupTest, TracksReadInStepReadTheFileOnceAndSeekOnce) {
  velmora::Demuxer* demuxer = m_Group->Open();
  ASSERT_NE(demuxer, nullptr);
  // Four seconds in step, to the end: every packet of the file is handed out
  // once, whatever track asked for it, as one pass over the file reads them.
  for (int64_t at = 0; at < 4 * 48000; at += 4800)
    for (int t = 0; t < 3; ++t) ASSERT_TRUE(ReadsAsTheOracle(t, at, 4800));
  auto alone = velmora::Demuxer::Open(MediaPath("audio_three_mono.mov"));
  ASSERT_TRUE(alone);
  AVPacket* packet = av_packet_alloc();
  uint64_t total = 0;
  while (av_read_frame(alone->Context(), packet) >= 0) {
    ++total;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  EXPECT_EQ(demuxer->PacketsRead(), total);

  const uint64_t seeksBefore = demuxer->SeekCount();
  IReader::TTime t{100000, 48000};
  std::vector<AudioStream*> all = {m_Tracks[0].get(), m_Tracks[1].get(), m_Tracks[2].get()};
  for (const QXResult status : m_Group->Seek(all, t)) EXPECT_EQ(status, kResultOK);
  EXPECT_EQ(demuxer->SeekCount(), seeksBefore + 1) << "one demuxer seek for all tracks";
  for (int track = 0; track < 3; ++track) EXPECT_TRUE(ReadsAsTheOracle(track, 100000, 1024));
}

TEST_F(AudioTrackGroupTest, ATrackLeftUnreadHoldsBoundedPacketsAndThenFindsItsPlace) {
  velmora::Demuxer* demuxer = m_Group->Open();
  ASSERT_NE(demuxer, nullptr);
  constexpr size_t kLimit = 64 * 1024;  // about two thirds of a second of one track
  demuxer->SetQueueLimit(kLimit);
  ASSERT_TRUE(ReadsAsTheOracle(1, 0, 1000));
  // Track 1 waits while tracks 0 and 2 read three seconds: its queue never
  // grows past the limit; what passed it was dropped.
  for (int64_t at = 0; at < 3 * 48000; at += 2400) {
    ASSERT_TRUE(ReadsAsTheOracle(0, at, 2400));
    ASSERT_TRUE(ReadsAsTheOracle(2, at, 2400));
    ASSERT_LE(demuxer->QueuedBytes(1), kLimit);
  }
  // Read again, it goes on exactly where it stood, and so do the others.
  EXPECT_TRUE(ReadsAsTheOracle(1, 1000, 5000));
  EXPECT_TRUE(ReadsAsTheOracle(0, 3 * 48000, 1000));
  EXPECT_TRUE(ReadsAsTheOracle(2, 3 * 48000, 1000));
}

TEST_F(AudioTrackGroupTest, ATrackJoiningTheSelectionStartsWhereTheSelectionStands) {
  m_Group->Select({m_Tracks[0].get()});
  ASSERT_NE(m_Group->Open(), nullptr);
  for (int64_t at = 0; at < 96000; at += 4800) ASSERT_TRUE(ReadsAsTheOracle(0, at, 4800));
  m_Group->Select({m_Tracks[0].get(), m_Tracks[2].get()});
  EXPECT_TRUE(ReadsAsTheOracle(0, 96000, 1024));
  EXPECT_TRUE(ReadsAsTheOracle(2, 96000, 1024));
}

}  // namespace
