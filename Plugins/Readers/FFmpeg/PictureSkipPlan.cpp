#include "PictureSkipPlan.h"

#include <algorithm>
#include <iterator>

namespace velmora {

namespace {

// Enough for any group of pictures between two flushes; dropping the earliest
// times only ever makes fewer pictures skippable.
constexpr size_t kMostSentTimes = 1024;

constexpr int kHevcSequenceParameterSet = 33;

// Temporal sub-layers of one HEVC sequence parameter set NAL unit (from its
// header on); 0 when it is not one.
int HevcSubLayers(const uint8_t* nal, size_t size) {
  if (size < 3 || ((nal[0] >> 1) & 0x3F) != kHevcSequenceParameterSet) return 0;
  return ((nal[2] >> 1) & 0x07) + 1;
}

// The most temporal sub-layers any sequence parameter set in the extradata
// declares, in either the MP4 configuration record or Annex B form; 0 when
// it holds none.
int HevcMostSubLayers(const uint8_t* data, size_t size) {
  int most = 0;
  if (size > 23 && data[0] == 1) {
    size_t at = 23;
    const int arrays = data[22];
    for (int a = 0; a < arrays && at + 3 <= size; ++a) {
      const int units = (data[at + 1] << 8) | data[at + 2];
      at += 3;
      for (int u = 0; u < units && at + 2 <= size; ++u) {
        const size_t length = static_cast<size_t>((data[at] << 8) | data[at + 1]);
        at += 2;
        if (at + length > size) return 0;
        most = std::max(most, HevcSubLayers(data + at, length));
        at += length;
      }
    }
    return most;
  }
  for (size_t at = 0; at + 3 < size; ++at) {
    const bool startCode = data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1;
    if (startCode) most = std::max(most, HevcSubLayers(data + at + 3, size - at - 3));
  }
  return most;
}

}  // namespace

bool SkipsOnlyUnreferencedPictures(const AVCodecParameters* parameters) {
  if (parameters == nullptr) return false;
  switch (parameters->codec_id) {
    // nal_ref_idc 0, and the second field of such a pair with it.
    case AV_CODEC_ID_H264:
    // B-pictures, which these codecs never refer to.
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
      return true;
    // Sub-layer non-reference pictures, which pictures of a higher temporal
    // sub-layer may still refer to: only a stream of one sub-layer is safe.
    case AV_CODEC_ID_HEVC:
      return parameters->extradata != nullptr &&
             HevcMostSubLayers(parameters->extradata, static_cast<size_t>(parameters->extradata_size)) == 1;
    // Left out: MPEG-4 Part 2 in AVI packs a B-picture into the packet of
    // another; other decoders skip nothing at this level.
    default:
      return false;
  }
}

void PictureSkipPlan::Configure(const AVCodecParameters* parameters, int64_t ticksPerUnit) {
  m_TicksPerUnit = ticksPerUnit > 0 ? ticksPerUnit : 1;
  m_CodecSkips = SkipsOnlyUnreferencedPictures(parameters);
}

int64_t PictureSkipPlan::Aim(int64_t targetTicks) {
  const int64_t previous = m_Target;
  // A picture skipped on the way to a later target may lie after an earlier
  // one: the times sent then prove nothing about an earlier target.
  if (targetTicks != kNoTarget) {
    if (targetTicks < m_HighestTarget) m_SentTimes.clear();
    m_HighestTarget = targetTicks;
  }
  m_Target = targetTicks;
  return previous;
}

void PictureSkipPlan::Reset() {
  m_SentTimes.clear();
  m_HighestTarget = kNoTarget;
  m_LastSkippable = false;
}

void PictureSkipPlan::Clear() {
  Reset();
  m_Target = kNoTarget;
  m_KeyLead = 0;
  m_CodecSkips = false;
}

void PictureSkipPlan::BeforeSend(AVCodecContext* codecContext, const AVPacket& packet) {
  const bool timed = packet.pts != AV_NOPTS_VALUE;
  if (timed && packet.dts != AV_NOPTS_VALUE && (packet.flags & AV_PKT_FLAG_KEY) != 0) {
    m_KeyLead = std::max(m_KeyLead, (packet.pts - packet.dts) * m_TicksPerUnit);
  }
  if (!m_Enabled || m_Target == kNoTarget || !m_CodecSkips) {
    m_LastSkippable = false;
    codecContext->skip_frame = AVDISCARD_DEFAULT;
    return;
  }
  // A packet without a time carries the rest of the picture before it (its
  // second field): it shares that picture's fate.
  if (timed) {
    const int64_t time = packet.pts * m_TicksPerUnit;
    const auto later = m_SentTimes.upper_bound(time);
    m_LastSkippable = later != m_SentTimes.end() && *later < m_Target;
    m_SentTimes.insert(time);
    if (m_SentTimes.size() > kMostSentTimes) {
      m_SentTimes.erase(m_SentTimes.begin(), std::next(m_SentTimes.begin(), kMostSentTimes / 2));
    }
  }
  codecContext->skip_frame = m_LastSkippable ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
}

}  // namespace velmora
