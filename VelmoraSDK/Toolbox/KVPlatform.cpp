/*
 * Wraps Linux calls for the rest of the toolbox: working directory, executable path, modification
 * times, processor count, directory reading, entry types and the SMB mounts in a mount table. Each
 * call reports failure through its result and leaves its output argument unchanged. The mount
 * table path is held in one function-local string that GetSmbMounts reads and SetMountTableFile
 * replaces.
 */
#include "Toolbox/KVPlatform.h"

#include <mntent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace KVPlatform {

namespace {

constexpr char kSystemMountTable[] = "/proc/self/mounts";

std::string& MountTableFile() {
  static std::string path = kSystemMountTable;
  return path;
}

bool IsSmbFileSystem(const char* type) {
  return std::strcmp(type, "cifs") == 0 || std::strcmp(type, "smb3") == 0 || std::strcmp(type, "smbfs") == 0;
}

// Lets unique_ptr close the setmntent stream with endmntent on every return from GetSmbMounts.
struct MountTableCloser {
  void operator()(FILE* table) const { endmntent(table); }
};

}  // namespace

bool GetCurrentDirectory(std::string& path) {
  // getcwd with a null buffer allocates a string of the needed size, released here with free.
  std::unique_ptr<char, decltype(&std::free)> buffer(getcwd(nullptr, 0), &std::free);
  if (!buffer) return false;
  path = buffer.get();
  return true;
}

bool GetExecutablePath(std::string& path) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", &buffer[0], buffer.size());
    if (length < 0) return false;
    // readlink returns a byte count and no terminating NUL. A count that fills the buffer may mean
    // the path was cut, so the buffer doubles (256, 512 and so on) and the call repeats.
    if (static_cast<size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<size_t>(length));
      path = buffer;
      return true;
    }
    // readlink truncates silently: try again with more room.
    buffer.resize(buffer.size() * 2);
  }
}

bool GetContentModificationTime(const std::string& path, time_t& seconds) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  seconds = info.st_mtime;
  return true;
}

int GetProcessorCount() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  // Falls back to 1 when sysconf fails or reports no processors.
  return count >= 1 ? static_cast<int>(count) : 1;
}

int ReadDirectoryEntry(DIR* stream, dirent& entry) {
  errno = 0;
  const dirent* next = readdir(stream);
  // readdir returns null both at the end and on error, so errno is cleared first to tell them
  // apart. The result is 0 with the entry copied, 1 at the end and -1 on error.
  if (next == nullptr) return errno == 0 ? 1 : -1;
  entry = *next;
  return 0;
}

// Maps the lstat file type to the matching DT_ value, and gives DT_UNKNOWN when lstat fails or the
// type is not listed.
unsigned char GetEntryType(const std::string& path) {
  struct stat info;
  // lstat: a link to a folder must not be walked (or emptied) as the folder.
  if (lstat(path.c_str(), &info) != 0) return DT_UNKNOWN;
  switch (info.st_mode & S_IFMT) {
    case S_IFDIR:
      return DT_DIR;
    case S_IFREG:
      return DT_REG;
    case S_IFCHR:
      return DT_CHR;
    case S_IFBLK:
      return DT_BLK;
    case S_IFIFO:
      return DT_FIFO;
    case S_IFLNK:
      return DT_LNK;
    case S_IFSOCK:
      return DT_SOCK;
    default:
      return DT_UNKNOWN;
  }
}

std::vector<MountEntry> GetSmbMounts() {
  std::vector<MountEntry> mounts;
  std::unique_ptr<FILE, MountTableCloser> table(setmntent(MountTableFile().c_str(), "r"));
  if (!table) return mounts;
  mntent buffer;
  char strings[4096];
  while (const mntent* mount = getmntent_r(table.get(), &buffer, strings, sizeof strings)) {
    // Keeps cifs, smb3 and smbfs mounts in table order. An unopenable table gives an empty list.
    if (IsSmbFileSystem(mount->mnt_type)) mounts.push_back({mount->mnt_fsname, mount->mnt_dir});
  }
  return mounts;
}

// An empty path restores /proc/self/mounts.
void SetMountTableFile(const std::string& path) { MountTableFile() = path.empty() ? kSystemMountTable : path; }

}  // namespace KVPlatform
