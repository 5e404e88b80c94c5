// A picture in the byte order PNG wants: RGB or RGBA, 8 bits per component,
// or RGBA with 16-bit big-endian components.
#pragma once

#include <cstdint>
#include <vector>

#include "QXAPI/VelmoraTypes.h"

struct RgbPicture {
  int width = 0;
  int height = 0;
  int components = 3;  // 3 (RGB) or 4 (RGBA)
  int bitsPerComponent = 8;  // 8 or 16
  std::vector<uint8_t> bytes;  // rows without padding

  int RowBytes() const { return width * components * bitsPerComponent / 8; }
};

// True for the host formats a PNG can carry without a colour conversion.
bool IsPngFormat(EColorFormats format);
// Names of those formats, comma-separated.
const char* PngFormatNames();
// Reorders one delivered picture; the format must satisfy IsPngFormat.
RgbPicture ToRgbPicture(EColorFormats format, const uint8_t* bytes, int width, int height, int rowBytes);
// 8-bit RGB of any PNG-able picture, for contact sheets.
RgbPicture ToRgb8(const RgbPicture& picture);
