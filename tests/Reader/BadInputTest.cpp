// Whatever a user drops on the host: missing, empty, damaged and hostile
// files, and host mistakes. Every case must end in a documented status with
// the reader still answering sanely, never in a crash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReaderTestSupport.h"

namespace {

// Pulls on every operation of a reader in whatever state it is in, the way
// a host would after a bad open.
void ExerciseEverything(IReader& reader) {
  unsigned int width = 0, height = 0;
  reader.GetVideoDimension(width, height);
  IReader::TTime time{0, 1};
  reader.GetVideoDuration(time);
  reader.GetAudioDuration(time);
  reader.GetVideoPosition(time);
  reader.GetAudioPosition(time);
  for (unsigned long i = 0; i < reader.GetMetadataSize(); ++i) {
    EXPECT_NE(reader.GetMetadataName(i), nullptr);
    EXPECT_NE(reader.GetMetadataValue(i), nullptr);
  }
  TrackInfo_t info;
  reader.GetVideoTrackInfo(0, info);
  for (unsigned long t = 0; t < reader.GetNumberAudioTracks() + 2; ++t) reader.GetAudioTrackInfo(t, info);

  const int64_t timeBase = reader.GetVideoTimeBase() > 0 ? reader.GetVideoTimeBase() : 1;
  const EColorFormats formats[] = {kColorFormatBGRA32, kColorFormatYUV420P, kColorFormatRGB24};
  for (EColorFormats format : formats) {
    if (reader.SetOverrideVideoColorFormat(format) != kResultOK) continue;
    std::vector<uint8_t> pixels(CalcFrameSize(format, width, height, 0, false) + 64);
    KVImage_t image{};
    InitKVImage(image, 0, pixels.data(), format, false, static_cast<int>(width), static_cast<int>(height), false);
    for (int64_t seconds : {0, 1, -1, 100000}) {
      image.time = seconds * timeBase;
      image.timeScale = timeBase;
      IReader::TTime position{}, end{};
      reader.GetVideoFrame(&image, position, end);
    }
  }
  IReader::TTime position{}, end{};
  EXPECT_NE(reader.GetVideoFrame(nullptr, position, end), kResultOK);

  reader.Seek({timeBase, timeBase}, false);
  reader.Seek({-timeBase, timeBase}, true);
  const unsigned channels = reader.GetAudioChannels();
  std::vector<uint8_t> samples(1024 * (channels + 1) * 8);
  KVAudio_t audio{};
  audio.timeScale = reader.GetAudioTimeBase() > 0 ? static_cast<uint64_t>(reader.GetAudioTimeBase()) : 1;
  audio.numSamples = 1024;
  audio.buffer = samples.data();
  audio.bufferSize = static_cast<uint32_t>(samples.size());
  reader.GetAudioData(&audio);
  EXPECT_LE(audio.numSamples, 1024u);
}

void ExpectClosed(IReader& reader) {
  EXPECT_STREQ(reader.GetFileName(), "");
  EXPECT_FALSE(reader.HasVideo());
  EXPECT_FALSE(reader.HasAudio());
  EXPECT_EQ(reader.GetNumberAudioTracks(), 0u);
  EXPECT_TRUE(reader.GetSelectedAudioTracks().empty());
  EXPECT_FALSE(reader.CanSeek());
  // Nothing is open, so nothing can move.
  EXPECT_FALSE(reader.Seek({0, 1}, false));
  EXPECT_FALSE(reader.Seek({0, 1}, true));
  KVAudio_t audio{};
  uint8_t sample[8];
  audio.numSamples = 1;
  audio.buffer = sample;
  EXPECT_EQ(reader.GetAudioData(&audio), kResultFailed);
  EXPECT_EQ(audio.numSamples, 0u);
}

struct BadInput {
  const char* name;
  bool mayOpen;  // opening what is readable is fine; a crash never is
};

TEST(BadInputTest, EveryBadFileEndsInADocumentedStatus) {
  ReaderHost host;
  ASSERT_TRUE(host.Loaded());
  const BadInput cases[] = {
      {"no_such_file.mp4", false},
      {"", false},  // resolved below to the media folder itself
      {"zero_bytes.mp4", false},
      {"random_bytes.bin", false},
      {"text_file.txt", false},
      {"truncated_1.mp4", false},
      {"truncated_10.mp4", true},
      {"truncated_50.mp4", true},
      {"truncated_90.mp4", true},
      {"damaged_header.mp4", true},
      {"absurd_dimensions.y4m", false},
      {"zero_channels.wav", true},
      {"zero_sample_rate.wav", true},
      {"no_video_decoder.avi", false},
  };
  for (const BadInput& c : cases) {
    const std::string path = c.name[0] != '\0' ? MediaPath(c.name) : std::string(VELMORA_TEST_MEDIA_DIR);
    SCOPED_TRACE(path);
    auto reader = host.NewReader();
    ASSERT_TRUE(reader);
    const QXResult status = reader->Open(path.c_str(), false, false);
    if (c.mayOpen) {
      EXPECT_TRUE(status == kResultOK || status == kResultOpenFailed) << std::hex << status;
    } else {
      EXPECT_EQ(status, kResultOpenFailed);
    }
    if (status != kResultOK) ExpectClosed(*reader);
    ExerciseEverything(*reader);
    EXPECT_EQ(reader->Close(), kResultOK);
    ExpectClosed(*reader);
  }
}

// Four seconds whose headers claim far more (a forged last Ogg granule, a
// FLAC STREAMINFO of 397 hours, an AVI of 2^31-1 frames): the duration is what
// the file holds, and nothing is answered past it.
TEST(BadInputTest, ADurationTheFileCannotHoldIsNotBelieved) {
  ReaderHost host;
  ASSERT_TRUE(host.Loaded());
  for (const char* clip : {"forged_granule.ogg", "forged_total.flac", "forged_frames.avi"}) {
    SCOPED_TRACE(clip);
    auto reader = host.NewReader();
    ASSERT_EQ(reader->Open(MediaPath(clip).c_str(), false, false), kResultOK);
    IReader::TTime duration{0, 1};
    if (reader->HasVideo()) {
      reader->GetVideoDuration(duration);
    } else {
      reader->GetAudioDuration(duration);
    }
    ASSERT_GT(duration.timeScale, 0);
    EXPECT_NEAR(Seconds(duration), 4.0, 0.05);
    if (reader->HasVideo()) continue;
    // The sound read to its end lasts what was stated.
    const unsigned rate = reader->GetAudioSampleRate();
    std::vector<uint8_t> samples(size_t{4096} * reader->GetAudioChannels() * 8);
    uint64_t delivered = 0;
    for (int block = 0; block < 1000; ++block) {
      KVAudio_t audio{};
      audio.time = delivered;
      audio.timeScale = rate;
      audio.numSamples = 4096;
      audio.buffer = samples.data();
      audio.bufferSize = static_cast<uint32_t>(samples.size());
      if (reader->GetAudioData(&audio) != kResultOK || audio.numSamples == 0) break;
      delivered += audio.numSamples;
    }
    EXPECT_NEAR(static_cast<double>(delivered) / rate, Seconds(duration), 0.03);
  }
}

TEST(BadInputTest, HostMistakesAreRefused) {
  ReaderHost host;
  ASSERT_TRUE(host.Loaded());
  auto reader = host.NewReader();
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->Open(MediaPath("h264_bframes.mp4").c_str(), false, false), kResultOK);
  const int64_t timeBase = reader->GetVideoTimeBase();
  IReader::TTime position{}, end{};

  EXPECT_NE(reader->GetVideoFrame(nullptr, position, end), kResultOK);

  KVImage_t noPlanes{};
  noPlanes.format = kColorFormatBGRA32;
  noPlanes.width = 320;
  noPlanes.height = 240;
  noPlanes.time = timeBase;
  noPlanes.timeScale = timeBase;
  EXPECT_NE(reader->GetVideoFrame(&noPlanes, position, end), kResultOK);

  // Far past the end gives the last frame; a negative time the first.
  std::vector<uint8_t> pixels(320 * 240 * 4);
  KVImage_t image{};
  InitKVImage(image, 0, pixels.data(), kColorFormatBGRA32, false, 320, 240, false);
  for (int64_t request : {int64_t{1000000} * timeBase, -5 * timeBase}) {
    SCOPED_TRACE(request);
    image.time = request;
    image.timeScale = timeBase;
    const QXResult status = reader->GetVideoFrame(&image, position, end);
    EXPECT_TRUE(status == kResultOK || status == kResultEndOfVideo) << std::hex << status;
  }

  // No audio track in this file: nothing selected, nothing delivered.
  KVAudio_t audio{};
  uint8_t sample[8];
  audio.numSamples = 1;
  audio.buffer = sample;
  EXPECT_EQ(reader->GetAudioData(&audio), kResultFailed);
  EXPECT_EQ(audio.numSamples, 0u);
  EXPECT_EQ(reader->GetAudioFormatType(), kAudioFormatInvalid);
}

}  // namespace
