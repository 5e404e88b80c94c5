// A host that allows playlists, lists and addresses gets them: this suite
// runs with VELMORA_FFMPEG_READER_ALLOW set (see CMakeLists.txt), which the
// module reads when it is loaded. It also shows that the witnesses of the
// default suite see the other file and the server when they are reached.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
  ASSERT_EQ(mkfifo((uploads.Uploads() / "segment.ts").c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* said;
  } cases[] = {
      // Allowed playlists still read only regular files: a FIFO would hang.
      {uploads.WritePlaylist("fifo.m3u8", (uploads.Uploads() / "segment.ts").string()), "a FIFO"},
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

}  // namespace
