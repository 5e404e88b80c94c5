// A host that allows playlists, lists and addresses gets them: this suite
// runs with VELMORA_FFMPEG_READER_ALLOW set (see CMakeLists.txt), which the
// module reads when it is loaded. It also shows that the witnesses of the
// default suite see the other file and the server when they are reached.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HostileInputs.h"
#include "ReaderHost.h"

namespace {

TEST(InputOptInTest, AllowedInputsOpenAndDeliverWhatTheyName) {
  ReaderHost host;
  ASSERT_TRUE(host.Loaded());
  HostileUploads uploads;
  OpenWatch watch(uploads.PrivateFile());
  ASSERT_TRUE(watch.Watching());

  auto direct = host.NewReader();
  ASSERT_EQ(direct->Open(uploads.PrivateFile().c_str(), false, false), kResultOK);
  const std::vector<uint8_t> expected = FirstPicture(*direct);
  ASSERT_FALSE(expected.empty());
  watch.TakeOpens();

  for (const HostileInput& input : uploads.Inputs()) {
    SCOPED_TRACE(input.name + ": " + input.path);
    const int connectionsBefore = uploads.Server().Connections();
    auto reader = host.NewReader();
    ASSERT_EQ(reader->Open(input.path.c_str(), false, false), kResultOK);
    EXPECT_TRUE(FirstPicture(*reader) == expected) << "not the picture of the file it names";
    if (input.namesAddress) {
      EXPECT_GT(uploads.Server().Connections(), connectionsBefore);
    } else {
      EXPECT_GT(watch.TakeOpens(), 0);
    }
  }
}

TEST(InputOptInTest, WhatIsNotAllowedStaysRefused) {
  ReaderHost host;
  ASSERT_TRUE(host.Loaded());
  HostileUploads uploads;
  const std::string fifo = (uploads.Uploads() / "segment.ts").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string other = uploads.PrivateFile();
  const struct {
    std::string path;
    const char* said;
  } cases[] = {
      // Allowed playlists still read only regular files: a FIFO would hang.
      {uploads.WritePlaylist("fifo.m3u8", fifo), "a FIFO"},
      // So do the allowed protocols that wrap others, whatever they wrap.
      {"concat:" + other + "|" + fifo, "is a FIFO, not a regular file"},
      {"concat:/dev/zero", "is a character device, not a regular file"},
      {"subfile,,start,0,end,4096,,:/dev/urandom", "is a character device, not a regular file"},
      // Protocols the setting does not name.
      {"rtsp://127.0.0.1:" + std::to_string(uploads.Server().Port()) + "/other", "rtsp"},
      {"ftp://127.0.0.1:" + std::to_string(uploads.Server().Port()) + "/other.mp4", "ftp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto reader = host.NewReader();
    StderrCapture capture;
    EXPECT_EQ(reader->Open(c.path.c_str(), false, false), kResultOpenFailed);
    const std::string said = capture.Text();
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
  }
  EXPECT_EQ(uploads.Server().Connections(), 0);
}

// Allowing some demuxers to open what a file names allows those only: a
// Magic Lantern recording, whose demuxer opens the sibling chunks beside it
// (clip.m00, clip.m01, ...), still reads no sibling.
TEST(InputOptInTest, AnAllowanceOpensOnlyWhatItNames) {
  ReaderHost host;
  ASSERT_TRUE(host.Loaded());
  HostileUploads uploads;
  // The 52-byte file header of MLV 2.0: one video frame at 25 fps.
  std::string header = "MLVI";
  const unsigned char fields[] = {52, 0, 0, 0, 'v', '2', '.', '0', 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                  0,  0, 2, 0, 0,   0,   0,   0,   1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                  0xA8, 0x61, 0, 0, 0xE8, 0x03, 0, 0};
  header.append(reinterpret_cast<const char*>(fields), sizeof fields);
  const std::filesystem::path clip = uploads.Uploads() / "clip.mlv";
  const std::filesystem::path sibling = uploads.Uploads() / "clip.m00";
  std::ofstream(clip, std::ios::binary) << header;
  std::ofstream(sibling, std::ios::binary) << header;
  OpenWatch watch(sibling.string());
  ASSERT_TRUE(watch.Watching());

  auto reader = host.NewReader();
  StderrCapture capture;
  reader->Open(clip.c_str(), false, false);
  const std::string said = capture.Text();
  EXPECT_EQ(watch.TakeOpens(), 0) << "the sibling was opened";
  EXPECT_NE(said.find("refused to open"), std::string::npos) << said;
  EXPECT_NE(said.find("demuxers=mlv"), std::string::npos) << said;
}

}  // namespace
