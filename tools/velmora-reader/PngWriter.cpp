#include "PngWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cstring>
#include <memory>

#include "OutputFile.h"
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

AVPixelFormat PngPixelFormat(const RgbPicture& picture) {
  if (picture.bitsPerComponent == 16) return picture.components == 4 ? AV_PIX_FMT_RGBA64BE : AV_PIX_FMT_RGB48BE;
  return picture.components == 4 ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
}

}  // namespace

std::string EncodePng(const RgbPicture& picture) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (codec == nullptr) throw OutputError("this FFmpeg has no PNG encoder");
  std::unique_ptr<AVCodecContext, CodecContextFree> context(avcodec_alloc_context3(codec));
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  if (!context || !frame || !packet) throw OutputError("out of memory");
  context->width = picture.width;
  context->height = picture.height;
  context->pix_fmt = PngPixelFormat(picture);
  context->time_base = AVRational{1, 25};
  if (avcodec_open2(context.get(), codec, nullptr) < 0) throw OutputError("the PNG encoder refused the picture");

  frame->format = context->pix_fmt;
  frame->width = picture.width;
  frame->height = picture.height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) throw OutputError("out of memory");
  const int rowBytes = picture.RowBytes();
  for (int y = 0; y < picture.height; ++y) {
    std::memcpy(frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0],
                picture.bytes.data() + static_cast<size_t>(y) * static_cast<size_t>(rowBytes),
                static_cast<size_t>(rowBytes));
  }
  std::string encoded;
  if (avcodec_send_frame(context.get(), frame.get()) < 0 || avcodec_send_frame(context.get(), nullptr) < 0) {
    throw OutputError("the PNG encoder failed");
  }
  while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
    encoded.append(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size));
    av_packet_unref(packet.get());
  }
  if (encoded.empty()) throw OutputError("the PNG encoder produced nothing");
  return encoded;
}

void WritePng(const std::string& path, bool force, const RgbPicture& picture) {
  WriteWholeFile(path, force, EncodePng(picture));
}
