// Chained streams: recordings joined with `cat` in a container whose streams
// carry their own headers (Ogg: an internet-radio dump, a playlist saved as
// one file). Each chain begins with new headers, its stamps start again and
// count samples at its own rate; libavformat hands the packets on as one
// stream, the headers in band, and the stamps as the file has them.
#pragma once

#include <cstdint>
#include <vector>

#include "base/PacketHooks.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace velmora {

struct StreamChain {
  int64_t startByte = 0;      // the byte of its first packet (its headers)
  int64_t firstUnits = 0;     // the stamp of its first sound packet, as the file has it
  int64_t endUnits = 0;       // where its last packet ends, as the file has it
  int rate = 0;               // the samples a second its stamps count
  int64_t timelineUnits = 0;  // where it begins on the stream's one timeline, time-base units
};

// The sample rate an identification header in band names (Vorbis, Opus); 0
// for other packets.
int ChainHeaderRate(const uint8_t* data, int size);

// Finds a stream's chains as its packets are read in file order: a chain
// begins where headers come after sound.
class ChainFinder {
 public:
  void Note(const AVPacket& packet, int firstRate);
  // The chains, placed one after another from `start` on the stream's
  // timeline; empty when the stream is one chain.
  std::vector<StreamChain> Placed(int64_t start, AVRational timeBase) const;
  // The stream's length, from `start`, with its chains one after another.
  static int64_t Length(const std::vector<StreamChain>& chains, int64_t start, AVRational timeBase);

 private:
  std::vector<StreamChain> m_Chains;
  int64_t m_HeaderByte = -1;  // headers seen since the last sound packet
  int m_HeaderRate = 0;
};

// Puts every packet of a chained stream on the one timeline.
class ChainedStampMender : public PacketMender {
 public:
  void SetChains(std::vector<StreamChain> chains, AVRational timeBase);
  void Mend(AVPacket& packet) override;

 private:
  int64_t OnTimeline(const StreamChain& chain, int64_t units) const;

  std::vector<StreamChain> m_Chains;
  AVRational m_TimeBase{1, 1};
  size_t m_Current = 0;  // the chain of the packet before, for packets without a position
};

}  // namespace velmora
