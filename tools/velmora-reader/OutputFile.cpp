#include "OutputFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ToolError.h"

void RefuseToOverwrite(const std::string& path, bool force) {
  if (path.empty()) throw UsageError("empty output path");
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) throw OutputError(path + ": is a folder");
  if (!force) throw OutputError(path + ": file exists (use --force to overwrite it)");
  // The new file replaces the old one by renaming, which would put a plain
  // file where a device, a FIFO or a link was: those are never replaced.
  if (S_ISLNK(info.st_mode)) {
    throw OutputError(path + ": is a symbolic link, which --force does not replace; name the file it points to");
  }
  if (!S_ISREG(info.st_mode)) throw OutputError(path + ": is not a regular file, which --force does not replace");
}

OutputFile::OutputFile(const std::string& path, bool force) : m_Path(path), m_Force(force) {
  RefuseToOverwrite(path, force);
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // mkstemp makes the file exclusively, so nothing planted under a guessable
  // name (a symbolic link in a shared folder, say) is written through.
  std::string pattern = folder + "." + name + ".partial-XXXXXX";
  const int descriptor = mkstemp(pattern.data());
  if (descriptor < 0) throw OutputError(path + ": cannot write: " + std::strerror(errno));
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(descriptor, 0666 & ~mask);
  close(descriptor);
  m_TemporaryPath = pattern;
}

OutputFile::~OutputFile() {
  if (!m_Committed && !m_TemporaryPath.empty()) std::remove(m_TemporaryPath.c_str());
}

void OutputFile::Commit() {
  // Checked again: the file may have appeared while we were working.
  RefuseToOverwrite(m_Path, m_Force);
  if (std::rename(m_TemporaryPath.c_str(), m_Path.c_str()) != 0) {
    throw OutputError(m_Path + ": cannot write: " + std::strerror(errno));
  }
  m_Committed = true;
}

void WriteWholeFile(const std::string& path, bool force, const std::string& bytes) {
  OutputFile output(path, force);
  FILE* file = std::fopen(output.TemporaryPath().c_str(), "wb");
  if (file == nullptr) throw OutputError(path + ": cannot write: " + std::strerror(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) throw OutputError(path + ": cannot write: " + std::strerror(errno));
  output.Commit();
}
