// A reader reads the file it opened: the file is opened once, at Open, and
// every demuxer the reader opens later (the audio's, on the first audio
// request) reads that open file, up to the size it had then. Whatever is done
// to the path afterwards, or appended to the file, changes nothing delivered.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "HostileInputs.h"
#include "ReaderHost.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kAudioSamples = 4800;

// The first audio block a reader delivers, as bytes.
std::vector<uint8_t> FirstAudio(IReader& reader) {
  if (!reader.HasAudio()) return {};
  std::vector<uint8_t> samples(size_t{kAudioSamples} * reader.GetAudioChannels() * 8);
  KVAudio_t audio{};
  audio.timeScale = static_cast<uint64_t>(reader.GetAudioTimeBase());
  audio.numSamples = kAudioSamples;
  audio.buffer = samples.data();
  audio.bufferSize = static_cast<uint32_t>(samples.size());
  if (reader.GetAudioData(&audio) != kResultOK) return {};
  return samples;
}

// Samples delivered from here to the end of the audio.
uint64_t AudioToTheEnd(IReader& reader) {
  std::vector<uint8_t> samples(size_t{kAudioSamples} * reader.GetAudioChannels() * 8);
  uint64_t total = 0;
  for (int block = 0; block < 100000; ++block) {
    KVAudio_t audio{};
    // Samples are counted at the audio time base, the sample rate.
    audio.time = total;
    audio.timeScale = static_cast<uint64_t>(reader.GetAudioTimeBase());
    audio.numSamples = kAudioSamples;
    audio.buffer = samples.data();
    audio.bufferSize = static_cast<uint32_t>(samples.size());
    const QXResult status = reader.GetAudioData(&audio);
    if (status != kResultOK && status != kResultEndOfData) break;
    total += audio.numSamples;
    if (status == kResultEndOfData || audio.numSamples == 0) break;
  }
  return total;
}

double Seconds(const IReader::TTime& t) { return t.timeScale > 0 ? static_cast<double>(t.value) / t.timeScale : 0; }

void Append(const fs::path& path, const fs::path& from) {
  std::ifstream in(from, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

TEST(SameFileTest, WhatIsDoneToThePathAfterOpenChangesNothingDelivered) {
  ReaderHost host;
  ASSERT_TRUE(host.Loaded());
  const std::string original = MediaPath("av_offset.mov");
  const std::string other = MediaPath("audio_after_video.mp4");
  std::vector<uint8_t> picture, audio, otherPicture, otherAudio;
  {
    auto reader = host.NewReader();
    ASSERT_EQ(reader->Open(original.c_str(), false, false), kResultOK);
    picture = FirstPicture(*reader);
    audio = FirstAudio(*reader);
    auto second = host.NewReader();
    ASSERT_EQ(second->Open(other.c_str(), false, false), kResultOK);
    otherPicture = FirstPicture(*second);
    otherAudio = FirstAudio(*second);
  }
  ASSERT_FALSE(picture.empty());
  ASSERT_FALSE(audio.empty());
  ASSERT_NE(audio, otherAudio) << "the two clips must differ for the test to tell them apart";

  TempFolder folder("velmora-same-file");
  const fs::path path = folder.Path() / "upload.mov";
  const fs::path target = folder.Path() / "target.mov";
  const struct {
    const char* name;
    bool viaLink;
    void (*change)(const fs::path& path, const fs::path& target, const std::string& other);
  } cases[] = {
      {"another file renamed over the path", false,
       [](const fs::path& path, const fs::path& target, const std::string& other) {
         fs::copy_file(other, target);
         fs::rename(target, path);
       }},
      {"the path removed and written anew", false,
       [](const fs::path& path, const fs::path&, const std::string& other) {
         fs::remove(path);
         fs::copy_file(other, path);
       }},
      {"a symbolic link turned to another file", true,
       [](const fs::path& path, const fs::path& target, const std::string& other) {
         fs::remove(target);
         fs::copy_file(other, target);
         const fs::path swapped = path.string() + ".new";
         fs::create_symlink(target, swapped);
         fs::rename(swapped, path);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path);
    fs::remove(target);
    if (c.viaLink) {
      fs::copy_file(original, target);
      fs::create_symlink(target, path);
    } else {
      fs::copy_file(original, path);
    }
    auto reader = host.NewReader();
    ASSERT_EQ(reader->Open(path.c_str(), false, false), kResultOK);
    c.change(path, target, other);
    // The audio's demuxer opens now, on the first audio request.
    EXPECT_TRUE(FirstAudio(*reader) == audio) << "the audio is not the opened file's";
    EXPECT_TRUE(FirstPicture(*reader) == picture) << "the picture is not the opened file's";
    // A reader opened now reads what the path names now.
    auto fresh = host.NewReader();
    ASSERT_EQ(fresh->Open(path.c_str(), false, false), kResultOK);
    EXPECT_TRUE(FirstAudio(*fresh) == otherAudio);
  }
}

// A file still being written reads as it stood at Open: its durations, and
// the audio delivered to its end, are those of then.
TEST(SameFileTest, WhatIsAppendedAfterOpenIsNotRead) {
  ReaderHost host;
  ASSERT_TRUE(host.Loaded());
  TempFolder folder("velmora-growing");
  const fs::path path = folder.Path() / "growing.mxf";
  fs::copy_file(MediaPath("field_mxf8.mxf"), path);

  auto reader = host.NewReader();
  ASSERT_EQ(reader->Open(path.c_str(), false, false), kResultOK);
  ASSERT_TRUE(reader->HasAudio());
  IReader::TTime videoAtOpen{}, audioAtOpen{};
  reader->GetVideoDuration(videoAtOpen);
  reader->GetAudioDuration(audioAtOpen);
  Append(path, MediaPath("field_mxf8.mxf"));

  const uint64_t delivered = AudioToTheEnd(*reader);
  const double rate = reader->GetAudioSampleRate();
  ASSERT_GT(rate, 0);
  // Within a video frame of the duration at open.
  EXPECT_NEAR(delivered / rate, Seconds(audioAtOpen), 0.05);
  IReader::TTime videoNow{};
  reader->GetVideoDuration(videoNow);
  EXPECT_EQ(videoNow.value, videoAtOpen.value);

  // The file did grow: a reader opened now reads more of it.
  auto fresh = host.NewReader();
  ASSERT_EQ(fresh->Open(path.c_str(), false, false), kResultOK);
  EXPECT_GT(AudioToTheEnd(*fresh) / rate, Seconds(audioAtOpen) + 1.0);
}

}  // namespace
