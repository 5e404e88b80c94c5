// What the sequence parameter sets of H.264 and HEVC declare about the
// pictures a decoder will hold, read without a decoder: from a stream's
// extradata (avcC, hvcC or Annex B) or from the start of an elementary
// stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace velmora {

struct SequenceClaim {
  int width = 0;
  int height = 0;
  int chromaFormat = 1;  // 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4
  int bitDepth = 8;
  int heldPictures = 0;  // reference and reordered pictures the decoder keeps
  bool frameOnly = true; // H.264: no picture is coded as fields
};

// One parameter set, a NAL unit with its header; false when it is none or
// cannot be read.
bool ParseSequence(AVCodecID codec, const uint8_t* nal, size_t size, SequenceClaim& claim);
// Every sequence parameter set of an Annex B byte stream: the costliest.
bool ScanAnnexB(AVCodecID codec, const uint8_t* data, size_t size, SequenceClaim& worst);
// avcC or hvcC, or Annex B.
bool ParseExtradata(AVCodecID codec, const uint8_t* data, size_t size, SequenceClaim& claim);

// Whether an H.264 sequence parameter set (a NAL unit with its header) may
// code pictures as fields; true when it cannot be read.
bool H264SpsMayCodeFields(const uint8_t* nal, size_t size);

// The most temporal sub-layers any HEVC sequence parameter set in a stream's
// extradata (hvcC or Annex B) declares; 0 when it holds none or the record
// is broken.
int HevcMostSubLayers(const uint8_t* data, size_t size);

// Calls `visit` with each NAL unit (from its header on) of a decoder
// configuration record (avcC for H.264, hvcC for HEVC; `data[0]` is 1) or,
// failing that, of an Annex B byte stream, whose units are cut at 4 KiB.
// False when a record's units run past its end (those before were visited).
using NalVisitor = std::function<void(const uint8_t* nal, size_t size)>;
bool ForEachParameterSetUnit(AVCodecID codec, const uint8_t* data, size_t size, const NalVisitor& visit);

}  // namespace velmora
