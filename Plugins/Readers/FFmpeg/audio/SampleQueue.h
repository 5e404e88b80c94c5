// Decoded samples of one audio track that wait to be delivered, and where they
// lie in the file. The queue is the one owner of the track's position: the
// file sample of its first waiting sample (where decoding resumes when nothing
// waits) moves only as samples are taken or dropped, or when the queue is
// cleared at a new place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace velmora {

// Sample memory that is not zeroed when sized, so that only the part that
// is written is ever touched.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using SampleBuffer = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

class SampleQueue {
 public:
  // Interleaved samples of a packed `format`, `channels` to a sample frame;
  // room for `reserveFrames` to begin with. Nothing waits afterwards, and the
  // next sample is file sample 0.
  void Configure(AVSampleFormat format, int channels, int reserveFrames);
  // Gives the memory back; the queue holds nothing until configured again.
  void Release();
  // Keeps only the memory of what waits (the queue grows again as samples come).
  void Shrink();

  int FrameBytes() const { return m_FrameBytes; }
  size_t BytesFor(int64_t frames) const { return static_cast<size_t>(frames) * static_cast<size_t>(m_FrameBytes); }

  // The file sample of the first waiting sample, and the one after the last.
  int64_t Head() const { return m_Head; }
  int64_t End() const { return m_Head + m_Silent + m_Waiting; }
  bool Empty() const { return m_Waiting == 0 && m_Silent == 0; }

  // Nothing waits, and the next sample is `fileSample`.
  void ClearAt(int64_t fileSample);
  // Everything waiting is dropped: the next sample is the one after them.
  void DropAll() { ClearAt(End()); }
  // Drops the waiting samples before `fileSample`; beyond the last one,
  // nothing waits and the next sample is `fileSample`.
  void DropTo(int64_t fileSample);

  void Append(const uint8_t* samples, int frames);
  void AppendSilence(int64_t frames);
  // Silence before what waits, which moves the head back by `frames`; it
  // takes no memory until it is taken.
  void PrependSilence(int64_t frames);
  // Moves at most `maxFrames` waiting samples to `out`; returns how many.
  int Take(uint8_t* out, int maxFrames);
  // Samples that follow the waiting ones: while nothing waits, as many as fit
  // go straight to `out` (returned), the rest wait.
  int PassThrough(const uint8_t* samples, int frames, uint8_t* out, int maxFrames);

 private:
  // Room for `frames` more at the end, counted as waiting already.
  uint8_t* Grow(int frames);

  const uint8_t* Front() const { return m_Buffer.data() + m_Start; }
  void WriteSilence(uint8_t* out, int frames) const;

  SampleBuffer m_Buffer;
  AVSampleFormat m_Format = AV_SAMPLE_FMT_NONE;
  int m_Channels = 0;
  int m_FrameBytes = 0;
  size_t m_Start = 0;  // byte offset of the first waiting sample
  int m_Waiting = 0;   // sample frames waiting in the buffer
  int64_t m_Silent = 0;  // sample frames of silence before them, not stored
  int64_t m_Head = 0;
};

}  // namespace velmora
