// Table-driven CRC-8 (polynomial 0xD5) and CRC-16 (CCITT, 0x1021), both
// most-significant bit first. The caller supplies the starting value and no
// final inversion is applied, so a result can be passed on as the next call's
// init to checksum several buffers as one.
#pragma once

#include <array>
#include <cstdint>

#include "QXAPI/VelmoraTypes.h"

// Entry i is the CRC register after shifting i through eight steps.
extern const std::array<uint32_t, 256> pnCRC8_Tab;
extern const std::array<uint32_t, 256> pnCRC16_CCITT_Tab;

// Only the low eight bits of init (and of every 16-bit sample below) index the
// table, so any value is safe; for 0 to 255 that is the value itself.
KV_EXPORT unsigned short Calc8BitCRC(unsigned char* data, int length, unsigned short init);
KV_EXPORT unsigned short Calc16BitCRC(unsigned char* data, int length, unsigned short init);
// height rows of width samples; stride is counted in samples, not bytes.
KV_EXPORT unsigned short Calc16BitCRCShort(short* samples, int width, int height, int stride, unsigned short init);

// Writes a C array of 256 CRC-16-style entries for polynomial, masked to the
// low bits bits (bits of 32 or more: no masking). 0 on success, 1 when path
// cannot be opened, in which case nothing is written.
KV_EXPORT int CreateCRCTab(unsigned int polynomial, const char* path, unsigned int bits);

// Four bytes, first in the most significant position (four-character codes).
KV_EXPORT uint32_t KVCharToUInt32(const unsigned char* bytes);
