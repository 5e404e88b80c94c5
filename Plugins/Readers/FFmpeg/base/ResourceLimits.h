// Bounds on what a file's headers may make the reader allocate. A header is
// the file's word, not a fact: a few bytes can declare a picture, a channel
// count or a stream count that would take gigabytes, so values beyond these
// are refused before anything is sized from them.
#pragma once

#include <cstdint>

struct AVCodecContext;

namespace velmora {

// Streams one demuxer may create (FFmpeg's own default is 1000). Every audio
// stream becomes a track with a demuxer and buffers of its own.
constexpr int kMaxStreams = 64;

// Pictures up to 8K (also square 8K) and no side beyond what the common video
// decoders take. Per reader the largest picture buffer is then one converted
// 8192x8192 BGRA64 picture, 512 MiB.
constexpr int kMaxPictureSide = 16384;
constexpr int64_t kMaxPicturePixels = int64_t{8192} * 8192;

// Audio of one track, and of all tracks of a file together: each track keeps
// about four seconds of samples (a one-second scratch record, a one-second
// conversion buffer and a two-second carry-over) of at most four bytes, so
// the sum is at most 16 B x 12 288 000 = 188 MiB per reader.
constexpr int kMaxAudioChannels = 128;
constexpr int kMaxAudioSampleRate = 768000;
constexpr int64_t kMaxAudioSamplesPerSecond = int64_t{128} * 96000;

// Whether what a stream's parameters, or an opened decoder, say stays within
// the limits of one stream.
bool PictureWithinLimits(int width, int height);
bool AudioWithinLimits(int channels, int sampleRate);
bool DecoderWithinLimits(const AVCodecContext* context);

}  // namespace velmora
