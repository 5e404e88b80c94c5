// FFmpegReaderNew: track selection, seeking the whole file, and audio
// delivery of one track or of several interleaved into one block.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "audio/AudioStream.h"
#include "audio/AudioTrackGroup.h"
#include "host/BoundaryGuard.h"
#include "audio/ConformedTrack.h"
#include "host/FFmpegReader.h"

extern "C" {
#include <libavutil/samplefmt.h>
}


std::vector<unsigned int> FFmpegReaderNew::GetSelectedAudioTracks() const {
  return Answer<std::vector<unsigned int>>(ReaderCall::kLooks, {}, [&] { return m_SelectedAudioTracks; });
}

QXResult FFmpegReaderNew::SelectAudioTracks(std::vector<unsigned int> tracks) {
  return Answer<QXResult>(ReaderCall::kReads, kResultBadTrack, [&]() -> QXResult {
    // Tracks joining the selection start where it stands: the audio wakes.
    if (!WakeAudio()) return kResultFailed;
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
  AnswerVoid(ReaderCall::kLooks, [&] {
    for (int i = 0; i < m_AudioStreams.GetCount(); ++i) m_AudioStreams[i]->m_DeleteOverlapping = deleteOverlapping;
  });
}

bool FFmpegReaderNew::Seek(TTime const& target, bool audioOnly) {
  return Answer<bool>(ReaderCall::kReads, false, [&] {
    if (!(audioOnly || WakeVideo()) || !WakeAudio()) return false;
    return SeekTracks(target, audioOnly);
  });
}

// With video, the audio follows the frame the video actually reached, not the
// requested time; an audio-only seek restarts the selected tracks afresh.
bool FFmpegReaderNew::SeekTracks(TTime const& target, bool audioOnly) {
  // Nothing is open, so nothing moved.
  if (m_FileName.empty()) return false;
  // The selected tracks, each once: a track selected twice is one track.
  const std::vector<AudioStream*> tracks = SelectedTracksOnce();
  TTime working = target;
  if (audioOnly && m_AudioGroup) m_AudioGroup->Reopen(tracks);
  bool result = true;
  if (HasVideo() && !audioOnly) result = m_VideoStream.Seek(working);
  if (tracks.empty() || !m_AudioGroup) return result;

  // Every selected track moves to the time the video reached, in one pass.
  std::vector<TTime> targets = SelectionTargets(tracks, working);
  for (const QXResult status : m_AudioGroup->Seek(tracks, targets)) {
    if (status == kResultOK) continue;
    // Audio that ends before the target does not fail the seek of a file with video.
    if (status == kResultEndOfData && HasVideo()) continue;
    result = false;
  }
  return result;
}

std::vector<AudioStream*> FFmpegReaderNew::SelectedTracksOnce() const {
  std::vector<AudioStream*> tracks;
  for (unsigned int index : m_SelectedAudioTracks) {
    AudioStream* track = Track(index);
    if (track != nullptr && std::find(tracks.begin(), tracks.end(), track) == tracks.end()) tracks.push_back(track);
  }
  return tracks;
}

std::vector<IReader::TTime> FFmpegReaderNew::SelectionTargets(const std::vector<AudioStream*>& tracks,
                                                              const TTime& target) {
  std::vector<TTime> targets(tracks.size(), target);
  const AudioStream* first = FirstSelectedTrack();
  if (first == nullptr || first->m_SampleRate <= 0 || target.timeScale <= 0) return targets;
  // A converted track is sought where its conversion must begin for the
  // selection to stand at the target.
  const int64_t selectionSample = std::max<int64_t>(
      0, target.timeScale == first->m_SampleRate ? target.value
                                                 : av_rescale(target.value, first->m_SampleRate, target.timeScale));
  for (size_t i = 0; i < tracks.size(); ++i) {
    for (unsigned int index : m_SelectedAudioTracks) {
      if (Track(index) != tracks[i] || index >= m_Conformed.size() || !m_Conformed[index]) continue;
      targets[i] = m_Conformed[index]->Arm(selectionSample);
      break;
    }
  }
  return targets;
}

QXResult FFmpegReaderNew::GetAudioData(KVAudio_t* audio) {
  if (audio == nullptr) return kResultFailed;
  return Answer<QXResult>(ReaderCall::kReads, kResultFailed, [&]() -> QXResult {
    if ((audio->buffer == nullptr && audio->numSamples > 0) || !WakeAudio()) {
      audio->numSamples = 0;
      return kResultFailed;
    }
    if (m_SelectedAudioTracks.size() == 1) {
      AudioStream* track = Track(m_SelectedAudioTracks.front());
      if (track == nullptr) {
        audio->numSamples = 0;
        return kResultFailed;
      }
      return m_AudioGroup->Deliver(*track, audio);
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

// Copies one channel of a track into its column of the block: `frames`
// samples of `Bytes` bytes, from a stride of `inStride` to one of `outStride`.
template <size_t Bytes>
void CopyColumn(const uint8_t* in, size_t inStride, uint8_t* out, size_t outStride, uint32_t frames) {
  uint32_t frame = 0;
  // Four samples a turn: the copies of a column are independent of each other.
  for (; frame + 4 <= frames; frame += 4, in += 4 * inStride, out += 4 * outStride) {
    std::memcpy(out, in, Bytes);
    std::memcpy(out + outStride, in + inStride, Bytes);
    std::memcpy(out + 2 * outStride, in + 2 * inStride, Bytes);
    std::memcpy(out + 3 * outStride, in + 3 * inStride, Bytes);
  }
  for (; frame < frames; ++frame, in += inStride, out += outStride) std::memcpy(out, in, Bytes);
}

void CopyColumn(const uint8_t* in, size_t inStride, uint8_t* out, size_t outStride, uint32_t frames, size_t bytes) {
  switch (bytes) {
    case 1: return CopyColumn<1>(in, inStride, out, outStride, frames);
    case 2: return CopyColumn<2>(in, inStride, out, outStride, frames);
    case 4: return CopyColumn<4>(in, inStride, out, outStride, frames);
    case 8: return CopyColumn<8>(in, inStride, out, outStride, frames);
    default:
      for (uint32_t frame = 0; frame < frames; ++frame, in += inStride, out += outStride) std::memcpy(out, in, bytes);
  }
}

// Each frame of the block holds, in selection order, every channel of every
// selected track as one sample of `outBytes` bytes. A track that delivered
// fewer frames than the block contributes silence for the rest. The block is
// filled column by column: one tight strided copy per channel.
void Interleave(const std::vector<TrackPart>& parts, uint32_t frames, int outBytes, uint8_t* out) {
  size_t columns = 0;
  for (const TrackPart& part : parts) columns += static_cast<size_t>(part.channels);
  const size_t outStride = columns * static_cast<size_t>(outBytes);
  if (outBytes <= 0 || frames == 0) return;
  size_t column = 0;
  for (const TrackPart& part : parts) {
    const size_t inStride = static_cast<size_t>(part.channels) * part.bytesPerSample;
    const size_t copyBytes = static_cast<size_t>(std::min(part.bytesPerSample, outBytes));
    const uint32_t delivered = std::min(part.delivered, frames);
    for (int channel = 0; channel < part.channels; ++channel, ++column) {
      uint8_t* first = out + column * outBytes;
      if (copyBytes < static_cast<size_t>(outBytes) || delivered < frames) {
        for (uint32_t frame = 0; frame < frames; ++frame) std::memset(first + frame * outStride, 0, outBytes);
      }
      CopyColumn(part.samples + channel * part.bytesPerSample, inStride, first, outStride, delivered, copyBytes);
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
  // Where the selection stands: its first track's next sample, which the
  // converted tracks follow.
  const AudioStream* leader = FirstSelectedTrack();
  const int64_t here = leader != nullptr ? leader->HostSample() : 0;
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
    velmora::ConformedTrack* conformed = m_SelectedAudioTracks[position] < m_Conformed.size()
                                             ? m_Conformed[m_SelectedAudioTracks[position]].get()
                                             : nullptr;
    TrackPart part;
    part.samples = scratch->buffer;
    part.channels = track->m_Channels;
    part.bytesPerSample = conformed != nullptr ? m_MixBytesPerSample : av_get_bytes_per_sample(track->m_TargetSampleFormat);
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

    if (conformed != nullptr) {
      uint32_t delivered = 0;
      result = conformed->Read(here, request.numSamples, scratch->buffer, delivered);
      request.numSamples = delivered;
    } else {
      result = m_AudioGroup->Deliver(*track, &request);
    }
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
  // The block is at its first track's rate, whatever the last one read.
  host->sampleRate = leader != nullptr ? static_cast<uint32_t>(leader->m_SampleRate) : request.sampleRate;
  host->duration = host->sampleRate > 0 ? static_cast<uint64_t>(request.numSamples) * host->timeScale / host->sampleRate
                                        : request.duration;
  host->numChannels = GetAudioChannels();
  const AudioStream* first = FirstSelectedTrack();
  host->bitsPerSample = first != nullptr ? static_cast<uint16_t>(first->m_BitsPerSample) : 0;
  host->format = GetAudioFormatType();
  return result;
}
