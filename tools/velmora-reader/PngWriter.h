// PNG files through libavcodec's PNG encoder.
#pragma once

#include <string>

#include "RgbPicture.h"

// The encoded file; throws an output error when the encoder fails.
std::string EncodePng(const RgbPicture& picture);
void WritePng(const std::string& path, bool force, const RgbPicture& picture);
