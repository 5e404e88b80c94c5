/*
 * Finds the decoder for the stream's codec, copies the stream's parameters into a new context,
 * sets its packet time base, threads and pixel cap, and opens it, returning null at any failed
 * step.
 */
#include "container/Decoder.h"

#include "base/ResourceLimits.h"

namespace velmora {

CodecContextPtr OpenDecoder(const AVCodecParameters* parameters, AVRational timeBase, int threadCount,
                            int threadType) {
  if (parameters == nullptr) return nullptr;
  const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
  if (decoder == nullptr) return nullptr;
  CodecContextPtr context(avcodec_alloc_context3(decoder));
  if (!context || avcodec_parameters_to_context(context.get(), parameters) < 0) return nullptr;
  context->pkt_timebase = timeBase;
  context->thread_count = threadCount;
  context->thread_type = threadType;
  context->max_pixels = kMaxPicturePixels;
  AVDictionary* options = nullptr;
  const int opened = avcodec_open2(context.get(), decoder, &options);
  av_dict_free(&options);
  // Opening is not enough: a decoder whose opened context fails DecoderWithinLimits is refused
  // too.
  if (opened < 0 || !DecoderWithinLimits(context.get())) return nullptr;
  return context;
}

}  // namespace velmora
