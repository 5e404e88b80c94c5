// The audio tracks a command reads (--tracks 0,2): chosen on the reader, and
// how the delivered channels map to the ones asked for. A track may be named
// more than once (a mono track on both sides of a stereo file); the reader
// then delivers each track once and the tool repeats its channels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QXAPI/IReader.h"

// Track numbers, comma-separated; throws a usage error for anything else.
std::vector<unsigned int> ParseTrackList(const std::string& list);

class TrackSelection {
 public:
  // Selects the tracks on the reader; throws a usage error for a track the
  // file lacks, a media error when the reader refuses. An empty list keeps
  // the reader's default selection.
  TrackSelection(IReader& reader, const std::string& path, const std::vector<unsigned int>& tracks);

  // The distinct tracks the reader delivers, in the order first named.
  const std::vector<unsigned int>& Delivered() const { return m_Delivered; }
  bool Repeats() const { return !m_ChannelMap.empty(); }
  // Channels written out: more than delivered when a track repeats.
  unsigned int OutputChannels(unsigned int deliveredChannels) const;
  // Copies `frames` sample frames of `bytesPerSample`-byte samples from the
  // delivered layout to the asked one.
  void Map(const uint8_t* delivered, unsigned int deliveredChannels, uint32_t frames, unsigned int bytesPerSample,
           uint8_t* out) const;

 private:
  std::vector<unsigned int> m_Delivered;
  std::vector<unsigned int> m_ChannelMap;  // per output channel, the delivered channel; empty when 1:1
};
