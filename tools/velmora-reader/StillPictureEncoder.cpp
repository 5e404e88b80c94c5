/*
 * Encodes one picture with a libavcodec image encoder and returns the encoded bytes. The configure
 * callback sets up the codec context before it is opened. The frame then takes its format, range,
 * size and quality from that context, and the fill callback writes the pixels. The frame is sent,
 * the encoder is flushed and every packet is gathered, while the unique_ptr deleters free the
 * context, frame and packet on every exit, throws included.
 */
#include "StillPictureEncoder.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <memory>

#include "ToolError.h"

namespace {

struct CodecContextFree {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

}  // namespace

std::string EncodeStillPicture(AVCodecID codecId, const std::string& name,
                               const std::function<void(AVCodecContext&)>& configure,
                               const std::function<void(AVFrame&)>& fill) {
  const AVCodec* codec = avcodec_find_encoder(codecId);
  if (codec == nullptr) throw OutputError("this FFmpeg has no " + name + " encoder");
  std::unique_ptr<AVCodecContext, CodecContextFree> context(avcodec_alloc_context3(codec));
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  if (!context || !frame || !packet) throw OutputError("out of memory");
  // This is set before configure so that configure can override it; libavcodec will not open a
  // video encoder without a time base.
  context->time_base = AVRational{1, 25};
  configure(*context);
  if (avcodec_open2(context.get(), codec, nullptr) < 0) throw OutputError("the " + name + " encoder refused the picture");

  frame->format = context->pix_fmt;
  frame->color_range = context->color_range;
  frame->width = context->width;
  frame->height = context->height;
  frame->quality = context->global_quality;
  if (av_frame_get_buffer(frame.get(), 0) < 0) throw OutputError("out of memory");
  fill(*frame);

  std::string encoded;
  // Sending nullptr after the frame flushes the encoder, so the loop below drains every packet
  // until receive reports no more.
  if (avcodec_send_frame(context.get(), frame.get()) < 0 || avcodec_send_frame(context.get(), nullptr) < 0) {
    throw OutputError("the " + name + " encoder failed");
  }
  while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
    encoded.append(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size));
    av_packet_unref(packet.get());
  }
  if (encoded.empty()) throw OutputError("the " + name + " encoder produced nothing");
  return encoded;
}
