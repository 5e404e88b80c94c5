/*
 * Reads the display rotation the reader reports and turns RGB pictures by whole quarter turns.
 * Angles that are no multiple of 90 degrees keep quarterTurns at 0, and RotationNote explains this
 * on stderr.
 */
#include "DisplayRotation.h"

#include <cstring>

#include "ReaderMetadata.h"

DisplayRotation DisplayRotationOf(const IReader& reader) {
  DisplayRotation rotation;
  const std::string text = MetadataValue(reader, "velmora:video.rotation");
  // Only up to five characters of digits and minus signs reach std::stoi. Anything else counts as
  // no rotation.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("-0123456789") != std::string::npos) return rotation;
  rotation.degrees = std::stoi(text);
  if (rotation.Unapplied()) return rotation;
  // Negative angles are brought into the range 0 to 3. For example, -90 gives (-1 % 4 + 4) % 4 =
  // 3, the same as 270, and 450 gives 1.
  rotation.quarterTurns = ((rotation.degrees / 90) % 4 + 4) % 4;
  return rotation;
}

RgbPicture Rotated(const RgbPicture& picture, int quarterTurns) {
  quarterTurns = (quarterTurns % 4 + 4) % 4;
  if (quarterTurns == 0) return picture;
  RgbPicture turned;
  turned.components = picture.components;
  turned.bitsPerComponent = picture.bitsPerComponent;
  const bool sideways = quarterTurns % 2 == 1;
  turned.width = sideways ? picture.height : picture.width;
  turned.height = sideways ? picture.width : picture.height;
  turned.bytes.resize(picture.bytes.size());
  // The byte size of a pixel is taken from whole bytes: 3 components of 8 bits give 3 bytes, and 4
  // of 16 give 8.
  const size_t pixelBytes = static_cast<size_t>(picture.components * picture.bitsPerComponent / 8);
  const int width = picture.width, height = picture.height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Where pixel (x, y) lands once turned counter-clockwise.
      int toX = x, toY = y;
      // One quarter turn sends (x, y) to (y, width-1-x). With width 4, the top-left pixel (0,0)
      // lands at (0,3), the bottom-left corner of the turned picture.
      if (quarterTurns == 1) toX = y, toY = width - 1 - x;
      if (quarterTurns == 2) toX = width - 1 - x, toY = height - 1 - y;
      if (quarterTurns == 3) toX = height - 1 - y, toY = x;
      std::memcpy(turned.bytes.data() + (static_cast<size_t>(toY) * static_cast<size_t>(turned.width) + static_cast<size_t>(toX)) * pixelBytes,
                  picture.bytes.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * pixelBytes,
                  pixelBytes);
    }
  }
  return turned;
}

std::string RotationNote(const DisplayRotation& rotation) {
  if (!rotation.Unapplied()) return "";
  return "the file asks for a display rotation of " + std::to_string(rotation.degrees) +
         " degrees, which is no quarter turn; pictures are left as decoded";
}
