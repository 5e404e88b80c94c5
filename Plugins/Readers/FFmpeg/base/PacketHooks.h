// What the owner of a stream may do to each of its packets on the way from
// the demuxer to the decoder.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace velmora {

// Mends each packet of a stream once, as the packet reader hands it out: its
// time stamps, where the demuxer got them wrong or gave none.
class PacketMender {
 public:
  virtual void Mend(AVPacket& packet) = 0;

 protected:
  ~PacketMender() = default;
};

// Told of each packet just before the decoder gets it, so that its owner can
// set per-picture decoder options (which pictures the decoder may skip).
class PacketObserver {
 public:
  virtual void BeforeSend(AVCodecContext* codecContext, const AVPacket& packet) = 0;

 protected:
  ~PacketObserver() = default;
};

}  // namespace velmora
