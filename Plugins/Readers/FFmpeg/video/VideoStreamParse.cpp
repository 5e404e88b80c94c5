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
  m_Decoding.awaitingKeyPicture = !fromFileStart;
  m_Decoding.lastSlotUnits = AV_NOPTS_VALUE;
  if (m_PeekedFrame) av_frame_unref(m_PeekedFrame.get());
  m_Decoding.hasPeeked = false;
  m_Decoding.peekedEnd = false;
  m_Cursor.continuesCurrent = false;
}

bool VideoStream::AcceptAfterSeek(const AVFrame* frame) {
  if (!m_Decoding.awaitingKeyPicture) return true;
  // Pictures before the first key picture (decoding began on a non-key packet,
  // or the leading pictures of an open GOP) lack their references. A key
  // picture hidden by an edit list is decoded but never shown: the pictures
  // shown after it are whole.
  const int64_t hiddenKey = m_DecodeStep.DiscardedKeyPts();
  const bool afterHiddenKey = hiddenKey != AV_NOPTS_VALUE && frame->pts != AV_NOPTS_VALUE && frame->pts > hiddenKey;
  if (!IsKeyPicture(frame) && !afterHiddenKey) return false;
  m_Decoding.awaitingKeyPicture = false;
  return true;
}

int64_t VideoStream::PictureTime(const AVFrame* frame) const {
  if (m_Facts.timedByDecodeOrder) {
    return frame->pkt_dts != AV_NOPTS_VALUE ? m_Facts.clock.TicksOfUnits(frame->pkt_dts) : m_Cursor.nextTime;
  }
  int64_t pts = frame->pts;
  if (pts == AV_NOPTS_VALUE) pts = frame->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE) return m_Cursor.nextTime;
  return m_Facts.clock.TicksOfUnits(pts);
}

int64_t VideoStream::LeadBefore(int64_t gap) const {
  const int64_t nominal = m_Facts.nominalFrameDuration - m_Facts.nominalFrameDuration / 2;
  return std::min(nominal, gap - gap / 2);
}

int64_t VideoStream::CurrentWindowStart() const {
  const int64_t gap = m_Cursor.previousTime != AV_NOPTS_VALUE ? m_Cursor.currentTime - m_Cursor.previousTime : INT64_MAX;
  return m_Cursor.currentTime - LeadBefore(gap);
}

bool VideoStream::CurrentCoversDecodingAhead(int64_t target) {
  if (target <= m_Cursor.currentTime) return target > CurrentWindowStart();
  // Later than the current picture: it answers until the next picture does,
  // however near or far that one lies.
  if (!m_Decoding.hasPeeked && !m_Decoding.peekedEnd) {
    if (ReceivePicture(m_PeekedFrame.get()) == kResultOK) {
      m_Decoding.hasPeeked = true;
    } else {
      m_Decoding.peekedEnd = true;
    }
  }
  if (!m_Decoding.hasPeeked) return target <= m_Cursor.currentTime + m_Facts.nominalFrameDuration / 2;
  const int64_t next = PictureTime(m_PeekedFrame.get());
  return target <= next - LeadBefore(next - m_Cursor.currentTime);
}

QXResult VideoStream::ReceivePicture(AVFrame* into) {
  for (;;) {
    const velmora::ReadStatus status =
        m_DecodeStep.ReceiveFrame(m_CodecContext.get(), m_PacketReader, into, &m_SkipPlan);
    // The file ended and the decoder gave up every picture it held.
    if (status == velmora::ReadStatus::kEndOfFile) return kResultEndOfVideo;
    if (status != velmora::ReadStatus::kOk) return kResultFailed;
    ++m_History.decodedPictureCount;
    if (m_Facts.countsPictures) {
      if (!m_MpegStamps.StampsFromHeaders() || into->pts == AV_NOPTS_VALUE) into->pts = m_Decoding.nextCountedPts;
      m_Decoding.nextCountedPts = into->pts + m_Facts.clock.UnitsOfTicks(m_Cursor.frameDuration);
    }
    if (m_Facts.timedByDecodeOrder) {
      // The last picture, which the decoder gives up when drained, has no
      // chunk of its own: it takes the slot after the picture before.
      if (into->pkt_dts == AV_NOPTS_VALUE && m_Decoding.lastSlotUnits != AV_NOPTS_VALUE)
        into->pkt_dts = m_Decoding.lastSlotUnits + m_Facts.clock.UnitsOfTicks(m_Facts.nominalFrameDuration);
      m_Decoding.lastSlotUnits = into->pkt_dts;
    }
    if (IsKeyPicture(into)) m_History.keyPictureTimes.insert(PictureTime(into));
    if (AcceptAfterSeek(into)) return kResultOK;
    av_frame_unref(into);
  }
}

QXResult VideoStream::AdvancePicture() {
  if (m_Decoding.hasPeeked) {
    av_frame_unref(m_DecodedFrame.get());
    av_frame_move_ref(m_DecodedFrame.get(), m_PeekedFrame.get());
    m_Decoding.hasPeeked = false;
  } else {
    if (m_Decoding.peekedEnd) return kResultEndOfVideo;
    AVFrame* received = m_ReceivedFrame.get();
    const QXResult status = ReceivePicture(received);
    if (status != kResultOK) {
      m_Decoding.peekedEnd = status == kResultEndOfVideo;
      return status;
    }
    av_frame_unref(m_DecodedFrame.get());
    av_frame_move_ref(m_DecodedFrame.get(), received);
  }
  m_Cursor.previousTime = m_Cursor.continuesCurrent ? m_Cursor.currentTime : AV_NOPTS_VALUE;
  m_Cursor.continuesCurrent = true;
  UpdateCurrentFrame();
  return kResultOK;
}

void VideoStream::UpdateCurrentFrame() {
  const AVFrame* frame = m_DecodedFrame.get();
  const int64_t t = PictureTime(frame);
  const int64_t duration = PictureDuration(frame);
  if (duration > 1) {
    // Picture durations come in time-base units; frame times are kept in ticks.
    m_Cursor.frameDuration = m_Facts.clock.TicksOfUnits(duration);
  } else if (TimeBaseNum() > 1) {
    m_Cursor.frameDuration = TimeBaseNum();
  }
  m_Cursor.currentTime = t;
  m_Cursor.nextTime = t + m_Cursor.frameDuration;
}

int64_t VideoStream::SkipTarget(int64_t target) const {
  return m_Facts.countsPictures ? velmora::PictureSkipPlan::kNoTarget : target;
}

void VideoStream::FollowRequestPattern() {
  m_ThreadPlan.NoteRequest();
  if (!m_Facts.countsPictures && m_ThreadPlan.WantsReadingThreads() && IsKeyPicture(m_DecodedFrame.get())) {
    ResumeReadingThreads();
  }
}

QXResult VideoStream::DecodeUntil(int64_t target) {
  if (!m_CodecContext || !m_DecodedFrame || !m_ReceivedFrame || !m_PeekedFrame) return kResultFailed;
  // The next picture, whatever its time, keeps the aim of the request it serves.
  const velmora::PictureSkipAim aim(m_SkipPlan, target == kNextPicture ? m_SkipPlan.Target() : SkipTarget(target));
  // A target beyond the stream's end reads to the end of the file, whatever
  // duration the file states: the last picture then stays current.
  for (;;) {
    const QXResult status = AdvancePicture();
    if (status != kResultOK) return status;
    // Stop at the picture that answers the target, or at one already past it.
    if (target == kNextPicture || target <= CurrentWindowStart() || CurrentCoversDecodingAhead(target)) return kResultOK;
  }
}
