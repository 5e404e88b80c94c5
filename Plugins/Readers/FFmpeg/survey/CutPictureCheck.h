// Whether the last picture of a file that ends mid-stream is whole. A
// recording cut short (a crash, a copy stopped, a download cut off) ends in
// the middle of a picture more often than not; the decoder conceals what is
// missing, differently after each seek, so that picture is not part of the
// stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/FFmpegHolders.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace velmora {

class CutPictureCheck {
 public:
  explicit CutPictureCheck(int streamIndex) : m_StreamIndex(streamIndex) {}

  void Reset();
  // Every packet a read goes through, in file order; the stream's are kept
  // from the key picture before its last one on, so that pictures after the
  // last key picture that refer to the group before it decode whole.
  void Note(const AVPacket* packet);
  // Decodes what was kept: true when the decoder could only conceal part of
  // the picture of the stream's last packet.
  bool LastIsCut(const AVStream* stream) const;
  // The presentation time of the stream's last packet, in its units.
  int64_t LastTime() const { return m_LastTime; }

 private:
  int m_StreamIndex;
  std::vector<PacketPtr> m_Kept;
  size_t m_Keys = 0;  // key pictures among those kept
  size_t m_Bytes = 0;
  int64_t m_LastTime = AV_NOPTS_VALUE;
};

}  // namespace velmora
