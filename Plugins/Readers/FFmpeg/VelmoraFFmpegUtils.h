// Small stateless bridges between FFmpeg and the host API: format mapping,
// conversion-target picture buffers, plane copies and stream durations.
#pragma once

#include "QXAPI/IReader.h"
#include "QXAPI/VelmoraTypes.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

EColorFormats convertPixelFormat(AVPixelFormat format);
AVPixelFormat convertPixelFormat(EColorFormats format);
EAudioFormatType convertAudioFormat(AVSampleFormat format);

int kv_avpicture_alloc(AVFrame* frame, AVPixelFormat format, int width, int height);
void kv_avpicture_free(AVFrame* frame);

void copyComponent(const unsigned char* src, int srcRowBytes, int rows, unsigned char* dst,
                   unsigned int dstRowBytes);

// `decoderContext` stands in for the stream's own decoder context of older
// FFmpeg: the audio scale of a stream without a duration comes from it. It may
// be null, in which case the stream's time base is used.
void GetStreamDuration(AVFormatContext* formatContext, AVStream* stream, IReader::TTime& out,
                       const AVCodecContext* decoderContext = nullptr);
