// FFmpegReaderNew: what the host learns about the open file. Answers come
// from the reader's members and its tracks' state; nothing reads the file
// except the video pass-through operations.
#include <climits>

#include "audio/AudioStream.h"
#include "host/BoundaryGuard.h"
#include "host/FFmpegReader.h"
#include "base/VelmoraFFmpegUtils.h"

extern "C" {
#include <libavutil/mathematics.h>
}

using velmora::Guarded;
using velmora::ReaderCall;

namespace {

constexpr IReader::TTime kEmptyTime = {0, 1};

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

const char* FFmpegReaderNew::GetFileName() const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  return m_FileName.c_str();
}
bool FFmpegReaderNew::HasAudio() const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  return m_AudioStreams.GetCount() > 0;
}
bool FFmpegReaderNew::HasVideo() const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  return m_VideoStream.m_HasVideo;
}
bool FFmpegReaderNew::HasMetadata() const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  return !m_Metadata.empty();
}
unsigned long FFmpegReaderNew::GetMetadataSize() const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  return m_Metadata.size();
}

const char* FFmpegReaderNew::GetMetadataName(unsigned long index) const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  return index < m_Metadata.size() ? m_Metadata[index].first.c_str() : nullptr;
}

const char* FFmpegReaderNew::GetMetadataValue(unsigned long index) const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  return index < m_Metadata.size() ? m_Metadata[index].second.c_str() : nullptr;
}

unsigned long FFmpegReaderNew::GetNumberVideoTracks() const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  return HasVideo() ? 1 : 0;
}
unsigned long FFmpegReaderNew::GetNumberAudioTracks() const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  return static_cast<unsigned long>(m_AudioStreams.GetCount());
}
unsigned long FFmpegReaderNew::GetNumberCaptionsTracks() const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  return 0;
}
unsigned long FFmpegReaderNew::GetSelectedVideoTrack() const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  return 0;
}
unsigned long FFmpegReaderNew::GetSelectedCaptionsTrack() const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  return 0;
}

// The video track is always the file's first video stream; only the host's
// one-based "first video track" is accepted.
QXResult FFmpegReaderNew::SelectVideoTrack(unsigned long track) {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  return track == 1 ? kResultOK : kResultBadTrack;
}
QXResult FFmpegReaderNew::SelectCaptionsTrack(unsigned long) {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  return kResultBadTrack;
}
bool FFmpegReaderNew::GetCaptionsTrackInfo(unsigned long, IPacket::TPacketType&) const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  return false;
}

bool FFmpegReaderNew::GetVideoTrackInfo(unsigned long track, TrackInfo_t& info) const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  ClearTrackInfo(info);
  if (!HasVideo() || track != 0) return false;
  info.index = 0;
  info.timeScale = m_VideoStream.m_Duration.timeScale;
  info.duration = m_VideoStream.m_Duration.value;
  info.name.assign("video track");
  return true;
}

bool FFmpegReaderNew::GetAudioTrackInfo(unsigned long track, TrackInfo_t& info) const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  ClearTrackInfo(info);
  if (!HasAudio()) return false;
  info.index = static_cast<uint8_t>(track & 0xFF);
  if (track < static_cast<unsigned long>(m_AudioStreams.GetCount())) {
    const AudioStream* audio = m_AudioStreams[static_cast<int>(track)];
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
}

// Without video, the first audio track stands in for the video timeline.
void FFmpegReaderNew::GetVideoDuration(TTime& duration) const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  if (HasVideo()) {
    duration = m_VideoStream.m_Duration;
  } else if (const AudioStream* first = FirstTrack()) {
    duration = first->m_Duration;
  } else {
    duration = kEmptyTime;
  }
}

// The audio the reader states is that of the selection it delivers: its first
// track's, which describe every sample of a combined block.
void FFmpegReaderNew::GetAudioDuration(TTime& duration) const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  const AudioStream* first = FirstSelectedTrack();
  duration = first != nullptr ? first->m_Duration : kEmptyTime;
}

void FFmpegReaderNew::GetVideoPosition(TTime& position) const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  if (HasVideo()) {
    m_VideoStream.GetVideoPosition(position);
  } else if (const AudioStream* first = FirstTrack()) {
    position = first->m_Position;
  }
}

void FFmpegReaderNew::GetAudioPosition(TTime& position) const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  const AudioStream* first = FirstSelectedTrack();
  position = first != nullptr ? first->m_Position : kEmptyTime;
}

int64_t FFmpegReaderNew::GetVideoTimeBase() const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  if (HasVideo()) return m_VideoStream.m_Duration.timeScale;
  const AudioStream* first = FirstTrack();
  return first != nullptr ? first->m_SampleRate : 0;
}

int64_t FFmpegReaderNew::GetAudioTimeBase() const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  const AudioStream* first = FirstSelectedTrack();
  return first != nullptr ? first->m_SampleRate : 0;
}

bool FFmpegReaderNew::CanSeek() const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  if (HasVideo()) return m_VideoStream.CanSeek();
  const AudioStream* first = FirstTrack();
  return first != nullptr && first->CanSeek();
}

QXResult FFmpegReaderNew::GetVideoDimension(unsigned int& width, unsigned int& height) const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  width = static_cast<unsigned int>(m_VideoStream.m_Width);
  height = static_cast<unsigned int>(m_VideoStream.m_Height);
  return kResultOK;
}

double FFmpegReaderNew::GetVideoFrameRate() const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  return m_OverrideFrameRate > 0.0 ? m_OverrideFrameRate : m_VideoStream.m_FrameRate;
}

QXResult FFmpegReaderNew::SetOverrideVideoFrameRate(double framesPerSecond) {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  m_OverrideFrameRate = framesPerSecond;
  return kResultOK;
}

double FFmpegReaderNew::GetVideoPixelAspectRatio() const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  return m_VideoStream.m_PixelAspectRatio;
}
bool FFmpegReaderNew::GetVideoBottomUp() const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  return false;
}

unsigned long FFmpegReaderNew::GetSupportedColorFormats() const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  return static_cast<unsigned long>(m_VideoStream.m_SupportedFormats.GetCount());
}

EColorFormats FFmpegReaderNew::GetSupportedColorFormat(unsigned long index) const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  if (index >= static_cast<unsigned long>(m_VideoStream.m_SupportedFormats.GetCount())) return kColorFormatInvalid;
  return convertPixelFormat(m_VideoStream.m_SupportedFormats[static_cast<int>(index)]);
}

QXResult FFmpegReaderNew::SetOverrideVideoColorFormat(EColorFormats format) {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  // The offered formats outlive a closed video track; without a decoder
  // there is nothing to convert from.
  if (!HasVideo()) return kResultFormatNotSupported;
  return Guarded<QXResult>(kResultFormatNotSupported,
                           [&] { return m_VideoStream.SetOverrideVideoColorFormat(convertPixelFormat(format)); });
}

QXResult FFmpegReaderNew::GetVideoFrame(KVImage_t* image, TTime& position, TTime& end) {
  const ReaderCall call(m_IdleSlot, ReaderCall::kReads);
  // A record without pixel memory cannot receive a picture; answering OK
  // would tell the host it has one.
  if (image != nullptr && image->planes[0] == nullptr) return kResultFailed;
  return Guarded<QXResult>(kResultFailed, [&] {
    if (image == nullptr || !WakeVideo()) return kResultFailed;
    return m_VideoStream.GetVideoFrame(image, position, end);
  });
}

int FFmpegReaderNew::GetVideoRowBytes() const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  return m_VideoStream.GetVideoRowBytes();
}

unsigned short FFmpegReaderNew::GetAudioSampleSize() const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  const AudioStream* first = FirstSelectedTrack();
  return first != nullptr ? static_cast<unsigned short>(first->m_BitsPerSample) : 0;
}

unsigned int FFmpegReaderNew::GetAudioSampleRate() const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  const AudioStream* first = FirstSelectedTrack();
  return first != nullptr ? static_cast<unsigned int>(first->m_SampleRate) : 0;
}

unsigned short FFmpegReaderNew::GetAudioChannels() const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  unsigned int channels = 0;
  for (unsigned int index : m_SelectedAudioTracks) {
    if (const AudioStream* track = Track(index)) channels += static_cast<unsigned int>(track->m_Channels);
  }
  return static_cast<unsigned short>(channels);
}

EAudioFormatType FFmpegReaderNew::GetAudioFormatType() const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  const AudioStream* first = FirstSelectedTrack();
  return first != nullptr ? first->m_HostFormat : kAudioFormatInvalid;
}

int FFmpegReaderNew::GetAudioTrackNumberChannels(int track) const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  const AudioStream* audio = Track(track);
  return audio != nullptr ? audio->m_Channels : 0;
}

int FFmpegReaderNew::GetAudioTrackSampleRate(int track) const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  const AudioStream* audio = Track(track);
  return audio != nullptr ? audio->m_SampleRate : 0;
}

int FFmpegReaderNew::GetAudioTrackSampleSize(int track) const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  const AudioStream* audio = Track(track);
  return audio != nullptr ? audio->m_BitsPerSample : 0;
}

int64_t FFmpegReaderNew::GetAudioTrackDurationInt(int track) const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  const AudioStream* audio = Track(track);
  return audio != nullptr ? audio->m_Duration.value : 0;
}

uint32_t FFmpegReaderNew::GetLanguageCode(int track) const {
  const ReaderCall call(m_IdleSlot, ReaderCall::kLooks);
  const AudioStream* audio = Track(track);
  return audio != nullptr ? audio->m_LanguageCode : 0;
}
