// Taking paths apart, putting them together and normalising them, on byte
// strings. Functions that speak of "the separator" mean kDirSeparator[0].
#pragma once

#include <cstddef>
#include <string>

#include "Common/VelmoraArray.h"
#include "QXAPI/VelmoraTypes.h"

inline constexpr char kDirSeparator[] = "/";

KV_EXPORT bool KVIsAbsolutePath(const std::string& path);

// Trailing separators are ignored: '/a/b/' gives folder '/a/' and name 'b'.
// Without a separator the folder is empty, the name is the path, and the
// result is false.
KV_EXPORT bool KVParseFilePath(const std::string& path, std::string& folder, std::string& name);

// Exactly one separator between the two parts; 0 means kDirSeparator.
KV_EXPORT std::string KVJoinPaths(const std::string& first, const std::string& second, char separator = 0);
KV_EXPORT std::string KVJoinPaths(const std::string& first, const char* second, char separator = 0);

// Absolute result with "." and ".." resolved against the working directory. A
// double separator is kept: the character after a separator always starts a
// component.
KV_EXPORT bool KVSimplifyPath(const std::string& path, std::string& result);
KV_EXPORT bool KVGetFullPathName(const std::string& path, std::string& result);
KV_EXPORT bool KVGetFullPathName(const std::string& path, CKVStr<char>& result);

KV_EXPORT bool KVFilenameExtensionMatches(const std::string& fileName, const std::string& extension);
// `newExtension` normally starts with a dot; null or empty removes the
// extension. True when the path had one.
KV_EXPORT bool KVReplaceFilenameExtension(std::string& path, const char* newExtension,
                                          std::string* oldExtension = nullptr);
KV_EXPORT bool KVRemoveFilenameExtension(std::string& path);
KV_EXPORT std::string KVGetFileNameWithExtension(const std::string& path);
KV_EXPORT std::string KVGetPathFileNameNoExtension(const std::string& path);

// folder + prefix + GUID + extension, in the folder of `path` (a path ending
// in a separator is the folder itself).
KV_EXPORT std::string KVGetTempFilename(const std::string& path, const std::string& prefix,
                                        const std::string& extension);
// True when the name and its terminating NUL fit in `bufferLength` bytes;
// otherwise the buffer holds the empty text.
KV_EXPORT bool KVGetTempFilename(char* destination, const char* prefix, const char* extension, const std::string& path,
                                 size_t bufferLength);
KV_EXPORT bool KVGetTempFilename(char* destination, const char* prefix, const char* extension, const char* path,
                                 size_t bufferLength);

KV_EXPORT std::string KVGetCurrentUserHomeDir();

// Rewrites a path on a mounted SMB share as server/share/rest; any other path
// comes back unchanged.
KV_EXPORT std::string ConvertMacPathToUnc(const std::string& path);
