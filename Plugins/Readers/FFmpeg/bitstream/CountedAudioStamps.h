// Time stamps of audio elementary streams (MP3, ADTS AAC, AC-3 without a
// container), which carry none of their own: the demuxer counts each
// packet's duration. A packet that holds no frame (the tag and encoder
// header of a second file joined with `cat`, junk between frames) counts
// time the decoder never gives, and every stamp after it runs ahead of the
// sound by that much.
#pragma once

#include <cstdint>
#include <vector>

#include "base/PacketHooks.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace velmora {

// A stretch of stamps that no sound fills, in the stream's units.
struct UnfilledStamps {
  int64_t pts = 0;
  int64_t duration = 0;
};

// Whether the demuxer of `formatContext` counts the stamps of its audio.
bool CountsAudioStamps(const AVFormatContext* formatContext);

// Whether `data` cannot be a frame of `codec`: its frames begin with a sync
// word and `data` does not. False for codecs without one.
bool LacksFrameSync(AVCodecID codec, const uint8_t* data, int size);

// Takes the unfilled stretches out of every later stamp, so that stamps count
// the sound the decoder gives.
class CountedStampMender : public PacketMender {
 public:
  void SetUnfilled(std::vector<UnfilledStamps> unfilled) { m_Unfilled = std::move(unfilled); }
  void Mend(AVPacket& packet) override;

 private:
  std::vector<UnfilledStamps> m_Unfilled;  // in stamp order
};

}  // namespace velmora
