// An 8-bit RGB canvas for contact sheets: pictures are shrunk into cells by
// averaging, and timecodes are drawn with a small built-in digit font.
#pragma once

#include <cstdint>
#include <string>

#include "RgbPicture.h"

class SheetCanvas {
 public:
  SheetCanvas(int width, int height, uint8_t grey);

  // Shrinks (or copies) `picture` into the rectangle by area averaging.
  void Place(const RgbPicture& picture, int left, int top, int width, int height);
  // Digits, ':', ';', '.', '#' and blanks; other characters are left empty.
  // Each glyph is 5x7 units of `scale` pixels, 6 units apart.
  void DrawText(const std::string& text, int left, int top, int scale);
  static int TextWidth(const std::string& text, int scale) { return static_cast<int>(text.size()) * 6 * scale; }

  const RgbPicture& Picture() const { return m_Canvas; }

 private:
  void Fill(int left, int top, int width, int height);
  RgbPicture m_Canvas;
};
