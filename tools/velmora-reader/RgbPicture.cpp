/*
 * Turns pictures delivered in a host colour format into the packed RGB or RGBA byte order PNG
 * takes, and turns any such picture into plain 8-bit RGB. ToRgbPicture handles only the formats
 * IsPngFormat accepts. The two 24-bit formats give 3 components and the others give 4, and only
 * BGRA16 keeps 16 bits per component.
 */
#include "RgbPicture.h"

bool IsPngFormat(EColorFormats format) {
  switch (format) {
    case kColorFormatRGB24:
    case kColorFormatBGR24:
    case kColorFormatBGRA32:
    case kColorFormatARGB32:
    case kColorFormatBGRA16: return true;
    default: return false;
  }
}

const char* PngFormatNames() { return "RGB24, BGR24, BGRA32, ARGB32, BGRA16"; }

RgbPicture ToRgbPicture(EColorFormats format, const uint8_t* bytes, int width, int height, int rowBytes) {
  RgbPicture picture;
  picture.width = width;
  picture.height = height;
  picture.components = (format == kColorFormatRGB24 || format == kColorFormatBGR24) ? 3 : 4;
  picture.bitsPerComponent = format == kColorFormatBGRA16 ? 16 : 8;
  picture.bytes.resize(static_cast<size_t>(picture.RowBytes()) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    // Source rows advance by the caller's rowBytes, which may include padding, while output rows
    // are packed at RowBytes(); for example, 3 BGR24 pixels read the first 9 bytes of each source
    // row and write exactly 9.
    const uint8_t* in = bytes + static_cast<size_t>(y) * static_cast<size_t>(rowBytes);
    uint8_t* out = picture.bytes.data() + static_cast<size_t>(y) * static_cast<size_t>(picture.RowBytes());
    for (int x = 0; x < width; ++x) {
      switch (format) {
        case kColorFormatRGB24:
          out[0] = in[0], out[1] = in[1], out[2] = in[2];
          in += 3, out += 3;
          break;
        case kColorFormatBGR24:
          out[0] = in[2], out[1] = in[1], out[2] = in[0];
          in += 3, out += 3;
          break;
        case kColorFormatBGRA32:
          out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = in[3];
          in += 4, out += 4;
          break;
        // ARGB32 carries alpha first, so source A,R,G,B become R,G,B,A.
        case kColorFormatARGB32:
          out[0] = in[1], out[1] = in[2], out[2] = in[3], out[3] = in[0];
          in += 4, out += 4;
          break;
        // Under the IsPngFormat precondition only BGRA16 reaches here. kSource picks the source
        // component for each output component, and each 2-byte value is swapped so its high byte
        // comes first.
        default: {
          // 16-bit little-endian B, G, R, A to big-endian R, G, B, A.
          static const int kSource[4] = {2, 1, 0, 3};
          for (int c = 0; c < 4; ++c) {
            out[2 * c] = in[2 * kSource[c] + 1];
            out[2 * c + 1] = in[2 * kSource[c]];
          }
          in += 8, out += 8;
          break;
        }
      }
    }
  }
  return picture;
}

RgbPicture ToRgb8(const RgbPicture& picture) {
  RgbPicture rgb;
  rgb.width = picture.width;
  rgb.height = picture.height;
  rgb.bytes.resize(static_cast<size_t>(rgb.RowBytes()) * static_cast<size_t>(rgb.height));
  // Reading at c * step keeps only the high byte of a 16-bit component, so 0x12AB becomes 0x12. A
  // fourth component is dropped, since only c = 0..2 are copied.
  const int step = picture.bitsPerComponent / 8;  // high byte first in 16-bit pictures
  const size_t pixels = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* in = picture.bytes.data() + i * static_cast<size_t>(picture.components * step);
    for (int c = 0; c < 3; ++c) rgb.bytes[i * 3 + static_cast<size_t>(c)] = in[c * step];
  }
  return rgb;
}
