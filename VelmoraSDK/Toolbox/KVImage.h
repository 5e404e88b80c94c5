// Describing colour formats, sizing frame buffers and laying host image
// records over a caller's buffer.
#pragma once

#include "QXAPI/VelmoraTypes.h"

// Returns 3 for 24-bit RGB and BGR, 8 for the 10, 12 and 16-bit ARGB and BGRA forms, and 2 for
// 16-bit RGB, packed 4:2:2 and the 10-bit planar YUV forms. A few 8-bit planar forms give 1, and
// everything else gives 4.
KV_EXPORT unsigned int GetBytesPerPixel(EColorFormats format);
// Bits per component: 10, 12 or 16 for the deep formats, 8 for other values from 0 through
// kColorFormatYUV411P, and 0 for anything past that.
KV_EXPORT unsigned int KVGetBitResolution(EColorFormats format);
// True for every 8, 10, 12 and 16-bit planar form in the list, whatever its chroma subsampling.
KV_EXPORT bool KVIsPlanarYuvFormat(EColorFormats format);
// Based on two value ranges of the enum, so inserting a format inside either range changes the
// answer.
KV_EXPORT bool KVIsARGBFormat(EColorFormats format);

// rowBytes 0 means width * GetBytesPerPixel. withAlpha only adds a plane for 8-bit 4:2:0 and
// 4:4:4. The opaque format gives 0, and V210 ignores rowBytes.
KV_EXPORT unsigned int CalcFrameSize(EColorFormats format, unsigned int width, unsigned int height,
                                     unsigned int rowBytes, bool withAlpha);
// Reads format, width, height and rowBytes[0] from the record.
KV_EXPORT unsigned int CalcFrameSize(const KVImage_t& image, bool withAlpha);

// Base form.
KV_EXPORT void InitKVImage(KVImage_t& image, unsigned int hostTag, unsigned char* buffer, unsigned int format,
                           bool flipped, int rowBytes, int width, int height, bool withAlpha);
// No stride.
KV_EXPORT void InitKVImage(KVImage_t& image, unsigned int hostTag, unsigned char* buffer, unsigned int format,
                           bool flipped, int width, int height, bool withAlpha);
// Full times.
KV_EXPORT void InitKVImage(KVImage_t& image, unsigned int hostTag, unsigned char* buffer, unsigned int format,
                           bool flipped, int rowBytes, int width, int height, bool withAlpha,
                           unsigned long long time, unsigned long long timeScale, unsigned long long auxTime,
                           unsigned long long auxTimeScale, unsigned int hostParam2);
// Two times.
KV_EXPORT void InitKVImage(KVImage_t& image, unsigned int hostTag, unsigned char* buffer, unsigned int format,
                           bool flipped, int rowBytes, int width, int height, bool withAlpha, uint64_t time,
                           uint64_t timeScale);
// Host parameter, two times.
KV_EXPORT void InitKVImage(KVImage_t& image, unsigned int hostTag, unsigned char* buffer, unsigned int format,
                           unsigned int hostParam, bool flipped, int rowBytes, int width, int height,
                           bool withAlpha, uint64_t time, uint64_t timeScale);
// Host parameter, full times.
KV_EXPORT void InitKVImage(KVImage_t& image, unsigned int hostTag, unsigned char* buffer, unsigned int format,
                           unsigned int hostParam, bool flipped, int rowBytes, int width, int height,
                           bool withAlpha, unsigned long long time, unsigned long long timeScale,
                           unsigned long long auxTime, unsigned long long auxTimeScale, unsigned int hostParam2);
// No stride, full times.
KV_EXPORT void InitKVImage(KVImage_t& image, unsigned int hostTag, unsigned char* buffer, unsigned int format,
                           bool flipped, int width, int height, bool withAlpha, unsigned long long time,
                           unsigned long long timeScale, unsigned long long auxTime,
                           unsigned long long auxTimeScale, unsigned int hostParam2);
// No stride, two times.
KV_EXPORT void InitKVImage(KVImage_t& image, unsigned int hostTag, unsigned char* buffer, unsigned int format,
                           bool flipped, int width, int height, bool withAlpha, uint64_t time,
                           uint64_t timeScale);
