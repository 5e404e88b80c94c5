#include "AudioNoiseLevels.h"

extern "C" {
#include <libavcodec/codec_desc.h>
}

namespace {

struct CodecNoise {
  const char* codec;
  double belowSignalDb;
  const char* cause;
};

// Measured after seeks on tonal, ramp and broadband sources (a tone with
// pink noise at -10 dBFS gave AAC differences 16 dB below the signal, AC-3
// 25 dB, MP2 69 dB, Opus 140 dB), then given headroom. A block at the wrong
// time or with the wrong content differs by about as much as the signal.
const CodecNoise kCodecNoise[] = {
    {"aac", 10.0, "noise substitution"}, {"aac_latm", 10.0, "noise substitution"},
    {"ac3", 15.0, "dither"},             {"eac3", 15.0, "dither"},
    {"mp1", 40.0, "rounding state"},     {"mp2", 40.0, "rounding state"},
    {"mp3", 40.0, "rounding state"},     {"opus", 30.0, "filter state"},
    {"vorbis", 40.0, "rounding"},
};

// Any other lossy decoder.
constexpr double kOtherLossyBelowSignalDb = 30.0;
// About -84 dBFS: a step or two of 16-bit audio.
constexpr double kRoundingFloor = 1.0 / 16384.0;

}  // namespace

NoiseAllowance AllowedDecoderNoise(const std::string& codec) {
  for (const CodecNoise& entry : kCodecNoise) {
    if (codec == entry.codec) return {entry.belowSignalDb, kRoundingFloor, codec + " (" + entry.cause + ")"};
  }
  const AVCodecDescriptor* descriptor = codec.empty() ? nullptr : avcodec_descriptor_get_by_name(codec.c_str());
  if (descriptor == nullptr) return {0.0, 0.0, codec.empty() ? "an unknown codec" : codec};
  if ((descriptor->props & AV_CODEC_PROP_LOSSY) == 0) return {0.0, 0.0, codec + " (lossless)"};
  return {kOtherLossyBelowSignalDb, kRoundingFloor, codec};
}
