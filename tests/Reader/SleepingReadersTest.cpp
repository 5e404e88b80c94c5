// Readers that go to sleep after every request (this suite runs with
// VELMORA_FFMPEG_READER_BUDGETS=idle=0), through the module as a host loads
// it: asleep a reader holds no descriptor and answers what it reports without
// waking; woken, it opens its path again and reads only the file it opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "HostileInputs.h"
#include "OpenDescriptors.h"
#include "ReaderHost.h"
#include "Toolbox/TempFolder.h"

namespace {

namespace fs = std::filesystem;

using testsupport::OpenDescriptors;

QXResult ReadAudio(IReader& reader, std::vector<uint8_t>& samples) {
  samples.assign(size_t{4800} * reader.GetAudioChannels() * 8, 0);
  KVAudio_t audio{};
  audio.timeScale = static_cast<uint64_t>(reader.GetAudioTimeBase());
  audio.numSamples = 4800;
  audio.buffer = samples.data();
  audio.bufferSize = static_cast<uint32_t>(samples.size());
  return reader.GetAudioData(&audio);
}

TEST(SleepingReaders, AsleepAReaderHoldsNoDescriptorAndAnswersWithoutWaking) {
  ReaderHost host;
  ASSERT_TRUE(host.Loaded());
  const int before = OpenDescriptors();
  std::vector<ReaderHost::ReaderPtr> readers;
  for (int i = 0; i < 20; ++i) {
    readers.push_back(host.NewReader());
    ASSERT_EQ(readers.back()->Open(MediaPath("av_offset.mov").c_str(), false, false), kResultOK);
    ASSERT_FALSE(FirstPicture(*readers.back()).empty());
  }
  EXPECT_EQ(OpenDescriptors(), before);
  for (const ReaderHost::ReaderPtr& reader : readers) {
    EXPECT_TRUE(reader->HasVideo());
    EXPECT_TRUE(reader->CanSeek());
    IReader::TTime duration{};
    reader->GetVideoDuration(duration);
    EXPECT_GT(duration.value, 0);
    EXPECT_GT(reader->GetMetadataSize(), 0u);
    EXPECT_EQ(reader->SetOverrideVideoColorFormat(kColorFormatYUV420P), kResultOK);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

// Opened again by its path when it wakes, the file must be the one the reader
// opened; another file there answers a failure, never its pictures or sound,
// and the reader reads on once its own file is back.
TEST(SleepingReaders, AnotherFileAtThePathAnswersAFailureUntilTheFileIsBack) {
  ReaderHost host;
  ASSERT_TRUE(host.Loaded());
  TempFolder folder("velmora-sleeping");
  const fs::path path = folder.Path() / "clip.mov";
  const fs::path aside = folder.Path() / "aside.mov";
  fs::copy_file(MediaPath("av_offset.mov"), path);
  auto reader = host.NewReader();
  ASSERT_EQ(reader->Open(path.c_str(), false, false), kResultOK);
  const std::vector<uint8_t> picture = FirstPicture(*reader);
  std::vector<uint8_t> audio;
  ASSERT_EQ(ReadAudio(*reader, audio), kResultOK);

  // The same bytes in another file (another inode), then the file back.
  fs::rename(path, aside);
  fs::copy_file(aside, path);
  std::vector<uint8_t> samples;
  EXPECT_TRUE(FirstPicture(*reader).empty());
  EXPECT_EQ(ReadAudio(*reader, samples), kResultFailed);
  EXPECT_FALSE(reader->Seek({0, reader->GetVideoTimeBase()}, false));
  EXPECT_EQ(reader->GetNumberAudioTracks(), 1u);
  fs::rename(aside, path);
  EXPECT_EQ(FirstPicture(*reader), picture);
  ASSERT_TRUE(reader->Seek({0, reader->GetAudioTimeBase()}, true));
  ASSERT_EQ(ReadAudio(*reader, samples), kResultOK);
  EXPECT_EQ(samples, audio);
}

}  // namespace
