// The descriptors this process holds open, from /proc/self/fd.
#pragma once

#include <dirent.h>

namespace testsupport {

inline int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.' ? 1 : 0;
    closedir(dir);
  }
  return count - 1;  // the directory's own
}

}  // namespace testsupport
