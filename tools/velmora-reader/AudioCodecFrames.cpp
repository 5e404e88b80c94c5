#include "AudioCodecFrames.h"

#include <cstring>

namespace {

struct CodecFrame {
  const char* codec;
  uint32_t samples;
};

const CodecFrame kCodecFrames[] = {
    {"aac", 1024},  {"aac_latm", 1024}, {"mp1", 384},    {"mp2", 1152},  {"mp3", 1152}, {"ac3", 1536},
    {"eac3", 1536}, {"truehd", 40},     {"dts", 512},    {"vorbis", 2048}, {"flac", 4608}, {"alac", 4096},
    {"wmav2", 2048}, {"amr_nb", 160},   {"amr_wb", 320},
};

// Opus frames are counted at 48 kHz whatever the track's rate: 20 ms.
constexpr uint32_t kOpusFrameAt48k = 960;
// Codecs this table does not know: the largest of the frames above.
constexpr uint32_t kUnknownCodecFrame = 4608;

}  // namespace

uint32_t CodecFrameSamples(const std::string& codec, const std::string& profile, uint32_t sampleRate) {
  if (codec.rfind("pcm_", 0) == 0) return sampleRate / 1000 + 1;
  if (codec == "opus") return static_cast<uint32_t>(uint64_t{kOpusFrameAt48k} * sampleRate / 48000);
  for (const CodecFrame& entry : kCodecFrames) {
    if (codec != entry.codec) continue;
    const bool bandReplication = (codec == "aac" || codec == "aac_latm") && profile.find("HE") != std::string::npos;
    return bandReplication ? 2 * entry.samples : entry.samples;
  }
  return kUnknownCodecFrame;
}
