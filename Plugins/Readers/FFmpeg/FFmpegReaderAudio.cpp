// FFmpegReaderNew: track selection, seeking the whole file, and audio
// delivery of one track or of several interleaved into one block.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "AudioStream.h"
#include "AudioTrackGroup.h"
#include "BoundaryGuard.h"
#include "FFmpegReader.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

using velmora::Guarded;
using velmora::GuardedVoid;

std::vector<unsigned int> FFmpegReaderNew::GetSelectedAudioTracks() const {
  return Guarded<std::vector<unsigned int>>({}, [this] { return m_SelectedAudioTracks; });
}

QXResult FFmpegReaderNew::SelectAudioTracks(std::vector<unsigned int> tracks) {
  return Guarded<QXResult>(kResultBadTrack, [&]() -> QXResult {
    const auto trackCount = static_cast<unsigned int>(m_AudioStreams.GetCount());
    if (tracks.size() > trackCount) return kResultBadTrack;
    if (tracks.empty()) {
      std::vector<unsigned int> all(trackCount);
      for (unsigned int i = 0; i < trackCount; ++i) all[i] = i;
      m_SelectedAudioTracks.swap(all);
      SelectTracksInGroup();
      return kResultOK;
    }
    for (unsigned int index : tracks) {
      if (index >= trackCount) return kResultBadTrack;
    }
    m_SelectedAudioTracks.swap(tracks);
    SelectTracksInGroup();
    return kResultOK;
  });
}

QXResult FFmpegReaderNew::SelectAudioTrack(unsigned long track) {
  if (track > UINT_MAX) return kResultBadTrack;  // would wrap to another index
  return SelectAudioTracks({static_cast<unsigned int>(track)});
}

void FFmpegReaderNew::SetDeleteOverlappingAudio(bool deleteOverlapping) {
  for (int i = 0; i < m_AudioStreams.GetCount(); ++i) m_AudioStreams[i]->m_DeleteOverlapping = deleteOverlapping;
}

bool FFmpegReaderNew::Seek(TTime const& target, bool audioOnly) {
  return Guarded<bool>(false, [&] { return SeekTracks(target, audioOnly); });
}

// With video, the audio follows the frame the video actually reached, not the
// requested time; an audio-only seek restarts the selected tracks afresh.
bool FFmpegReaderNew::SeekTracks(TTime const& target, bool audioOnly) {
  // Nothing is open, so nothing moved.
  if (m_FileName.empty()) return false;
  // The selected tracks, each once: a track selected twice is one track.
  std::vector<AudioStream*> tracks;
  for (unsigned int index : m_SelectedAudioTracks) {
    AudioStream* track = Track(index);
    if (track != nullptr && std::find(tracks.begin(), tracks.end(), track) == tracks.end()) tracks.push_back(track);
  }
  TTime working = target;
  if (audioOnly && m_AudioGroup) m_AudioGroup->Reopen(tracks);
  bool result = true;
  if (HasVideo() && !audioOnly) result = m_VideoStream.Seek(working);
  if (tracks.empty() || !m_AudioGroup) return result;

  // Every selected track moves to the time the video reached, in one pass.
  TTime audioTarget = working;
  for (const QXResult status : m_AudioGroup->Seek(tracks, audioTarget)) {
    if (status == kResultOK) continue;
    // Audio that ends before the target does not fail the seek of a file with video.
    if (status == kResultEndOfData && HasVideo()) continue;
    result = false;
  }
  return result;
}

QXResult FFmpegReaderNew::GetAudioData(KVAudio_t* audio) {
  if (audio == nullptr) return kResultFailed;
  return Guarded<QXResult>(kResultFailed, [&]() -> QXResult {
    if (audio->buffer == nullptr && audio->numSamples > 0) {
      audio->numSamples = 0;
      return kResultFailed;
    }
    if (m_SelectedAudioTracks.size() == 1) {
      AudioStream* track = Track(m_SelectedAudioTracks.front());
      if (track == nullptr) {
        audio->numSamples = 0;
        return kResultFailed;
      }
      return track->GetAudioData(audio);
    }
    return DeliverCombinedAudio(audio);
  });
}

namespace {

// One selected track's part of a combined block.
struct TrackPart {
  const uint8_t* samples = nullptr;
  uint32_t delivered = 0;     // sample frames the track delivered
  int channels = 0;
  int bytesPerSample = 0;     // of the track's own delivered format
};

// Each frame of the block holds, in selection order, every channel of every
// selected track as one sample of `outBytes` bytes. A track that delivered
// fewer frames than the block contributes silence for the rest.
void Interleave(const std::vector<TrackPart>& parts, uint32_t frames, int outBytes, uint8_t* out) {
  for (uint32_t frame = 0; frame < frames; ++frame) {
    for (const TrackPart& part : parts) {
      const int copyBytes = std::min(part.bytesPerSample, outBytes);
      const uint8_t* in = part.samples + static_cast<size_t>(frame) * part.channels * part.bytesPerSample;
      for (int channel = 0; channel < part.channels; ++channel) {
        if (frame < part.delivered) {
          std::memcpy(out, in + channel * part.bytesPerSample, static_cast<size_t>(copyBytes));
          if (copyBytes < outBytes) std::memset(out + copyBytes, 0, static_cast<size_t>(outBytes - copyBytes));
        } else {
          std::memset(out, 0, static_cast<size_t>(outBytes));
        }
        out += outBytes;
      }
    }
  }
}

}  // namespace

QXResult FFmpegReaderNew::DeliverCombinedAudio(KVAudio_t* host) {
  KVAudio_t request{};
  request.time = host->time;
  request.timeScale = host->timeScale;
  request.numSamples = host->numSamples;

  QXResult result = kResultFailed;
  uint32_t frames = 0;
  std::vector<TrackPart> parts;
  for (size_t position = 0; position < m_SelectedAudioTracks.size(); ++position) {
    AudioStream* track = Track(m_SelectedAudioTracks[position]);
    if (track == nullptr || position >= static_cast<size_t>(m_MixBuffers.GetCount())) {
      result = kResultFailed;
      break;
    }
    // A track selected more than once is read once: each of its positions
    // carries the same samples.
    const auto earlier = std::find(m_SelectedAudioTracks.begin(), m_SelectedAudioTracks.begin() + position,
                                   m_SelectedAudioTracks[position]);
    if (earlier != m_SelectedAudioTracks.begin() + position) {
      parts.push_back(parts[earlier - m_SelectedAudioTracks.begin()]);
      continue;
    }
    KVAudio_t* scratch = m_MixBuffers[static_cast<int>(position)];
    TrackPart part;
    part.samples = scratch->buffer;
    part.channels = track->m_Channels;
    part.bytesPerSample = av_get_bytes_per_sample(track->m_TargetSampleFormat);
    const int frameBytes = part.channels * part.bytesPerSample;
    if (frameBytes <= 0) {
      result = kResultFailed;
      break;
    }
    // A scratch record holds about one second; never ask a track for more
    // than the record at this position can take.
    request.numSamples = std::min<uint32_t>(request.numSamples, scratch->bufferSize / static_cast<uint32_t>(frameBytes));
    request.buffer = scratch->buffer;
    request.bufferSize = scratch->bufferSize;

    result = track->GetAudioData(&request);
    if (result == kResultEndOfData) {
      host->numSamples = 0;
      return kResultEndOfData;
    }
    part.delivered = result == kResultOK ? request.numSamples : 0;
    if (frames == 0) frames = std::min(request.numSamples, host->numSamples);
    parts.push_back(part);
  }

  if (result == kResultOK) {
    Interleave(parts, frames, m_MixBytesPerSample, host->buffer);
  } else {
    frames = 0;  // nothing reached the host's buffer
  }
  host->numSamples = frames;
  host->duration = request.duration;
  host->sampleRate = request.sampleRate;
  host->numChannels = GetAudioChannels();
  const AudioStream* first = FirstSelectedTrack();
  host->bitsPerSample = first != nullptr ? static_cast<uint16_t>(first->m_BitsPerSample) : 0;
  host->format = GetAudioFormatType();
  return result;
}
