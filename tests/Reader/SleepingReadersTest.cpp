// Readers that go to sleep after every request (this suite runs with
// VELMORA_FFMPEG_READER_BUDGETS=idle=0), through the module as a host loads
// it: asleep a reader holds no descriptor and answers what it reports without
// waking; woken, it opens its path again and reads only the file it opened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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
// opened, unchanged; another file there answers a failure, never its pictures
// or sound. Renamed away and back, the file itself has changed status (its
// change time moved, as any rewrite moves it), so the reader goes on
// answering failures: a host opens it again.
TEST(SleepingReaders, AnotherFileAtThePathAnswersFailures) {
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
  fs::remove(path);
  fs::rename(aside, path);
  EXPECT_TRUE(FirstPicture(*reader).empty());
  EXPECT_EQ(ReadAudio(*reader, samples), kResultFailed);

  // Opened again, the file reads as it did.
  auto again = host.NewReader();
  ASSERT_EQ(again->Open(path.c_str(), false, false), kResultOK);
  EXPECT_EQ(FirstPicture(*again), picture);
  ASSERT_EQ(ReadAudio(*again, samples), kResultOK);
  EXPECT_EQ(samples, audio);
}

// The same file rewritten in place while the reader sleeps (the same inode
// and size, its modification time put back as `touch -r` does), or cut and
// written again: the reader answers failures from then on, never a mix of
// the two files.
TEST(SleepingReaders, AFileRewrittenInPlaceAnswersFailures) {
  ReaderHost host;
  ASSERT_TRUE(host.Loaded());
  for (const bool truncateFirst : {false, true}) {
    SCOPED_TRACE(truncateFirst ? "truncated and written again" : "rewritten in place");
    TempFolder folder("velmora-rewritten");
    const fs::path path = folder.Path() / "clip.mov";
    fs::copy_file(MediaPath("av_offset.mov"), path);
    auto reader = host.NewReader();
    ASSERT_EQ(reader->Open(path.c_str(), false, false), kResultOK);
    ASSERT_FALSE(FirstPicture(*reader).empty());

    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // One byte a third of the way in, away from the start, middle and end.
    bytes[bytes.size() / 3] = static_cast<char>(bytes[bytes.size() / 3] ^ 0x5A);
    if (truncateFirst) fs::resize_file(path, 0);
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);

    std::vector<uint8_t> samples;
    EXPECT_TRUE(FirstPicture(*reader).empty());
    EXPECT_EQ(ReadAudio(*reader, samples), kResultFailed);
    EXPECT_FALSE(reader->Seek({0, reader->GetVideoTimeBase()}, false));
  }
}

}  // namespace
