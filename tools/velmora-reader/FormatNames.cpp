/*
 * Turns the host's colour and sample format values into the names users type and read, and back.
 * Colour names come from one table indexed by enumeration value and are compared without regard to
 * case; audio names come from a switch.
 */
#include "FormatNames.h"

#include <cctype>

namespace {

// Position i names enumeration value i, so the entries must stay in the enumeration's order and
// number.
const char* const kColorFormatNames[kNumColorFormats] = {
    "RGB24",     "ARGB32",    "BGR24",     "BGRA32",     "RGB565",     "RGB555",      "YUV420P",
    "Packed32a", "Packed32b", "YUV422",    "Packed8",    "UYVY",       "Packed32c",   "YUV444P",
    "Planar8",   "YUV422P",   "YUV411P",   "Opaque",     "ARGB10",     "ARGB12",      "ARGB16",
    "BGRA10",    "BGRA12",    "BGRA16",    "YUV444P10",  "YUV444P12",  "YUV444P16",   "Planar10",
    "Planar12",  "Planar16",  "V210",      "YUV420P10",  "YUV422P10",
};

std::string Lower(const std::string& text) {
  std::string lower = text;
  // Goes through unsigned char, since std::tolower on a negative char is undefined.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

std::string ColorFormatName(EColorFormats format) {
  // Guards the table index, so a value from a bad cast gives "invalid" instead of a read out of
  // bounds.
  if (format < 0 || format >= kNumColorFormats) return "invalid";
  return kColorFormatNames[format];
}

bool ParseColorFormat(const std::string& name, EColorFormats& format) {
  // Linear scan: "yuv420p" matches "YUV420P", and on no match format is left unchanged.
  for (int value = 0; value < kNumColorFormats; ++value) {
    if (Lower(kColorFormatNames[value]) == Lower(name)) {
      format = static_cast<EColorFormats>(value);
      return true;
    }
  }
  return false;
}

std::string AllColorFormatNames() {
  std::string names;
  // The separator is added only before the second and later names.
  for (const char* name : kColorFormatNames) names += (names.empty() ? "" : ", ") + std::string(name);
  return names;
}

std::string AudioFormatName(EAudioFormatType format) {
  switch (format) {
    case kAudioFormatUInt8: return "u8";
    case kAudioFormatInt16Alt: return "s16alt";
    case kAudioFormatInt16: return "s16";
    case kAudioFormatInt24: return "s24";
    case kAudioFormatInt32: return "s32";
    case kAudioFormatFloat32: return "f32";
    case kAudioFormatUInt8Planar: return "u8p";
    case kAudioFormatInt16AltPlanar: return "s16altp";
    case kAudioFormatInt16Planar: return "s16p";
    case kAudioFormatInt24Planar: return "s24p";
    case kAudioFormatInt32Planar: return "s32p";
    case kAudioFormatFloat32Planar: return "f32p";
    case kAudioFormatUnsized: return "unsized";
    default: return "invalid";
  }
}
