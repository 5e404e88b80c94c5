#include "MpegVideoStamps.h"

namespace velmora {

namespace {

constexpr uint8_t kPictureStartCode = 0x00;

}  // namespace

bool HoldsMpegPictureStart(const uint8_t* data, int size) {
  if (data == nullptr) return false;
  for (int i = 0; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == kPictureStartCode) return true;
  }
  return false;
}

void MpegVideoStamps::Configure(const AVCodecParameters* parameters, PacketObserver* next) {
  m_Mpeg = parameters != nullptr &&
           (parameters->codec_id == AV_CODEC_ID_MPEG1VIDEO || parameters->codec_id == AV_CODEC_ID_MPEG2VIDEO);
  m_Next = next;
  Reset();
}

void MpegVideoStamps::Reset() {
  m_HasPending = false;
  m_Pending = Stamps{};
}

void MpegVideoStamps::BeforeSend(AVCodecContext* codecContext, AVPacket& packet) {
  if (m_Mpeg) {
    // Every packet holds the start of its picture; one that holds none is
    // the tail of a picture.
    if (!HoldsMpegPictureStart(packet.data, packet.size)) {
      if (packet.pts != AV_NOPTS_VALUE || packet.dts != AV_NOPTS_VALUE) {
        m_Pending = Stamps{packet.pts, packet.dts, packet.pos};
        m_HasPending = true;
        packet.pts = AV_NOPTS_VALUE;
        packet.dts = AV_NOPTS_VALUE;
      }
    } else if (m_HasPending) {
      // Only a packet that began inside the same PES (it has no position of
      // its own) holds the picture those stamps belong to.
      if (packet.pos < 0) {
        packet.pts = m_Pending.pts;
        packet.dts = m_Pending.dts;
        packet.pos = m_Pending.pos;
      }
      Reset();
    }
  }
  if (m_Next != nullptr) m_Next->BeforeSend(codecContext, packet);
}

}  // namespace velmora
