/*
 * Starts other programs, either through the shell or detached by a double fork, and wraps read,
 * write, waitpid and close so signals do not interrupt them. It also loads shared libraries
 * relative to this module's folder, finds the module's and the executable's paths, and appends raw
 * diagnostic data to files. The detached launch hands two close-on-exec pipes from kv_safe_pipe
 * down to a short-lived first child and its grandchild. The parent learns from the status pipe
 * whether the exec happened and from the pid pipe whether a grandchild exists. KVLoadLibrary
 * builds on KVGetCurrentDllPath, which finds this module through the address of a private
 * constant.
 */
#include "Toolbox/KVProcess.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Toolbox/KVPath.h"
#include "Toolbox/KVPlatform.h"

namespace {

// Status bytes the launch children send back; none arrives when the program started.
constexpr char kExecFailed = 1;
constexpr char kForkFailed = 2;
constexpr char kChdirFailed = 3;

// POSIX single quoting: the text reaches the shell as one word, whatever it holds.
std::string ShellQuoted(const std::string& text) {
  // Each quote closes the quoted run, adds an escaped quote and reopens the run, so it's becomes
  // 'it'\''s'.
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += '\'';
  return quoted;
}

bool LaunchThroughShell(const std::string& programPath, const std::vector<std::string>& arguments,
                        const std::string& workingFolder) {
  // The command is quoted twice: once for the inner command and once more as the single argument
  // of -c, and system() wraps all of that in its own shell.
  std::string inner = "(cd " + ShellQuoted(workingFolder.empty() ? "." : workingFolder) + "; ";
  inner += ShellQuoted(programPath);
  for (const std::string& argument : arguments) inner += " " + ShellQuoted(argument);
  inner += ")";
  const std::string command = "/bin/sh -c " + ShellQuoted(inner);
  // system() waits for the whole command, so this is true only when the wait status is 0, that is,
  // after the program has run and exited with 0.
  return std::system(command.c_str()) == 0;
}

// Only async-signal-safe calls from here to the exec: the caller may have threads.
void IgnoreBrokenPipes() {
  // Without this, writing a status byte to a pipe whose reader is gone would kill the child with
  // SIGPIPE before it could exit with its own code.
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

void SendStatus(int fd, char status) {
  IgnoreBrokenPipes();
  kv_safe_write(fd, &status, 1);
}

[[noreturn]] void RunGrandchild(char* const* argv, const char* workingFolder, int statusWrite) {
  if (workingFolder[0] != '\0' && chdir(workingFolder) != 0) {
    const int error = errno;
    // Without this byte the caller would see a started program.
    SendStatus(statusWrite, kChdirFailed);
    // The exit status carries the errno of chdir.
    _exit(error);
  }
  // execvp searches PATH when argv[0] has no slash and never returns on success; the status end
  // then closes itself through close-on-exec.
  execvp(argv[0], argv);
  SendStatus(statusWrite, kExecFailed);
  close(statusWrite);
  _exit(1);
}

[[noreturn]] void RunFirstChild(char* const* argv, const char* workingFolder, const int statusPipe[2],
                                const int pidPipe[2]) {
  IgnoreBrokenPipes();
  // A new session detaches the grandchild from the caller's terminal and process group.
  setsid();
  close(statusPipe[0]);
  close(pidPipe[0]);
  // The grandchild is orphaned once this child exits, so it outlives the parent's waitpid and is
  // never the caller's to reap.
  const pid_t grandchild = fork();
  if (grandchild == 0) {
    close(pidPipe[1]);
    RunGrandchild(argv, workingFolder, statusPipe[1]);
  }
  // After a failed fork the status byte makes the parent report failure; the pid written below is
  // then -1 and is never read.
  if (grandchild < 0) SendStatus(statusPipe[1], kForkFailed);
  close(statusPipe[1]);
  // A fixed 32-bit size lets the parent read exactly four bytes, whatever the size of pid_t.
  const int32_t id = grandchild;
  kv_safe_write(pidPipe[1], &id, sizeof id);
  chdir("/");
  _exit(1);
}

void CloseBoth(const int pipe[2]) {
  kv_safe_close(pipe[0]);
  kv_safe_close(pipe[1]);
}

bool LaunchDetached(const std::string& programPath, const std::vector<std::string>& arguments,
                    const std::string& workingFolder) {
  // execvp takes non-const pointers. The strings stay alive in the parent and reach the children
  // as fork's copy, and the list ends with the null that execvp requires.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(programPath.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  int statusPipe[2];
  int pidPipe[2];
  if (kv_safe_pipe(statusPipe, 0) != 0) return false;
  if (kv_safe_pipe(pidPipe, 0) != 0) {
    CloseBoth(statusPipe);
    return false;
  }
  const pid_t child = fork();
  if (child < 0) {
    CloseBoth(statusPipe);
    CloseBoth(pidPipe);
    return false;
  }
  if (child == 0) RunFirstChild(argv.data(), workingFolder.c_str(), statusPipe, pidPipe);

  // The parent must close its write ends, or the reads below would never see end of file.
  kv_safe_close(statusPipe[1]);
  kv_safe_close(pidPipe[1]);
  // A successful exec closes the grandchild's end through close-on-exec, so
  // this read ends with nothing read; any byte is a failure.
  char status = 0;
  const ssize_t statusRead = kv_safe_read(statusPipe[0], &status, 1);
  kv_safe_close(statusPipe[0]);
  int childStatus = 0;
  // The first child writes its four pid bytes into the empty pipe without blocking and then exits,
  // so this wait ends quickly and leaves no zombie.
  kv_safe_waitpid(child, &childStatus, 0);
  int32_t id = 0;
  // The pid is read only when no status byte arrived, and a short read leaves 0. Every failure
  // path therefore returns false.
  if (statusRead == 0 && kv_safe_read(pidPipe[0], &id, sizeof id) != static_cast<ssize_t>(sizeof id)) id = 0;
  kv_safe_close(pidPipe[0]);
  return id != 0;
}

// Its address lies inside this module whatever else the process has loaded.
const char kModuleAnchor = 0;

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

}  // namespace

bool KVLaunchApplication(const std::string& programPath, const std::vector<std::string>& arguments,
                         const std::string& workingFolder, bool useShell) {
  return useShell ? LaunchThroughShell(programPath, arguments, workingFolder)
                  : LaunchDetached(programPath, arguments, workingFolder);
}

int KVCreateProcessUtf8(const CKVStr<char>& commandLine) { return std::system(commandLine.c_str()); }

int kv_safe_pipe(int descriptors[2], int flags) {
  if (pipe(descriptors) != 0) return -1;
  for (int i = 0; i < 2; ++i) {
    // Close-on-exec is what lets LaunchDetached tell a successful exec from a failed one; only the
    // kKVPipeNonBlocking bit of flags is looked at.
    fcntl(descriptors[i], F_SETFD, fcntl(descriptors[i], F_GETFD) | FD_CLOEXEC);
    if ((flags & kKVPipeNonBlocking) != 0) fcntl(descriptors[i], F_SETFL, fcntl(descriptors[i], F_GETFL) | O_NONBLOCK);
  }
  return 0;
}

ssize_t kv_safe_read(int fd, void* buffer, size_t count) {
  ssize_t result;
  do {
    result = read(fd, buffer, count);
  } while (result < 0 && errno == EINTR);
  return result;
}

ssize_t kv_safe_write(int fd, const void* buffer, size_t count) {
  ssize_t result;
  do {
    result = write(fd, buffer, count);
  } while (result < 0 && errno == EINTR);
  return result;
}

pid_t kv_safe_waitpid(pid_t pid, int* status, int options) {
  pid_t result;
  do {
    result = waitpid(pid, status, options);
  } while (result < 0 && errno == EINTR);
  return result;
}

int kv_safe_close(int fd) {
  const int result = close(fd);
  return result < 0 && errno == EINTR ? 0 : result;
}

void* KVLoadLibrary(const char* name, const char* folder) {
  if (name == nullptr) return nullptr;
  std::string path = folder != nullptr ? folder : KVGetCurrentDllPath().c_str();
  if (path.empty() || path.back() != kDirSeparator[0]) path += kDirSeparator;
  // Example: the folder /opt/v/lib/x/y/ with the name libz.so gives
  // /opt/v/lib/x/y/../../../libz.so, which names /opt/v/libz.so.
  path += "../../../";
  path += name;
  // RTLD_NOW resolves every undefined symbol at load time, so a missing symbol fails here rather
  // than at its first use.
  return dlopen(path.c_str(), RTLD_NOW);
}

void* KVGetSymbolAddr(void* handle, const char* symbolName) { return dlsym(handle, symbolName); }

bool KVUnloadLibrary(void** handle) {
  // dlclose of a null handle crashes rather than failing.
  if (handle == nullptr || *handle == nullptr) return false;
  // On failure the handle is kept, and the caller still holds it.
  if (dlclose(*handle) != 0) return false;
  *handle = nullptr;
  return true;
}

bool KVGetModuleFilename(const void* address, CKVStr<char>& fileName) {
  Dl_info info;
  // dladdr gives 0 when the address lies in no loaded object.
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
  fileName.assign(info.dli_fname);
  return true;
}

CKVStr<char> KVGetCurrentDllPath() {
  CKVStr<char> folderPath;
  CKVStr<char> moduleFile;
  // Failure yields an empty path rather than an error.
  if (!KVGetModuleFilename(&kModuleAnchor, moduleFile)) return folderPath;
  std::string folder;
  std::string name;
  KVParseFilePath(moduleFile.c_str(), folder, name);
  if (folder.empty() || folder.back() != kDirSeparator[0]) folder += kDirSeparator;
  folderPath.assign(folder.c_str());
  return folderPath;
}

bool KVGetCurrentExecutableAbsoluteFileName(std::string& fileName) { return KVPlatform::GetExecutablePath(fileName); }

bool KVGetFolderPathForCurrentExecutable(std::string& folder) {
  std::string executable;
  if (!KVGetCurrentExecutableAbsoluteFileName(executable)) return false;
  std::string name;
  return KVParseFilePath(executable, folder, name);
}

int KVGetNumberProcessorsInSystem() { return KVPlatform::GetProcessorCount(); }

void svdprintf(const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  // vsnprintf stops at 511 characters and always terminates the buffer.
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  std::fputs(text, stderr);
}

void WriteBitstream(const char* filePath, const uint8_t* bytes, size_t byteCount) {
  // The file is opened in append mode, and created, before bytes is checked, so a null bytes still
  // leaves an empty file; FilePtr closes it on every return.
  FilePtr file(std::fopen(filePath, "ab"));
  if (!file || bytes == nullptr) return;
  std::fwrite(bytes, 1, byteCount, file.get());
}

void WriteFrame(const char* filePath, const uint8_t* yPlane, int yStride, const uint8_t* uPlane, const uint8_t* vPlane,
                int chromaStride, int width, int height) {
  FilePtr file(std::fopen(filePath, "ab"));
  if (!file || width <= 0 || height <= 0) return;
  auto writeRows = [&file](const uint8_t* plane, int stride, int rowBytes, int rows) {
    for (int row = 0; row < rows; ++row)
      std::fwrite(plane + static_cast<ptrdiff_t>(row) * stride, 1, static_cast<size_t>(rowBytes), file.get());
  };
  if (yPlane != nullptr) writeRows(yPlane, yStride, width, height);
  // Chroma planes are half size, rounded up: a 5×3 picture has 3×2 samples in each chroma plane.
  const int chromaWidth = (width + 1) / 2;
  const int chromaHeight = (height + 1) / 2;
  if (uPlane != nullptr) writeRows(uPlane, chromaStride, chromaWidth, chromaHeight);
  if (vPlane != nullptr) writeRows(vPlane, chromaStride, chromaWidth, chromaHeight);
}
