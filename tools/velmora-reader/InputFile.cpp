/*
 * Uses stat and access to refuse inputs the reader could not reread and to explain why an open
 * failed.
 */
#include "InputFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "FFmpegMessages.h"
#include "ToolError.h"

namespace {

const char* KindOfSpecialFile(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO or pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  // Regular files, folders and anything else give null; stat follows links, so a link never
  // arrives here.
  return nullptr;
}

}  // namespace

void RefuseUnreadableInput(const std::string& path) {
  struct stat info {};
  // stat follows links and never opens, so it cannot block on a FIFO.
  if (stat(path.c_str(), &info) != 0) return;
  const char* kind = KindOfSpecialFile(info.st_mode);
  if (kind != nullptr) {
    throw MediaError(path + ": is " + kind + ", not a regular file; the reader reads its input several times over, "
                     "so save the stream to a file first");
  }
}

std::string OpenFailureCause(const std::string& path) {
  struct stat info {};
  // The order decides the reason: a missing path, then a folder, then no read permission, then an
  // empty regular file; only otherwise the generic cause.
  if (stat(path.c_str(), &info) != 0) return std::strerror(errno);
  if (S_ISDIR(info.st_mode)) return "is a folder";
  if (access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  if (S_ISREG(info.st_mode) && info.st_size == 0) return "is empty";
  std::string cause = "not a media file the reader can read (unknown format or codec, or damaged)";
  if (FFmpegMessagesHidden()) cause += "; -v shows FFmpeg's messages";
  return cause;
}
