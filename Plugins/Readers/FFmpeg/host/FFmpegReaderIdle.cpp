// FFmpegReaderNew: what an idle reader lets go of, and how it comes back.
// The process-wide budgets (IdleReaders.h) decide when; the reader keeps
// what it reports, its selection and where each stream stands, and each
// stream comes back there on its next request.
#include <cstdlib>
#include <new>

#include "audio/AudioStream.h"
#include "audio/AudioTrackGroup.h"
#include "host/BoundaryGuard.h"
#include "audio/ConformedTrack.h"
#include "host/FFmpegReader.h"

void FFmpegReaderNew::HibernateReader(void* reader) noexcept {
  velmora::GuardedVoid([reader] { static_cast<FFmpegReaderNew*>(reader)->Hibernate(); });
}

void FFmpegReaderNew::Hibernate() {
  m_VideoStream.Hibernate();
  if (m_AudioGroup && m_AudioStreams.GetCount() > 0) {
    m_AudioGroup->Hibernate();
    for (std::unique_ptr<velmora::ConformedTrack>& conformed : m_Conformed) {
      if (conformed) conformed->Hibernate();
    }
    for (int i = 0; i < m_MixBuffers.GetCount(); ++i) {
      std::free(m_MixBuffers[i]->buffer);
      m_MixBuffers[i]->buffer = nullptr;
    }
    m_AudioAsleep = true;
  }
  ReleaseFileWhenAsleep();
}

void FFmpegReaderNew::ReleaseFileWhenAsleep() {
  // Only once no demuxer reads it any more.
  const bool videoAsleep = !m_VideoStream.m_HasVideo || m_VideoStream.IsHibernating();
  const bool audioAsleep = m_AudioStreams.GetCount() == 0 || m_AudioAsleep;
  if (m_File && videoAsleep && audioAsleep) {
    m_File->Release();
    m_IdleSlot.NoteAsleep();
  }
}

bool FFmpegReaderNew::ReacquireFile() {
  // Opened again by its path, it must be the same file (device, inode,
  // modification time, size): another file answers a failure, never its
  // content.
  if (!m_File || m_File->IsHeld()) return true;
  if (!m_File->Reacquire()) return false;
  m_IdleSlot.NoteAwake();
  return true;
}

bool FFmpegReaderNew::WakeVideo() {
  if (!m_VideoStream.m_HasVideo || !m_VideoStream.IsHibernating()) return true;
  if (ReacquireFile() && m_VideoStream.Wake()) return true;
  ReleaseFileWhenAsleep();
  return false;
}

bool FFmpegReaderNew::WakeAudio() {
  if (!m_AudioAsleep) return true;
  if (!ReacquireFile()) return false;
  for (int i = 0; i < m_MixBuffers.GetCount(); ++i) {
    KVAudio_t* scratch = m_MixBuffers[i];
    if (scratch->buffer != nullptr) continue;
    scratch->buffer = static_cast<uint8_t*>(std::malloc(scratch->bufferSize > 0 ? scratch->bufferSize : 1));
    if (scratch->buffer == nullptr) throw std::bad_alloc();
  }
  m_AudioAsleep = false;
  return true;
}
