/*
 * Wraps file and folder access in scoped handles that throw on failure, and builds existence
 * tests, whole-file I/O, recursive walks and progress reporting on them. TKVOpenFolder keeps its
 * directory stream and current entry in a private state object; its constructor already reads the
 * first entry. Every walk therefore goes through ForEachEntry, which visits the current item
 * before advancing and skips "." and "..". Copies stream fixed blocks and feed an
 * IKVProgressReporter. The reporter turns per-item fractions into an overall fraction and calls
 * progressChanged only when a new precision step is crossed. The kv_ functions forward to the C
 * and POSIX calls.
 */
#include "Toolbox/KVFiles.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>

#include "Toolbox/KVPath.h"
#include "Toolbox/KVPlatform.h"
#include "Toolbox/KVText.h"

// ---------------------------------------------------------------------------
// Scoped handles

TKVOpenFile::TKVOpenFile(const std::string& path, const char* mode) : m_File(kv_fopen_UTF8(path.c_str(), mode)) {
  // A constructed object therefore always holds an open stream; the existence tests rely on
  // catching this throw as their false answer.
  if (m_File == nullptr) throw std::runtime_error("failed to open \"" + path + "\", check read/write privileges.");
}

// A null m_File is skipped, which lets KVCopyFile close the output itself and clear the member
// first.
TKVOpenFile::~TKVOpenFile() {
  if (m_File != nullptr) std::fclose(m_File);
  m_File = nullptr;
}

class TKVOpenFolder::TPrivate {
 public:
  ~TPrivate() {
    if (m_Stream != nullptr) closedir(m_Stream);
  }

  // Fills in the type that some file systems leave out of their entries.
  void fix_DT_UNKNOWN() {
    // Only entries that report DT_UNKNOWN pay for the extra lookup on folder path plus name.
    if (m_Item.d_type == DT_UNKNOWN) m_Item.d_type = KVPlatform::GetEntryType(m_FolderPath + "/" + m_Item.d_name);
  }

  // 0 when an entry was read, 1 at the end, -1 on failure.
  int readItem() {
    const int status = KVPlatform::ReadDirectoryEntry(m_Stream, m_Item);
    // At the end or on failure there is no current item, so itemName is empty and itemIsFolder is
    // false.
    m_HasItem = status == 0;
    if (m_HasItem) fix_DT_UNKNOWN();
    return status;
  }

  std::string m_FolderPath;
  dirent m_Item{};
  bool m_HasItem = false;
  DIR* m_Stream = nullptr;
};

// The unique_ptr owns the state until the end, so any throw below closes the stream through
// ~TPrivate; m_Private is set only once every step has succeeded.
TKVOpenFolder::TKVOpenFolder(const std::string& path) : m_Private(nullptr) {
  if (path.empty()) throw std::runtime_error("invalid (empty) folder path specified");
  auto state = std::make_unique<TPrivate>();
  // The raw path is used when it cannot be simplified.
  if (!KVSimplifyPath(path, state->m_FolderPath)) state->m_FolderPath = path;
  state->m_Stream = opendir(state->m_FolderPath.c_str());
  if (state->m_Stream == nullptr) throw std::runtime_error("opendir failed for \"" + path + "\"");
  // Reaching the end at once returns 1, not a failure, so the constructor still succeeds and
  // leaves no current item.
  if (state->readItem() < 0) throw std::runtime_error("readdir_r failed for \"" + path + "\"");
  m_Private = state.release();
}

TKVOpenFolder::~TKVOpenFolder() { delete m_Private; }

const std::string& TKVOpenFolder::folderPath() const { return m_Private->m_FolderPath; }

// The empty name is what IsWalkedEntry rejects, so ForEachEntry never visits a folder with no
// current item.
std::string TKVOpenFolder::itemName() const { return m_Private->m_HasItem ? m_Private->m_Item.d_name : ""; }

std::string TKVOpenFolder::itemPath() const { return m_Private->m_FolderPath + "/" + itemName(); }

bool TKVOpenFolder::itemIsFolder() const {
  return m_Private->m_Stream != nullptr && m_Private->m_HasItem && m_Private->m_Item.d_type == DT_DIR;
}

// End and read failure both return false, so a walk stops at either without telling them apart.
bool TKVOpenFolder::parseNextItem() {
  if (m_Private->m_Stream == nullptr) return false;
  return m_Private->readItem() == 0;
}

namespace {

bool IsWalkedEntry(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

// Calls `visit` for every entry but "." and ".." until it returns false; the
// result is false when it was stopped.
template <class Visit>
bool ForEachEntry(TKVOpenFolder& folder, Visit visit) {
  // The constructor has already loaded the first entry, so the body must run before the first
  // parseNextItem or that entry would be skipped.
  do {
    if (IsWalkedEntry(folder.itemName()) && !visit(folder)) return false;
  } while (folder.parseNextItem());
  return true;
}

constexpr double kFinestPrecision = 1e-10;
constexpr size_t kCopyBlockSize = 8192;

// Keeps the step division in updateProgress finite: a precision of 0 or -1 becomes 1e-10.
double SanePrecision(double precision) { return precision > kFinestPrecision ? precision : kFinestPrecision; }

std::string FolderItemName(const std::string& path) {
  std::string folder;
  std::string name;
  KVParseFilePath(path, folder, name);
  return name;
}

}  // namespace

// ---------------------------------------------------------------------------
// Progress reporting

IKVProgressReporter::IKVProgressReporter(unsigned int totalItems, double precision)
    : m_TotalItems(totalItems), m_Precision(SanePrecision(precision)) {}

IKVProgressReporter::~IKVProgressReporter() = default;

void IKVProgressReporter::setPrecision(double precision) { m_Precision = SanePrecision(precision); }

// A last step of -1 makes the next update, even at step 0, count as new and reach progressChanged.
void IKVProgressReporter::reset(unsigned int totalItems) {
  m_TotalItems = totalItems;
  m_FinishedItems = 0;
  m_CurrentProgress = 0.0;
  m_LastStep = -1;
}

bool IKVProgressReporter::updateProgress(double currentItemProgress) {
  m_CurrentProgress = currentItemProgress;
  // With nothing to do there is no fraction to report.
  if (m_TotalItems == 0) return true;
  const double total = m_TotalItems;
  // For 4 items with 1 finished and the current one at 0.5, done is 1.5 and fraction 0.375, which
  // at precision 0.01 is step 37; the cap keeps an overshoot from passing 1.0.
  const double done = std::min(m_FinishedItems + currentItemProgress, total);
  const double fraction = done / total;
  const auto step = static_cast<int64_t>(fraction / m_Precision);
  // Repeating a step reports nothing and lets the work go on; only progressChanged can ask it to
  // stop.
  if (step <= m_LastStep) return true;
  m_LastStep = step;
  return progressChanged(fraction);
}

bool IKVProgressReporter::itemFinished() {
  // The new item starts at 0.0, so finishing 2 of 4 reports 0.5.
  ++m_FinishedItems;
  return updateProgress(0.0);
}

IKVSomeFileTask::~IKVSomeFileTask() = default;

// ---------------------------------------------------------------------------
// Existence

bool KVIsPathToFile(const std::string& path) {
  if (path.empty()) return false;
  try {
    TKVOpenFile file(path, "rb");
    // A folder opens for reading too, but it is no file.
    struct stat info;
    return fstat(fileno(file.m_File), &info) == 0 && !S_ISDIR(info.st_mode);
  } catch (const std::exception&) {
    return false;
  }
}

bool KVIsPathToFolder(const std::string& path) {
  if (path.empty()) return false;
  try {
    TKVOpenFolder folder(path);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool KVPathExists(const std::string& path) {
  if (path.empty()) return false;
  if (KVIsPathToFolder(path)) return true;
  try {
    TKVOpenFile file(path, "rb");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool KVEnsureDirectoryPathExists(const std::string& path) {
  // The second test also rejects a string whose first character is a null.
  if (path.empty() || path[0] == '\0') return false;
  if (KVPathExists(path)) return true;
  std::string folder;
  std::string name;
  KVParseFilePath(path, folder, name);
  // Parents are created first by recursion, which ends at a path with no folder part. A failed
  // mkdir is ignored and the final existence check decides.
  if (!folder.empty() && !KVEnsureDirectoryPathExists(folder)) return false;
  kv_mkdir_UTF8(path.c_str());
  return KVPathExists(path);
}

// ---------------------------------------------------------------------------
// Thin forwarders

FILE* kv_fopen_UTF8(const char* path, const char* mode) { return std::fopen(path, mode); }

int64_t kv_ftell64(FILE* file) { return ftello(file); }

int kv_fseek64(FILE* file, int64_t offset, int origin) { return fseeko(file, static_cast<off_t>(offset), origin); }

// Owner-only permissions, before the process umask applies.
int kv_mkdir_UTF8(const char* path) { return mkdir(path, 0700); }

int kv_remove_UTF8(const char* path) { return std::remove(path); }

int kv_remove_dir_UTF8(const char* path) { return std::remove(path); }

int kv_rename_UTF8(const char* oldPath, const char* newPath) { return std::rename(oldPath, newPath); }

int64_t kv_fileSize64(FILE* file) {
  // On success the stream is left at its end, which is why callers seek back before reading.
  if (kv_fseek64(file, 0, SEEK_END) != 0) return -1;
  return kv_ftell64(file);
}

// A missing file and an empty one both give 0.
int64_t KVFileSize(const std::string& path) {
  FILE* file = kv_fopen_UTF8(path.c_str(), "r");
  if (file == nullptr) return 0;
  const int64_t size = kv_fileSize64(file);
  std::fclose(file);
  return size > 0 ? size : 0;
}

// ---------------------------------------------------------------------------
// Whole files

bool KVLoadFile(FILE* file, std::string& content) {
  if (file == nullptr) return false;
  // The caller's position is saved because measuring the size moves the stream to its end; it is
  // restored after the read.
  const int64_t position = kv_ftell64(file);
  const int64_t size = kv_fileSize64(file);
  if (position < 0 || size < 0 || kv_fseek64(file, 0, SEEK_SET) != 0) return false;
  content.assign(static_cast<size_t>(size), '\0');
  size_t loaded = 0;
  // A zero-byte read before the buffer is full returns false with the content partly filled.
  while (loaded < content.size()) {
    const size_t got = std::fread(&content[loaded], 1, content.size() - loaded, file);
    if (got == 0) return false;
    loaded += got;
  }
  return kv_fseek64(file, position, SEEK_SET) == 0;
}

bool KVSaveFile(FILE* file, const std::string& content) {
  if (file == nullptr) return false;
  size_t saved = 0;
  // Partial writes are retried from where they stopped; a write of nothing is a failure. Nothing
  // is flushed, so data may still sit in the stream's buffer.
  while (saved < content.size()) {
    const size_t put = std::fwrite(content.data() + saved, 1, content.size() - saved, file);
    if (put == 0) return false;
    saved += put;
  }
  return true;
}

bool KVWriteFile(const std::string& path, const std::string& content) {
  FILE* file = kv_fopen_UTF8(path.c_str(), "w");
  if (file == nullptr) return false;
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  // Data still buffered is only written once the close succeeds.
  const bool closed = std::fclose(file) == 0;
  return written && closed;
}

// ---------------------------------------------------------------------------
// Walks

bool KVForEachFile(const std::string& path, IKVSomeFileTask& task) {
  // A path that is not a folder, including one that does not exist, goes straight to processFile.
  if (!KVIsPathToFolder(path)) return task.processFile(path);
  TKVOpenFolder folder(path);
  return ForEachEntry(folder, [&task](TKVOpenFolder& entry) {
    // A false from any nested call makes ForEachEntry return false at every level, ending the
    // whole walk.
    return entry.itemIsFolder() ? KVForEachFile(entry.itemPath(), task) : task.processFile(entry.itemPath());
  });
}

size_t KVCountFiles(const std::string& path) {
  if (!KVIsPathToFolder(path)) {
    // The file is opened only so that an unreadable one throws; it then counts as one.
    TKVOpenFile file(path, "rb");
    return 1;
  }
  size_t count = 0;
  TKVOpenFolder folder(path);
  ForEachEntry(folder, [&count](TKVOpenFolder& entry) {
    if (entry.itemIsFolder()) {
      count += KVCountFiles(entry.itemPath());
    } else {
      // One unreadable file anywhere throws out of the whole count.
      TKVOpenFile file(entry.itemPath(), "rb");
      ++count;
    }
    return true;
  });
  return count;
}

bool KVCopyFile(const std::string& source, const std::string& destination, IKVProgressReporter* reporter) {
  TKVOpenFile in(source, "rb");
  TKVOpenFile out(destination, "wb");
  const std::string seekFailed = "failed to seek \"" + source + "\"";
  const std::string writeFailed = "failed to write to \"" + destination + "\"";
  const int64_t size = kv_fileSize64(in.m_File);
  // The size comes from seeking to the end, so the stream must be rewound before the block loop.
  if (size < 0 || kv_fseek64(in.m_File, 0, SEEK_SET) != 0) throw std::runtime_error(seekFailed);

  char block[kCopyBlockSize];
  int64_t copied = 0;
  while (copied < size) {
    const size_t got = std::fread(block, 1, sizeof block, in.m_File);
    // A read that stops early ends the loop with copied below size, so the copy returns false.
    if (got == 0) break;
    if (std::fwrite(block, 1, got, out.m_File) != got) throw std::runtime_error(writeFailed);
    copied += static_cast<int64_t>(got);
    if (reporter != nullptr && !reporter->updateProgress(static_cast<double>(copied) / static_cast<double>(size)))
      break;
  }
  // The last buffered block reaches the disk only here; losing it is a failed write.
  const int closed = std::fclose(out.m_File);
  // Cleared so the destructor does not close the stream a second time.
  out.m_File = nullptr;
  if (closed != 0) throw std::runtime_error(writeFailed);

  const bool complete = copied == size;
  // Only a complete copy advances the reporter's finished-item count.
  if (complete && reporter != nullptr) reporter->itemFinished();
  return complete;
}

bool KVCopyFolderContents(const std::string& source, const std::string& destination, IKVProgressReporter* reporter) {
  if (source.empty() || destination.empty()) return false;
  TKVOpenFolder from(source);
  // Opening the destination throws unless it is an existing, readable folder, so callers create it
  // first.
  TKVOpenFolder to(destination);
  return ForEachEntry(from, [&](TKVOpenFolder& entry) {
    const std::string target = destination + "/" + entry.itemName();
    if (!entry.itemIsFolder()) return KVCopyFile(entry.itemPath(), target, reporter);
    // The mkdir result is ignored; if the folder is missing afterwards, the nested TKVOpenFolder
    // throws.
    kv_mkdir_UTF8(target.c_str());
    return KVCopyFolderContents(entry.itemPath(), target, reporter);
  });
}

bool KVCopy(const std::string& source, const std::string& destination, IKVProgressReporter* reporter) {
  std::string from;
  std::string to;
  if (!KVSimplifyPath(source, from)) throw std::runtime_error("copy failed, invalid source path: \"" + source + "\"");
  if (!KVSimplifyPath(destination, to))
    throw std::runtime_error("copy failed, invalid destination path: \"" + destination + "\"");
  if (!KVPathExists(from)) throw std::runtime_error(source + " doesn't exist");

  if (!KVIsPathToFolder(from)) {
    // A file copied into an existing folder keeps its own name there; otherwise the destination is
    // the new file's path.
    const std::string target = KVIsPathToFolder(to) ? to + "/" + FolderItemName(from) : to;
    return KVCopyFile(from, target, reporter);
  }
  // A missing destination becomes the copy itself. An existing one receives the source folder
  // under its own name, so copying /a/src to an existing /b yields /b/src.
  if (!KVPathExists(to)) {
    kv_mkdir_UTF8(to.c_str());
    return KVCopyFolderContents(from, to, reporter);
  }
  const std::string target = to + "/" + FolderItemName(from);
  kv_mkdir_UTF8(target.c_str());
  return KVCopyFolderContents(from, target, reporter);
}

bool kv_remove_dir_recursively_UTF8(const std::string& path) {
  if (path.empty()) return true;
  try {
    // Each pass deletes plain files until it meets a subfolder, then closes the stream, removes
    // that subfolder recursively and rescans from the start. A pass that finds no subfolder
    // removes the now-empty folder and ends the loop.
    for (;;) {
      std::string subfolder;
      bool removeFailed = false;
      {
        TKVOpenFolder folder(path);
        ForEachEntry(folder, [&](TKVOpenFolder& entry) {
          if (entry.itemIsFolder()) {
            subfolder = entry.itemPath();
            return false;
          }
          removeFailed = kv_remove_UTF8(entry.itemPath().c_str()) != 0;
          return !removeFailed;
        });
      }
      // The first file that cannot be removed ends everything with false.
      if (removeFailed) return false;
      if (subfolder.empty()) return kv_remove_dir_UTF8(path.c_str()) == 0;
      if (!kv_remove_dir_recursively_UTF8(subfolder)) return false;
    }
  } catch (const std::exception&) {
    return false;
  }
}

bool kv_remove_dir_recursively_UTF8(const CKVStr<char>& path) { return kv_remove_dir_recursively_UTF8(path.c_str()); }

bool kv_remove_dir_recursively_UTF8(const char* path) {
  return kv_remove_dir_recursively_UTF8(std::string(path != nullptr ? path : ""));
}

bool kv_remove_files_UTF8(const std::string& folder, const std::vector<std::string>& names) {
  std::string prefix = folder;
  // A separator is added only when missing; with an empty folder the names are used as given.
  if (!prefix.empty() && prefix.back() != kDirSeparator[0]) prefix += kDirSeparator;
  for (const std::string& name : names) {
    if (kv_remove_UTF8((prefix + name).c_str()) != 0) return false;
  }
  return true;
}

bool kv_find_matching_files_UTF8(std::vector<std::string>& out, const std::string& folder, const std::string& prefix,
                                 const std::string& suffix) {
  if (folder.empty()) return false;
  bool found = false;
  try {
    TKVOpenFolder walk(folder);
    ForEachEntry(walk, [&](TKVOpenFolder& entry) {
      const std::string name = entry.itemName();
      // The prefix test is exact and case-sensitive, and an empty prefix matches every name.
      if (!entry.itemIsFolder() && name.compare(0, prefix.size(), prefix) == 0 &&
          KVStrMatchTail(name.c_str(), suffix.c_str(), true)) {
        out.push_back(name);
        found = true;
      }
      return true;
    });
  } catch (const std::exception&) {
    return false;
  }
  // False both when nothing matched and when the folder cannot be opened.
  return found;
}

bool kv_find_matching_files_UTF8(std::vector<std::string>& out, const std::string& folder, const std::string& suffix) {
  return kv_find_matching_files_UTF8(out, folder, std::string(), suffix);
}

bool kv_find_matching_files_UTF8(std::vector<std::string>& out, const char* folder, const char* prefix,
                                 const char* suffix) {
  return kv_find_matching_files_UTF8(out, std::string(folder != nullptr ? folder : ""),
                                     std::string(prefix != nullptr ? prefix : ""),
                                     std::string(suffix != nullptr ? suffix : ""));
}

bool kv_find_matching_files_UTF8(std::vector<std::string>& out, const char* folder, const char* suffix) {
  return kv_find_matching_files_UTF8(out, folder, "", suffix);
}

// ---------------------------------------------------------------------------

bool KVCheckExclusiveFileAccess(const std::string& path) {
  constexpr double kSettleSeconds = 60.0;
  time_t modified = 0;
  // A file whose modification time cannot be read counts as free.
  if (!KVPlatform::GetContentModificationTime(path, modified)) return true;
  // The absolute difference means a time in the future must also be a minute away: modified 30
  // seconds ahead gives false.
  return std::fabs(std::difftime(std::time(nullptr), modified)) >= kSettleSeconds;
}
