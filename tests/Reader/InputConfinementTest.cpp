// By default a reader reads the one local file it is given and nothing else:
// an upload that names another file or a network address is refused, with a
// line on stderr, before anything it names is touched.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "HostileInputs.h"
#include "ReaderHost.h"

namespace {

TEST(InputConfinementTest, UploadsNamingOtherResourcesReachNothing) {
  ReaderHost host;
  ASSERT_TRUE(host.Loaded());
  HostileUploads uploads;
  OpenWatch watch(uploads.PrivateFile());
  ASSERT_TRUE(watch.Watching());
  ASSERT_GT(uploads.Server().Port(), 0);

  for (const HostileInput& input : uploads.Inputs()) {
    SCOPED_TRACE(input.name + ": " + input.path);
    auto reader = host.NewReader();
    ASSERT_TRUE(reader);
    StderrCapture capture;
    const QXResult status = reader->Open(input.path.c_str(), false, false);
    const std::string said = capture.Text();
    EXPECT_EQ(status, kResultOpenFailed);
    EXPECT_NE(said.find("refused"), std::string::npos) << said;
    EXPECT_NE(said.find(input.refusalNames), std::string::npos) << said;
    EXPECT_EQ(watch.TakeOpens(), 0) << "the private file was opened";
    EXPECT_EQ(uploads.Server().Connections(), 0) << "the server was reached";
  }

  // The watch sees what it watches: the private file opened as itself.
  auto reader = host.NewReader();
  ASSERT_EQ(reader->Open(uploads.PrivateFile().c_str(), false, false), kResultOK);
  EXPECT_GT(watch.TakeOpens(), 0);
}

// Numbered and globbed names would make the image demuxer read a series of
// other files; only the file of that very name is read.
TEST(InputConfinementTest, PatternNamesReadOnlyThemselves) {
  ReaderHost host;
  ASSERT_TRUE(host.Loaded());
  TempFolder folder("velmora-patterns");
  const std::filesystem::path sibling = folder.Path() / "frame001.png";
  std::filesystem::copy_file(MediaPath("h264_bframes.mp4"), sibling);
  OpenWatch watch(sibling.string());
  ASSERT_TRUE(watch.Watching());
  for (const char* name : {"frame%03d.png", "frame*.png", "frame[0-9]*.png"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path path = folder.Path() / name;
    std::filesystem::copy_file(MediaPath("h264_bframes.mp4"), path);
    auto reader = host.NewReader();
    reader->Open(path.c_str(), false, false);
    EXPECT_EQ(watch.TakeOpens(), 0) << "a sibling was read";
    std::filesystem::remove(path);
  }
}

// A FIFO without a writer would block the open for ever, and a device or a
// socket never ends: only regular files are read, however they are reached.
TEST(InputConfinementTest, OnlyRegularFilesAreRead) {
  ReaderHost host;
  ASSERT_TRUE(host.Loaded());
  TempFolder folder("velmora-not-regular");
  const std::string fifo = (folder.Path() / "clip.mp4").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = (folder.Path() / "link.mp4").string();
  ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
  const std::string socketPath = (folder.Path() / "socket.mp4").string();
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const struct {
    std::string path;
    const char* kind;
  } cases[] = {
      {fifo, "a FIFO"},
      {link, "a FIFO"},
      {socketPath, "a socket"},
      {"/dev/zero", "a character device"},
      {folder.Path().string(), "a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto reader = host.NewReader();
    StderrCapture capture;
    EXPECT_EQ(reader->Open(c.path.c_str(), false, false), kResultOpenFailed);
    const std::string said = capture.Text();
    EXPECT_NE(said.find(std::string("is ") + c.kind + ", not a regular file; refused"), std::string::npos) << said;
  }
  close(listener);
}

}  // namespace
