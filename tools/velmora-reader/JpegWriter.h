// JPEG files through libavcodec's JPEG encoder: 8-bit full-range 4:4:4 at
// high quality; alpha is dropped and 16-bit pictures are cut to 8 bits.
#pragma once

#include <string>

#include "RgbPicture.h"

// The encoded file; throws an output error when the encoder fails.
std::string EncodeJpeg(const RgbPicture& picture);
