// Where the key pictures of an elementary video stream without time stamps
// (raw H.264 and HEVC) lie in the file, learnt from the one pass over its
// packets that counts them at open, so that a step back seeks to the key
// picture before the target by its byte position instead of reading from the
// start. (Raw MPEG-1/2 video has decode times, and seeks by them.)
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace velmora {

struct KeyPosition {
  int64_t byte = 0;     // where the key picture's packet starts
  int64_t picture = 0;  // pictures shown before the first one the decoder gives after a seek there
};

// Fed every packet of one stream in file order. Only key pictures after which
// the decoder gives exactly the pictures that follow in showing order are
// kept: H.264 IDR pictures; HEVC IDR, BLA and CRA pictures (the leading
// pictures a decoder drops after a seek to a CRA are counted). H.264 streams
// that may code pictures as fields (where a packet is not a picture) keep none.
class KeyPictureScan {
 public:
  explicit KeyPictureScan(AVCodecID codec);
  void Note(const AVPacket* packet);
  std::vector<KeyPosition> Take();

 private:
  enum class Kind { kOther, kKey, kDroppedLeading, kLeading };
  Kind Classify(const AVPacket* packet);
  void Settle();

  AVCodecID m_Codec;
  bool m_Usable = false;
  int64_t m_Packets = 0;
  bool m_Pending = false;  // a key picture whose leading pictures are being counted
  KeyPosition m_PendingKey;
  std::vector<KeyPosition> m_Keys;
};

bool HasKeyPictureScan(AVCodecID codec);

}  // namespace velmora
