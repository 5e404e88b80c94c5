/*
 * Keeps the last packet of one stream, copied only when it is a key picture, then decodes that
 * copy alone to see whether the decoder flagged errors. Note sees every packet in order, Reset
 * clears it before a new read, and LastIsCut judges afterwards.
 */
#include "survey/CutPictureCheck.h"

#include "container/Decoder.h"

namespace velmora {

void CutPictureCheck::Reset() {
  m_LastKey.reset();
  m_LastTime = AV_NOPTS_VALUE;
}

void CutPictureCheck::Note(const AVPacket* packet) {
  if (m_StreamIndex < 0 || packet->stream_index != m_StreamIndex) return;
  m_LastTime = packet->pts;
  // A later non-key packet drops the kept copy, so LastIsCut then answers false.
  m_LastKey.reset((packet->flags & AV_PKT_FLAG_KEY) != 0 ? av_packet_clone(packet) : nullptr);
}

bool CutPictureCheck::LastIsCut(const AVStream* stream) const {
  if (!m_LastKey || m_LastTime == AV_NOPTS_VALUE) return false;
  CodecContextPtr decoder = OpenDecoder(stream->codecpar, stream->time_base, 1);
  FramePtr frame(av_frame_alloc());
  if (!decoder || !frame || avcodec_send_packet(decoder.get(), m_LastKey.get()) < 0) return false;
  // Sending null drains the decoder, so a frame it holds back still comes out.
  avcodec_send_packet(decoder.get(), nullptr);
  bool cut = false;
  while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
    // Only the frame stamped with the last packet's time decides.
    if (frame->pts == m_LastTime) cut = frame->decode_error_flags != 0;
    av_frame_unref(frame.get());
  }
  return cut;
}

}  // namespace velmora
