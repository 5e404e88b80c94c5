// One picture through one of libavcodec's image encoders (PNG, JPEG).
#pragma once

#include <functional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

// `configure` sets the encoder's size, pixel format and options before it is
// opened; `fill` writes the picture into a frame of that size and format.
// Returns the encoded file; throws an output error, naming the encoder by
// `name`, when it cannot be had or fails.
std::string EncodeStillPicture(AVCodecID codecId, const std::string& name,
                               const std::function<void(AVCodecContext&)>& configure,
                               const std::function<void(AVFrame&)>& fill);
