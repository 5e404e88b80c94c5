/*
 * Keeps one track's waiting samples in one growable byte buffer, read from an offset, with a count
 * of unstored silence before them and the file sample of the head. Configure must come first,
 * since a zero frame size makes Grow refuse every append. Appends go through Grow, which compacts
 * or enlarges the buffer. Take and DropTo move the head forward, through the silence before the
 * stored samples.
 */
#include "audio/SampleQueue.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace velmora {

void SampleQueue::Configure(AVSampleFormat format, int channels, int reserveFrames) {
  // Samples are kept interleaved, so a planar format is stored as its packed counterpart.
  m_Format = av_get_packed_sample_fmt(format);
  m_Channels = std::max(channels, 0);
  m_FrameBytes = m_Format == AV_SAMPLE_FMT_NONE ? 0 : av_get_bytes_per_sample(m_Format) * m_Channels;
  m_Buffer.resize(BytesFor(std::max(reserveFrames, 0)));
  ClearAt(0);
}

void SampleQueue::Release() {
  SampleBuffer().swap(m_Buffer);
  m_FrameBytes = 0;
  m_Channels = 0;
  m_Format = AV_SAMPLE_FMT_NONE;
  ClearAt(0);
}

void SampleQueue::Shrink() {
  // Prepended silence takes no memory, so only the stored waiting frames are kept.
  SampleBuffer kept(Front(), Front() + BytesFor(m_Waiting));
  m_Buffer.swap(kept);
  m_Start = 0;
}

void SampleQueue::ClearAt(int64_t fileSample) {
  m_Start = 0;
  m_Waiting = 0;
  m_Silent = 0;
  m_Head = fileSample;
}

void SampleQueue::DropTo(int64_t fileSample) {
  if (fileSample <= m_Head) return;
  if (fileSample >= End()) {
    ClearAt(fileSample);
    return;
  }
  // Worked: head 100, 10 silent, 50 stored (End 160). DropTo(130) takes the 10 silent, so the head
  // is 110, then drops 20 stored, leaving 30 with the head at 130.
  const int64_t silent = std::min(m_Silent, fileSample - m_Head);
  m_Silent -= silent;
  m_Head += silent;
  const auto dropped = static_cast<int>(fileSample - m_Head);
  m_Start += BytesFor(dropped);
  m_Waiting -= dropped;
  m_Head = fileSample;
}

uint8_t* SampleQueue::Grow(int frames) {
  // Nothing grows for no frames, an unconfigured queue or a count that would overflow int; Append
  // and AppendSilence then drop the samples.
  if (frames <= 0 || m_FrameBytes <= 0 || frames > INT_MAX - m_Waiting) return nullptr;
  const size_t bytes = BytesFor(frames);
  const size_t waitingBytes = BytesFor(m_Waiting);
  // With nothing waiting, writing restarts at the front, so the offset does not creep forward.
  if (m_Waiting == 0) m_Start = 0;
  size_t end = m_Start + waitingBytes;
  if (end + bytes > m_Buffer.size() && m_Start > 0) {
    // Out of room at the end: what waits moves to the front, once, rather
    // than at every delivery.
    std::memmove(m_Buffer.data(), m_Buffer.data() + m_Start, waitingBytes);
    m_Start = 0;
    end = waitingBytes;
  }
  // Long frames, long parses and repeated empty requests may pass the room
  // reserved: grow rather than overrun.
  if (end + bytes > m_Buffer.size()) m_Buffer.resize(std::max(end + bytes, 2 * m_Buffer.size()));
  m_Waiting += frames;
  return m_Buffer.data() + end;
}

void SampleQueue::Append(const uint8_t* samples, int frames) {
  uint8_t* end = Grow(frames);
  if (end != nullptr) std::memcpy(end, samples, BytesFor(frames));
}

void SampleQueue::AppendSilence(int64_t frames) {
  // Clamped to between 0 and INT_MAX frames; unlike PrependSilence, these frames are written and
  // stored.
  const int count = static_cast<int>(std::min<int64_t>(std::max<int64_t>(frames, 0), INT_MAX));
  uint8_t* end = Grow(count);
  if (end != nullptr) WriteSilence(end, count);
}

void SampleQueue::PrependSilence(int64_t frames) {
  if (frames <= 0) return;
  m_Silent += frames;
  m_Head -= frames;
}

void SampleQueue::WriteSilence(uint8_t* out, int frames) const {
  uint8_t* planes[1] = {out};
  av_samples_set_silence(planes, 0, frames, m_Channels, m_Format);
}

int SampleQueue::Take(uint8_t* out, int maxFrames) {
  int taken = 0;
  if (m_Silent > 0 && maxFrames > 0) {
    taken = static_cast<int>(std::min<int64_t>(m_Silent, maxFrames));
    WriteSilence(out, taken);
    m_Silent -= taken;
    m_Head += taken;
  }
  // Stored samples follow the silence in `out`, so the copy starts after the silent bytes.
  const int stored = std::min(m_Waiting, std::max(maxFrames - taken, 0));
  if (stored <= 0) return taken;
  std::memcpy(out + BytesFor(taken), Front(), BytesFor(stored));
  m_Start += BytesFor(stored);
  m_Waiting -= stored;
  m_Head += stored;
  if (m_Waiting == 0) m_Start = 0;
  return taken + stored;
}

int SampleQueue::PassThrough(const uint8_t* samples, int frames, uint8_t* out, int maxFrames) {
  if (frames <= 0) return 0;
  // Samples go straight out only while nothing waits, or they would overtake the waiting ones; the
  // head moves past them as if taken.
  if (!Empty() || out == nullptr || maxFrames <= 0) {
    Append(samples, frames);
    return 0;
  }
  const int direct = std::min(frames, maxFrames);
  std::memcpy(out, samples, BytesFor(direct));
  m_Head += direct;
  Append(samples + BytesFor(direct), frames - direct);
  return direct;
}

}  // namespace velmora
