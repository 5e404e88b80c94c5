// The process and its surroundings: starting other programs, loading shared
// libraries that lie beside the module, the module's and the executable's own
// paths, the processor count and small diagnostic writers.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Common/VelmoraArray.h"
#include "QXAPI/VelmoraTypes.h"

// With the shell, through system() and a `cd` into the working folder (every
// piece quoted, so each argument arrives as exactly one argument); without it,
// detached by a double fork. True when the program was started. An empty
// working folder means the current one.
KV_EXPORT bool KVLaunchApplication(const std::string& programPath, const std::vector<std::string>& arguments,
                                   const std::string& workingFolder, bool useShell);

// The result of system() with the command line.
KV_EXPORT int KVCreateProcessUtf8(const CKVStr<char>& commandLine);

// Flag for kv_safe_pipe: make both ends non-blocking.
constexpr int kKVPipeNonBlocking = 4;

// Both ends are close-on-exec. 0, or -1 when the pipe cannot be made.
KV_EXPORT int kv_safe_pipe(int descriptors[2], int flags);
// As the system calls, retried while interrupted by a signal.
KV_EXPORT ssize_t kv_safe_read(int fd, void* buffer, size_t count);
KV_EXPORT ssize_t kv_safe_write(int fd, const void* buffer, size_t count);
KV_EXPORT pid_t kv_safe_waitpid(pid_t pid, int* status, int options);
// Never retried: after an interrupted close the descriptor is already released
// and may belong to someone else by now.
KV_EXPORT int kv_safe_close(int fd);

// Opens `name` three folder levels above `folder` (this module's folder when
// null); null on failure.
KV_EXPORT void* KVLoadLibrary(const char* name, const char* folder);
KV_EXPORT void* KVGetSymbolAddr(void* handle, const char* symbolName);
// Clears the handle when the library was closed.
KV_EXPORT bool KVUnloadLibrary(void** handle);

// The file of the module that holds `address`.
KV_EXPORT bool KVGetModuleFilename(const void* address, CKVStr<char>& fileName);
// This module's folder, ending in the separator.
KV_EXPORT CKVStr<char> KVGetCurrentDllPath();
KV_EXPORT bool KVGetCurrentExecutableAbsoluteFileName(std::string& fileName);
// The executable's folder, with its trailing separator.
KV_EXPORT bool KVGetFolderPathForCurrentExecutable(std::string& folder);

// At least 1.
KV_EXPORT int KVGetNumberProcessorsInSystem();

// printf-style to standard error; output beyond 511 characters is cut.
KV_EXPORT void svdprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Append to the file; nothing happens when it cannot be opened.
KV_EXPORT void WriteBitstream(const char* filePath, const uint8_t* bytes, size_t byteCount);
// Appends a planar 4:2:0 picture: the Y rows, then the U rows, then the V rows,
// each plane only when given.
KV_EXPORT void WriteFrame(const char* filePath, const uint8_t* yPlane, int yStride, const uint8_t* uPlane,
                          const uint8_t* vPlane, int chromaStride, int width, int height);
