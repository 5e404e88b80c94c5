// One owner per FFmpeg object: unique_ptr holders whose deleters call the
// matching FFmpeg free function, so closing is a sequence of reset() calls
// and no path can leak.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace velmora {

// For the FFmpeg free functions that take the address of the pointer.
template <auto FreeFn>
struct AvFreer {
  template <class T>
  void operator()(T* p) const noexcept {
    FreeFn(&p);
  }
};

struct SwsFreer {
  void operator()(SwsContext* p) const noexcept { sws_freeContext(p); }
};

struct DictionaryFreer {
  void operator()(AVDictionary* p) const noexcept { av_dict_free(&p); }
};

using FormatContextPtr = std::unique_ptr<AVFormatContext, AvFreer<avformat_close_input>>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, AvFreer<avcodec_free_context>>;
using FramePtr = std::unique_ptr<AVFrame, AvFreer<av_frame_free>>;
using PacketPtr = std::unique_ptr<AVPacket, AvFreer<av_packet_free>>;
using SwrContextPtr = std::unique_ptr<SwrContext, AvFreer<swr_free>>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsFreer>;
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, AvFreer<avcodec_parameters_free>>;

// Unrefs a packet when the scope that used it ends, whatever path it takes.
class PacketUnrefGuard {
 public:
  explicit PacketUnrefGuard(AVPacket* packet) : m_Packet(packet) {}
  ~PacketUnrefGuard() { av_packet_unref(m_Packet); }
  PacketUnrefGuard(const PacketUnrefGuard&) = delete;
  PacketUnrefGuard& operator=(const PacketUnrefGuard&) = delete;

 private:
  AVPacket* m_Packet;
};

}  // namespace velmora
