// One reader with one file open: created from the module, opened on the
// path, released when the session ends. Failures become ToolErrors that name
// the file and the reader's status.
#pragma once

#include <string>

#include "QXAPI/IReader.h"
#include "ReaderModule.h"

class ReaderSession {
 public:
  // Throws ToolError (kExitMedia) when no reader can be created or Open fails.
  ReaderSession(const ReaderModule& module, const std::string& path);
  ~ReaderSession();
  ReaderSession(const ReaderSession&) = delete;
  ReaderSession& operator=(const ReaderSession&) = delete;

  IReader& Reader() const { return *m_Reader; }
  const std::string& Path() const { return m_Path; }

  // Throws a media error unless the file has a video track.
  void RequireVideo() const;
  void RequireAudio() const;

 private:
  IReader* m_Reader = nullptr;
  std::string m_Path;
};
