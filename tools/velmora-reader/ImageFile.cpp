/*
 * Picks PNG or JPEG from the output name's lower-cased extension and writes the encoded picture as
 * one whole file.
 */
#include "ImageFile.h"

#include "JpegWriter.h"
#include "OutputFile.h"
#include "PngWriter.h"
#include "ToolError.h"

ImageType ImageTypeOf(const std::string& path) {
  const std::string extension = NameExtension(path);
  if (extension.empty() || extension == "png") return ImageType::kPng;
  if (extension == "jpg" || extension == "jpeg") return ImageType::kJpeg;
  // The message repeats the extension as typed, so "a.PNG" passes and "a.Gif" is refused as
  // ".Gif".
  throw UsageError(path + ": pictures are written as PNG (.png) or JPEG (.jpg, .jpeg), not ." +
                   path.substr(path.rfind('.') + 1));
}

void WriteImage(const std::string& path, bool force, const RgbPicture& picture) {
  WriteWholeFile(path, force, ImageTypeOf(path) == ImageType::kJpeg ? EncodeJpeg(picture) : EncodePng(picture));
}
