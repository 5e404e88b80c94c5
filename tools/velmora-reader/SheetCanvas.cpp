/*
 * Builds contact sheets on an 8-bit RGB canvas that starts filled with one grey level. Place
 * shrinks or stretches a picture into a rectangle by averaging the source pixels that fall on each
 * target pixel, going through ToRgb8 first when the picture is not 8-bit RGB. DrawText draws a 5x7
 * bitmap font as white squares through Fill. Both clip whatever lies outside the canvas.
 */
#include "SheetCanvas.h"

#include <algorithm>

namespace {

// Rows of five bits, top row first, most significant bit leftmost.
struct Glyph {
  char character;
  uint8_t rows[7];
};

constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {';', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x04, 0x08}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}},
};

const Glyph* FindGlyph(char c) {
  for (const Glyph& glyph : kGlyphs) {
    if (glyph.character == c) return &glyph;
  }
  return nullptr;
}

}  // namespace

SheetCanvas::SheetCanvas(int width, int height, uint8_t grey) {
  m_Canvas.width = width;
  m_Canvas.height = height;
  m_Canvas.bytes.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, grey);
}

void SheetCanvas::Place(const RgbPicture& picture, int left, int top, int width, int height) {
  const RgbPicture rgb = picture.components == 3 && picture.bitsPerComponent == 8 ? picture : ToRgb8(picture);
  for (int y = 0; y < height; ++y) {
    // Source rows and columns [begin, end) that fall into this target pixel.
    const int y0 = y * rgb.height / height;
    const int y1 = std::max(y0 + 1, (y + 1) * rgb.height / height);
    for (int x = 0; x < width; ++x) {
      const int x0 = x * rgb.width / width;
      const int x1 = std::max(x0 + 1, (x + 1) * rgb.width / width);
      unsigned sum[3] = {0, 0, 0};
      for (int sy = y0; sy < y1; ++sy) {
        const uint8_t* row = rgb.bytes.data() + (static_cast<size_t>(sy) * static_cast<size_t>(rgb.width)) * 3;
        for (int sx = x0; sx < x1; ++sx) {
          for (int c = 0; c < 3; ++c) sum[c] += row[static_cast<size_t>(sx) * 3 + static_cast<size_t>(c)];
        }
      }
      // count is at least 1 because of the max above, so the division below is defined. Adding
      // count / 2 rounds to nearest, so a sum of 7 over a count of 2 gives 4.
      const unsigned count = static_cast<unsigned>((y1 - y0) * (x1 - x0));
      const int tx = left + x, ty = top + y;
      // Target pixels outside the canvas are skipped, so a rectangle may hang over an edge.
      if (tx < 0 || ty < 0 || tx >= m_Canvas.width || ty >= m_Canvas.height) continue;
      uint8_t* out = m_Canvas.bytes.data() + (static_cast<size_t>(ty) * static_cast<size_t>(m_Canvas.width) + static_cast<size_t>(tx)) * 3;
      for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>((sum[c] + count / 2) / count);
    }
  }
}

void SheetCanvas::Fill(int left, int top, int width, int height) {
  for (int y = std::max(top, 0); y < std::min(top + height, m_Canvas.height); ++y) {
    for (int x = std::max(left, 0); x < std::min(left + width, m_Canvas.width); ++x) {
      uint8_t* out = m_Canvas.bytes.data() + (static_cast<size_t>(y) * static_cast<size_t>(m_Canvas.width) + static_cast<size_t>(x)) * 3;
      out[0] = out[1] = out[2] = 255;
    }
  }
}

void SheetCanvas::DrawText(const std::string& text, int left, int top, int scale) {
  for (size_t i = 0; i < text.size(); ++i) {
    const Glyph* glyph = FindGlyph(text[i]);
    if (glyph == nullptr) continue;
    // Position comes from the character index, so skipped characters such as blanks still take
    // their 6-unit advance. At scale 2 the fourth character starts 36 pixels right of left.
    const int glyphLeft = left + static_cast<int>(i) * 6 * scale;
    for (int row = 0; row < 7; ++row) {
      for (int column = 0; column < 5; ++column) {
        // Bit 4 is column 0, so a row value of 0x10 lights only the leftmost unit.
        if ((glyph->rows[row] >> (4 - column)) & 1) Fill(glyphLeft + column * scale, top + row * scale, scale, scale);
      }
    }
  }
}
