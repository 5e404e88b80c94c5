// Timecode text (hours:minutes:seconds then frames or milliseconds, with the
// semicolon of drop-frame timecode), millisecond time stamps, and rescaling a
// time value from one time scale (units per second) to another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "QXAPI/VelmoraTypes.h"

// Whether milliseconds or frames is in use is told by the caller's useFrames,
// not by the record; fields hold whatever was parsed or assigned, unchecked.
struct KVTimeCode {
  int16_t hours;
  uint8_t minutes;
  uint8_t seconds;
  uint16_t milliseconds;
  uint8_t frames;
  uint8_t dropFrame;  // nonzero for drop-frame timecode
};

static_assert(offsetof(KVTimeCode, hours) == 0, "KVTimeCode layout");
static_assert(offsetof(KVTimeCode, minutes) == 2, "KVTimeCode layout");
static_assert(offsetof(KVTimeCode, seconds) == 3, "KVTimeCode layout");
static_assert(offsetof(KVTimeCode, milliseconds) == 4, "KVTimeCode layout");
static_assert(offsetof(KVTimeCode, frames) == 6, "KVTimeCode layout");
static_assert(offsetof(KVTimeCode, dropFrame) == 7, "KVTimeCode layout");
static_assert(sizeof(KVTimeCode) == 8, "KVTimeCode layout");

// Fields are separated by ':' or ';' and empty fields vanish; each number is
// kept to its field's width. dropFrame is set when the text holds both a ';'
// and a ':'. Never fails: what does not parse is 0.
KV_EXPORT KVTimeCode KVStringToTimeCode(const std::string& text, bool useFrames);
// "H:MM:SS:FF", "H:MM:SS;FF" for drop frame, or "H:MM:SS:mmm" without frames.
KV_EXPORT std::string KVTimeCodeToString(const KVTimeCode& timeCode, bool useFrames);

// "HH.MM.SS.mmm" of time / scale seconds, truncated to whole milliseconds;
// hours take as many digits as they need. A scale of 0 is no time base and
// gives the stamp of time 0, "00.00.00.000". Pass the time as a 64-bit type:
// a plain int literal matches both forms.
KV_EXPORT std::string KVMakeTimeStamp(unsigned long long time, unsigned long long scale);
// Negative times get a leading "-" before the stamp of their magnitude.
KV_EXPORT std::string KVMakeTimeStamp(long long time, unsigned long long scale);

namespace KVUtils {
// time in units of 1/fromScale s to the nearest unit of 1/toScale s, a half
// going up, in double precision (beyond 2^53 low bits are lost). Equal scales
// return time untouched. Results up to 2^64 are exact unsigned values; beyond
// that they saturate at the largest 64-bit value. A fromScale of 0 (with a
// different toScale) is no time base and gives 0.
KV_EXPORT unsigned long long rebaseTime(unsigned long long time, unsigned long long fromScale,
                                        unsigned long long toScale);
}  // namespace KVUtils
