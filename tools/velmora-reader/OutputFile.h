// Output files appear whole or not at all: everything is written to a hidden
// temporary file beside the target and renamed over it at the end, so a
// failed run leaves no half-written file and an existing file stays intact
// unless the user passed --force. A run holds a lock on its temporary file;
// one killed outright (kill -9, a crash) leaves the file unlocked, and the
// next run for the same output removes it.
#pragma once

#include <string>

// The part of the file name after its last dot, in lower case; empty when
// the name has none (or only a leading one).
std::string NameExtension(const std::string& path);

// Throws an output error when `path` exists and `force` is false, for a
// folder, a symbolic link or any other file that is not a regular one, which
// --force never replaces, and when its folder is missing or read-only.
void RefuseToOverwrite(const std::string& path, bool force);

class OutputFile {
 public:
  OutputFile(const std::string& path, bool force);
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& Path() const { return m_Path; }
  const std::string& TemporaryPath() const { return m_TemporaryPath; }
  // Renames the temporary file to the target; throws an output error on failure.
  void Commit();
  // Writes `bytes` as the whole file, then commits.
  void CommitBytes(const std::string& bytes);

 private:
  std::string m_Path;
  std::string m_TemporaryPath;
  bool m_Force;
  bool m_Committed = false;
  int m_Registration = -1;     // for removal when the run is interrupted
  int m_LockDescriptor = -1;   // holds the temporary file's lock while the run lives
};

// Writes `bytes` to `path` through an OutputFile.
void WriteWholeFile(const std::string& path, bool force, const std::string& bytes);
