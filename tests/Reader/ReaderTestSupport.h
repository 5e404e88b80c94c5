// Helpers for reader tests: ffprobe's JSON view of a clip and reference PCM.
#pragma once

#include <cstdint>
#include <fstream>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ReaderHost.h"
#include "Toolbox/KVImage.h"

// Reads the probe stored beside the clip as "<clip>.json". With exceptions off, a missing or
// malformed file gives a discarded JSON value instead of throwing, so callers must check for it.
inline nlohmann::json ProbeOf(const std::string& clip) {
  std::ifstream in(MediaPath(clip + ".json"));
  return nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
}

// "1/12800" -> 12800
inline int64_t TimeBaseDenominator(const nlohmann::json& stream) {
  // A stream without "time_base" falls back to "0/0" and gives 0. Text without a slash makes find
  // return npos, and npos + 1 wraps to 0, so the whole text is parsed; std::stoll throws on text
  // that is not a number.
  const std::string text = stream.value("time_base", "0/0");
  return std::stoll(text.substr(text.find('/') + 1));
}

inline std::vector<int16_t> ReadS16(const std::string& name) {
  std::ifstream in(MediaPath(name), std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Halving drops an odd trailing byte, so 9 bytes give 4 samples, copied raw in the machine's
  // byte order.
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// A zero time scale gives 0 seconds instead of a division by zero; {3003, 90000} gives about
// 0.0334 s.
inline double Seconds(const IReader::TTime& time) {
  return time.timeScale != 0 ? static_cast<double>(time.value) / static_cast<double>(time.timeScale) : 0.0;
}
