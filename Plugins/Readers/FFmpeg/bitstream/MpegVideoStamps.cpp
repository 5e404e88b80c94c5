#include "bitstream/MpegVideoStamps.h"

#include <algorithm>

namespace velmora {

namespace {

constexpr uint8_t kPictureStartCode = 0x00;
constexpr uint8_t kGroupStartCode = 0xB8;

// The byte after the next start code prefix (00 00 01) at or after `from`;
// -1 when there is none.
int NextStartCode(const uint8_t* data, int size, int from) {
  for (int i = std::max(from, 0); i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i + 3;
  }
  return -1;
}

}  // namespace

bool HoldsMpegPictureStart(const uint8_t* data, int size) {
  if (data == nullptr) return false;
  for (int code = NextStartCode(data, size, 0); code >= 0; code = NextStartCode(data, size, code)) {
    if (data[code] == kPictureStartCode) return true;
  }
  return false;
}

int64_t MpegPictureOrder::Place(const uint8_t* data, int size) {
  if (data == nullptr) return -1;
  for (int code = NextStartCode(data, size, 0); code >= 0; code = NextStartCode(data, size, code)) {
    if (data[code] == kGroupStartCode) {
      if (m_InGroup) m_GroupStart += m_MostReference + 1;
      m_InGroup = true;
      m_MostReference = -1;
    } else if (data[code] == kPictureStartCode) {
      // The temporal reference: the first ten bits after the start code.
      if (!m_InGroup || code + 2 >= size) return -1;
      const int reference = (data[code + 1] << 2) | (data[code + 2] >> 6);
      m_MostReference = std::max(m_MostReference, reference);
      return m_GroupStart + reference;
    }
  }
  return -1;
}

void MpegPictureOrder::Restart() { *this = MpegPictureOrder(); }

void MpegVideoStamps::Configure(const AVCodecParameters* parameters) {
  m_Mpeg = parameters != nullptr &&
           (parameters->codec_id == AV_CODEC_ID_MPEG1VIDEO || parameters->codec_id == AV_CODEC_ID_MPEG2VIDEO);
  m_FromHeaders = false;
  Reset(true);
}

bool MpegVideoStamps::StampFromHeaders(int64_t startUnits, int64_t unitsPerFrame) {
  m_FromHeaders = m_Mpeg && unitsPerFrame > 0;
  m_StartUnits = startUnits;
  m_UnitsPerFrame = unitsPerFrame;
  m_Order.Restart();
  return m_FromHeaders;
}

void MpegVideoStamps::Reset(bool fromFileStart) {
  m_HasPending = false;
  m_Pending = Stamps{};
  if (fromFileStart) m_Order.Restart();
}

void MpegVideoStamps::Mend(AVPacket& packet) {
  if (!m_Mpeg) return;
  if (m_FromHeaders) {
    const int64_t place = m_Order.Place(packet.data, packet.size);
    packet.pts = place >= 0 ? m_StartUnits + place * m_UnitsPerFrame : AV_NOPTS_VALUE;
    return;
  }
  MoveStampsOffTails(packet);
}

void MpegVideoStamps::MoveStampsOffTails(AVPacket& packet) {
  // Every packet holds the start of its picture; one that holds none is the
  // tail of a picture.
  if (!HoldsMpegPictureStart(packet.data, packet.size)) {
    if (packet.pts != AV_NOPTS_VALUE || packet.dts != AV_NOPTS_VALUE) {
      m_Pending = Stamps{packet.pts, packet.dts, packet.pos};
      m_HasPending = true;
      packet.pts = AV_NOPTS_VALUE;
      packet.dts = AV_NOPTS_VALUE;
    }
    return;
  }
  if (!m_HasPending) return;
  // Only a packet that began inside the same PES (it has no position of its
  // own) holds the picture those stamps belong to.
  if (packet.pos < 0) {
    packet.pts = m_Pending.pts;
    packet.dts = m_Pending.dts;
    packet.pos = m_Pending.pos;
  }
  Reset(false);
}

}  // namespace velmora
