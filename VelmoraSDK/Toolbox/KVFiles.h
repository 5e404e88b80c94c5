// Files and folders: scoped handles, existence tests, whole-file load and
// save, recursive walks (for-each, count, copy, remove, find) and a progress
// reporter for long copies. File-system failures throw std::runtime_error with
// a message that quotes the path; the existence tests and the remove and find
// walks answer false instead.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "Common/VelmoraArray.h"
#include "QXAPI/VelmoraTypes.h"

// Owns one FILE*. Callers may fclose it themselves and clear m_File.
class KV_EXPORT TKVOpenFile {
 public:
  TKVOpenFile(const std::string& path, const char* mode);
  ~TKVOpenFile();
  TKVOpenFile(const TKVOpenFile&) = delete;
  TKVOpenFile& operator=(const TKVOpenFile&) = delete;

  FILE* m_File = nullptr;
};

// A walk over one folder's entries in the order the system returns them. The
// first entry is loaded by the constructor; parseNextItem() moves on.
class KV_EXPORT TKVOpenFolder {
 public:
  explicit TKVOpenFolder(const std::string& path);
  ~TKVOpenFolder();
  TKVOpenFolder(const TKVOpenFolder&) = delete;
  TKVOpenFolder& operator=(const TKVOpenFolder&) = delete;

  const std::string& folderPath() const;
  std::string itemName() const;
  std::string itemPath() const;
  bool itemIsFolder() const;
  bool parseNextItem();

  class TPrivate;

 private:
  TPrivate* m_Private;
};

// Turns per-item progress into an overall fraction and reports it only when it
// crosses the next step of `precision`.
class KV_EXPORT IKVProgressReporter {
 public:
  explicit IKVProgressReporter(unsigned int totalItems = 1, double precision = 0.01);
  virtual ~IKVProgressReporter();
  virtual void setPrecision(double precision);
  virtual void reset(unsigned int totalItems);
  virtual bool updateProgress(double currentItemProgress);
  virtual bool itemFinished();
  // Shows the overall fraction; false asks the work to stop.
  virtual bool progressChanged(double fraction) = 0;

 protected:
  uint32_t m_TotalItems = 0;
  uint32_t m_FinishedItems = 0;
  double m_CurrentProgress = 0.0;
  double m_Precision = 0.01;
  // 64 bits: at the finest precision a whole run has 1e10 steps.
  int64_t m_LastStep = -1;
};

class KV_EXPORT IKVSomeFileTask {
 public:
  virtual ~IKVSomeFileTask();
  // False stops the walk.
  virtual bool processFile(const std::string& path) = 0;
};

KV_EXPORT bool KVIsPathToFile(const std::string& path);
KV_EXPORT bool KVIsPathToFolder(const std::string& path);
KV_EXPORT bool KVPathExists(const std::string& path);
// Creates every missing folder of the path, outermost first.
KV_EXPORT bool KVEnsureDirectoryPathExists(const std::string& path);

KV_EXPORT FILE* kv_fopen_UTF8(const char* path, const char* mode);
KV_EXPORT int64_t kv_ftell64(FILE* file);
KV_EXPORT int kv_fseek64(FILE* file, int64_t offset, int origin);
KV_EXPORT int kv_mkdir_UTF8(const char* path);
KV_EXPORT int kv_remove_UTF8(const char* path);
KV_EXPORT int kv_remove_dir_UTF8(const char* path);
KV_EXPORT int kv_rename_UTF8(const char* oldPath, const char* newPath);
// Leaves the stream at its end.
KV_EXPORT int64_t kv_fileSize64(FILE* file);
KV_EXPORT int64_t KVFileSize(const std::string& path);

KV_EXPORT bool KVLoadFile(FILE* file, std::string& content);
KV_EXPORT bool KVSaveFile(FILE* file, const std::string& content);
KV_EXPORT bool KVWriteFile(const std::string& path, const std::string& content);

KV_EXPORT bool KVForEachFile(const std::string& path, IKVSomeFileTask& task);
KV_EXPORT size_t KVCountFiles(const std::string& path);

// A copy stopped by the reporter returns false and keeps the partial destination.
KV_EXPORT bool KVCopyFile(const std::string& source, const std::string& destination, IKVProgressReporter* reporter);
KV_EXPORT bool KVCopyFolderContents(const std::string& source, const std::string& destination,
                                    IKVProgressReporter* reporter);
KV_EXPORT bool KVCopy(const std::string& source, const std::string& destination, IKVProgressReporter* reporter);

KV_EXPORT bool kv_remove_dir_recursively_UTF8(const std::string& path);
KV_EXPORT bool kv_remove_dir_recursively_UTF8(const CKVStr<char>& path);
KV_EXPORT bool kv_remove_dir_recursively_UTF8(const char* path);
KV_EXPORT bool kv_remove_files_UTF8(const std::string& folder, const std::vector<std::string>& names);

// Appends the names of the folder's files that start with `prefix` and end with
// `suffix` (ignoring ASCII case); true when any was appended.
KV_EXPORT bool kv_find_matching_files_UTF8(std::vector<std::string>& out, const std::string& folder,
                                           const std::string& prefix, const std::string& suffix);
KV_EXPORT bool kv_find_matching_files_UTF8(std::vector<std::string>& out, const std::string& folder,
                                           const std::string& suffix);
KV_EXPORT bool kv_find_matching_files_UTF8(std::vector<std::string>& out, const char* folder, const char* prefix,
                                           const char* suffix);
KV_EXPORT bool kv_find_matching_files_UTF8(std::vector<std::string>& out, const char* folder, const char* suffix);

// False while the file may still be being written (modified under a minute ago).
KV_EXPORT bool KVCheckExclusiveFileAccess(const std::string& path);
