/*
 * Parses timecode text into a KVTimeCode and prints it back, formats millisecond time stamps, and
 * rescales times between time scales. The parser turns every ';' into ':' and leaves splitting and
 * number reading to KVTokenize and KVConvertToScalar. It fills hours, minutes, seconds and then
 * the last field, in that order. The signed time-stamp form hands off to the unsigned one, which
 * alone does the arithmetic.
 */
#include "Toolbox/KVTimeCode.h"

#include <iomanip>
#include <limits>
#include <sstream>
#include <vector>

#include "Toolbox/KVText.h"

KVTimeCode KVStringToTimeCode(const std::string& text, bool useFrames) {
  std::vector<std::string> tokens;
  // Fields beyond the fourth are ignored, missing ones stay 0, and a double-quoted run counts as
  // one field.
  KVTokenize(tokens, KVReplace(text, ";", ":"), ':', '"', false);

  KVTimeCode timeCode{};
  int values[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < tokens.size() && i < 4; ++i) values[i] = KVConvertToScalar<int>(tokens[i].c_str());
  // Each field keeps the low bits of its number, as a narrowing store does.
  timeCode.hours = static_cast<int16_t>(values[0]);
  // Example: a minutes value of 300 is stored as 44 (300 − 256).
  timeCode.minutes = static_cast<uint8_t>(values[1]);
  timeCode.seconds = static_cast<uint8_t>(values[2]);
  if (useFrames) {
    timeCode.frames = static_cast<uint8_t>(values[3]);
  } else {
    timeCode.milliseconds = static_cast<uint16_t>(values[3]);
  }
  const bool hasSemicolon = text.find(';') != std::string::npos;
  const bool hasColon = text.find(':') != std::string::npos;
  // Both separators are needed: "01:02:03;04" is drop frame, but "01;02" is not.
  timeCode.dropFrame = hasSemicolon && hasColon ? 1 : 0;
  return timeCode;
}

std::string KVTimeCodeToString(const KVTimeCode& timeCode, bool useFrames) {
  std::ostringstream out;
  // Hours come before setfill and have no width, so they are unpadded. The unsigned casts print
  // the one-byte fields as numbers rather than characters, and setw is repeated because it applies
  // only to the next value. Example: 1, 2, 3 with frame 4 and drop frame gives "1:02:03;04".
  out << timeCode.hours << ':' << std::setfill('0') << std::setw(2) << unsigned{timeCode.minutes} << ':' << std::setw(2)
      << unsigned{timeCode.seconds};
  if (useFrames) {
    out << (timeCode.dropFrame ? ';' : ':') << std::setw(2) << unsigned{timeCode.frames};
  } else {
    out << ':' << std::setw(3) << unsigned{timeCode.milliseconds};
  }
  return out.str();
}

std::string KVMakeTimeStamp(unsigned long long time, unsigned long long scale) {
  if (scale == 0) return KVMakeTimeStamp(0ULL, 1ULL);
  // 128-bit product: a large time in a fine scale still gives its true stamp.
  const unsigned __int128 total = static_cast<unsigned __int128>(time) * 1000 / scale;
  const auto hours = static_cast<unsigned long long>(total / 3600000);
  const auto rest = static_cast<unsigned>(total % 3600000);
  std::ostringstream out;
  out << std::setfill('0') << std::setw(2) << hours << '.' << std::setw(2) << rest / 60000 << '.' << std::setw(2)
      << rest % 60000 / 1000 << '.' << std::setw(3) << rest % 1000;
  return out.str();
}

std::string KVMakeTimeStamp(long long time, unsigned long long scale) {
  if (time >= 0) return KVMakeTimeStamp(static_cast<unsigned long long>(time), scale);
  // Negating in unsigned arithmetic keeps the most negative value defined.
  return "-" + KVMakeTimeStamp(0ULL - static_cast<unsigned long long>(time), scale);
}

namespace KVUtils {

unsigned long long rebaseTime(unsigned long long time, unsigned long long fromScale, unsigned long long toScale) {
  if (fromScale == toScale) return time;
  if (fromScale == 0) return 0;
  double x = static_cast<double>(toScale) * static_cast<double>(time);
  x = x / static_cast<double>(fromScale);
  // Adding 0.5 before truncating rounds to the nearest unit, a half going up: 1001 units at 30000
  // into scale 1000 give 33.37 + 0.5, which becomes 33.
  x += 0.5;
  constexpr double kTwo63 = 9223372036854775808.0;
  constexpr double kTwo64 = 2.0 * kTwo63;
  if (x >= kTwo64) return std::numeric_limits<unsigned long long>::max();
  // Converting a double of 2^63 or more to long long is undefined. So the value is shifted down by
  // 2^63, converted, and the top bit added back.
  if (x >= kTwo63) return static_cast<unsigned long long>(static_cast<long long>(x - kTwo63)) + (1ULL << 63);
  return static_cast<unsigned long long>(static_cast<long long>(x));
}

}  // namespace KVUtils
