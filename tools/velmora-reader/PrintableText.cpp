/*
 * Copies text byte by byte: printable ASCII other than backslash passes through, a well-formed
 * UTF-8 sequence for a character above U+009F is kept whole, and every other byte becomes an
 * escape. Printable drives the scan and asks PrintableSequence how many bytes a multi-byte
 * character spans, and Escaped turns a single rejected byte into its escape text.
 */
#include "PrintableText.h"

#include <cstdio>

namespace {

std::string Escaped(unsigned char byte) {
  switch (byte) {
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\\': return "\\\\";
    default: {
      char text[8];
      // Any other byte becomes four characters, e.g. 0x1b becomes \x1b, and the 8-byte buffer
      // holds them plus the terminator.
      std::snprintf(text, sizeof(text), "\\x%02x", byte);
      return text;
    }
  }
}

// Length of the well-formed UTF-8 sequence of a printable character at
// `at`, or 0.
size_t PrintableSequence(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  unsigned codePoint = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, codePoint = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, codePoint = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, codePoint = lead & 0x07u;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    codePoint = codePoint << 6 | (byte(at + i) & 0x3Fu);
  }
  const unsigned smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool wellFormed = codePoint >= smallest[length] && codePoint <= 0x10FFFF &&
                          (codePoint < 0xD800 || codePoint > 0xDFFF);
  // C1 controls (U+0080 to U+009F) act like escapes on some terminals.
  return wellFormed && codePoint > 0x9F ? length : 0;
}

}  // namespace

std::string Printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += static_cast<char>(byte);
      ++at;
    } else if (const size_t length = byte >= 0x80 ? PrintableSequence(text, at) : 0; length > 0) {
      out.append(text, at, length);
      at += length;
    } else {
      out += Escaped(byte);
      ++at;
    }
  }
  return out;
}
