#include "Toolbox/KVImageCopy.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Copies rows of rowLength bytes. The source always runs top-down with its own
// step; the destination runs bottom-up when reversed.
void CopyRows(const uint8_t* source, uint32_t sourceStep, uint8_t* dest, uint32_t destStep, int rows,
              uint32_t rowLength, bool reversed) {
  if (rows <= 0) return;
  ptrdiff_t step = static_cast<ptrdiff_t>(destStep);
  if (reversed) {
    dest += static_cast<ptrdiff_t>(rows - 1) * step;
    step = -step;
  }
  for (int row = 0; row < rows; ++row) {
    std::memcpy(dest, source, rowLength);
    source += sourceStep;
    dest += step;
  }
}

bool IsSinglePackedPlane(EColorFormats format) {
  switch (format) {
    case kColorFormatRGB24:
    case kColorFormatARGB32:
    case kColorFormatBGR24:
    case kColorFormatBGRA32:
    case kColorFormatYUV422:
    case kColorFormatUYVY:
    case kColorFormatARGB10:
    case kColorFormatARGB12:
    case kColorFormatARGB16:
    case kColorFormatBGRA10:
    case kColorFormatBGRA12:
    case kColorFormatBGRA16:
    case kColorFormatV210:
      return true;
    default:
      return false;
  }
}

}  // namespace

void CopyKVImage(const KVImage_t& source, KVImage_t& dest, bool cloneAttachment) {
  if (source.height != 0 && (source.planes[0] == nullptr || dest.planes[0] == nullptr)) return;

  // The host's second time travels with the picture even when no pixels can.
  dest.auxTime = source.auxTime;
  dest.auxTimeScale = source.auxTimeScale;

  if (source.height != dest.height || source.width != dest.width || source.format != dest.format) return;

  if (cloneAttachment) {
    if (source.attachment != nullptr) dest.attachment = source.attachment->Clone();
  } else {
    dest.attachment = source.attachment;
  }

  const bool reversed = source.flipped != dest.flipped;
  const int height = source.height;
  const uint32_t lumaLength = std::min(dest.rowBytes[0], source.rowBytes[0]);

  if (IsSinglePackedPlane(source.format)) {
    CopyRows(source.planes[0], source.rowBytes[0], dest.planes[0], dest.rowBytes[0], height, lumaLength, reversed);
    return;
  }
  if (source.format != kColorFormatYUV420P) return;

  CopyRows(source.planes[0], source.rowBytes[0], dest.planes[0], dest.rowBytes[0], height, lumaLength, reversed);
  if (source.planes[3] != nullptr && dest.planes[3] != nullptr) {
    CopyRows(source.planes[3], source.rowBytes[0], dest.planes[3], dest.rowBytes[0], height, lumaLength, reversed);
  }
  // 4:2:0 records carry one chroma row length, in rowBytes[1], for both planes.
  const uint32_t chromaLength = std::min(dest.rowBytes[1], source.rowBytes[1]);
  const int chromaRows = height / 2;
  CopyRows(source.planes[1], source.rowBytes[1], dest.planes[1], dest.rowBytes[1], chromaRows, chromaLength, reversed);
  CopyRows(source.planes[2], source.rowBytes[1], dest.planes[2], dest.rowBytes[1], chromaRows, chromaLength, reversed);
}

void FlipKVImage(const KVImage_t& source, KVImage_t& dest) {
  if (source.format != dest.format || source.width != dest.width || source.height != dest.height) return;
  dest.flipped = source.flipped == 0 ? 1 : 0;
  CopyKVImage(source, dest, false);
}

void ReplaceYUVImage(KVImage_t& image, unsigned char* buffer) {
  // Every plane, luma included, is measured with the chroma row length, as
  // the host lays such buffers out.
  const size_t row = image.rowBytes[1];
  const size_t h = static_cast<uint32_t>(image.height);
  const size_t halfH = static_cast<uint32_t>(image.height) / 2;
  switch (image.format) {
    case kColorFormatYUV420P:
    case kColorFormatYUV420P10:
      image.planes[0] = buffer;
      image.planes[1] = buffer + h * row;
      image.planes[2] = image.planes[1] + halfH * row;
      if (image.format == kColorFormatYUV420P && image.planes[3] != nullptr)
        image.planes[3] = image.planes[2] + halfH * row;
      break;
    case kColorFormatYUV444P:
    case kColorFormatYUV422P:
    case kColorFormatYUV444P10:
    case kColorFormatYUV422P10:
      image.planes[0] = buffer;
      image.planes[1] = buffer + h * row;
      image.planes[2] = buffer + 2 * h * row;
      break;
    default:
      break;
  }
}

namespace KVImageCopyDetail {

void ProResb64aPackingPortable(const unsigned char* source, unsigned char* dest, int pairCount) {
  // memcpy in and out keeps the loads free of alignment and aliasing
  // assumptions; the fixed eight-word body has no branch.
  for (int pair = 0; pair < pairCount; ++pair) {
    uint16_t words[8];
    std::memcpy(words, source + 16 * pair, sizeof words);
    for (uint16_t& w : words) w = static_cast<uint16_t>((w << 8) | (w >> 8));
    std::memcpy(dest + 16 * pair, words, sizeof words);
  }
}

}  // namespace KVImageCopyDetail

void ProResb64aPackingAsm(const unsigned char* source, unsigned char* dest, int pairCount) {
#if defined(__SSE2__)
  // Each pair is one 128-bit lane of eight words; swapping the bytes of a word
  // is its shift left by eight or'ed with its shift right by eight. Two pairs
  // per iteration, both loaded before either is stored, so in-place works.
  int pair = 0;
  for (; pair + 2 <= pairCount; pair += 2) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16 * pair));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16 * pair + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 16 * pair),
                     _mm_or_si128(_mm_slli_epi16(a, 8), _mm_srli_epi16(a, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 16 * pair + 16),
                     _mm_or_si128(_mm_slli_epi16(b, 8), _mm_srli_epi16(b, 8)));
  }
  if (pair < pairCount) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16 * pair));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 16 * pair),
                     _mm_or_si128(_mm_slli_epi16(a, 8), _mm_srli_epi16(a, 8)));
  }
#else
  KVImageCopyDetail::ProResb64aPackingPortable(source, dest, pairCount);
#endif
}

void ProResb64aPacking(const KVImage_t* source, KVImage_t* dest) {
  if (source == nullptr || dest == nullptr) return;
  const int width = source->width;
  const int height = source->height;
  const int pairCount = width / 2;
  // With no whole pixel pair per row there is nothing to convert.
  if (pairCount <= 0 || height <= 0) return;

  // Odd row lengths count one byte less: rows are stepped in whole words.
  const ptrdiff_t sourceStep = static_cast<ptrdiff_t>(static_cast<int32_t>(source->rowBytes[0]) / 2) * 2;
  const ptrdiff_t destStep = static_cast<ptrdiff_t>(static_cast<int32_t>(dest->rowBytes[0]) / 2) * 2;

  const uint8_t* sourceRow = source->planes[0];
  ptrdiff_t sourceAdvance = sourceStep;
  if (source->flipped != dest->flipped) {
    sourceRow += static_cast<ptrdiff_t>(height - 1) * sourceStep;
    sourceAdvance = -sourceStep;
  }
  uint8_t* destRow = dest->planes[0];
  for (int row = 0; row < height; ++row) {
    ProResb64aPackingAsm(sourceRow, destRow, pairCount);
    sourceRow += sourceAdvance;
    destRow += destStep;
  }
}
