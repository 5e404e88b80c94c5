/*
 * Splits, joins and normalises paths held as byte strings, and derives file names, extensions and
 * temporary names from them. KVSimplifyPath turns a path into components, prefixing the working
 * directory from KVPlatform when the path is relative, then resolves "." and ".." and rebuilds an
 * absolute path. Temporary names build on KVParseFilePath for their folder. ConvertMacPathToUnc
 * matches a path against the SMB mounts that KVPlatform lists.
 */
#include "Toolbox/KVPath.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Toolbox/KVPlatform.h"
#include "Toolbox/KVText.h"

namespace {

constexpr char kSeparator = kDirSeparator[0];

// Besides the platform separator, '/' always counts.
bool IsSeparator(char c) { return c == '/' || c == kSeparator; }

// Both slashes count whatever the platform. The extension search uses this so that a dot in a
// folder name is never taken for an extension.
bool IsSeparatorOrBackslash(char c) { return c == '/' || c == '\\'; }

// The character after a separator always starts a component and is never
// itself taken as a separator, so '//' leaves a separator inside a component.
void SplitComponents(const std::string& text, std::vector<std::string>& components) {
  const size_t length = text.size();
  // Text that does not start with a separator starts inside its first component.
  bool inComponent = length > 0 && text[0] != kSeparator;
  size_t start = 0;
  size_t i = 0;
  while (i < length) {
    if (text[i] != kSeparator) {
      ++i;
      continue;
    }
    // Components are appended, so KVSimplifyPath can split the working directory and then the path
    // into one list.
    if (inComponent) components.push_back(text.substr(start, i - start));
    // A trailing separator opens no empty component: "/a/" gives only "a".
    inComponent = i + 1 < length;
    start = i + 1;
    // Skips the character after the separator. For "/a//b" the components are "a" and "/b".
    i += 2;
  }
  if (inComponent) components.push_back(text.substr(start));
}

bool ResolveDots(const std::vector<std::string>& components, std::vector<std::string>& resolved) {
  for (const std::string& component : components) {
    if (component == ".") continue;
    if (component == "..") {
      // A ".." with nothing left to remove fails, as in "/a/../..".
      if (resolved.empty()) return false;
      resolved.pop_back();
      continue;
    }
    resolved.push_back(component);
  }
  return true;
}

std::string TempFolderOf(const std::string& path) {
  // A path ending in a separator is its own folder. Otherwise the folder is KVParseFilePath's,
  // which is empty for a bare name or an empty path.
  if (!path.empty() && IsSeparator(path.back())) return path;
  std::string folder;
  std::string name;
  KVParseFilePath(path, folder, name);
  return folder;
}

}  // namespace

// Only a leading kSeparator makes a path absolute; '/' on its own does not count unless it is that
// separator.
bool KVIsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == kSeparator; }

bool KVParseFilePath(const std::string& path, std::string& folder, std::string& name) {
  if (path.empty()) return false;
  size_t last = path.size() - 1;
  while (last > 0 && IsSeparator(path[last])) --last;
  // For "/a/b/", last stops on 'b' and separator moves back to index 3, giving folder "/a/" and
  // name "b". For "/" the folder is "/" and the name is empty.
  size_t separator = last + 1;
  while (separator > 0 && !IsSeparator(path[separator - 1])) --separator;
  // No separator before the name, as in "abc" or "a/": the name is the whole path, trailing
  // separator included.
  if (separator == 0) {
    folder.clear();
    name = path;
    return false;
  }
  folder = path.substr(0, separator);
  name = path.substr(separator, last + 1 - separator);
  return true;
}

std::string KVJoinPaths(const std::string& first, const std::string& second, char separator) {
  return KVJoinPaths(first, second.c_str(), separator);
}

std::string KVJoinPaths(const std::string& first, const char* second, char separator) {
  const char sep = separator != 0 ? separator : kSeparator;
  // Puts sep between what KVTrimFromTail leaves of first and what KVTrimFromHead leaves of second.
  return KVTrimFromTail(sep, first.c_str(), first.size()) + sep + KVTrimFromHead(sep, second);
}

bool KVSimplifyPath(const std::string& path, std::string& result) {
  if (path.empty()) return false;
  std::vector<std::string> components;
  if (path[0] != kSeparator) {
    std::string workingDirectory;
    if (!KVPlatform::GetCurrentDirectory(workingDirectory)) return false;
    SplitComponents(workingDirectory, components);
  }
  SplitComponents(path, components);
  std::vector<std::string> resolved;
  // Fails when the working directory cannot be read or a ".." climbs past the root, leaving result
  // untouched. Example: with working directory "/home/u", the path "../x/./y" gives "/home/x/y".
  if (!ResolveDots(components, resolved)) return false;
  // A path that resolves to nothing, such as "/a/..", is the root.
  if (resolved.empty()) {
    result = kDirSeparator;
    return true;
  }
  result.clear();
  for (const std::string& component : resolved) {
    result += kSeparator;
    result += component;
  }
  return true;
}

bool KVGetFullPathName(const std::string& path, std::string& result) {
  // Unlike KVSimplifyPath, an empty path also clears result.
  if (path.empty()) {
    result = path;
    return false;
  }
  return KVSimplifyPath(path, result);
}

bool KVGetFullPathName(const std::string& path, CKVStr<char>& result) {
  std::string fullPath;
  const bool ok = KVGetFullPathName(path, fullPath);
  // On failure fullPath stays empty, so result gets the empty text.
  result.assign(fullPath.c_str());
  return ok;
}

bool KVFilenameExtensionMatches(const std::string& fileName, const std::string& extension) {
  if (fileName.size() < extension.size()) return false;
  // Compares the tails after KVToLowerCase on both. No dot is needed, so "peg" matches
  // "photo.jpeg", and an empty extension matches any name.
  const std::string tail = fileName.substr(fileName.size() - extension.size());
  return KVToLowerCase(tail) == KVToLowerCase(extension);
}

bool KVReplaceFilenameExtension(std::string& path, const char* newExtension, std::string* oldExtension) {
  if (path.empty()) return false;
  const bool replacing = newExtension != nullptr && newExtension[0] != '\0';
  size_t i = path.size();
  while (i > 0 && path[i - 1] != '.' && !IsSeparatorOrBackslash(path[i - 1])) --i;
  if (i == 0 || path[i - 1] != '.') {
    if (replacing) path += newExtension;
    // With no extension the new one is still appended, but the result is false.
    return false;
  }
  const size_t dot = i - 1;
  if (oldExtension != nullptr) *oldExtension = path.substr(dot);
  // Removes from the last dot only: "a.tar.gz" keeps "a.tar", and oldExtension gets ".gz".
  path.erase(dot);
  if (replacing) path += newExtension;
  return true;
}

bool KVRemoveFilenameExtension(std::string& path) { return KVReplaceFilenameExtension(path, nullptr); }

std::string KVGetFileNameWithExtension(const std::string& path) {
  const size_t separator = path.find_last_of("/\\");
  // A path ending in a slash gives an empty name.
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string KVGetPathFileNameNoExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return path;
  const size_t separator = path.find_last_of("/\\");
  // A dot that lies in a folder part, as in "a.b/c", is no extension, so the path is returned
  // whole.
  if (separator != std::string::npos && dot < separator) return path;
  return path.substr(0, dot);
}

std::string KVGetTempFilename(const std::string& path, const std::string& prefix, const std::string& extension) {
  return TempFolderOf(path) + prefix + KVGetGUID() + extension;
}

bool KVGetTempFilename(char* destination, const char* prefix, const char* extension, const std::string& path,
                       size_t bufferLength) {
  if (destination == nullptr || bufferLength == 0) return false;
  const std::string name =
      KVGetTempFilename(path, prefix != nullptr ? prefix : "", extension != nullptr ? extension : "");
  // An empty result or one too long for the buffer leaves the empty text, provided bufferLength is
  // at least one.
  if (name.empty() || name.size() + 1 > bufferLength) {
    destination[0] = '\0';
    return false;
  }
  std::memcpy(destination, name.c_str(), name.size() + 1);
  return true;
}

bool KVGetTempFilename(char* destination, const char* prefix, const char* extension, const char* path,
                       size_t bufferLength) {
  // A null path gives a name with no folder in front.
  return KVGetTempFilename(destination, prefix, extension, std::string(path != nullptr ? path : ""), bufferLength);
}

std::string KVGetCurrentUserHomeDir() {
  const char* home = std::getenv("HOME");
  // Empty when HOME is unset.
  return home != nullptr ? home : "";
}

std::string ConvertMacPathToUnc(const std::string& path) {
  static const std::string kServiceSuffix = "._smb._tcp.local";
  for (const KVPlatform::MountEntry& mount : KVPlatform::GetSmbMounts()) {
    const std::string mountPrefix = mount.mountPoint + "/";
    // Skips a mount with an empty mount point. A path equal to the mount point, with no slash
    // after it, does not match.
    if (mountPrefix.size() <= 1 || path.compare(0, mountPrefix.size(), mountPrefix) != 0) continue;
    std::string share = mount.source;
    const size_t at = share.find('@');
    if (at != std::string::npos) share.erase(0, at + 1);
    const size_t service = share.find(kServiceSuffix);
    if (service != std::string::npos && service > 1) share.erase(service, kServiceSuffix.size());
    // The first matching mount in table order wins. Text up to '@' is dropped, and the
    // "._smb._tcp.local" suffix is removed when it is found past index 1. For example, source
    // "//host/share" mounted at "/mnt/s" turns "/mnt/s/docs/a.txt" into "//host/share/docs/a.txt".
    return share + path.substr(mount.mountPoint.size());
  }
  return path;
}
