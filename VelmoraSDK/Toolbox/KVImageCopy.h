// Moving pixels between host image records of one format and size, and
// re-pointing planar records at another buffer. Nothing here allocates,
// converts colour or reports an error: a call that does not apply does nothing.
#pragma once

#include "QXAPI/VelmoraTypes.h"

// Copies rows from source to dest, reversing the row order when the two
// records' flipped flags differ. Attachment: cloned when cloneAttachment is
// true (and the source has one), otherwise shared.
KV_EXPORT void CopyKVImage(const KVImage_t& source, KVImage_t& dest, bool cloneAttachment);

// Mirrored copy: inverts dest.flipped relative to the source, then copies.
KV_EXPORT void FlipKVImage(const KVImage_t& source, KVImage_t& dest);

// Re-points the planes of a planar record at buffer, keeping every rowBytes.
KV_EXPORT void ReplaceYUVImage(KVImage_t& image, unsigned char* buffer);

// Little-endian 16-bit components to their big-endian (b64a) form, row by row.
KV_EXPORT void ProResb64aPacking(const KVImage_t* source, KVImage_t* dest);

// The row routine: pairCount pairs of pixels, each pair eight 16-bit words
// (sixteen bytes), every word written with its two bytes exchanged.
// source and dest may not overlap unless they are equal.
KV_EXPORT void ProResb64aPackingAsm(const unsigned char* source, unsigned char* dest, int pairCount);

namespace KVImageCopyDetail {
// The plain C++ form of the row routine, used where SSE2 is not available;
// kept callable so tests and benchmarks can hold the two forms side by side.
void ProResb64aPackingPortable(const unsigned char* source, unsigned char* dest, int pairCount);
}  // namespace KVImageCopyDetail
