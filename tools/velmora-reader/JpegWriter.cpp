#include "JpegWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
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
struct ScalerFree {
  void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};

// The encoder's quantiser scale: 2 of 1 to 31, what `ffmpeg -q:v 2` gives.
constexpr int kQuality = 2;

}  // namespace

std::string EncodeJpeg(const RgbPicture& picture) {
  const RgbPicture rgb = picture.bitsPerComponent == 8 && picture.components == 3 ? picture : ToRgb8(picture);
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (codec == nullptr) throw OutputError("this FFmpeg has no JPEG encoder");
  std::unique_ptr<AVCodecContext, CodecContextFree> context(avcodec_alloc_context3(codec));
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  if (!context || !frame || !packet) throw OutputError("out of memory");
  context->width = rgb.width;
  context->height = rgb.height;
  // JFIF: full-range BT.601 YCbCr.
  context->pix_fmt = AV_PIX_FMT_YUV444P;
  context->color_range = AVCOL_RANGE_JPEG;
  context->time_base = AVRational{1, 25};
  context->flags |= AV_CODEC_FLAG_QSCALE;
  context->global_quality = FF_QP2LAMBDA * kQuality;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) throw OutputError("the JPEG encoder refused the picture");

  frame->format = context->pix_fmt;
  frame->color_range = AVCOL_RANGE_JPEG;
  frame->width = rgb.width;
  frame->height = rgb.height;
  frame->quality = context->global_quality;
  if (av_frame_get_buffer(frame.get(), 0) < 0) throw OutputError("out of memory");
  std::unique_ptr<SwsContext, ScalerFree> scaler(sws_getContext(rgb.width, rgb.height, AV_PIX_FMT_RGB24, rgb.width,
                                                                rgb.height, AV_PIX_FMT_YUV444P, SWS_BICUBIC,
                                                                nullptr, nullptr, nullptr));
  if (!scaler) throw OutputError("cannot convert the picture for JPEG");
  const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
  sws_setColorspaceDetails(scaler.get(), bt601, 1, bt601, 1, 0, 1 << 16, 1 << 16);
  const uint8_t* source[1] = {rgb.bytes.data()};
  const int sourceStride[1] = {rgb.RowBytes()};
  sws_scale(scaler.get(), source, sourceStride, 0, rgb.height, frame->data, frame->linesize);

  std::string encoded;
  if (avcodec_send_frame(context.get(), frame.get()) < 0 || avcodec_send_frame(context.get(), nullptr) < 0) {
    throw OutputError("the JPEG encoder failed");
  }
  while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
    encoded.append(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size));
    av_packet_unref(packet.get());
  }
  if (encoded.empty()) throw OutputError("the JPEG encoder produced nothing");
  return encoded;
}
