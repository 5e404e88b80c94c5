// Reading and decoding packets until a picture at or near a target is
// current, and the frame timing that follows from each picture.
#include "VideoStream.h"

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
  m_AwaitingKeyPicture = !fromFileStart;
}

bool VideoStream::AcceptAfterSeek(const AVFrame* frame) {
  if (!m_AwaitingKeyPicture) return true;
  // Pictures before the first key picture (decoding began on a non-key packet,
  // or the leading pictures of an open GOP) lack their references.
  if (!IsKeyPicture(frame)) return false;
  m_AwaitingKeyPicture = false;
  return true;
}

int64_t VideoStream::PictureTime(const AVFrame* frame) const {
  int64_t pts = frame->pts;
  if (pts == AV_NOPTS_VALUE) pts = frame->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE) return m_NextTime;
  return pts * TimeBaseNum();
}

QXResult VideoStream::UpdateCurrentFrame(int64_t target) {
  const AVFrame* frame = m_DecodedFrame.get();
  const int64_t t = PictureTime(frame);
  const int64_t duration = PictureDuration(frame);
  if (duration > 1) {
    // Picture durations come in time-base units; frame times are kept in ticks.
    m_FrameDuration = duration * TimeBaseNum();
  } else if (TimeBaseNum() > 1) {
    m_FrameDuration = TimeBaseNum();
  }
  m_CurrentTime = t;
  m_NextTime = t + m_FrameDuration;
  if (target < 0 || t >= target - m_FrameDuration / 2) return kResultOK;
  return kResultFailed;
}

QXResult VideoStream::ParseNextFrame(int64_t target) {
  if (!m_CodecContext || !m_DecodedFrame || !m_ReceivedFrame) return kResultFailed;
  const AVFrame* current = m_DecodedFrame.get();
  // A target beyond the stream's end asks for the last frame. Reading past
  // the end is left to the file: the decoder may still hold the last pictures
  // when the demuxer has already passed the end.
  if (target >= 0 && current->pts != AV_NOPTS_VALUE && current->pts > 0 && PictureDuration(current) > 1 &&
      m_Stream->duration != AV_NOPTS_VALUE) {
    const int64_t end = m_Stream->duration + StreamStart();
    if (target >= end) target = end - m_FrameDuration;
  }

  AVFrame* received = m_ReceivedFrame.get();
  for (;;) {
    const int status = m_DecodeStep.ReceiveFrame(m_CodecContext.get(), m_PacketReader, received);
    if (status == AVERROR_EOF) {
      // The file ended and the decoder gave up every picture it held: the last
      // picture stays current.
      return kResultEndOfVideo;
    }
    if (status < 0) return kResultFailed;
    ++m_DecodedPictureCount;
    if (IsKeyPicture(received)) m_KeyPictureTimes.insert(PictureTime(received));
    if (!AcceptAfterSeek(received)) {
      av_frame_unref(received);
      continue;
    }
    av_frame_unref(m_DecodedFrame.get());
    av_frame_move_ref(m_DecodedFrame.get(), received);
    if (UpdateCurrentFrame(target) == kResultOK) return kResultOK;
  }
}
