// ISO 639-2 language codes in the two forms they travel in: the letter code
// (three 8-bit characters in bits 16-23, 8-15 and 0-7, 0 for no language) and
// the 15-bit packed code of media headers (three 5-bit fields of letter - 0x60).
// Also the classic Macintosh language numbers translated to letter codes.
#pragma once

#include <cstdint>
#include <map>

#include "QXAPI/VelmoraTypes.h"

// Macintosh language number to letter code; filled on first use, unguarded:
// the first lookup must not run on two threads at once.
extern std::map<uint32_t, uint32_t> m_MacLanguageCodeToIso639_2CodeMap;

KV_EXPORT unsigned int UnpackIso639_2Code(unsigned short packed);
// Defined for the letters a to z; each field keeps only its low five bits.
KV_EXPORT unsigned short PackIso639_2Code(unsigned int code);

// The first three characters of text as they are (no case change, no letter
// check); characters at or after the terminating NUL count as 0. A tag with a
// byte of 0x80 or above among those characters is not an ISO 639-2 code in
// any spelling and gives 0, no language, rather than a code of stray bytes.
KV_EXPORT unsigned int CharStringToIso639_2Code(char* text);

KV_EXPORT void InitMap();
// 32767 is unspecified (0); above 1023 a packed code; else the table, or 0.
KV_EXPORT unsigned int MacintoshLanguageCodeToIso639_2Code(short code);
