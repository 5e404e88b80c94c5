// Whether the last picture of a recording cut short is whole. A transport or
// program stream cut short (a crash, a copy stopped, a download cut off)
// ends in the middle of a picture more often than not, and has no index to
// tell: the decoder conceals what is missing, differently after each seek,
// so such a picture is not part of the stream.
#pragma once

#include <cstdint>

#include "base/FFmpegHolders.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace velmora {

class CutPictureCheck {
 public:
  // `streamIndex` -1: nothing is checked.
  explicit CutPictureCheck(int streamIndex) : m_StreamIndex(streamIndex) {}

  void Reset();
  // Every packet a read goes through, in file order; the stream's last one
  // is kept when a decoder can start from it (a key picture).
  void Note(const AVPacket* packet);
  // True when the stream's last packet is a key picture of which the decoder
  // could only conceal part. A picture that refers to others is not decoded
  // to check it: that would take its whole group, at every open.
  bool LastIsCut(const AVStream* stream) const;
  // The presentation time of the stream's last packet, in its units.
  int64_t LastTime() const { return m_LastTime; }

 private:
  int m_StreamIndex;
  PacketPtr m_LastKey;  // the last packet, when it is a key picture
  int64_t m_LastTime = AV_NOPTS_VALUE;
};

}  // namespace velmora
