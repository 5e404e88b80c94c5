#pragma once

#include <cstdint>
#include <string>

// Four ASCII characters packed first-character-high; unprintable bytes as '.'.
inline std::string FourCCText(uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((code >> shift) & 0xFF);
    text += (c >= 0x20 && c < 0x7F) ? c : '.';
  }
  return text;
}
