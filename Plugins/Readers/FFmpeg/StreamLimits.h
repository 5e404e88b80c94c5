// The resource limits applied where FFmpeg learns and decodes a file's streams.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace velmora {

// avformat_find_stream_info with the decoders it opens for probing held to
// the picture limit, then every stream checked against the limits; a stream
// beyond them fails the call with AVERROR(ERANGE) and a line on stderr.
int FindStreamInfo(AVFormatContext* context);

// Whether what a stream's parameters, or an opened decoder, say stays within
// the limits of one stream.
bool PictureWithinLimits(int width, int height);
bool AudioWithinLimits(int channels, int sampleRate);
bool DecoderWithinLimits(const AVCodecContext* context);

}  // namespace velmora
