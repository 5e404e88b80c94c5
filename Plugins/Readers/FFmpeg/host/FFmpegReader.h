// FFmpegReaderNew, the module's only reader: the object behind every
// IReader pointer the host holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Common/VelmoraArray.h"
#include "host/BoundaryGuard.h"
#include "budgets/IdleReaders.h"
#include "QXAPI/IReader.h"
#include "io/SourceFile.h"
#include "survey/StreamSurvey.h"
#include "video/VideoStream.h"

struct AVFormatContext;

class AudioStream;
namespace velmora {
class AudioTrackGroup;
class ConformedTrack;
class TimelineMap;
}

constexpr uint32_t kVelmoraMakerCode = 0x4B565820;  // 'KVX '
constexpr uint32_t kFFmpegReaderCode = 0x46464D50;  // 'FFMP'
constexpr const char* kFFmpegReaderName = "FFmpeg Reader";

class FFmpegReaderNew : public IReader {
 public:
  FFmpegReaderNew();
  ~FFmpegReaderNew() override;

  IReader* CreateCopy() const override;
  QXResult Release() override;
  const char* GetName() const override;
  void GetReaderInfo(unsigned int& makerCode, unsigned int& readerCode) const override;
  QXResult Open(char const* path, bool flag1, bool flag2) override;
  QXResult Close() override;
  const char* GetFileName() const override;
  bool HasAudio() const override;
  bool HasVideo() const override;
  bool HasMetadata() const override;
  unsigned long GetMetadataSize() const override;
  const char* GetMetadataName(unsigned long index) const override;
  const char* GetMetadataValue(unsigned long index) const override;
  bool CanSeek() const override;
  bool Seek(TTime const& target, bool audioOnly) override;
  void GetVideoPosition(TTime& position) const override;
  void GetAudioPosition(TTime& position) const override;
  int64_t GetVideoTimeBase() const override;
  int64_t GetAudioTimeBase() const override;
  unsigned long GetNumberVideoTracks() const override;
  unsigned long GetNumberAudioTracks() const override;
  unsigned long GetNumberCaptionsTracks() const override;
  bool GetVideoTrackInfo(unsigned long track, TrackInfo_t& info) const override;
  bool GetAudioTrackInfo(unsigned long track, TrackInfo_t& info) const override;
  bool GetCaptionsTrackInfo(unsigned long track, IPacket::TPacketType& type) const override;
  unsigned long GetSelectedVideoTrack() const override;
  std::vector<unsigned int> GetSelectedAudioTracks() const override;
  unsigned long GetSelectedCaptionsTrack() const override;
  QXResult SelectVideoTrack(unsigned long track) override;
  QXResult SelectAudioTracks(std::vector<unsigned int> tracks) override;
  QXResult SelectCaptionsTrack(unsigned long track) override;
  void GetVideoDuration(TTime& duration) const override;
  void GetAudioDuration(TTime& duration) const override;
  QXResult GetVideoDimension(unsigned int& width, unsigned int& height) const override;
  double GetVideoFrameRate() const override;
  double GetVideoPixelAspectRatio() const override;
  bool GetVideoBottomUp() const override;
  unsigned long GetSupportedColorFormats() const override;
  EColorFormats GetSupportedColorFormat(unsigned long index) const override;
  QXResult SetOverrideVideoColorFormat(EColorFormats format) override;
  QXResult SetOverrideVideoFrameRate(double framesPerSecond) override;
  QXResult GetVideoFrame(KVImage_t* image, TTime& position, TTime& end) override;
  int GetVideoRowBytes() const override;
  unsigned short GetAudioSampleSize() const override;
  unsigned short GetAudioChannels() const override;
  unsigned int GetAudioSampleRate() const override;
  QXResult GetAudioData(KVAudio_t* audio) override;
  EAudioFormatType GetAudioFormatType() const override;
  void SetDeleteOverlappingAudio(bool deleteOverlapping) override;
  bool SupportsReadingMultipleAudioTracks() const override;

  // The video's demuxer seeks and the bytes read from the file so far, for
  // benchmarks.
  uint64_t GetDemuxerSeekCount() const { return m_VideoStream.DemuxerSeeks(); }
  uint64_t GetBytesRead() const { return m_VideoStream.BytesRead(); }

  // Per-track getters; 0 for an index outside the track array.
  QXResult SelectAudioTrack(unsigned long track);
  int GetAudioTrackNumberChannels(int track) const;
  int GetAudioTrackSampleRate(int track) const;
  int GetAudioTrackSampleSize(int track) const;
  int64_t GetAudioTrackDurationInt(int track) const;
  uint32_t GetLanguageCode(int track) const;

 private:
  using ReaderCall = velmora::ReaderCall;
  // The boundary every operation of the host crosses: no exception leaves it
  // (the operation answers `onFailure` instead), and the body runs holding
  // the reader's call lock; a reading call counts as a use of the reader and
  // puts the readers found idle to sleep when it ends (IdleReaders.h). A
  // body that reads wakes the streams it reads first.
  template <class Result, class Body>
  Result Answer(ReaderCall::Kind kind, Result onFailure, Body&& body) const noexcept {
    return velmora::Guarded<Result>(std::move(onFailure), [&]() -> Result {
      const ReaderCall call(m_IdleSlot, kind);
      return body();
    });
  }
  template <class Body>
  void AnswerVoid(ReaderCall::Kind kind, Body&& body) const noexcept {
    velmora::GuardedVoid([&] {
      const ReaderCall call(m_IdleSlot, kind);
      body();
    });
  }

  QXResult OpenFile(const char* path);
  QXResult CloseFile();
  void OpenAudioTrack(const AVFormatContext* probe, int streamIndex, const velmora::StreamFacts& facts,
                      int64_t commonStartUs, bool againstVideo, bool selectIt, bool withScratchRecord);
  // Tells the audio group which tracks the selection reads together, and
  // sets up the conversion of those whose rate or format differs from the
  // first one's.
  void SelectTracksInGroup();
  // The selected tracks, each once, in selection order.
  std::vector<AudioStream*> SelectedTracksOnce() const;
  // Where each of `tracks` is to be sought for the selection to stand at `target`.
  std::vector<TTime> SelectionTargets(const std::vector<AudioStream*>& tracks, const TTime& target);
  void ReadMetadata(const AVFormatContext* formatContext);
  void AppendJoins(const velmora::TimelineMap& timeline, int64_t commonStartUs);
  void RestateAudioDurationsInSamples();

  bool SeekTracks(TTime const& target, bool audioOnly);
  QXResult DeliverCombinedAudio(KVAudio_t* host);

  AudioStream* Track(int64_t index) const;
  AudioStream* FirstTrack() const { return Track(0); }
  AudioStream* FirstSelectedTrack() const;

  // Idle (FFmpegReaderIdle.cpp): the reader lets go of everything its
  // streams can rebuild, its scratch records and its file's descriptor, and
  // keeps what it reports, its selection and where each stream stands.
  static void HibernateReader(void* reader) noexcept;
  void Hibernate();
  // Before the streams read again: the file, found again as the same file,
  // and what they read with. False when the file is no longer the one opened.
  bool WakeVideo();
  bool WakeAudio();
  bool ReacquireFile();
  void ReleaseFileWhenAsleep();

  // First, so that it is the last to go: while the streams close, another
  // reader's call may still try the call lock to put this one to sleep.
  mutable velmora::IdleSlot m_IdleSlot;
  std::vector<std::pair<std::string, std::string>> m_Metadata;
  std::string m_FileName;
  VideoStream m_VideoStream;
  // The audio tracks' shared demuxer; the tracks below read from it.
  std::unique_ptr<velmora::AudioTrackGroup> m_AudioGroup;
  Array_c<AudioStream*> m_AudioStreams;
  std::vector<unsigned int> m_SelectedAudioTracks;
  double m_OverrideFrameRate = 0.0;
  int32_t m_MixBytesPerSample = 0;
  Array_c<KVAudio_t*> m_MixBuffers;
  // Per audio track: its conversion to the selection's rate and format when
  // it is selected with a first track that differs from it, else null.
  std::vector<std::unique_ptr<velmora::ConformedTrack>> m_Conformed;
  // The one open file every demuxer of the reader reads (null for an
  // address), and whether the audio let go of what it reads with.
  std::shared_ptr<velmora::SourceFile> m_File;
  bool m_AudioAsleep = false;
};
