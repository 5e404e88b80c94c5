#include "StreamPacketReader.h"

namespace velmora {

namespace {

// A decoder that keeps failing without asking for input is given up on after
// this many errors in a row, so no loop can spin forever on a broken stream.
constexpr int kMaxConsecutiveDecodeErrors = 1000;

}  // namespace

StreamPacketReader::StreamPacketReader() : m_LookAhead(av_packet_alloc()) {}

void StreamPacketReader::Attach(AVFormatContext* formatContext, int streamIndex) {
  Detach();
  m_FormatContext = formatContext;
  m_StreamIndex = streamIndex;
  ReadAhead();
}

void StreamPacketReader::Detach() {
  if (m_LookAhead) av_packet_unref(m_LookAhead.get());
  m_FormatContext = nullptr;
  m_StreamIndex = -1;
  m_HasLookAhead = false;
  m_LookAheadStatus = 0;
  m_CurrentDts = AV_NOPTS_VALUE;
  m_SeenDts = false;
}

int StreamPacketReader::ReadFromDemuxer(AVPacket* packet) {
  if (m_FormatContext == nullptr || packet == nullptr) return AVERROR(EINVAL);
  for (;;) {
    const int status = av_read_frame(m_FormatContext, packet);
    if (status < 0) return status;
    if (packet->stream_index == m_StreamIndex) return 0;
    av_packet_unref(packet);
  }
}

void StreamPacketReader::ReadAhead() {
  m_HasLookAhead = false;
  m_LookAheadStatus = 0;
  if (!m_LookAhead) return;
  av_packet_unref(m_LookAhead.get());
  const int status = ReadFromDemuxer(m_LookAhead.get());
  if (status < 0) {
    m_CurrentDts = AV_NOPTS_VALUE;
    if (status != AVERROR_EOF) m_LookAheadStatus = status;
    return;
  }
  m_HasLookAhead = true;
  const AVPacket* packet = m_LookAhead.get();
  m_CurrentDts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
}

int StreamPacketReader::ReadPacket(AVPacket* packet) {
  if (packet == nullptr) return AVERROR(EINVAL);
  int status = 0;
  if (m_HasLookAhead) {
    av_packet_move_ref(packet, m_LookAhead.get());
    m_HasLookAhead = false;
  } else if (m_LookAheadStatus != 0) {
    status = m_LookAheadStatus;
    m_LookAheadStatus = 0;
  } else {
    status = ReadFromDemuxer(packet);
  }
  if (status < 0) return status;

  if (packet->dts != AV_NOPTS_VALUE) {
    m_SeenDts = true;
    m_CurrentDts = packet->dts + packet->duration;
  } else if (packet->pts != AV_NOPTS_VALUE) {
    m_CurrentDts = packet->pts + packet->duration;
  }
  return 0;
}

int StreamPacketReader::SeekFrame(int64_t timestamp, int flags) {
  if (m_FormatContext == nullptr) return AVERROR(EINVAL);
  const int status = av_seek_frame(m_FormatContext, m_StreamIndex, timestamp, flags);
  if (status >= 0) ReadAhead();
  return status;
}

int StreamPacketReader::SeekFile(int64_t minTimestamp, int64_t timestamp, int64_t maxTimestamp, int flags) {
  if (m_FormatContext == nullptr) return AVERROR(EINVAL);
  const int status = avformat_seek_file(m_FormatContext, m_StreamIndex, minTimestamp, timestamp, maxTimestamp, flags);
  if (status >= 0) ReadAhead();
  return status;
}

int StreamPacketReader::Rewind() {
  if (m_FormatContext == nullptr) return AVERROR(EINVAL);
  const int status = av_seek_frame(m_FormatContext, -1, 0, AVSEEK_FLAG_BYTE);
  if (status >= 0) ReadAhead();
  return status;
}

DecodeStep::DecodeStep() : m_Packet(av_packet_alloc()) {}

void DecodeStep::Reset() {
  if (m_Packet) av_packet_unref(m_Packet.get());
  m_HasPending = false;
  m_Draining = false;
  m_DiscardedKeyPts = AV_NOPTS_VALUE;
}

int DecodeStep::ReceiveFrame(AVCodecContext* codecContext, StreamPacketReader& reader, AVFrame* frame,
                             PacketObserver* observer) {
  if (codecContext == nullptr || frame == nullptr || !m_Packet) return AVERROR(EINVAL);
  int errorsInARow = 0;
  for (;;) {
    const int received = avcodec_receive_frame(codecContext, frame);
    if (received == 0) return 0;
    if (received == AVERROR_EOF) return AVERROR_EOF;
    if (received != AVERROR(EAGAIN)) {
      // A picture or block that failed to decode is skipped; decoding goes on.
      if (++errorsInARow > kMaxConsecutiveDecodeErrors) return received;
      continue;
    }
    if (m_Draining) return AVERROR_EOF;

    if (!m_HasPending) {
      const int status = reader.ReadPacket(m_Packet.get());
      if (status == AVERROR_EOF) {
        m_Draining = true;
        avcodec_send_packet(codecContext, nullptr);
        continue;
      }
      if (status < 0) return status;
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
      if (++errorsInARow > kMaxConsecutiveDecodeErrors) return sent;
    }
  }
}

}  // namespace velmora
