/*
 * Reads H.264 and HEVC sequence parameter sets to learn what a stream claims: picture size, chroma
 * format, bit depth, frame-only coding and pictures held. Units come either from Annex B bytes,
 * split at 00 00 01 start codes, or from an avcC or hvcC record whose first byte is 1, and the
 * first byte decides which. BitReader removes emulation prevention bytes and reads bits and
 * Exp-Golomb codes; any read past the end gives 0 and sets a flag that the parsers check before
 * they fill a size. Where several sets are found, the one with the greatest width x height x (held
 * pictures + 1) is kept.
 */
#include "bitstream/ParameterSets.h"

#include <algorithm>
#include <vector>

namespace velmora {

namespace {

// Bits of a parameter set, emulation prevention bytes removed.
class BitReader {
 public:
  // A 3 after two zero bytes is dropped, e.g. 00 00 03 01 reads as 00 00 01, and the zero count
  // starts again after it.
  BitReader(const uint8_t* data, size_t size) {
    m_Bytes.reserve(size);
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
      if (zeros >= 2 && data[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = data[i] == 0 ? zeros + 1 : 0;
      m_Bytes.push_back(data[i]);
    }
  }
  // Most significant bit first; count is at most 32.
  uint32_t Bits(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 1) | Bit();
    return value;
  }
  uint32_t Bit() {
    // Past the end every read gives 0 and Ok() turns false, so a truncated set still returns
    // rather than reading beyond the buffer.
    if (m_Position >= m_Bytes.size() * 8) {
      m_Overrun = true;
      return 0;
    }
    const uint32_t bit = (m_Bytes[m_Position / 8] >> (7 - m_Position % 8)) & 1;
    ++m_Position;
    return bit;
  }
  void Skip(size_t count) {
    for (size_t i = 0; i < count && !m_Overrun; ++i) Bit();
  }
  // Exp-Golomb: n zeros, a one, then n bits, value 2^n - 1 + bits; e.g. 00111 gives 3 + 3 = 6.
  uint32_t Ue() {
    int zeros = 0;
    // Bit() gives 0 forever after an overrun, so the flag must also end this loop.
    while (Bit() == 0 && !m_Overrun) {
      if (++zeros > 31) {
        m_Overrun = true;
        return 0;
      }
    }
    if (zeros == 0) return 0;
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + Bits(zeros));
  }
  // Maps 1, 2, 3, 4 to 1, -1, 2, -2.
  int32_t Se() {
    const uint32_t value = Ue();
    return (value & 1) ? static_cast<int32_t>((value + 1) / 2) : -static_cast<int32_t>(value / 2);
  }
  bool Ok() const { return !m_Overrun; }

 private:
  std::vector<uint8_t> m_Bytes;
  size_t m_Position = 0;
  bool m_Overrun = false;
};


// An H.264 sequence parameter set (after its NAL header byte).
bool ParseH264Sps(const uint8_t* data, size_t size, SequenceClaim& claim) {
  BitReader bits(data, size);
  // profile_idc; the constraint flags and level (16 bits) and the set's id follow.
  const uint32_t profile = bits.Bits(8);
  bits.Skip(16);
  bits.Ue();
  // Profiles that carry no chroma fields are 4:2:0 at 8 bits.
  claim.chromaFormat = 1;
  claim.bitDepth = 8;
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
      profile == 86 || profile == 118 || profile == 128 || profile == 138 || profile == 139 || profile == 134 ||
      profile == 135) {
    claim.chromaFormat = static_cast<int>(bits.Ue());
    if (claim.chromaFormat == 3) bits.Bit();
    // Luma bit depth minus 8, capped so the depth stays in 8..16.
    claim.bitDepth = 8 + static_cast<int>(std::min<uint32_t>(bits.Ue(), 8));
    bits.Ue();
    bits.Bit();
    // Scaling lists are read only to step past them: 16 coefficients in the first six, 64 in the
    // rest.
    if (bits.Bit()) {
      for (int i = 0; i < (claim.chromaFormat != 3 ? 8 : 12) && bits.Ok(); ++i) {
        if (!bits.Bit()) continue;
        int last = 8, next = 8;
        for (int j = 0; j < (i < 6 ? 16 : 64) && bits.Ok(); ++j) {
          // Once next reaches 0 the list repeats its last value and no more deltas are read.
          if (next != 0) next = (last + bits.Se() + 256) % 256;
          last = next == 0 ? last : next;
        }
      }
    }
  }
  bits.Ue();  // log2_max_frame_num_minus4
  // The picture order count type decides which fields follow.
  const uint32_t pocType = bits.Ue();
  if (pocType == 0) {
    bits.Ue();
  } else if (pocType == 1) {
    bits.Bit();
    bits.Se();
    bits.Se();
    const uint32_t cycle = bits.Ue();
    // At most 256 offsets are read, whatever the cycle length claims.
    for (uint32_t i = 0; i < cycle && i < 256 && bits.Ok(); ++i) bits.Se();
  }
  const uint32_t references = bits.Ue();
  bits.Bit();
  // Width in macroblocks and height in map units, both stored minus one.
  const uint32_t widthMbs = bits.Ue() + 1;
  const uint32_t heightUnits = bits.Ue() + 1;
  const uint32_t frameMbsOnly = bits.Bit();
  claim.frameOnly = frameMbsOnly != 0;
  // Over 4096 units (65536 lines) or a truncated set gives no claim.
  if (!bits.Ok() || widthMbs > 4096 || heightUnits > 4096) return false;
  claim.width = static_cast<int>(widthMbs * 16);
  // Whole macroblocks, uncropped; field coding doubles the map units, e.g. 68 units with frame
  // coding or 34 with fields both give 1088 lines.
  claim.height = static_cast<int>(heightUnits * 16 * (2 - frameMbsOnly));
  // The decoder keeps up to the references declared, and at most 16, plus
  // pictures waiting to be shown.
  claim.heldPictures = static_cast<int>(std::min<uint32_t>(references, 16)) + 1;
  return true;
}

// An HEVC sequence parameter set (after its two NAL header bytes).
bool ParseHevcSps(const uint8_t* data, size_t size, SequenceClaim& claim) {
  BitReader bits(data, size);
  // Parameter set id, then the sub-layer count minus one; subLayers holds that minus-one value.
  bits.Bits(4);
  const uint32_t subLayers = bits.Bits(3);
  bits.Bit();
  bits.Skip(96);  // general profile, tier and level
  std::vector<bool> profilePresent(subLayers), levelPresent(subLayers);
  for (uint32_t i = 0; i < subLayers; ++i) {
    profilePresent[i] = bits.Bit() != 0;
    levelPresent[i] = bits.Bit() != 0;
  }
  // With any sub-layers, their flags are padded to eight pairs of two bits.
  if (subLayers > 0) bits.Skip(2 * (8 - subLayers));
  for (uint32_t i = 0; i < subLayers; ++i) {
    if (profilePresent[i]) bits.Skip(88);
    if (levelPresent[i]) bits.Skip(8);
  }
  bits.Ue();
  // Chroma format, then the separate-plane flag only for 4:4:4.
  claim.chromaFormat = static_cast<int>(bits.Ue());
  if (claim.chromaFormat == 3) bits.Bit();
  const uint32_t width = bits.Ue();
  const uint32_t height = bits.Ue();
  // The conformance window offsets are skipped; the size stays uncropped.
  if (bits.Bit()) {
    for (int i = 0; i < 4; ++i) bits.Ue();
  }
  claim.bitDepth = 8 + static_cast<int>(std::min<uint32_t>(bits.Ue(), 8));
  bits.Ue();
  bits.Ue();
  // When set, ordering entries follow for every sub-layer; otherwise only for the highest.
  const bool allLayers = bits.Bit() != 0;
  uint32_t buffering = 0;
  for (uint32_t i = allLayers ? 0 : subLayers; i <= subLayers && bits.Ok(); ++i) {
    // The largest decoded picture buffering of those entries.
    buffering = std::max(buffering, bits.Ue() + 1);
    bits.Ue();
    bits.Ue();
  }
  // A zero size, over 65536 a side or a truncated set gives no claim.
  if (!bits.Ok() || width == 0 || height == 0 || width > 65536 || height > 65536) return false;
  claim.width = static_cast<int>(width);
  claim.height = static_cast<int>(height);
  claim.heldPictures = static_cast<int>(std::min<uint32_t>(buffering, 16));
  return true;
}

// A sequence parameter set's NAL header as the standards require it: the
// forbidden bit clear, and for H.264 a non-zero reference priority, for HEVC
// the base layer at temporal level 0. Bytes that merely look like one (an
// MPEG-2 slice of picture row 7 starts 00 00 01 07) are not taken.
bool IsSpsHeader(AVCodecID codec, const uint8_t* nal, size_t size) {
  if (codec == AV_CODEC_ID_H264) return size > 1 && (nal[0] & 0x80) == 0 && (nal[0] & 0x60) != 0 && (nal[0] & 0x1F) == 7;
  return size > 2 && (nal[0] & 0x80) == 0 && ((nal[0] >> 1) & 0x3F) == 33 && (nal[0] & 1) == 0 && nal[1] == 1;
}

// Past the header bytes: one for H.264, two for HEVC.
bool ParseSpsUnit(AVCodecID codec, const uint8_t* nal, size_t size, SequenceClaim& claim) {
  if (!IsSpsHeader(codec, nal, size)) return false;
  if (codec == AV_CODEC_ID_H264) return ParseH264Sps(nal + 1, size - 1, claim);
  return ParseHevcSps(nal + 2, size - 2, claim);
}

}  // namespace

bool ParseSequence(AVCodecID codec, const uint8_t* nal, size_t size, SequenceClaim& claim) {
  return ParseSpsUnit(codec, nal, size, claim);
}

namespace {

// A visitor sees at most the first 4096 bytes of an Annex B unit.
constexpr size_t kLongestAnnexBUnit = 4096;

void ForEachAnnexBUnit(const uint8_t* data, size_t size, const NalVisitor& visit) {
  // A four-byte start code 00 00 00 01 is found one byte later, at its 00 00 01.
  for (size_t i = 0; i + 3 < size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const size_t start = i + 3;
    size_t end = start;
    while (end + 2 < size && !(data[end] == 0 && data[end + 1] == 0 && data[end + 2] <= 1)) ++end;
    // Without a further start code the unit runs to the end of the data.
    if (end + 2 >= size) end = size;
    visit(data + start, std::min<size_t>(end - start, kLongestAnnexBUnit));
    // The loop's increment then lands on the byte where the unit ended.
    i = end - 1;
  }
}

// The units of the arrays of an hvcC record, or of the one list of sequence
// parameter sets of an avcC record.
bool ForEachRecordUnit(AVCodecID codec, const uint8_t* data, size_t size, const NalVisitor& visit) {
  // Each unit has a 16-bit big-endian length; a length past the data fails, while too few bytes
  // for a length ends the list quietly.
  auto units = [&](size_t& at, int count) {
    for (int i = 0; i < count && at + 2 <= size; ++i) {
      const size_t length = (size_t{data[at]} << 8) | data[at + 1];
      at += 2;
      if (at + length > size) return false;
      visit(data + at, length);
      at += length;
    }
    return true;
  };
  if (codec == AV_CODEC_ID_H264) {
    if (size < 7) return false;
    size_t at = 6;
    // avcC: the low five bits of byte 5 count the sequence sets, listed from byte 6.
    return units(at, data[5] & 0x1F);
  }
  if (size < 23) return false;
  size_t at = 23;
  const int arrays = data[22];
  // hvcC: the array count is at byte 22; each array is a type byte, a 16-bit unit count and its
  // units.
  for (int a = 0; a < arrays && at + 3 <= size; ++a) {
    const int count = (data[at + 1] << 8) | data[at + 2];
    at += 3;
    if (!units(at, count)) return false;
  }
  return true;
}

// In 64 bits; e.g. 1920x1088 holding 5 pictures costs 2088960 x 6 = 12533760.
int64_t CostOf(const SequenceClaim& claim) { return int64_t{claim.width} * claim.height * (claim.heldPictures + 1); }

constexpr int kHevcSequenceParameterSet = 33;

// Temporal sub-layers of one HEVC sequence parameter set NAL unit (from its
// header on); 0 when it is not one.
int HevcSubLayers(const uint8_t* nal, size_t size) {
  // The sub-layer count minus one sits in bits 3..1 of the first byte after the two header bytes.
  if (size < 3 || ((nal[0] >> 1) & 0x3F) != kHevcSequenceParameterSet) return 0;
  return ((nal[2] >> 1) & 0x07) + 1;
}

}  // namespace

bool ForEachParameterSetUnit(AVCodecID codec, const uint8_t* data, size_t size, const NalVisitor& visit) {
  // No data visits nothing and counts as read whole.
  if (data == nullptr) return true;
  // A first byte of 1 marks a record; anything else is read as Annex B, which always counts as
  // whole.
  if (size > 0 && data[0] == 1) return ForEachRecordUnit(codec, data, size, visit);
  ForEachAnnexBUnit(data, size, visit);
  return true;
}

// Every sequence parameter set of an Annex B byte stream; the costliest wins.
bool ScanAnnexB(AVCodecID codec, const uint8_t* data, size_t size, SequenceClaim& worst) {
  bool found = false;
  ForEachAnnexBUnit(data, size, [&](const uint8_t* nal, size_t length) {
    SequenceClaim claim;
    if (!ParseSpsUnit(codec, nal, length, claim)) return;
    // On equal cost the first set found stays.
    if (!found || CostOf(claim) > CostOf(worst)) worst = claim;
    found = true;
  });
  return found;
}

// avcC or hvcC, or Annex B.
bool ParseExtradata(AVCodecID codec, const uint8_t* data, size_t size, SequenceClaim& claim) {
  if (data == nullptr || size < 4) return false;
  if (data[0] != 1) return ScanAnnexB(codec, data, size, claim);
  bool found = false;
  // The record's own result is ignored: sets read before a broken length still count.
  ForEachRecordUnit(codec, data, size, [&](const uint8_t* nal, size_t length) {
    SequenceClaim one;
    if (ParseSpsUnit(codec, nal, length, one) && (!found || CostOf(one) > CostOf(claim))) {
      claim = one;
      found = true;
    }
  });
  return found;
}

bool H264SpsMayCodeFields(const uint8_t* nal, size_t size) {
  SequenceClaim claim;
  // Also true when the unit is not a sequence set that parses; only a parsed frame-only set rules
  // fields out.
  return !ParseSequence(AV_CODEC_ID_H264, nal, size, claim) || !claim.frameOnly;
}

int HevcMostSubLayers(const uint8_t* data, size_t size) {
  int most = 0;
  const bool whole = ForEachParameterSetUnit(AV_CODEC_ID_HEVC, data, size, [&](const uint8_t* nal, size_t length) {
    most = std::max(most, HevcSubLayers(nal, length));
  });
  // A broken record gives 0 rather than a partial count.
  return whole ? most : 0;
}

}  // namespace velmora
