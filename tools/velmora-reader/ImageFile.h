// Still pictures in the file type their name asks for: PNG (.png, or a name
// without an extension) or JPEG (.jpg, .jpeg), as the ffmpeg program picks
// its writer from the name. Other extensions are refused before any reading.
#pragma once

#include <string>

#include "RgbPicture.h"

enum class ImageType { kPng, kJpeg };

// Throws a usage error for a name of another type.
ImageType ImageTypeOf(const std::string& path);
void WriteImage(const std::string& path, bool force, const RgbPicture& picture);
