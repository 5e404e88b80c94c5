// FFmpeg's enum fields as the numbers a file put there.
//
// Demuxers copy some of a file's bytes straight into enum fields (colour
// details, field order), so a field can hold a number no enumerator has.
// Loading such a field as its enum is undefined; these read its bytes as an
// integer and give back the enum only when the number is one of its values.
#pragma once

#include <cstring>
#include <type_traits>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace velmora {

template <typename Enum>
long long StoredNumber(const Enum& field) {
  std::underlying_type_t<Enum> number;
  std::memcpy(&number, &field, sizeof number);
  return static_cast<long long>(number);
}

// The field when it holds a value in [first, end), else `fallback`.
template <typename Enum>
Enum KnownValue(const Enum& field, Enum first, Enum end, Enum fallback) {
  const long long number = StoredNumber(field);
  return number >= static_cast<long long>(first) && number < static_cast<long long>(end) ? static_cast<Enum>(number)
                                                                                           : fallback;
}

// The colour details the converter follows, unspecified where unknown.
inline AVColorSpace KnownColorSpace(const AVColorSpace& field) {
  return KnownValue(field, AVCOL_SPC_RGB, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
}
inline AVColorRange KnownColorRange(const AVColorRange& field) {
  return KnownValue(field, AVCOL_RANGE_UNSPECIFIED, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
}

}  // namespace velmora
