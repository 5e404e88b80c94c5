/*
 * Finds which packets of a raw H.264 or HEVC stream begin a key picture and records each one's
 * byte position together with the number of packets noted before it. Note classifies each packet
 * by its first picture unit. A key picture opens a pending entry, dropped leading pictures that
 * follow raise its count, and Settle files the entry at the next packet of any other kind. Take
 * settles the last entry and hands over the list. Any H.264 sequence parameter set that may code
 * fields makes the list empty. Note must see every packet in file order before Take is called.
 */
#include "bitstream/RawKeyPictures.h"

#include "bitstream/ParameterSets.h"

namespace velmora {

namespace {

// Calls `visit(payload, size)` for each NAL unit or start-code unit.
template <class Visit>
void ForEachUnit(const uint8_t* data, int size, Visit visit) {
  // Bytes before the first 0 0 1 start code are skipped. Each unit runs up to the next start code,
  // so a four-byte start code leaves its leading zero on the unit before it.
  int i = 0;
  while (i + 3 <= size) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      const int start = i + 3;
      int end = start;
      while (end + 3 <= size && !(data[end] == 0 && data[end + 1] == 0 && data[end + 2] == 1)) ++end;
      // No further start code was found, so the unit takes the remaining bytes. Example: 00 00 01
      // 65 AA 00 00 01 41 gives the units 65 AA and 41.
      if (end + 3 > size) end = size;
      // A visitor returns false to end the scan early.
      if (!visit(data + start, end - start)) return;
      i = end;
    } else {
      ++i;
    }
  }
}

}  // namespace

bool HasKeyPictureScan(AVCodecID codec) {
  return codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC;
}

KeyPictureScan::KeyPictureScan(AVCodecID codec) : m_Codec(codec), m_Usable(HasKeyPictureScan(codec)) {}

KeyPictureScan::Kind KeyPictureScan::Classify(const AVPacket* packet) {
  Kind kind = Kind::kOther;
  const uint8_t* data = packet->data;
  const int size = packet->size;
  if (data == nullptr || size <= 0) return kind;
  if (m_Codec == AV_CODEC_ID_H264) {
    ForEachUnit(data, size, [&](const uint8_t* unit, int length) {
      if (length < 2) return true;
      // nal_unit_type is in the low five bits. Types 1 to 5 are coded slices and 5 is IDR; other
      // unit types are passed over, and the first slice decides the packet's kind.
      const int type = unit[0] & 0x1F;
      if (type < 1 || type > 5) return true;
      if (type == 5) kind = Kind::kKey;
      return false;
    });
    // A stream that may code pictures as fields (two packets, one picture)
    // is not counted by packets.
    ForEachUnit(data, size, [&](const uint8_t* unit, int length) {
      // This second pass is needed because the first stops at the first slice. Every unit is
      // checked here, and once m_Usable is false it never turns true again.
      if (length > 1 && (unit[0] & 0x1F) == 7 && H264SpsMayCodeFields(unit, static_cast<size_t>(length)))
        m_Usable = false;
      return true;
    });
    return kind;
  }
  if (m_Codec == AV_CODEC_ID_HEVC) {
    ForEachUnit(data, size, [&](const uint8_t* unit, int length) {
      if (length < 2) return true;
      // nal_unit_type is in bits 1 to 6 of the first header byte; types 16 to 21 are the IRAP
      // pictures (BLA, IDR, CRA). Picture types not named below leave the kind as kOther.
      const int type = (unit[0] >> 1) & 0x3F;
      if (type > 21) return true;  // parameter sets, SEI, ...: not a picture
      if (type >= 16) {
        kind = Kind::kKey;
      } else if (type == 8 || type == 9) {
        kind = Kind::kDroppedLeading;  // RASL
      } else if (type == 6 || type == 7) {
        kind = Kind::kLeading;  // RADL
      }
      return false;
    });
    return kind;
  }
  return kind;
}

void KeyPictureScan::Settle() {
  if (m_Pending) m_Keys.push_back(m_PendingKey);
  m_Pending = false;
}

void KeyPictureScan::Note(const AVPacket* packet) {
  if (!m_Usable) return;
  const Kind kind = Classify(packet);
  // Classify may have just found a field-coding sequence parameter set in this very packet.
  if (!m_Usable) return;
  switch (kind) {
    case Kind::kKey:
      Settle();
      // A key without a byte position cannot be sought by bytes and is not recorded; the key
      // before it has already been settled.
      if (packet->pos >= 0) {
        m_Pending = true;
        m_PendingKey = KeyPosition{packet->pos, m_Packets};
      }
      break;
    case Kind::kDroppedLeading:
      // Shown before the key, never given by the decoder after a seek to it.
      if (m_Pending) ++m_PendingKey.picture;
      break;
    case Kind::kLeading: break;
    case Kind::kOther: Settle(); break;
  }
  ++m_Packets;
}

std::vector<KeyPosition> KeyPictureScan::Take() {
  Settle();
  // A stream found unusable at any point yields no keys at all.
  if (!m_Usable) m_Keys.clear();
  return std::move(m_Keys);
}

}  // namespace velmora
