// Which pictures the video decoder may leave unreconstructed on its way to a
// target time, and what the packets sent so far tell about key pictures.
//
// A picture that no other picture refers to (a non-reference B-picture) and
// that is shown before some other picture already sent whose time lies before
// the target can never be the picture that answers the target: that later
// picture, or one after it, does. Only such pictures are skipped, and only by
// decoders that mark non-reference pictures themselves.
#pragma once

#include <climits>
#include <cstdint>
#include <set>

#include "base/PacketHooks.h"

namespace velmora {

// The stream's decoder recognises pictures no other picture refers to and,
// at AVDISCARD_NONREF, skips exactly those and shows nothing in their place.
bool SkipsOnlyUnreferencedPictures(const AVCodecParameters* parameters);

class PictureSkipPlan final : public PacketObserver {
 public:
  static constexpr int64_t kNoTarget = INT64_MIN;

  // On by default; off, every picture is decoded (a baseline to compare with).
  void Enable(bool enabled) { m_Enabled = enabled; }

  // The stream whose packets come, and ticks per unit of their time stamps.
  void Configure(const AVCodecParameters* parameters, int64_t ticksPerUnit);

  // The time, in ticks, that decoding heads for from now on; kNoTarget when
  // every picture is wanted. Returns the previous aim.
  int64_t Aim(int64_t targetTicks);
  int64_t Target() const { return m_Target; }

  // The decoder was flushed: the packets sent before say nothing any more.
  void Reset();
  // A new stream: also forgets what was learnt about its key pictures.
  void Clear();

  void BeforeSend(AVCodecContext* codecContext, const AVPacket& packet) override;

  // How much later than its decode time a key packet's picture is shown, the
  // most seen so far, in ticks: an index of decode times places a key picture
  // only together with it.
  int64_t KeyPresentationLead() const { return m_KeyLead; }

 private:
  bool m_Enabled = true;
  bool m_CodecSkips = false;  // SkipsOnlyUnreferencedPictures of the stream
  int64_t m_TicksPerUnit = 1;
  int64_t m_Target = kNoTarget;
  int64_t m_HighestTarget = kNoTarget;  // since the flush
  int64_t m_KeyLead = 0;
  bool m_LastSkippable = false;
  // Presentation times of the packets sent since the decoder was flushed.
  std::set<int64_t> m_SentTimes;
};

// Aims a plan for the life of one request and restores the aim before it.
class PictureSkipAim {
 public:
  PictureSkipAim(PictureSkipPlan& plan, int64_t targetTicks) : m_Plan(plan), m_Previous(plan.Aim(targetTicks)) {}
  ~PictureSkipAim() { m_Plan.Aim(m_Previous); }
  PictureSkipAim(const PictureSkipAim&) = delete;
  PictureSkipAim& operator=(const PictureSkipAim&) = delete;

 private:
  PictureSkipPlan& m_Plan;
  int64_t m_Previous;
};

}  // namespace velmora
