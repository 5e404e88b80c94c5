// Small stateless bridges between FFmpeg and the host API: format mapping,
// conversion-target picture buffers, plane copies, stream durations and
// decoder opening.
#pragma once

#include "FFmpegHolders.h"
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
void GetStreamDuration(AVFormatContext* formatContext, AVStream* stream, IReader::TTime& out);

// A decoder for the stream, from its codec parameters, with the stream's time
// base for packets and `threadCount` threads of the kinds in `threadType`
// (1 decodes on the calling thread, 0 lets FFmpeg pick one per core). Null
// when there is no decoder or it does not open.
velmora::CodecContextPtr OpenStreamDecoder(const AVStream* stream, int threadCount,
                                           int threadType = FF_THREAD_FRAME | FF_THREAD_SLICE);
// The same from a stream's parameters and time base.
velmora::CodecContextPtr OpenDecoder(const AVCodecParameters* parameters, AVRational timeBase, int threadCount,
                                     int threadType = FF_THREAD_FRAME | FF_THREAD_SLICE);
