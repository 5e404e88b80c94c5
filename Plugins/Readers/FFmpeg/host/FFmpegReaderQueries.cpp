// FFmpegReaderNew: what the host learns about the open file. Answers come
// from the reader's members and its tracks' state; nothing reads the file
// except the video pass-through operations.
#include <climits>

#include "audio/AudioStream.h"
#include "audio/AudioTrackGroup.h"
#include "host/BoundaryGuard.h"
#include "host/FFmpegReader.h"
#include "base/VelmoraFFmpegUtils.h"

extern "C" {
#include <libavutil/mathematics.h>
}


namespace {

// The time answered when there is nothing to report: zero at a scale of one, so the scale handed
// back is never zero.
constexpr IReader::TTime kEmptyTime = {0, 1};

// Resets every field the track getters fill, so a failed answer, or one for an index past the last
// audio track, never leaves values from the caller's earlier use of the record.
void ClearTrackInfo(TrackInfo_t& info) {
  info.index = 0;
  info.timeScale = 0;
  info.duration = 0;
  info.numChannels = 0;
  info.bitsPerSample = 0;
  info.sampleRate = 0;
  info.languageCode = 0;
  info.name.assign(nullptr);
}

}  // namespace

// Points into m_FileName, so the pointer stays valid only until the stored name next changes.
const char* FFmpegReaderNew::GetFileName() const {
  return Answer<const char*>(ReaderCall::kLooks, "", [&]() -> const char* {
    return m_FileName.c_str();
  });
}
// True when the file has any audio track, whether or not it is selected.
bool FFmpegReaderNew::HasAudio() const {
  return Answer<bool>(ReaderCall::kLooks, false, [&]() -> bool {
    return m_AudioStreams.GetCount() > 0;
  });
}
bool FFmpegReaderNew::HasVideo() const {
  return Answer<bool>(ReaderCall::kLooks, false, [&]() -> bool {
    return m_VideoStream.m_HasVideo;
  });
}
bool FFmpegReaderNew::HasMetadata() const {
  return Answer<bool>(ReaderCall::kLooks, false, [&]() -> bool {
    return !m_Metadata.empty();
  });
}
// Indices below this count are the ones the name and value getters below accept; each index pairs
// one name with one value.
unsigned long FFmpegReaderNew::GetMetadataSize() const {
  return Answer<unsigned long>(ReaderCall::kLooks, 0, [&]() -> unsigned long {
    return m_Metadata.size();
  });
}

// An index past the end answers null, not an empty string.
const char* FFmpegReaderNew::GetMetadataName(unsigned long index) const {
  return Answer<const char*>(ReaderCall::kLooks, nullptr, [&]() -> const char* {
    return index < m_Metadata.size() ? m_Metadata[index].first.c_str() : nullptr;
  });
}

const char* FFmpegReaderNew::GetMetadataValue(unsigned long index) const {
  return Answer<const char*>(ReaderCall::kLooks, nullptr, [&]() -> const char* {
    return index < m_Metadata.size() ? m_Metadata[index].second.c_str() : nullptr;
  });
}

// At most one video track: the reader reads a single video stream.
unsigned long FFmpegReaderNew::GetNumberVideoTracks() const {
  return Answer<unsigned long>(ReaderCall::kLooks, 0, [&]() -> unsigned long {
    return HasVideo() ? 1 : 0;
  });
}
unsigned long FFmpegReaderNew::GetNumberAudioTracks() const {
  return Answer<unsigned long>(ReaderCall::kLooks, 0, [&]() -> unsigned long {
    return static_cast<unsigned long>(m_AudioStreams.GetCount());
  });
}
// Captions are never offered: no tracks, every selection is refused and no track has info.
unsigned long FFmpegReaderNew::GetNumberCaptionsTracks() const {
  return Answer<unsigned long>(ReaderCall::kLooks, 0, [&]() -> unsigned long {
    return 0;
  });
}
// Always 0, whatever SelectVideoTrack was given.
unsigned long FFmpegReaderNew::GetSelectedVideoTrack() const {
  return Answer<unsigned long>(ReaderCall::kLooks, 0, [&]() -> unsigned long {
    return 0;
  });
}
unsigned long FFmpegReaderNew::GetSelectedCaptionsTrack() const {
  return Answer<unsigned long>(ReaderCall::kLooks, 0, [&]() -> unsigned long {
    return 0;
  });
}

// The video track is always the file's first video stream; only the host's
// one-based "first video track" is accepted.
QXResult FFmpegReaderNew::SelectVideoTrack(unsigned long track) {
  // Selecting changes nothing, so the call only looks and wakes no stream.
  return Answer<QXResult>(ReaderCall::kLooks, kResultFailed, [&]() -> QXResult {
    return track == 1 ? kResultOK : kResultBadTrack;
  });
}
QXResult FFmpegReaderNew::SelectCaptionsTrack(unsigned long) {
  return Answer<QXResult>(ReaderCall::kLooks, kResultFailed, [&]() -> QXResult {
    return kResultBadTrack;
  });
}
bool FFmpegReaderNew::GetCaptionsTrackInfo(unsigned long, IPacket::TPacketType&) const {
  return Answer<bool>(ReaderCall::kLooks, false, [&]() -> bool {
    return false;
  });
}

// Zero-based here, unlike SelectVideoTrack: index 0 is the one video track, and its duration keeps
// the video stream's own time scale.
bool FFmpegReaderNew::GetVideoTrackInfo(unsigned long track, TrackInfo_t& info) const {
  return Answer<bool>(ReaderCall::kLooks, false, [&]() -> bool {
    ClearTrackInfo(info);
    if (!HasVideo() || track != 0) return false;
    info.index = 0;
    info.timeScale = m_VideoStream.m_Duration.timeScale;
    info.duration = m_VideoStream.m_Duration.value;
    info.name.assign("video track");
    return true;
  });
}

// The record's index keeps only the low eight bits of `track`: for example, 257 is reported as 1.
bool FFmpegReaderNew::GetAudioTrackInfo(unsigned long track, TrackInfo_t& info) const {
  return Answer<bool>(ReaderCall::kLooks, false, [&]() -> bool {
    ClearTrackInfo(info);
    if (!HasAudio()) return false;
    info.index = static_cast<uint8_t>(track & 0xFF);
    // An index past the last track still answers true, with only the index and the name set and
    // every other field left at zero.
    if (track < static_cast<unsigned long>(m_AudioStreams.GetCount())) {
      const AudioStream* audio = m_AudioStreams[static_cast<int>(track)];
      // The record's scale is the sample rate, so its duration is in samples: a 48000 Hz track
      // lasting 90000 ticks at a 90000 scale becomes av_rescale(90000, 48000, 90000) = 48000.
      info.timeScale = audio->m_SampleRate;
      // In the record's own scale: the track's duration keeps its stream's
      // scale in files with video.
      info.duration = audio->m_Duration.timeScale > 0 && audio->m_Duration.timeScale != audio->m_SampleRate
                          ? av_rescale(audio->m_Duration.value, audio->m_SampleRate, audio->m_Duration.timeScale)
                          : audio->m_Duration.value;
      info.numChannels = static_cast<uint16_t>(audio->m_Channels);
      info.bitsPerSample = static_cast<uint16_t>(audio->m_BitsPerSample);
      info.sampleRate = static_cast<uint32_t>(audio->m_SampleRate);
      info.languageCode = audio->m_LanguageCode;
    }
    info.name.assign("audio track");
    return true;
  });
}

// Without video, the first audio track stands in for the video timeline.
void FFmpegReaderNew::GetVideoDuration(TTime& duration) const {
  // Falls back to the file's first track, selected or not, and then to the empty time when there
  // is no audio either.
  AnswerVoid(ReaderCall::kLooks, [&] {
    if (HasVideo()) {
      duration = m_VideoStream.m_Duration;
    } else if (const AudioStream* first = FirstTrack()) {
      duration = first->m_Duration;
    } else {
      duration = kEmptyTime;
    }
  });
}

// The audio the reader states is that of the selection it delivers: its first
// track's, which describe every sample of a combined block.
void FFmpegReaderNew::GetAudioDuration(TTime& duration) const {
  // The empty time when nothing is selected.
  AnswerVoid(ReaderCall::kLooks, [&] {
    const AudioStream* first = FirstSelectedTrack();
    duration = first != nullptr ? first->m_Duration : kEmptyTime;
  });
}

// With neither video nor audio, `position` is left as the caller passed it, unlike
// GetAudioPosition, which writes the empty time.
void FFmpegReaderNew::GetVideoPosition(TTime& position) const {
  AnswerVoid(ReaderCall::kLooks, [&] {
    if (HasVideo()) {
      m_VideoStream.GetVideoPosition(position);
    } else if (const AudioStream* first = FirstTrack()) {
      position = first->m_Position;
    }
  });
}

void FFmpegReaderNew::GetAudioPosition(TTime& position) const {
  AnswerVoid(ReaderCall::kLooks, [&] {
    const AudioStream* first = FirstSelectedTrack();
    position = first != nullptr ? first->m_Position : kEmptyTime;
  });
}

// Without video, the timeline runs at the first audio track's sample rate; 0 when the file has
// neither video nor audio.
int64_t FFmpegReaderNew::GetVideoTimeBase() const {
  return Answer<int64_t>(ReaderCall::kLooks, 0, [&]() -> int64_t {
    if (HasVideo()) return m_VideoStream.m_Duration.timeScale;
    const AudioStream* first = FirstTrack();
    return first != nullptr ? first->m_SampleRate : 0;
  });
}

// The rate of the selection's first track, which is also the rate DeliverCombinedAudio stamps on a
// combined block.
int64_t FFmpegReaderNew::GetAudioTimeBase() const {
  return Answer<int64_t>(ReaderCall::kLooks, 0, [&]() -> int64_t {
    const AudioStream* first = FirstSelectedTrack();
    return first != nullptr ? first->m_SampleRate : 0;
  });
}

// An audio-only file seeks only when it has a track and the shared audio demuxer says it can seek.
bool FFmpegReaderNew::CanSeek() const {
  return Answer<bool>(ReaderCall::kLooks, false, [&]() -> bool {
    if (HasVideo()) return m_VideoStream.CanSeek();
    return FirstTrack() != nullptr && m_AudioGroup && m_AudioGroup->CanSeek();
  });
}

// Answers OK even without video; the sizes are then whatever the video stream holds.
QXResult FFmpegReaderNew::GetVideoDimension(unsigned int& width, unsigned int& height) const {
  return Answer<QXResult>(ReaderCall::kLooks, kResultFailed, [&]() -> QXResult {
    width = static_cast<unsigned int>(m_VideoStream.m_Width);
    height = static_cast<unsigned int>(m_VideoStream.m_Height);
    return kResultOK;
  });
}

// Any positive override wins over the stream's rate; setting zero or less brings the stream's rate
// back.
double FFmpegReaderNew::GetVideoFrameRate() const {
  return Answer<double>(ReaderCall::kLooks, 0.0, [&]() -> double {
    return m_OverrideFrameRate > 0.0 ? m_OverrideFrameRate : m_VideoStream.m_FrameRate;
  });
}

// The value is stored unchecked; of the code here, only GetVideoFrameRate reads it.
QXResult FFmpegReaderNew::SetOverrideVideoFrameRate(double framesPerSecond) {
  return Answer<QXResult>(ReaderCall::kLooks, kResultFailed, [&]() -> QXResult {
    m_OverrideFrameRate = framesPerSecond;
    return kResultOK;
  });
}

double FFmpegReaderNew::GetVideoPixelAspectRatio() const {
  return Answer<double>(ReaderCall::kLooks, 0.0, [&]() -> double {
    return m_VideoStream.m_PixelAspectRatio;
  });
}
bool FFmpegReaderNew::GetVideoBottomUp() const {
  return Answer<bool>(ReaderCall::kLooks, false, [&]() -> bool {
    return false;
  });
}

// Each of these formats maps to a host format by its index in GetSupportedColorFormat.
unsigned long FFmpegReaderNew::GetSupportedColorFormats() const {
  return Answer<unsigned long>(ReaderCall::kLooks, 0, [&]() -> unsigned long {
    return static_cast<unsigned long>(m_VideoStream.m_SupportedFormats.GetCount());
  });
}

// An index outside the offered formats answers kColorFormatInvalid instead of converting.
EColorFormats FFmpegReaderNew::GetSupportedColorFormat(unsigned long index) const {
  return Answer<EColorFormats>(ReaderCall::kLooks, kColorFormatInvalid, [&]() -> EColorFormats {
    if (index >= static_cast<unsigned long>(m_VideoStream.m_SupportedFormats.GetCount())) return kColorFormatInvalid;
    return convertPixelFormat(m_VideoStream.m_SupportedFormats[static_cast<int>(index)]);
  });
}

// The host's format is converted to the stream's own pixel format, and the video stream decides
// whether it can deliver it.
QXResult FFmpegReaderNew::SetOverrideVideoColorFormat(EColorFormats format) {
  return Answer<QXResult>(ReaderCall::kLooks, kResultFormatNotSupported, [&]() -> QXResult {
    // The offered formats outlive a closed video track; without a decoder
    // there is nothing to convert from.
    if (!HasVideo()) return kResultFormatNotSupported;
    return m_VideoStream.SetOverrideVideoColorFormat(convertPixelFormat(format));
  });
}

// A reading call: it counts as a use of the reader, and it fails when waking the video finds the
// file on disk is no longer the one opened.
QXResult FFmpegReaderNew::GetVideoFrame(KVImage_t* image, TTime& position, TTime& end) {
  return Answer<QXResult>(ReaderCall::kReads, kResultFailed, [&]() -> QXResult {
    // A record without pixel memory cannot receive a picture; answering OK
    // would tell the host it has one.
    if (image == nullptr || image->planes[0] == nullptr || !WakeVideo()) return kResultFailed;
    return m_VideoStream.GetVideoFrame(image, position, end);
  });
}

// The row length of the frames the video stream delivers.
int FFmpegReaderNew::GetVideoRowBytes() const {
  return Answer<int>(ReaderCall::kLooks, 0, [&]() -> int {
    return m_VideoStream.GetVideoRowBytes();
  });
}

// The first selected track's bits per sample, which is also what a combined block carries.
unsigned short FFmpegReaderNew::GetAudioSampleSize() const {
  return Answer<unsigned short>(ReaderCall::kLooks, 0, [&]() -> unsigned short {
    const AudioStream* first = FirstSelectedTrack();
    return first != nullptr ? static_cast<unsigned short>(first->m_BitsPerSample) : 0;
  });
}

unsigned int FFmpegReaderNew::GetAudioSampleRate() const {
  return Answer<unsigned int>(ReaderCall::kLooks, 0, [&]() -> unsigned int {
    const AudioStream* first = FirstSelectedTrack();
    return first != nullptr ? static_cast<unsigned int>(first->m_SampleRate) : 0;
  });
}

// Sums the channels across the selection, counting a track once per time it is selected, as
// Interleave counts columns: a stereo track with a 5.1 track gives 8, and stereo track 0 selected
// as [0, 0] gives 4.
unsigned short FFmpegReaderNew::GetAudioChannels() const {
  return Answer<unsigned short>(ReaderCall::kLooks, 0, [&]() -> unsigned short {
    unsigned int channels = 0;
    for (unsigned int index : m_SelectedAudioTracks) {
      if (const AudioStream* track = Track(index)) channels += static_cast<unsigned int>(track->m_Channels);
    }
    return static_cast<unsigned short>(channels);
  });
}

// The first selected track's host format, which describes every sample of a combined block.
EAudioFormatType FFmpegReaderNew::GetAudioFormatType() const {
  return Answer<EAudioFormatType>(ReaderCall::kLooks, kAudioFormatInvalid, [&]() -> EAudioFormatType {
    const AudioStream* first = FirstSelectedTrack();
    return first != nullptr ? first->m_HostFormat : kAudioFormatInvalid;
  });
}

// These per-track getters take an index into all the file's tracks, not a position in the
// selection.
int FFmpegReaderNew::GetAudioTrackNumberChannels(int track) const {
  return Answer<int>(ReaderCall::kLooks, 0, [&]() -> int {
    const AudioStream* audio = Track(track);
    return audio != nullptr ? audio->m_Channels : 0;
  });
}

int FFmpegReaderNew::GetAudioTrackSampleRate(int track) const {
  return Answer<int>(ReaderCall::kLooks, 0, [&]() -> int {
    const AudioStream* audio = Track(track);
    return audio != nullptr ? audio->m_SampleRate : 0;
  });
}

int FFmpegReaderNew::GetAudioTrackSampleSize(int track) const {
  return Answer<int>(ReaderCall::kLooks, 0, [&]() -> int {
    const AudioStream* audio = Track(track);
    return audio != nullptr ? audio->m_BitsPerSample : 0;
  });
}

// In the track's own duration scale, not rescaled to samples as GetAudioTrackInfo does; in files
// with video, that scale is the stream's.
int64_t FFmpegReaderNew::GetAudioTrackDurationInt(int track) const {
  return Answer<int64_t>(ReaderCall::kLooks, 0, [&]() -> int64_t {
    const AudioStream* audio = Track(track);
    return audio != nullptr ? audio->m_Duration.value : 0;
  });
}

// The track's language code as stored, with no conversion.
uint32_t FFmpegReaderNew::GetLanguageCode(int track) const {
  return Answer<uint32_t>(ReaderCall::kLooks, 0, [&]() -> uint32_t {
    const AudioStream* audio = Track(track);
    return audio != nullptr ? audio->m_LanguageCode : 0;
  });
}
