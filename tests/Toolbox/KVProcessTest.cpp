/*
 * Tests the process helpers. They cover launching a program with an argument list, either waiting
 * or detached, running a shell command for its status, and pipe and descriptor wrappers. They also
 * cover library loading and symbol lookup, locating the executable and module files, stderr
 * diagnostics, and appending raw frames and bitstreams to files. Launch tests use a recorder
 * script that writes its arguments NUL-separated to a file in its working folder, so they compare
 * them byte for byte and check that no shell text ran. Detached launches are polled for with
 * WaitForFile because they finish on their own.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/auxv.h>
#include <sys/wait.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Toolbox/KVProcess.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

using Strings = std::vector<std::string>;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Write(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

// A detached program finishes on its own time: wait, within a generous bound,
// until it has written its file.
bool WaitForFile(const fs::path& path) {
  // An existing but empty file is not enough, since the shell creates a redirection target before
  // writing to it; the loop polls every 20 ms for up to 20 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(path) && !Read(path).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class KVProcessTest : public ::testing::Test {
 protected:
  // A program that writes each argument it received, NUL-terminated, to the
  // file "received" in its working directory.
  fs::path MakeRecorder(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path script = folder / "record.sh";
    // Every argument is NUL-terminated, so an empty argument still yields an empty record and a
    // newline inside an argument survives.
    Write(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > received\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }

  static Strings Received(const fs::path& file) {
    Strings arguments;
    const std::string content = Read(file);
    size_t start = 0;
    // Each terminated record becomes one argument, and any text after the last NUL is ignored.
    for (size_t end; (end = content.find('\0', start)) != std::string::npos; start = end + 1)
      arguments.push_back(content.substr(start, end - start));
    return arguments;
  }

  TempFolder m_Temp{"kvprocess"};
  const fs::path& m_Folder = m_Temp.Path();
  WorkingDirectory m_InFolder{m_Folder};
};

TEST_F(KVProcessTest, ShellLaunchPassesEveryArgumentVerbatim) {
  // Quotes, '$HOME' and backticks in the program and folder names, and shell syntax in the
  // arguments, must all reach the script unchanged. With the trailing true the call waits for the
  // program to finish.
  const fs::path program = MakeRecorder(m_Folder / "bin \"dq\" $HOME");
  const fs::path workingFolder = m_Folder / "work dir 'sq' `x`";
  fs::create_directory(workingFolder);
  const Strings arguments = {
      "x\"; echo injected > injected; \"",
      "'; touch quoted; '",
      "$(touch substituted)",
      "`touch backticked`",
      "two words",
      "line1\nline2",
      "it's",
      "",
      "*",
      "\\",
  };
  ASSERT_TRUE(KVLaunchApplication(program.string(), arguments, workingFolder.string(), true));
  EXPECT_EQ(Received(workingFolder / "received"), arguments);
  // Each of these files could only appear if some argument had been run as shell code.
  for (const char* name : {"injected", "quoted", "substituted", "backticked"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fs::exists(workingFolder / name));
    EXPECT_FALSE(fs::exists(m_Folder / name));
  }
}

TEST_F(KVProcessTest, ShellLaunchRunsInCurrentFolderByDefaultAndReportsExitStatus) {
  const fs::path program = MakeRecorder(m_Folder / "bin");
  // An empty working folder means the test's current folder.
  ASSERT_TRUE(KVLaunchApplication(program.string(), {"a"}, "", true));
  EXPECT_EQ(Received(m_Folder / "received"), Strings{"a"});

  // A waited-for program that exits non-zero, or one that cannot be run, makes the call return
  // false.
  EXPECT_FALSE(KVLaunchApplication("/bin/sh", {"-c", "exit 3"}, "", true));
  EXPECT_FALSE(KVLaunchApplication((m_Folder / "missing").string(), {}, "", true));
}

TEST_F(KVProcessTest, DetachedLaunchReportsWhetherTheProgramStarted) {
  const fs::path workingFolder = m_Folder / "detached work";
  fs::create_directory(workingFolder);
  // Detached, the result says only whether the program started. 'sh' is found through the search
  // path, and pwd shows the working folder was entered.
  ASSERT_TRUE(KVLaunchApplication("sh", {"-c", "pwd > started"}, workingFolder.string(), false));
  ASSERT_TRUE(WaitForFile(workingFolder / "started"));
  EXPECT_EQ(Read(workingFolder / "started"), workingFolder.string() + "\n");

  const fs::path program = MakeRecorder(m_Folder / "bin");
  ASSERT_TRUE(KVLaunchApplication(program.string(), {"one two", "$(x)"}, "", false));
  ASSERT_TRUE(WaitForFile(m_Folder / "received"));
  EXPECT_EQ(Received(m_Folder / "received"), (Strings{"one two", "$(x)"}));

  EXPECT_FALSE(KVLaunchApplication((m_Folder / "missing").string(), {}, "", false));
  EXPECT_FALSE(KVLaunchApplication("no-such-program-anywhere", {}, "", false));
  // A folder that cannot be entered means the program never ran.
  EXPECT_FALSE(KVLaunchApplication("sh", {"-c", "touch ran"}, (m_Folder / "missing").string(), false));
  EXPECT_FALSE(fs::exists(m_Folder / "ran"));
}

TEST_F(KVProcessTest, CreateProcessReturnsSystemStatus) {
  CKVStr<char> command;
  command.assign("exit 3");
  // The result is the raw wait status, read with the wait macros. 'exit 3' working shows the
  // command runs through a shell.
  const int status = KVCreateProcessUtf8(command);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST(KVSafeCallsTest, PipeIsCloseOnExecAndOptionallyNonBlocking) {
  for (const int flags : {0, kKVPipeNonBlocking}) {
    SCOPED_TRACE(flags);
    int fds[2];
    ASSERT_EQ(kv_safe_pipe(fds, flags), 0);
    for (const int fd : fds) {
      // Both ends must be close-on-exec, and non-blocking only when asked for.
      EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
      EXPECT_EQ((fcntl(fd, F_GETFL) & O_NONBLOCK) != 0, flags == kKVPipeNonBlocking);
    }
    ASSERT_EQ(kv_safe_write(fds[1], "hey", 3), 3);
    char buffer[4] = {};
    ASSERT_EQ(kv_safe_read(fds[0], buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "hey");
    EXPECT_EQ(kv_safe_close(fds[1]), 0);
    // With the write end closed, a read returns 0 for end of file; a second close of the same
    // descriptor returns -1.
    EXPECT_EQ(kv_safe_read(fds[0], buffer, sizeof buffer), 0);
    EXPECT_EQ(kv_safe_close(fds[0]), 0);
    EXPECT_EQ(kv_safe_close(fds[0]), -1);
  }
}

TEST_F(KVProcessTest, LoadLibraryLooksThreeLevelsUp) {
  CKVStr<char> uuidLibrary;
  ASSERT_TRUE(KVGetModuleFilename(reinterpret_cast<const void*>(&uuid_generate), uuidLibrary));
  ASSERT_NE(std::string(uuidLibrary.c_str()).find("libuuid"), std::string::npos) << uuidLibrary.c_str();

  fs::create_directories(m_Folder / "x/a/b/c");
  // The real libuuid, found through an address inside it, is linked as x/libpeer.so, three levels
  // above x/a/b/c.
  fs::create_symlink(uuidLibrary.c_str(), m_Folder / "x/libpeer.so");
  for (const std::string& folder : {(m_Folder / "x/a/b/c").string(), (m_Folder / "x/a/b/c/").string()}) {
    SCOPED_TRACE(folder);
    void* handle = KVLoadLibrary("libpeer.so", folder.c_str());
    ASSERT_NE(handle, nullptr) << dlerror();
    // The symbol found through the loaded handle must be the very function this program calls.
    EXPECT_EQ(KVGetSymbolAddr(handle, "uuid_generate"), reinterpret_cast<void*>(&uuid_generate));
    EXPECT_EQ(KVGetSymbolAddr(handle, "no_such_symbol"), nullptr);
    EXPECT_TRUE(KVUnloadLibrary(&handle));
    // Unloading clears the handle, so a second unload has nothing to release.
    EXPECT_EQ(handle, nullptr);
    EXPECT_FALSE(KVUnloadLibrary(&handle));
  }
  // From x/a/b, three levels up is the temporary folder itself, which has no libpeer.so, so the
  // load fails.
  EXPECT_EQ(KVLoadLibrary("libpeer.so", (m_Folder / "x/a/b").c_str()), nullptr);
  EXPECT_EQ(KVLoadLibrary(nullptr, m_Folder.c_str()), nullptr);
  EXPECT_FALSE(KVUnloadLibrary(nullptr));
}

TEST(KVModulePathsTest, ExecutableAndModulePathsAgree) {
  // The kernel's record of what was executed, resolved independently.
  const fs::path executable = fs::canonical(reinterpret_cast<const char*>(getauxval(AT_EXECFN)));
  std::string fileName;
  ASSERT_TRUE(KVGetCurrentExecutableAbsoluteFileName(fileName));
  EXPECT_EQ(fileName, executable.string());

  std::string folder;
  ASSERT_TRUE(KVGetFolderPathForCurrentExecutable(folder));
  // The folder form ends with a separator.
  EXPECT_EQ(folder, executable.parent_path().string() + "/");

  // The library is linked into this test program, so "this module" is the executable.
  CKVStr<char> module;
  ASSERT_TRUE(KVGetModuleFilename(reinterpret_cast<const void*>(&KVGetCurrentDllPath), module));
  EXPECT_EQ(fs::canonical(module.c_str()), executable);
  // The current-module folder is compared after canonicalising, which drops any trailing
  // separator, so one is added back.
  EXPECT_EQ(fs::canonical(KVGetCurrentDllPath().c_str()).string() + "/", folder);

  CKVStr<char> unused;
  EXPECT_FALSE(KVGetModuleFilename(nullptr, unused));
  EXPECT_GE(KVGetNumberProcessorsInSystem(), 1);
}

#ifdef VELMORA_MODULE_PATH
TEST(KVModulePathsTest, CurrentDllPathNamesTheLoadedModulesFolder) {
  void* module = dlopen(VELMORA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  using CurrentDllPath = CKVStr<char> (*)();
  // The module is loaded with RTLD_LOCAL, and its own copy of KVGetCurrentDllPath is fetched by
  // its mangled name. Called there, it must name that module's folder, with a trailing '/', not
  // the executable's.
  const auto currentDllPath = reinterpret_cast<CurrentDllPath>(dlsym(module, "_Z19KVGetCurrentDllPathv"));
  ASSERT_NE(currentDllPath, nullptr);
  const std::string folder = currentDllPath().c_str();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_EQ(fs::canonical(folder), fs::canonical(VELMORA_MODULE_PATH).parent_path());
  dlclose(module);
}
#endif

TEST(KVDiagnosticsTest, SvdprintfWritesFormattedTextCutAt511Characters) {
  testing::internal::CaptureStderr();
  svdprintf("%s-%d|", "frame", 42);
  // No newline is added between calls, and the 600-character text is cut to 511 characters.
  svdprintf("%s", std::string(600, 'z').c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "frame-42|" + std::string(511, 'z'));
}

TEST_F(KVProcessTest, WriteFrameAppendsCroppedPlanes) {
  // 5 x 3 picture: luma rows of 5 in a stride of 8, chroma 3 x 2 in a stride of 4.
  std::vector<uint8_t> y(8 * 3), u(4 * 2), v(4 * 2);
  for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(100 + i);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(200 + i);
  // Only the first 5 bytes of each 8-byte luma row and 3 of each 4-byte chroma row are written.
  const std::string yRows = {0, 1, 2, 3, 4, 8, 9, 10, 11, 12, 16, 17, 18, 19, 20};
  const std::string uRows = {100, 101, 102, 104, 105, 106};
  const std::string vRows = {char(200), char(201), char(202), char(204), char(205), char(206)};

  const std::string path = (m_Folder / "frames.yuv").string();
  WriteFrame(path.c_str(), y.data(), 8, u.data(), v.data(), 4, 5, 3);
  // A null U plane is skipped while Y and V are still written, and every call appends to the file.
  WriteFrame(path.c_str(), y.data(), 8, nullptr, v.data(), 4, 5, 3);
  EXPECT_EQ(Read(path), yRows + uRows + vRows + yRows + vRows);

  const std::string stream = (m_Folder / "stream.bin").string();
  const uint8_t bytes[] = {1, 2, 0, 3};
  WriteBitstream(stream.c_str(), bytes, sizeof bytes);
  // Zero bytes are written as data, and the second call appends its 2 bytes.
  WriteBitstream(stream.c_str(), bytes, 2);
  EXPECT_EQ(Read(stream), std::string("\1\2\0\3\1\2", 6));

  WriteFrame((m_Folder / "missing/f.yuv").c_str(), y.data(), 8, u.data(), v.data(), 4, 5, 3);
  WriteBitstream((m_Folder / "missing/s.bin").c_str(), bytes, sizeof bytes);
  // When the folder does not exist, nothing is written and the folder is not created.
  EXPECT_FALSE(fs::exists(m_Folder / "missing"));
}

}  // namespace
