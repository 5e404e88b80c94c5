/*
 * Checks the sizes a stream or decoder declares against the limits, by media type.
 */
#include "base/ResourceLimits.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace velmora {

bool PictureWithinLimits(int width, int height) {
  // The product is taken in 64 bits; e.g. 16384x16384 passes both side tests but its 268435456
  // pixels exceed 67108864.
  return width <= kMaxPictureSide && height <= kMaxPictureSide &&
         static_cast<int64_t>(width) * height <= kMaxPicturePixels;
}

bool AudioWithinLimits(int channels, int sampleRate) {
  return channels <= kMaxAudioChannels && sampleRate <= kMaxAudioSampleRate;
}

bool DecoderWithinLimits(const AVCodecContext* context) {
  // No context is treated as beyond the limits.
  if (context == nullptr) return false;
  switch (context->codec_type) {
    case AVMEDIA_TYPE_VIDEO: return PictureWithinLimits(context->width, context->height);
    case AVMEDIA_TYPE_AUDIO: return AudioWithinLimits(context->ch_layout.nb_channels, context->sample_rate);
    // Other media types carry no size that is checked here.
    default: return true;
  }
}

}  // namespace velmora
