/*
 * Computes MD5 digests as lower-case hex and reads or writes them as framemd5 lines. Reading keeps
 * only stream 0's checksums, in file order; writing numbers frames from 0 and puts the frame
 * number in both time stamps, a duration of 1 and the same picture size on every line.
 */
#include "FrameHashes.h"

#include <fstream>
#include <sstream>

extern "C" {
#include <libavutil/md5.h>
}

#include "ToolError.h"

std::string Md5Hex(const uint8_t* bytes, size_t size) {
  uint8_t digest[16];
  av_md5_sum(digest, bytes, size);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : digest) {
    // High nibble first, so a byte of 0x3C gives "3c".
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

namespace {

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::vector<std::string> ReadFrameHashes(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw UsageError(path + ": cannot read the expected checksums");
  std::vector<std::string> hashes;
  std::string line;
  int lineNumber = 0;
  while (std::getline(file, line)) {
    ++lineNumber;
    // Blank lines and '#' comments, after trimming, are skipped but still counted for error line
    // numbers.
    if (Trimmed(line).empty() || Trimmed(line)[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, ',')) fields.push_back(Trimmed(field));
    const std::string& md5 = fields.empty() ? line : fields.back();
    // Exactly six fields, the last being 32 lower-case hex digits; upper-case digits are refused.
    if (fields.size() != 6 || md5.size() != 32 || md5.find_first_not_of("0123456789abcdef") != std::string::npos) {
      throw UsageError(path + ":" + std::to_string(lineNumber) + ": not a framemd5 line");
    }
    // Lines of other streams pass the check but are dropped.
    if (fields[0] == "0") hashes.push_back(md5);
  }
  return hashes;
}

std::string FormatFrameHashes(const std::vector<std::string>& hashes, size_t pictureSize, const std::string& formatName) {
  std::ostringstream out;
  out << "#format: frame checksums of pictures delivered in " << formatName << "\n";
  out << "#stream#, frame, frame, duration, size, md5\n";
  for (size_t frame = 0; frame < hashes.size(); ++frame) {
    out << "0, " << frame << ", " << frame << ", 1, " << pictureSize << ", " << hashes[frame] << "\n";
  }
  return out.str();
}
