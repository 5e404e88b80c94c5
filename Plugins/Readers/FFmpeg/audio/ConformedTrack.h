// One selected audio track delivered at the rate and in the sample format of
// the selection it is part of (its first track's), for a combined block whose
// tracks differ: libswresample turns the track's own samples into the
// selection's.
//
// Resampled samples depend on the phase of the two grids and on the samples
// before them. So that a block after a seek holds the very samples an in-order
// read gives, the track is read from a point where the grids meet, a little
// before the selection's place, and what comes before that place is dropped.
#pragma once

#include <cstdint>

#include "base/FFmpegHolders.h"
#include "QXAPI/IReader.h"
#include "audio/SampleQueue.h"

class AudioStream;

namespace velmora {

class AudioTrackGroup;

class ConformedTrack {
 public:
  // `track` of `group`, delivered at `rate` in `format`.
  ConformedTrack(AudioTrackGroup& group, AudioStream& track, int rate, AVSampleFormat format);
  ConformedTrack(const ConformedTrack&) = delete;
  ConformedTrack& operator=(const ConformedTrack&) = delete;

  // The converter could be set up.
  bool Valid() const { return m_Resampler != nullptr; }

  // Makes the next read continue the selection at `hostSample` (at the
  // selection's rate): answers where the track itself is to be sought to.
  IReader::TTime Arm(int64_t hostSample);
  // At most `frames` sample frames from the selection's `hostSample` on, into
  // `out`; the track is sought first when the selection stands somewhere
  // else than where the last read ended. kResultEndOfData once the track has
  // nothing more.
  QXResult Read(int64_t hostSample, uint32_t frames, uint8_t* out, uint32_t& delivered);
  // Idle: lets go of the room it reads into and keeps the converter, whose
  // history no seek rebuilds without moving the track, and what waits.
  void Hibernate();

 private:
  // Resamples what the track delivers until `frames` wait, or the track ends.
  QXResult Fill(uint32_t frames);
  bool Convert(const uint8_t* in, int inFrames);

  AudioTrackGroup& m_Group;
  AudioStream& m_Track;
  SwrContextPtr m_Resampler;
  int m_InRate = 0;
  int m_OutRate = 0;
  int m_Channels = 0;
  AVSampleFormat m_InFormat = AV_SAMPLE_FMT_NONE;
  AVSampleFormat m_OutFormat = AV_SAMPLE_FMT_NONE;
  // The track's samples between two points where its grid and the
  // selection's meet; 0 when they meet too seldom to wait for.
  int64_t m_GridSamples = 0;
  int64_t m_Next = -1;        // the selection's sample the next read continues at
  int64_t m_NativeNext = 0;   // the track's own next sample, from host time 0
  bool m_Flushed = false;     // the track ended and the converter gave its last samples
  SampleBuffer m_In;
  SampleQueue m_Out;          // resampled, its head on the selection's grid
};

}  // namespace velmora
