/*
 * Parses --tracks lists and applies them to a reader. The constructor selects each distinct track
 * once. Only when a track is named more than once does it build m_ChannelMap from delivered
 * channels to the asked layout, and OutputChannels and Map then use that map to widen each sample
 * frame.
 */
#include "TrackSelection.h"

#include <algorithm>
#include <cstring>

#include "StatusText.h"
#include "ToolError.h"

std::vector<unsigned int> ParseTrackList(const std::string& list) {
  std::vector<unsigned int> tracks;
  size_t start = 0;
  while (true) {
    const size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Up to 6 digits keeps the number within unsigned int for stoul. Empty items, as in "0,,2",
    // are refused, while repeated numbers are kept.
    if (item.empty() || item.size() > 6 || item.find_first_not_of("0123456789") != std::string::npos) {
      throw UsageError("bad track list \"" + list + "\": use track numbers such as 0,2");
    }
    tracks.push_back(static_cast<unsigned int>(std::stoul(item)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return tracks;
}

TrackSelection::TrackSelection(IReader& reader, const std::string& path, const std::vector<unsigned int>& tracks) {
  if (tracks.empty()) {
    m_Delivered = reader.GetSelectedAudioTracks();
    return;
  }
  const unsigned long count = reader.GetNumberAudioTracks();
  for (unsigned int track : tracks) {
    if (track >= count) {
      throw UsageError(path + " has " + std::to_string(count) + " audio track(s); there is no track " +
                       std::to_string(track));
    }
    // Duplicates are dropped in first-named order, so "0,1,0" selects tracks 0 and 1.
    if (std::find(m_Delivered.begin(), m_Delivered.end(), track) == m_Delivered.end()) m_Delivered.push_back(track);
  }
  const QXResult status = reader.SelectAudioTracks(m_Delivered);
  if (status != kResultOK) throw MediaError(path + ": select audio tracks: " + StatusText(status));
  // Without a repeated track the map stays empty and the delivered channels pass through
  // unchanged.
  if (m_Delivered.size() == tracks.size()) return;
  // Where each delivered track's channels start.
  std::vector<unsigned int> first, width;
  unsigned int channel = 0;
  for (unsigned int track : m_Delivered) {
    TrackInfo_t info{};
    reader.GetAudioTrackInfo(track, info);
    first.push_back(channel);
    width.push_back(info.numChannels);
    channel += info.numChannels;
  }
  // The offsets above take the selected tracks' channels as laid out one after another, so their
  // total must match what the reader reports.
  if (channel != reader.GetAudioChannels()) {
    throw MediaError(path + ": the reader delivers " + std::to_string(reader.GetAudioChannels()) +
                     " channels for tracks of " + std::to_string(channel));
  }
  // For example, "0,1,0" with mono track 0 and stereo track 1 gives first {0, 1}, width {1, 2} and
  // a map {0, 1, 2, 0}: four output channels from three delivered.
  for (unsigned int track : tracks) {
    const size_t at = static_cast<size_t>(std::find(m_Delivered.begin(), m_Delivered.end(), track) - m_Delivered.begin());
    for (unsigned int c = 0; c < width[at]; ++c) m_ChannelMap.push_back(first[at] + c);
  }
}

unsigned int TrackSelection::OutputChannels(unsigned int deliveredChannels) const {
  return Repeats() ? static_cast<unsigned int>(m_ChannelMap.size()) : deliveredChannels;
}

// out must hold frames * map size * bytesPerSample bytes. With an empty map nothing is written.
void TrackSelection::Map(const uint8_t* delivered, unsigned int deliveredChannels, uint32_t frames,
                         unsigned int bytesPerSample, uint8_t* out) const {
  const size_t inFrame = static_cast<size_t>(deliveredChannels) * bytesPerSample;
  for (uint32_t frame = 0; frame < frames; ++frame) {
    const uint8_t* in = delivered + frame * inFrame;
    for (unsigned int channel : m_ChannelMap) {
      std::memcpy(out, in + static_cast<size_t>(channel) * bytesPerSample, bytesPerSample);
      out += bytesPerSample;
    }
  }
}
