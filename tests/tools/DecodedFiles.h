// The tool's output files read back independently: PNG through libavcodec's
// PNG decoder, WAV by walking its RIFF chunks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DecodedPng {
  bool ok = false;
  int width = 0;
  int height = 0;
  int components = 0;        // 3 or 4
  int bitsPerComponent = 0;  // 8 or 16
  std::vector<uint16_t> samples;  // width × height × components, row by row
  uint16_t At(int x, int y, int component) const {
    return samples[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                       static_cast<size_t>(components) +
                   static_cast<size_t>(component)];
  }
};
DecodedPng DecodePng(const std::string& path);

struct DecodedWav {
  bool ok = false;
  uint16_t formatTag = 0;  // 1 PCM, 3 float, 0xFFFE extensible
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t bitsPerSample = 0;
  uint32_t channelMask = 0;  // the speakers, when extensible
  std::string data;
};
DecodedWav DecodeWav(const std::string& path);
