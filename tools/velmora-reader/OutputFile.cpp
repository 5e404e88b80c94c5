#include "OutputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Interruption.h"
#include "ToolError.h"

namespace {

// The folder the file goes in must exist and take new files: checked before
// any reading, so that a typo costs nothing.
void RequireWritableFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) throw OutputError(path + ": cannot write: " + std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) throw OutputError(path + ": cannot write: " + folder + " is not a folder");
  if (access(folder.c_str(), W_OK | X_OK) != 0) throw OutputError(path + ": cannot write: " + std::strerror(errno));
}

// A temporary file younger than this may be one a live run has just made and
// not yet locked.
constexpr time_t kLeftoverAgeSeconds = 1;

// Removes the temporary files earlier runs for `name` in `folder` ("" for the
// current one) left when they were killed outright: ours, regular, not
// locked by a live run, and not just made.
void RemoveLeftovers(const std::string& folder, const std::string& name) {
  const std::string prefix = "." + name + ".partial-";
  DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
  if (listing == nullptr) return;
  const time_t now = std::time(nullptr);
  while (const dirent* entry = readdir(listing)) {
    const std::string entryName = entry->d_name;
    if (entryName.size() != prefix.size() + 6 || entryName.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string path = folder + entryName;
    const int descriptor = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) continue;
    struct stat info {};
    const bool leftover = fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
                          info.st_mtime + kLeftoverAgeSeconds < now && flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    if (leftover) unlink(path.c_str());
    close(descriptor);
  }
  closedir(listing);
}

}  // namespace

std::string NameExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string extension = name.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

void RefuseToOverwrite(const std::string& path, bool force) {
  if (path.empty()) throw UsageError("empty output path");
  if (path.back() == '/') throw OutputError(path + ": is a folder");
  RequireWritableFolder(path);
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) throw OutputError(path + ": is a folder");
  if (!force) throw OutputError(path + ": file exists (use --force to overwrite it)");
  // The new file replaces the old one by renaming, which would put a plain
  // file where a device, a FIFO or a link was: those are never replaced.
  if (S_ISLNK(info.st_mode)) {
    throw OutputError(path + ": is a symbolic link, which --force does not replace; name the file it points to");
  }
  if (!S_ISREG(info.st_mode)) throw OutputError(path + ": is not a regular file, which --force does not replace");
}

OutputFile::OutputFile(const std::string& path, bool force) : m_Path(path), m_Force(force) {
  RefuseToOverwrite(path, force);
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // mkstemp makes the file exclusively, so nothing planted under a guessable
  // name (a symbolic link in a shared folder, say) is written through.
  RemoveLeftovers(folder, name);
  std::string pattern = folder + "." + name + ".partial-XXXXXX";
  int descriptor = -1;
  {
    // An interruption waits until the new file is registered for removal.
    const InterruptionsHeld held;
    descriptor = mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor >= 0) m_Registration = RegisterPartialFile(pattern);
  }
  if (descriptor < 0) throw OutputError(path + ": cannot write: " + std::strerror(errno));
  // Held until the file is in place or removed; the writers write through
  // descriptors of their own.
  flock(descriptor, LOCK_EX | LOCK_NB);
  m_LockDescriptor = descriptor;
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(descriptor, 0666 & ~mask);
  m_TemporaryPath = pattern;
}

OutputFile::~OutputFile() {
  if (!m_Committed && !m_TemporaryPath.empty()) std::remove(m_TemporaryPath.c_str());
  ForgetPartialFile(m_Registration);
  if (m_LockDescriptor >= 0) close(m_LockDescriptor);
}

void OutputFile::Commit() {
  // Checked again: the file may have appeared while we were working.
  RefuseToOverwrite(m_Path, m_Force);
  if (std::rename(m_TemporaryPath.c_str(), m_Path.c_str()) != 0) {
    throw OutputError(m_Path + ": cannot write: " + std::strerror(errno));
  }
  m_Committed = true;
  ForgetPartialFile(m_Registration);
  m_Registration = -1;
}

void OutputFile::CommitBytes(const std::string& bytes) {
  FILE* file = std::fopen(m_TemporaryPath.c_str(), "wb");
  if (file == nullptr) throw OutputError(m_Path + ": cannot write: " + std::strerror(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) throw OutputError(m_Path + ": cannot write: " + std::strerror(errno));
  Commit();
}

void WriteWholeFile(const std::string& path, bool force, const std::string& bytes) {
  OutputFile output(path, force);
  output.CommitBytes(bytes);
}
