// Internal: the few system services the utility library needs beyond POSIX,
// in one place so the callers read the same on every system. Not exported.
#pragma once

#include <dirent.h>

#include <ctime>
#include <string>
#include <vector>

namespace KVPlatform {

// The working directory, whatever its length.
bool GetCurrentDirectory(std::string& path);

// Full path of the running executable.
bool GetExecutablePath(std::string& path);

// Last modification of a file's content, in seconds since the epoch.
bool GetContentModificationTime(const std::string& path, time_t& seconds);

int GetProcessorCount();

// Reads the next entry of `stream` into `entry`: 0 when one was read, 1 at the
// end, -1 on failure.
int ReadDirectoryEntry(DIR* stream, dirent& entry);

// The entry type (a DT_ value) of the item itself, not of what a symbolic link
// points to; DT_UNKNOWN when it cannot be had. Completes entries whose file
// system does not report types.
unsigned char GetEntryType(const std::string& path);

struct MountEntry {
  std::string source;  // the share's address, e.g. //server/share
  std::string mountPoint;
};

// Mounted SMB network shares, in mount-table order.
std::vector<MountEntry> GetSmbMounts();

// Tests point the mount table at a file of their own; empty restores the
// system's table.
void SetMountTableFile(const std::string& path);

}  // namespace KVPlatform
