#include "video/PictureSkipPlan.h"

#include "bitstream/ParameterSets.h"

#include <algorithm>
#include <iterator>

namespace velmora {

namespace {

// Enough for any group of pictures between two flushes; dropping the earliest
// times only ever makes fewer pictures skippable.
constexpr size_t kMostSentTimes = 1024;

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
