#include "ImageFile.h"

#include <algorithm>
#include <cctype>

#include "JpegWriter.h"
#include "OutputFile.h"
#include "PngWriter.h"
#include "ToolError.h"

ImageType ImageTypeOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return ImageType::kPng;
  std::string extension = name.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == "png") return ImageType::kPng;
  if (extension == "jpg" || extension == "jpeg") return ImageType::kJpeg;
  throw UsageError(path + ": pictures are written as PNG (.png) or JPEG (.jpg, .jpeg), not ." + name.substr(dot + 1));
}

void WriteImage(const std::string& path, bool force, const RgbPicture& picture) {
  WriteWholeFile(path, force, ImageTypeOf(path) == ImageType::kJpeg ? EncodeJpeg(picture) : EncodePng(picture));
}
