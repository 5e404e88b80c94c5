// Time stamps of MPEG-1 and MPEG-2 video packets, mended where the demuxer
// hands them to the wrong packet.
//
// A program or transport stream stamps a PES with the time of the first
// picture that begins in it. After a seek into the middle of a PES, the
// demuxer's parser hands out the bytes before that picture (the tail of the
// picture before, cut by the landing) as a packet of their own, with the
// PES's stamps, and gives the picture that does begin there stamps guessed
// from its neighbours, which can be a few frames off. The stamps belong to
// that picture: they are moved to it.
#pragma once

#include <cstdint>

#include "StreamPacketReader.h"

namespace velmora {

class MpegVideoStamps final : public PacketObserver {
 public:
  // The stream whose packets come; `next` is told of every packet after
  // this has mended it (null for none). Streams of other codecs pass through.
  void Configure(const AVCodecParameters* parameters, PacketObserver* next);

  // The decoder was flushed for a seek: nothing carries over.
  void Reset();

  void BeforeSend(AVCodecContext* codecContext, AVPacket& packet) override;

 private:
  struct Stamps {
    int64_t pts = AV_NOPTS_VALUE;
    int64_t dts = AV_NOPTS_VALUE;
    int64_t pos = -1;
  };

  bool m_Mpeg = false;
  PacketObserver* m_Next = nullptr;
  // The stamps of a packet that held no picture start, for the next packet.
  bool m_HasPending = false;
  Stamps m_Pending;
};

// Whether `data` holds the start of a picture of MPEG-1 or MPEG-2 video (a
// picture start code).
bool HoldsMpegPictureStart(const uint8_t* data, int size);

}  // namespace velmora
