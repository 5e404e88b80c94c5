// Reading and decoding packets until a picture at or near a target is
// current, and the frame timing that follows from each picture.
#include <algorithm>
#include <climits>

#include "video/VideoStream.h"

// The window around b is one frame wide and half open, so that a time exactly
// half-way between two frames is covered by one of them only (the earlier one,
// the frame on screen at that moment). A closed window covered both, and the
// frame delivered then depended on the order of the requests.
bool IsTestTimeWithinTheSameFrame(int64_t a, int64_t b, int64_t frameDuration) {
  if (frameDuration <= 0) return a == b;
  const int64_t half = frameDuration / 2;
  return b - half <= a && a < b + (frameDuration - half);
}

bool IsTestTimeBackward(int64_t test, int64_t reference, int64_t frameDuration) {
  return test + frameDuration / 2 < reference;
}

namespace {

int64_t PictureDuration(const AVFrame* frame) {
#if LIBAVUTIL_VERSION_MAJOR >= 58
  return frame->duration;
#else
  return frame->pkt_duration;
#endif
}

bool IsKeyPicture(const AVFrame* frame) {
#if LIBAVUTIL_VERSION_MAJOR >= 58 && defined(AV_FRAME_FLAG_KEY)
  const bool key = (frame->flags & AV_FRAME_FLAG_KEY) != 0;
#else
  const bool key = frame->key_frame != 0;
#endif
  // An intra picture decodes on its own even where the codec does not flag it.
  return key || frame->pict_type == AV_PICTURE_TYPE_I;
}

}  // namespace

void VideoStream::ResetDecoderForSeek(bool fromFileStart) {
  if (m_CodecContext) avcodec_flush_buffers(m_CodecContext.get());
  m_DecodeStep.Reset();
  m_SkipPlan.Reset();
  m_MpegStamps.Reset(fromFileStart);
  m_AwaitingKeyPicture = !fromFileStart;
  if (m_PeekedFrame) av_frame_unref(m_PeekedFrame.get());
  m_HasPeeked = false;
  m_PeekedEnd = false;
  m_ContinuesCurrent = false;
}

bool VideoStream::AcceptAfterSeek(const AVFrame* frame) {
  if (!m_AwaitingKeyPicture) return true;
  // Pictures before the first key picture (decoding began on a non-key packet,
  // or the leading pictures of an open GOP) lack their references. A key
  // picture hidden by an edit list is decoded but never shown: the pictures
  // shown after it are whole.
  const int64_t hiddenKey = m_DecodeStep.DiscardedKeyPts();
  const bool afterHiddenKey = hiddenKey != AV_NOPTS_VALUE && frame->pts != AV_NOPTS_VALUE && frame->pts > hiddenKey;
  if (!IsKeyPicture(frame) && !afterHiddenKey) return false;
  m_AwaitingKeyPicture = false;
  return true;
}

int64_t VideoStream::PictureTime(const AVFrame* frame) const {
  int64_t pts = frame->pts;
  if (pts == AV_NOPTS_VALUE) pts = frame->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE) return m_NextTime;
  return m_Clock.TicksOfUnits(pts);
}

int64_t VideoStream::LeadBefore(int64_t gap) const {
  const int64_t nominal = m_NominalFrameDuration - m_NominalFrameDuration / 2;
  return std::min(nominal, gap - gap / 2);
}

int64_t VideoStream::CurrentWindowStart() const {
  const int64_t gap = m_PreviousTime != AV_NOPTS_VALUE ? m_CurrentTime - m_PreviousTime : INT64_MAX;
  return m_CurrentTime - LeadBefore(gap);
}

bool VideoStream::CurrentCovers(int64_t target) {
  if (target <= m_CurrentTime) return target > CurrentWindowStart();
  // Later than the current picture: it answers until the next picture does,
  // however near or far that one lies.
  if (!m_HasPeeked && !m_PeekedEnd) {
    if (ReceivePicture(m_PeekedFrame.get()) == kResultOK) {
      m_HasPeeked = true;
    } else {
      m_PeekedEnd = true;
    }
  }
  if (!m_HasPeeked) return target <= m_CurrentTime + m_NominalFrameDuration / 2;
  const int64_t next = PictureTime(m_PeekedFrame.get());
  return target <= next - LeadBefore(next - m_CurrentTime);
}

QXResult VideoStream::ReceivePicture(AVFrame* into) {
  for (;;) {
    const velmora::ReadStatus status =
        m_DecodeStep.ReceiveFrame(m_CodecContext.get(), m_PacketReader, into, &m_SkipPlan);
    // The file ended and the decoder gave up every picture it held.
    if (status == velmora::ReadStatus::kEndOfFile) return kResultEndOfVideo;
    if (status != velmora::ReadStatus::kOk) return kResultFailed;
    ++m_DecodedPictureCount;
    if (m_CountsPictures) {
      if (!m_MpegStamps.StampsFromHeaders() || into->pts == AV_NOPTS_VALUE) into->pts = m_NextCountedPts;
      m_NextCountedPts = into->pts + m_Clock.UnitsOfTicks(m_FrameDuration);
    }
    if (IsKeyPicture(into)) m_KeyPictureTimes.insert(PictureTime(into));
    if (AcceptAfterSeek(into)) return kResultOK;
    av_frame_unref(into);
  }
}

QXResult VideoStream::AdvancePicture() {
  if (m_HasPeeked) {
    av_frame_unref(m_DecodedFrame.get());
    av_frame_move_ref(m_DecodedFrame.get(), m_PeekedFrame.get());
    m_HasPeeked = false;
  } else {
    if (m_PeekedEnd) return kResultEndOfVideo;
    AVFrame* received = m_ReceivedFrame.get();
    const QXResult status = ReceivePicture(received);
    if (status != kResultOK) {
      m_PeekedEnd = status == kResultEndOfVideo;
      return status;
    }
    av_frame_unref(m_DecodedFrame.get());
    av_frame_move_ref(m_DecodedFrame.get(), received);
  }
  m_PreviousTime = m_ContinuesCurrent ? m_CurrentTime : AV_NOPTS_VALUE;
  m_ContinuesCurrent = true;
  UpdateCurrentFrame();
  return kResultOK;
}

void VideoStream::UpdateCurrentFrame() {
  const AVFrame* frame = m_DecodedFrame.get();
  const int64_t t = PictureTime(frame);
  const int64_t duration = PictureDuration(frame);
  if (duration > 1) {
    // Picture durations come in time-base units; frame times are kept in ticks.
    m_FrameDuration = m_Clock.TicksOfUnits(duration);
  } else if (TimeBaseNum() > 1) {
    m_FrameDuration = TimeBaseNum();
  }
  m_CurrentTime = t;
  m_NextTime = t + m_FrameDuration;
}

int64_t VideoStream::SkipTarget(int64_t target) const {
  return m_CountsPictures ? velmora::PictureSkipPlan::kNoTarget : target;
}

void VideoStream::FollowRequestPattern() {
  m_ThreadPlan.NoteRequest();
  if (!m_CountsPictures && m_ThreadPlan.WantsReadingThreads() && IsKeyPicture(m_DecodedFrame.get())) {
    ResumeReadingThreads();
  }
}

QXResult VideoStream::ParseNextFrame(int64_t target) {
  if (!m_CodecContext || !m_DecodedFrame || !m_ReceivedFrame || !m_PeekedFrame) return kResultFailed;
  // The next picture, whatever its time, keeps the aim of the request it serves.
  const velmora::PictureSkipAim aim(m_SkipPlan, target == kNextPicture ? m_SkipPlan.Target() : SkipTarget(target));
  // A target beyond the stream's end reads to the end of the file, whatever
  // duration the file states: the last picture then stays current.
  for (;;) {
    const QXResult status = AdvancePicture();
    if (status != kResultOK) return status;
    // Stop at the picture that answers the target, or at one already past it.
    if (target == kNextPicture || target <= CurrentWindowStart() || CurrentCovers(target)) return kResultOK;
  }
}
