#include "container/DecodeStep.h"

namespace velmora {

namespace {

// A decoder that keeps failing without asking for input is given up on after
// this many errors in a row, so no loop can spin forever on a broken stream.
constexpr int kMaxConsecutiveDecodeErrors = 1000;

}  // namespace

DecodeStep::DecodeStep() : m_Packet(av_packet_alloc()) {}

void DecodeStep::Reset() {
  if (m_Packet) av_packet_unref(m_Packet.get());
  m_HasPending = false;
  m_Draining = false;
  m_DiscardedKeyPts = AV_NOPTS_VALUE;
}

ReadStatus DecodeStep::ReceiveFrame(AVCodecContext* codecContext, StreamPacketReader& reader, AVFrame* frame,
                                    PacketObserver* observer) {
  if (codecContext == nullptr || frame == nullptr || !m_Packet) return ReadStatus::kFailed;
  int errorsInARow = 0;
  for (;;) {
    const int received = avcodec_receive_frame(codecContext, frame);
    if (received == 0) return ReadStatus::kOk;
    if (received == AVERROR_EOF) return ReadStatus::kEndOfFile;
    if (received != AVERROR(EAGAIN)) {
      // A picture or block that failed to decode is skipped; decoding goes on.
      if (++errorsInARow > kMaxConsecutiveDecodeErrors) return ReadStatus::kFailed;
      continue;
    }
    if (m_Draining) return ReadStatus::kEndOfFile;

    if (!m_HasPending) {
      const ReadStatus status = reader.ReadPacket(m_Packet.get());
      if (status == ReadStatus::kEndOfFile) {
        m_Draining = true;
        avcodec_send_packet(codecContext, nullptr);
        continue;
      }
      if (status != ReadStatus::kOk) return status;
      m_HasPending = true;
    }

    if (observer != nullptr) observer->BeforeSend(codecContext, *m_Packet);
    const int sent = avcodec_send_packet(codecContext, m_Packet.get());
    if (sent == AVERROR(EAGAIN)) continue;  // keep the packet; take frames first
    constexpr int kDiscardedKey = AV_PKT_FLAG_KEY | AV_PKT_FLAG_DISCARD;
    if (sent >= 0 && (m_Packet->flags & kDiscardedKey) == kDiscardedKey && m_DiscardedKeyPts == AV_NOPTS_VALUE) {
      m_DiscardedKeyPts = m_Packet->pts;
    }
    m_HasPending = false;
    av_packet_unref(m_Packet.get());
    if (sent < 0 && sent != AVERROR_INVALIDDATA) {
      if (++errorsInARow > kMaxConsecutiveDecodeErrors) return ReadStatus::kFailed;
    }
  }
}

}  // namespace velmora
