/*
 * Tells which demuxers count audio stamps, tests whether a packet begins with its codec's sync
 * word, and shifts each later stamp back by the unfilled stretches before it.
 */
#include "bitstream/CountedAudioStamps.h"

#include <cstring>

namespace velmora {

bool CountsAudioStamps(const AVFormatContext* formatContext) {
  // Matched against the demuxer's exact name.
  static constexpr const char* kElementary[] = {"mp3", "aac", "ac3", "eac3", "dts"};
  for (const char* name : kElementary)
    if (std::strcmp(formatContext->iformat->name, name) == 0) return true;
  return false;
}

bool LacksFrameSync(AVCodecID codec, const uint8_t* data, int size) {
  switch (codec) {
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
      // MPEG audio sync: 0xFF, then the top three bits of the next byte set.
      return size < 2 || data[0] != 0xFF || (data[1] & 0xE0) != 0xE0;
    case AV_CODEC_ID_AAC:
      // ADTS sync: 0xFF, then the top four bits set.
      return size < 2 || data[0] != 0xFF || (data[1] & 0xF0) != 0xF0;
    case AV_CODEC_ID_AC3:
    case AV_CODEC_ID_EAC3:
      // AC-3 and E-AC-3 sync: the bytes 0x0B 0x77.
      return size < 2 || data[0] != 0x0B || data[1] != 0x77;
    default:
      return false;
  }
}

void CountedStampMender::Mend(AVPacket& packet) {
  if (m_Unfilled.empty()) return;
  // Pts is preferred; a packet with neither stamp is left as it is.
  const int64_t time = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  if (time == AV_NOPTS_VALUE) return;
  // Sums the stretches stamped before this packet, stopping at the first at or after it, so
  // m_Unfilled must be in order; e.g. stretches at 1000 (200) and 5000 (100) move a packet at 6000
  // to 5700.
  int64_t ahead = 0;
  for (const UnfilledStamps& unfilled : m_Unfilled) {
    if (unfilled.pts >= time) break;
    ahead += unfilled.duration;
  }
  if (packet.pts != AV_NOPTS_VALUE) packet.pts -= ahead;
  if (packet.dts != AV_NOPTS_VALUE) packet.dts -= ahead;
}

}  // namespace velmora
