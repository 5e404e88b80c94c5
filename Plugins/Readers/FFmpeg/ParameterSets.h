// What the sequence parameter sets of H.264 and HEVC declare about the
// pictures a decoder will hold, read without a decoder: from a stream's
// extradata (avcC, hvcC or Annex B) or from the start of an elementary
// stream.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace velmora
