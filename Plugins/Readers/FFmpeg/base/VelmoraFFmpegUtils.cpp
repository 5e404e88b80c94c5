/*
 * Maps pixel and sample formats between FFmpeg and the host, allocates and frees picture buffers
 * for converted frames, copies planes between buffers of different strides and works out a
 * stream's duration in the host's time type. The stream form of GetStreamDuration hands its time
 * base and duration to the other overload, which falls back to the container's duration, given in
 * AV_TIME_BASE units.
 */
#include "base/VelmoraFFmpegUtils.h"

#include <cstring>

#include "base/ResourceLimits.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

// Only these FFmpeg formats have a host format; every other one, including ones the reverse map
// yields (RGB565LE, YUV422P), gives kColorFormatInvalid.
EColorFormats convertPixelFormat(AVPixelFormat format) {
  switch (format) {
    case AV_PIX_FMT_RGB24: return kColorFormatRGB24;
    case AV_PIX_FMT_ARGB: return kColorFormatARGB32;
    case AV_PIX_FMT_BGR24: return kColorFormatBGR24;
    case AV_PIX_FMT_BGRA: return kColorFormatBGRA32;
    case AV_PIX_FMT_YUV420P: return kColorFormatYUV420P;
    case AV_PIX_FMT_UYVY422: return kColorFormatUYVY;
    case AV_PIX_FMT_BGRA64LE: return kColorFormatBGRA16;
    case AV_PIX_FMT_YUV444P10LE: return kColorFormatYUV444P10;
    default: return kColorFormatInvalid;
  }
}

// Covers more host formats than the map above, so a round trip is not always the identity:
// kColorFormatRGB565 gives AV_PIX_FMT_RGB565LE, which maps back to kColorFormatInvalid.
AVPixelFormat convertPixelFormat(EColorFormats format) {
  switch (format) {
    case kColorFormatRGB24: return AV_PIX_FMT_RGB24;
    case kColorFormatARGB32: return AV_PIX_FMT_ARGB;
    case kColorFormatBGR24: return AV_PIX_FMT_BGR24;
    case kColorFormatBGRA32: return AV_PIX_FMT_BGRA;
    case kColorFormatRGB565: return AV_PIX_FMT_RGB565LE;
    case kColorFormatRGB555: return AV_PIX_FMT_RGB555LE;
    case kColorFormatYUV420P: return AV_PIX_FMT_YUV420P;
    case kColorFormatUYVY: return AV_PIX_FMT_UYVY422;
    case kColorFormatYUV444P: return AV_PIX_FMT_YUV444P;
    case kColorFormatYUV422P: return AV_PIX_FMT_YUV422P;
    case kColorFormatYUV411P: return AV_PIX_FMT_YUV411P;
    case kColorFormatBGRA16: return AV_PIX_FMT_BGRA64LE;
    case kColorFormatYUV444P10: return AV_PIX_FMT_YUV444P10LE;
    case kColorFormatYUV444P16: return AV_PIX_FMT_YUV444P16LE;
    default: return AV_PIX_FMT_NONE;
  }
}

// Packed and planar forms map separately; 64-bit and double sample formats give
// kAudioFormatInvalid.
EAudioFormatType convertAudioFormat(AVSampleFormat format) {
  switch (format) {
    case AV_SAMPLE_FMT_U8: return kAudioFormatUInt8;
    case AV_SAMPLE_FMT_S16: return kAudioFormatInt16;
    case AV_SAMPLE_FMT_S32: return kAudioFormatInt32;
    case AV_SAMPLE_FMT_FLT: return kAudioFormatFloat32;
    case AV_SAMPLE_FMT_U8P: return kAudioFormatUInt8Planar;
    case AV_SAMPLE_FMT_S16P: return kAudioFormatInt16Planar;
    case AV_SAMPLE_FMT_S32P: return kAudioFormatInt32Planar;
    case AV_SAMPLE_FMT_FLTP: return kAudioFormatFloat32Planar;
    default: return kAudioFormatInvalid;
  }
}

// av_image_alloc puts every plane in one buffer at data[0], rows aligned to 32 bytes, and returns
// its size or a negative error.
int kv_avpicture_alloc(AVFrame* frame, AVPixelFormat format, int width, int height) {
  if (frame == nullptr) return AVERROR(EINVAL);
  return av_image_alloc(frame->data, frame->linesize, width, height, format, 32);
}

// Frees only data[0], since that one buffer holds every plane made by kv_avpicture_alloc; the
// other pointers are then cleared so none dangles.
void kv_avpicture_free(AVFrame* frame) {
  if (frame == nullptr) return;
  av_freep(&frame->data[0]);
  for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
    frame->data[i] = nullptr;
    frame->linesize[i] = 0;
  }
}

void copyComponent(const unsigned char* src, int srcRowBytes, int rows, unsigned char* dst,
                   unsigned int dstRowBytes) {
  // Nothing is copied for a non-positive size or a null buffer.
  if (srcRowBytes <= 0 || dstRowBytes == 0 || rows <= 0) return;
  if (src == nullptr || dst == nullptr) return;
  const auto srcStride = static_cast<unsigned int>(srcRowBytes);
  // Equal strides: the plane is one block of rows times stride bytes.
  if (srcStride == dstRowBytes) {
    std::memcpy(dst, src, static_cast<size_t>(rows) * dstRowBytes);
    return;
  }
  // Each row copies the shorter stride, e.g. source 1952 and destination 1920 copy 1920 bytes per
  // row and drop the padding.
  const size_t rowLength = srcStride < dstRowBytes ? srcStride : dstRowBytes;
  const unsigned char* srcEnd = src + static_cast<size_t>(srcStride) * rows;
  const unsigned char* dstEnd = dst + static_cast<size_t>(dstRowBytes) * rows;
  // Both ends lie rows strides away, so the loop runs exactly rows times.
  while (src < srcEnd && dst < dstEnd) {
    std::memcpy(dst, src, rowLength);
    src += srcStride;
    dst += dstRowBytes;
  }
}

void GetStreamDuration(const AVFormatContext* formatContext, const AVStream* stream, IReader::TTime& out) {
  // A null stream has duration 0 at scale 1.
  if (stream == nullptr) {
    out = IReader::TTime{0, 1};
    return;
  }
  GetStreamDuration(formatContext, stream->time_base, stream->duration, out);
}

void GetStreamDuration(const AVFormatContext* formatContext, AVRational timeBase, int64_t durationUnits,
                       IReader::TTime& out) {
  out.value = 0;
  out.timeScale = 1;
  // Without a format context the result stays 0/1.
  if (formatContext == nullptr) return;

  if (durationUnits != AV_NOPTS_VALUE) {
    // Ticks are units times num at scale den; e.g. time base 1001/30000 and 300 units give
    // 300300/30000, 10.01 s.
    out.value = durationUnits * static_cast<int64_t>(timeBase.num);
    out.timeScale = timeBase.den;
  } else {
    // With no duration from the stream or the container, 0/1 stands.
    if (formatContext->duration == AV_NOPTS_VALUE) return;
    // The stream's own scale, for audio too: a decoder's time base is unset
    // when it decodes.
    const int64_t scale = timeBase.den;
    // av_rescale with a zero divisor answers INT64_MIN; keep that out of the result.
    out.value = scale != 0 ? av_rescale(formatContext->duration, scale, AV_TIME_BASE) : 0;
    // E.g. a 10 s container (10000000 at AV_TIME_BASE) with den 90000 gives 900000/90000.
    out.timeScale = scale;
  }
  // A zero denominator would make the scale 0; the result becomes 0/1 so the time scale is never
  // zero.
  if (out.timeScale == 0) {
    out.value = 0;
    out.timeScale = 1;
  }
}

