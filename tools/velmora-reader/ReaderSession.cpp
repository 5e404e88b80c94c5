/*
 * Opens a file with the module's first reader and holds it for the session's life, releasing it in
 * the destructor. The Require methods let commands fail with a media error when a track is absent.
 */
#include "ReaderSession.h"

#include "InputFile.h"
#include "StatusText.h"
#include "ToolError.h"

ReaderSession::ReaderSession(const ReaderModule& module, const std::string& path) : m_Path(path) {
  if (path.empty()) throw UsageError("empty FILE name");
  // Input checks run before any reader is created.
  RefuseUnreadableInput(path);
  if (module.NumberOfReaders() == 0) throw ToolError(kExitModule, "the reader module offers no reader");
  uint32_t maker = 0, reader = 0, third = 0;
  module.ReaderInfo(0, maker, reader, third);
  m_Reader = module.Create(maker, reader);
  if (m_Reader == nullptr) throw ToolError(kExitModule, "the reader module cannot create its reader");
  const QXResult status = m_Reader->Open(path.c_str(), false, false);
  if (status != kResultOK) {
    // Released here because the destructor does not run when a constructor throws.
    m_Reader->Release();
    m_Reader = nullptr;
    throw MediaError(path + ": " + StatusText(status) + ": " + OpenFailureCause(path));
  }
}

ReaderSession::~ReaderSession() {
  if (m_Reader != nullptr) m_Reader->Release();
}

void ReaderSession::RequireVideo() const {
  if (!m_Reader->HasVideo()) throw MediaError(m_Path + ": the file has no video track");
}

void ReaderSession::RequireAudio() const {
  if (!m_Reader->HasAudio()) throw MediaError(m_Path + ": the file has no audio track");
}
