/*
 * Implements the byte-string helpers: case folding, trimming, tail matching, number parsing,
 * tokenising, replacing, line-wise replacement in files, the bit-stream encoding, GUIDs and
 * four-character codes. KVTokenize feeds KVSplitString and the timecode parser. KVReplace feeds
 * ApplyReplacements, which CopyLinesReplacing runs on every line that KVSearchAndReplace copies
 * from one open file to another. The in-place KVSearchAndReplace writes a temporary file through
 * the two-path form and renames it over the original. Read and write errors travel as exceptions
 * inside the file code and reach callers only as a false result.
 */
#include "Toolbox/KVText.h"

#include <uuid/uuid.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <sstream>

#include "Toolbox/KVFiles.h"

namespace {

// A null text is empty whatever length was passed; a length of 0 means measuring up to the NUL.
size_t TextLength(const char* text, size_t length) {
  if (text == nullptr) return 0;
  return length != 0 ? length : std::strlen(text);
}

bool IsTrimmedWhitespace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Only ever called with ASCII letters: lower case sits 32 above upper case, so 'a' (97) becomes
// 'A' (65) and back again.
unsigned char FlipAsciiCase(unsigned char c) { return c >= 'a' ? c - 32 : c + 32; }

// Emits `token` by the shared rule: empty tokens only when kept.
void EmitToken(std::vector<std::string>& out, std::string& token, bool keepEmpty, size_t& count) {
  if (!keepEmpty && token.empty()) return;
  out.push_back(token);
  ++count;
  token.clear();
}

std::string ApplyReplacements(const KVReplacementMap& replacements, std::string line) {
  // Entries run in key order, each on the result of the one before: with a→b and b→c, the text a
  // ends as c.
  for (const auto& entry : replacements) line = KVReplace(line, entry.first, entry.second);
  return line;
}

// A line that cannot be written in full would leave a shortened copy behind.
void WriteLine(FILE* file, const std::string& line) {
  if (std::fwrite(line.data(), 1, line.size(), file) != line.size() || std::fputc('\n', file) == EOF)
    throw std::runtime_error("write failed");
}

void CopyLinesReplacing(const KVReplacementMap& replacements, FILE* source, FILE* destination) {
  std::string line;
  for (;;) {
    // Reading byte by byte splits only at '\n', so the '\r' of a CRLF file stays at the end of its
    // line.
    const int c = std::fgetc(source);
    if (c == EOF && std::ferror(source)) throw std::runtime_error("read failed");
    // End of file also ends the last line, so text without a final line feed is still written.
    if (c == EOF || c == '\n') {
      if (!line.empty()) WriteLine(destination, ApplyReplacements(replacements, line));
      line.clear();
      if (c == EOF) return;
      continue;
    }
    line.push_back(static_cast<char>(c));
  }
}

uint32_t ReadFourCC(const char* text) {
  uint32_t code = 0;
  // Big-endian packing: "ABCD" gives 0x41424344, with the first character in the top byte.
  for (int i = 0; i < 4; ++i) code = (code << 8) | static_cast<unsigned char>(text[i]);
  return code;
}

void WriteFourCC(uint32_t code, char* text) {
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
}

constexpr char kBase64Alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_.";
static_assert(sizeof(kBase64Alphabet) == 65, "the alphabet has 64 characters");

}  // namespace

std::string KVToLowerCase(const char* begin, const char* end) {
  std::string lower;
  if (begin == nullptr || end == nullptr || end < begin) return lower;
  lower.reserve(static_cast<size_t>(end - begin));
  for (const char* p = begin; p != end; ++p)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
  return lower;
}

std::string KVToLowerCase(const std::string& text) { return KVToLowerCase(text.data(), text.data() + text.size()); }

std::string KVToLowerCase(const char* text) {
  if (text == nullptr) return std::string();
  return KVToLowerCase(text, text + std::strlen(text));
}

std::string KVTrimFromTail(char c, const char* text, size_t length) {
  size_t end = TextLength(text, length);
  while (end > 0 && text[end - 1] == c) --end;
  return end == 0 ? std::string() : std::string(text, end);
}

std::string KVTrimFromHead(char c, const char* text, size_t length) {
  const size_t total = TextLength(text, length);
  size_t begin = 0;
  while (begin < total && text[begin] == c) ++begin;
  return begin == total ? std::string() : std::string(text + begin, total - begin);
}

void KVTrimString(std::string& text) {
  if (text.empty()) return;
  // The front is erased first, so a one-character blank string is already empty by the time the
  // back is checked.
  if (IsTrimmedWhitespace(text.front())) text.erase(0, 1);
  if (!text.empty() && IsTrimmedWhitespace(text.back())) text.pop_back();
}

bool KVStrMatchTail(const char* text, const char* tail, bool ignoreCase) {
  const size_t textLength = text != nullptr ? std::strlen(text) : 0;
  const size_t tailLength = tail != nullptr ? std::strlen(tail) : 0;
  // Null counts as empty, so a null or empty tail matches any text.
  if (tailLength > textLength) return false;
  const char* textTail = text + (textLength - tailLength);
  for (size_t i = 0; i < tailLength; ++i) {
    const auto a = static_cast<unsigned char>(textTail[i]);
    const auto b = static_cast<unsigned char>(tail[i]);
    if (a == b) continue;
    // Case is ignored only for ASCII letters; any other byte must match exactly.
    if (!ignoreCase || !IsAsciiLetter(a) || FlipAsciiCase(a) != b) return false;
  }
  return true;
}

template <class T>
T KVConvertToScalar(const char* text) {
  T value = 0;
  if (text == nullptr) return value;
  std::istringstream stream(text);
  // The stream skips leading whitespace and stops at the first byte that does not fit, so "12ab"
  // gives 12. A failed read leaves 0, and an out-of-range value stores the type's largest or
  // smallest value.
  stream >> value;
  return value;
}
template KV_EXPORT int KVConvertToScalar<int>(const char* text);

// Trace with ',' as separator, '"' as quote and empty tokens dropped: a,"b,c",,d gives a, then
// b,c, then d, while the empty tokens around the quote and between the commas vanish.
size_t KVTokenize(std::vector<std::string>& out, const std::string& input, char separator, char quote, bool keepEmpty) {
  std::string token;
  std::string quoted;
  bool insideQuotes = false;
  size_t count = 0;
  for (const char c : input) {
    if (insideQuotes) {
      if (c == quote) {
        EmitToken(out, quoted, keepEmpty, count);
        insideQuotes = false;
      } else {
        quoted.push_back(c);
      }
    } else if (c == separator) {
      EmitToken(out, token, keepEmpty, count);
    } else if (c == quote) {
      // An opening quote ends the unquoted token before it, so x"y" gives x and y as two tokens.
      EmitToken(out, token, keepEmpty, count);
      insideQuotes = true;
    } else {
      token.push_back(c);
    }
  }
  std::string& last = insideQuotes ? quoted : token;
  // An unclosed quote still yields its text. With keepEmpty, a trailing separator gives a final
  // empty token ("a," gives a and an empty token), while empty input gives none.
  if (!last.empty() || (keepEmpty && count > 0)) EmitToken(out, last, true, count);
  return count;
}

std::vector<std::string> KVSplitString(const std::string& input) {
  std::vector<std::string> tokens;
  KVTokenize(tokens, input, ' ', '"', false);
  return tokens;
}

std::string KVReplace(const std::string& text, const std::string& search, const std::string& replacement) {
  std::string result = text;
  if (search.empty()) return result;
  size_t position = 0;
  while ((position = result.find(search, position)) != std::string::npos) {
    result.replace(position, search.size(), replacement);
    // Skipping past the inserted text ends the loop even when the replacement contains the search
    // string: aaa with a→aa gives aaaaaa.
    position += replacement.size();
  }
  return result;
}

bool KVSearchAndReplace(const KVReplacementMap& replacements, const std::string& sourcePath,
                        const std::string& destinationPath) {
  // Opening the destination with "wb" would truncate the source before it was read.
  if (sourcePath == destinationPath) return false;
  try {
    TKVOpenFile source(sourcePath, "rb");
    TKVOpenFile destination(destinationPath, "wb");
    // Read and write errors in CopyLinesReplacing throw and end in the false below.
    CopyLinesReplacing(replacements, source.m_File, destination.m_File);
    // Buffered data that cannot be flushed is a failed write, not a success.
    const int closed = std::fclose(destination.m_File);
    destination.m_File = nullptr;
    return closed == 0;
  } catch (const std::exception&) {
    return false;
  }
}

bool KVSearchAndReplace(const KVReplacementMap& replacements, const std::string& path) {
  const std::string temporaryPath = path + ".tmp";
  // rename replaces the original in one step, so no failure can leave the
  // path without either the old or the new text.
  if (KVSearchAndReplace(replacements, path, temporaryPath) && KVIsPathToFile(temporaryPath) &&
      std::rename(temporaryPath.c_str(), path.c_str()) == 0)
    return true;
  // The temporary file is removed on every failure; removing one that was never made fails and is
  // ignored.
  std::remove(temporaryPath.c_str());
  return false;
}

bool KVSearchAndReplace(const std::string& path, const std::string& search, const std::string& replacement) {
  return KVSearchAndReplace(KVReplacementMap{{search, replacement}}, path);
}

void KVEncodeBase64(const std::vector<uint8_t>& bytes, std::string& out) {
  out.clear();
  const size_t bitCount = bytes.size() * 8;
  out.reserve((bitCount + 5) / 6);
  // Bits are taken from the low end of each byte first, and each group's first bit becomes its low
  // bit. The single byte 0x41 gives the values 1 and 1, so "11". n bytes give ceil(8n/6)
  // characters, and a short last group is filled with zero bits.
  for (size_t bit = 0; bit < bitCount; bit += 6) {
    unsigned value = 0;
    for (unsigned k = 0; k < 6; ++k) {
      const size_t streamBit = bit + k;
      if (streamBit >= bitCount) break;
      value |= ((bytes[streamBit / 8] >> (streamBit % 8)) & 1u) << k;
    }
    out.push_back(kBase64Alphabet[value]);
  }
}

std::string KVGetGUID() {
  uuid_t uuid;
  uuid_generate(uuid);
  char text[37];
  // uuid_unparse writes 36 characters and a NUL, hence 37 bytes; lower-casing fixes the letter
  // case whatever the library's default is.
  uuid_unparse(uuid, text);
  return KVToLowerCase(text);
}

bool KVGetManufactureCodecEightCCString(char* buffer, uint32_t makerCode, uint32_t codecCode) {
  if (buffer == nullptr) return false;
  WriteFourCC(makerCode, buffer);
  WriteFourCC(codecCode, buffer + 4);
  // Eight characters plus the NUL are why buffer needs nine bytes.
  buffer[8] = '\0';
  return true;
}

bool KVGetFourCCCodes(const char* text, uint32_t* makerCode, uint32_t* codecCode) {
  if (text == nullptr || makerCode == nullptr || codecCode == nullptr) return false;
  *makerCode = 0;
  *codecCode = 0;
  // Both outputs are zeroed before the length check, so text of the wrong length returns false
  // with both codes 0.
  if (std::strlen(text) != 8) return false;
  *makerCode = ReadFourCC(text);
  *codecCode = ReadFourCC(text + 4);
  return true;
}
