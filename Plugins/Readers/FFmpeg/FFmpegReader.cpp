#include "FFmpegReader.h"

#include <new>

#include "BoundaryGuard.h"

using velmora::Guarded;
using velmora::GuardedVoid;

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

FFmpegReaderNew::FFmpegReaderNew() = default;

FFmpegReaderNew::~FFmpegReaderNew() { GuardedVoid([this] { FFmpegReaderNew::Close(); }); }

IReader* FFmpegReaderNew::CreateCopy() const {
  return Guarded<IReader*>(nullptr, [] { return new (std::nothrow) FFmpegReaderNew(); });
}

QXResult FFmpegReaderNew::Release() {
  GuardedVoid([this] { Close(); });
  delete this;
  return kResultOK;
}

const char* FFmpegReaderNew::GetName() const { return kFFmpegReaderName; }

void FFmpegReaderNew::GetReaderInfo(unsigned int& makerCode, unsigned int& readerCode) const {
  makerCode = kVelmoraMakerCode;
  readerCode = kFFmpegReaderCode;
}

QXResult FFmpegReaderNew::Open(char const* path, bool, bool) {
  return Guarded<QXResult>(kResultOpenFailed, [&]() -> QXResult {
    if (path == nullptr) return kResultOpenFailed;
    if (m_FileName == path) return kResultOK;
    Close();
    return kResultOpenFailed;
  });
}

QXResult FFmpegReaderNew::Close() {
  m_FileName.clear();
  m_Metadata.clear();
  m_SelectedAudioTracks.clear();
  return kResultOK;
}

const char* FFmpegReaderNew::GetFileName() const { return m_FileName.c_str(); }
bool FFmpegReaderNew::HasAudio() const { return false; }
bool FFmpegReaderNew::HasVideo() const { return false; }
bool FFmpegReaderNew::HasMetadata() const { return !m_Metadata.empty(); }
unsigned long FFmpegReaderNew::GetMetadataSize() const { return m_Metadata.size(); }

const char* FFmpegReaderNew::GetMetadataName(unsigned long index) const {
  return index < m_Metadata.size() ? m_Metadata[index].first.c_str() : nullptr;
}

const char* FFmpegReaderNew::GetMetadataValue(unsigned long index) const {
  return index < m_Metadata.size() ? m_Metadata[index].second.c_str() : nullptr;
}

bool FFmpegReaderNew::CanSeek() const { return false; }
bool FFmpegReaderNew::Seek(TTime const&, bool) { return true; }
void FFmpegReaderNew::GetVideoPosition(TTime&) const {}
void FFmpegReaderNew::GetAudioPosition(TTime& position) const { position = kEmptyTime; }
int64_t FFmpegReaderNew::GetVideoTimeBase() const { return 0; }
int64_t FFmpegReaderNew::GetAudioTimeBase() const { return 0; }
unsigned long FFmpegReaderNew::GetNumberVideoTracks() const { return 0; }
unsigned long FFmpegReaderNew::GetNumberAudioTracks() const { return 0; }
unsigned long FFmpegReaderNew::GetNumberCaptionsTracks() const { return 0; }

bool FFmpegReaderNew::GetVideoTrackInfo(unsigned long, TrackInfo_t& info) const {
  ClearTrackInfo(info);
  return false;
}

bool FFmpegReaderNew::GetAudioTrackInfo(unsigned long, TrackInfo_t& info) const {
  ClearTrackInfo(info);
  return false;
}

bool FFmpegReaderNew::GetCaptionsTrackInfo(unsigned long, IPacket::TPacketType&) const { return false; }
unsigned long FFmpegReaderNew::GetSelectedVideoTrack() const { return 0; }
std::vector<unsigned int> FFmpegReaderNew::GetSelectedAudioTracks() const { return m_SelectedAudioTracks; }
unsigned long FFmpegReaderNew::GetSelectedCaptionsTrack() const { return 0; }
QXResult FFmpegReaderNew::SelectVideoTrack(unsigned long track) { return track == 1 ? kResultOK : kResultBadTrack; }

QXResult FFmpegReaderNew::SelectAudioTracks(std::vector<unsigned int> tracks) {
  return tracks.empty() ? kResultOK : kResultBadTrack;
}

QXResult FFmpegReaderNew::SelectCaptionsTrack(unsigned long) { return kResultBadTrack; }
void FFmpegReaderNew::GetVideoDuration(TTime& duration) const { duration = kEmptyTime; }
void FFmpegReaderNew::GetAudioDuration(TTime& duration) const { duration = kEmptyTime; }

QXResult FFmpegReaderNew::GetVideoDimension(unsigned int& width, unsigned int& height) const {
  width = 0;
  height = 0;
  return kResultOK;
}

double FFmpegReaderNew::GetVideoFrameRate() const { return m_OverrideFrameRate > 0.0 ? m_OverrideFrameRate : 0.0; }
double FFmpegReaderNew::GetVideoPixelAspectRatio() const { return 0.0; }
bool FFmpegReaderNew::GetVideoBottomUp() const { return false; }
unsigned long FFmpegReaderNew::GetSupportedColorFormats() const { return 0; }
EColorFormats FFmpegReaderNew::GetSupportedColorFormat(unsigned long) const { return kColorFormatInvalid; }
QXResult FFmpegReaderNew::SetOverrideVideoColorFormat(EColorFormats) { return kResultFormatNotSupported; }

QXResult FFmpegReaderNew::SetOverrideVideoFrameRate(double framesPerSecond) {
  m_OverrideFrameRate = framesPerSecond;
  return kResultOK;
}

QXResult FFmpegReaderNew::GetVideoFrame(KVImage_t*, TTime&, TTime&) { return kResultFailed; }
int FFmpegReaderNew::GetVideoRowBytes() const { return 0; }
unsigned short FFmpegReaderNew::GetAudioSampleSize() const { return 0; }
unsigned short FFmpegReaderNew::GetAudioChannels() const { return 0; }
unsigned int FFmpegReaderNew::GetAudioSampleRate() const { return 0; }

QXResult FFmpegReaderNew::GetAudioData(KVAudio_t* audio) {
  if (audio != nullptr) audio->numSamples = 0;
  return kResultFailed;
}

EAudioFormatType FFmpegReaderNew::GetAudioFormatType() const { return kAudioFormatInvalid; }
void FFmpegReaderNew::SetDeleteOverlappingAudio(bool) {}
bool FFmpegReaderNew::SupportsReadingMultipleAudioTracks() const { return true; }
