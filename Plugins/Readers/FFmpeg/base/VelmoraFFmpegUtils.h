// Small stateless bridges between FFmpeg and the host API: format mapping,
// conversion-target picture buffers, plane copies, stream durations and
// decoder opening.
#pragma once

#include "base/FFmpegHolders.h"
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

// The stream's duration in ticks of 1/den s (den of its time base); where the
// stream states none, the container's, in the same ticks.
void GetStreamDuration(const AVFormatContext* formatContext, const AVStream* stream, IReader::TTime& out);
// The same for a duration of `durationUnits` of `timeBase` as the reader
// knows it (AV_NOPTS_VALUE: none).
void GetStreamDuration(const AVFormatContext* formatContext, AVRational timeBase, int64_t durationUnits,
                       IReader::TTime& out);

