#include "survey/CutPictureCheck.h"

#include "container/Decoder.h"

namespace velmora {

namespace {

// What is kept to decode the last group of pictures again; a longer group is
// not checked.
constexpr size_t kMostKeptBytes = size_t{32} << 20;
constexpr size_t kMostKeptPackets = 600;

}  // namespace

void CutPictureCheck::Reset() {
  m_Kept.clear();
  m_Keys = 0;
  m_Bytes = 0;
  m_LastTime = AV_NOPTS_VALUE;
}

void CutPictureCheck::Note(const AVPacket* packet) {
  if (packet->stream_index != m_StreamIndex) return;
  m_LastTime = packet->pts;
  if ((packet->flags & AV_PKT_FLAG_KEY) != 0) {
    // Only the group before the last key picture's is kept.
    if (m_Keys == 2) {
      size_t second = 1;
      while (second < m_Kept.size() && (m_Kept[second]->flags & AV_PKT_FLAG_KEY) == 0) ++second;
      for (size_t i = 0; i < second; ++i) m_Bytes -= static_cast<size_t>(m_Kept[i]->size);
      m_Kept.erase(m_Kept.begin(), m_Kept.begin() + static_cast<std::ptrdiff_t>(second));
      --m_Keys;
    }
    ++m_Keys;
  } else if (m_Kept.empty()) {
    return;  // no key picture read yet, or the groups were too long
  }
  m_Bytes += static_cast<size_t>(packet->size);
  PacketPtr kept(av_packet_clone(packet));
  if (!kept || m_Bytes > kMostKeptBytes || m_Kept.size() >= kMostKeptPackets) {
    Reset();
    return;
  }
  m_Kept.push_back(std::move(kept));
}

bool CutPictureCheck::LastIsCut(const AVStream* stream) const {
  if (m_Kept.empty() || m_LastTime == AV_NOPTS_VALUE || m_Kept.back()->pts != m_LastTime) return false;
  CodecContextPtr decoder = OpenDecoder(stream->codecpar, stream->time_base, 1);
  FramePtr frame(av_frame_alloc());
  if (!decoder || !frame) return false;
  bool cut = false;
  auto receive = [&] {
    while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
      if (frame->pts == m_LastTime) cut = frame->decode_error_flags != 0;
      av_frame_unref(frame.get());
    }
  };
  for (const PacketPtr& packet : m_Kept) {
    if (avcodec_send_packet(decoder.get(), packet.get()) < 0) return false;
    receive();
  }
  avcodec_send_packet(decoder.get(), nullptr);
  receive();
  return cut;
}

}  // namespace velmora
