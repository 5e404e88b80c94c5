// The decoding of one stream's packets into frames, shared by the video and
// the audio streams.
#pragma once

#include <cstdint>

#include "base/FFmpegHolders.h"
#include "base/PacketHooks.h"
#include "base/ReadStatus.h"
#include "container/StreamPacketReader.h"

namespace velmora {

// The receive-first decode step: take a frame the decoder already holds, and
// only when it asks for input read and send the next packet of the stream. At
// end of file the empty packet is sent once and frames are received until the
// decoder reports its end. A packet the decoder refuses with EAGAIN is kept
// and sent again, never dropped; a packet it rejects as invalid is dropped.
class DecodeStep {
 public:
  DecodeStep();

  // kOk with a new frame in `frame`; kEndOfFile once the decoder is drained;
  // kFailed when the demuxer or the decoder fails for good; kPacketsLost
  // when the stream's packets were dropped (see StreamPacketReader). The
  // observer, when given, sees each packet just before the decoder does.
  ReadStatus ReceiveFrame(AVCodecContext* codecContext, StreamPacketReader& reader, AVFrame* frame,
                          PacketObserver* observer = nullptr);

  // After avcodec_flush_buffers: forget draining and any pending packet.
  void Reset();

  // The presentation time of a key packet sent since the last Reset that the
  // demuxer marked as discarded (it lies before an edit list's start):
  // AV_NOPTS_VALUE when none was. The decoder decodes such a picture without
  // showing it, so it is the point from which later pictures are whole.
  int64_t DiscardedKeyPts() const { return m_DiscardedKeyPts; }

 private:
  PacketPtr m_Packet;
  bool m_HasPending = false;
  bool m_Draining = false;
  int64_t m_DiscardedKeyPts = AV_NOPTS_VALUE;
};

}  // namespace velmora
