// One audio track of a media file, delivered sample-accurately as interleaved
// samples in a host format. The track reads its packets from the demuxer of
// its AudioTrackGroup, which the other tracks of the file share; a track
// opened on its own has a group of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FFmpegHolders.h"
#include "QXAPI/IReader.h"
#include "QXAPI/VelmoraTypes.h"
#include "StreamClock.h"
#include "StreamPacketReader.h"
#include "StreamSurvey.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace velmora {

// Sample memory that is not zeroed when sized, so that only the part that
// is written is ever touched.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using SampleBuffer = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

class AudioTrackGroup;

}  // namespace velmora

class AudioStream {
 public:
  AudioStream();
  ~AudioStream();
  AudioStream(const AudioStream&) = delete;
  AudioStream& operator=(const AudioStream&) = delete;

  // A track on its own, reading the file through a demuxer of its own.
  // `facts`: what the reader's survey of the file found out about the stream.
  bool Open(std::string path, int streamIndex, const velmora::StreamFacts& facts = {});
  // A track of `group`, described by the stream of the same index in
  // `described`, a demuxer already open on the same file (the reader's own);
  // the track reads from the group's demuxer, which opens when first needed.
  bool Open(velmora::AudioTrackGroup& group, const AVFormatContext* described, int streamIndex,
            const velmora::StreamFacts& facts);
  void Close();
  // A fresh decoder at the start of the file, with the same common start
  // applied again. In a group, the group's demuxer starts afresh too.
  bool Reopen();
  bool CanSeek() const;

  // Makes host time 0 the common start of all tracks (`start` in 1/timeScale
  // seconds) when that lies after this stream's own start.
  void SetStartTime(int64_t start, int64_t timeScale);
  // Positions the stream so that the next delivered sample is the one at
  // host time t; t.value is rewritten with the time reached.
  QXResult Seek(IReader::TTime& t);
  QXResult GetAudioData(KVAudio_t* audio);

  // Read (and m_DeleteOverlapping written) by the reader.
  int32_t m_Channels = 0;
  int32_t m_SampleRate = 0;
  int32_t m_BitsPerSample = 0;
  EAudioFormatType m_HostFormat = kAudioFormatInvalid;
  IReader::TTime m_Duration{0, 1};
  IReader::TTime m_Position{0, 1};
  bool m_DeleteOverlapping = true;
  uint32_t m_LanguageCode = 0;
  AVSampleFormat m_TargetSampleFormat = AV_SAMPLE_FMT_NONE;

 private:
  friend class velmora::AudioTrackGroup;

  // What the track is, learnt at Open: a Reopen keeps it.
  struct TrackDescription {
    std::string path;
    int streamIndex = -1;
    velmora::StreamFacts facts;
    // Time base, the first decoded sample's time stamp and the sample rate.
    velmora::StreamClock clock;
    int64_t streamStart = 0;  // the stream's start, time-base units
    int seekPreRoll = 0;      // samples the codec asks to decode before a seek point
    bool demuxerSeekAllowed = true;
    // Every packet's stamp is the container's own, so a jump in them is a gap
    // in the sound. Ogg stamps only the last packet of a page and libavformat
    // interpolates the others from packet durations, which for codecs whose
    // frames vary in length run ahead of the decoded samples by up to a block.
    bool stampsShowGaps = true;
    bool isPlanar = false;
    AVSampleFormat decoderSampleFormat = AV_SAMPLE_FMT_NONE;
    uint64_t channelLayout = 0;
    // The common start.
    int64_t startTime = 0;
    int64_t startTimeScale = 0;
  };
  // Where the track stands in the file: a Reopen starts it again.
  struct TrackPlace {
    // The packet reader is attached and the first frame is known.
    bool active = false;
    // The decoder has decoded since it was opened.
    bool decoderUsed = false;
    // The carry-over: leftoverBytes from leftoverStart in m_LeftoverBuffer.
    size_t leftoverStart = 0;
    int32_t leftoverBytes = 0;
    int32_t leftoverSamples = 0;
    int64_t lastPacketPts = 0;
    int64_t firstFrameSamples = 0;
    // Sample count of the first sample in the carry-over (where decoding
    // resumes when it is empty), and of host time 0.
    int64_t nextFileSample = 0;
    int64_t originFileSample = 0;
    // The last seek asked for a time at or after the end of the track.
    bool pastEnd = false;
    // The demuxer went on without the track (it joined the selection, or its
    // waiting packets were dropped): only a seek places it again.
    bool lostPlace = false;
  };
  // Everything that lives from Open to Close but the FFmpeg objects and the
  // sample buffers: Close puts it back by resetting this one struct.
  struct TrackState : TrackDescription, TrackPlace {};

  bool Describe(const AVFormatContext* described, int streamIndex, const velmora::StreamFacts& facts);
  bool OpenDecoder(const AVStream* stream);
  // Attaches the packet reader to the group's demuxer and decodes the first
  // frame, which anchors the sample count; the group does this for all its
  // tracks at once when the demuxer opens.
  bool Activate(velmora::Demuxer& demuxer);
  // Back to the state of a track just activated at the start of the file.
  void RestartCount();
  bool EnsureActive();
  void LearnFirstFramePts();
  void ApplyOrigin();

  // Places one decoded frame: into the host record while it wants samples,
  // the rest (or everything, without a record) into the carry-over, leaving
  // out `skip` samples at the frame's start on the carry-over path.
  void FillAudio(KVAudio_t* audio, AVFrame* frame, int& remaining, uint8_t** write, int64_t pts, bool& needMore,
                 int skip);
  // Converts a frame to the delivered format; returns the interleaved samples
  // and their count, or null when the frame cannot be used.
  const uint8_t* ConvertedSamples(AVFrame* frame, int& sampleCount);
  // Room for `sampleCount` more samples at the end of the carry-over, counted
  // in it already; null when there is nothing to add.
  uint8_t* GrowCarryOver(int sampleCount);
  void AppendToCarryOver(const uint8_t* samples, int sampleCount);
  void AppendSilenceToCarryOver(int64_t sampleCount);
  void WriteSilence(uint8_t* to, int sampleCount) const;
  // Moves what waits in the carry-over into the host's record, as far as it
  // wants samples.
  void TakeFromCarryOver(KVAudio_t* audio, int& remaining, uint8_t*& write);
  // Silence into the host record while it wants samples, the rest into the
  // carry-over, as FillAudio places a frame.
  void DeliverSilence(KVAudio_t* audio, int64_t sampleCount, int& remaining, uint8_t** write, bool& needMore);
  // Where the stamps leave a gap before `frame`, which counting alone would
  // place at `counted`: the samples of silence that stand for it, 0 when there
  // is none (within the stamps' precision and half a frame) or when the gap
  // is longer than a second (a break in the stamps rather than in the sound).
  int64_t GapBefore(const AVFrame* frame, int64_t counted) const;
  // The first sample waiting in the carry-over.
  const uint8_t* CarryOver() const;
  void DropFromCarryOver(int sampleCount);
  void ClearCarryOver();
  int BytesForSamples(int sampleCount) const;

  // Positioning, in samples counted from the first sample the decoder gives
  // for the start of the file.
  QXResult ForwardTo(int64_t fileSample);
  // Bounds on the correction that positions counted from an estimated
  // landing need, in samples.
  struct AnchorRefinement {
    int64_t halfTick;
    int64_t low;
    int64_t high;
    int64_t correction;
  };
  // Decodes forward from the current count; with `frameReceived` the frame
  // already in m_Frame is the first one.
  QXResult ParseTo(int64_t fileSample, bool frameReceived = false, AnchorRefinement* refinement = nullptr);
  void Refine(AnchorRefinement& refinement, const AVFrame* frame);
  // After the group's demuxer was moved: forget the decoder's state, the
  // carry-over and the read-ahead.
  void PrepareLanding();
  // The first frame after a landing: parsed to `fileSample` when it lies at
  // least `minPreRoll` samples before it; too late when a seek further back is
  // needed; failed when the file gives no frame or the parse runs out.
  enum class Landing { kParsed, kTooLate, kNoFrame, kParseFailed };
  Landing LandAndParseTo(int64_t fileSample, int64_t minPreRoll);
  int64_t MinPreRoll() const;
  // The sample the next delivery gives, counted from the start of the file.
  int64_t ResumeSample() const { return m_State.nextFileSample; }
  velmora::ReadStatus ReceiveFrame(AVFrame* frame);
  // A fresh decoder and count, as Reopen gives: what the track is stays.
  void ResetForReopen();
  // The group's demuxer closed: the track reads nothing until activated again.
  void Deactivate();
  // Positions the track at `fileSample` without moving the demuxer when
  // decoding on from where the track stands gets there.
  bool CanForwardTo(int64_t fileSample) const;

  std::unique_ptr<velmora::AudioTrackGroup> m_OwnGroup;  // a track opened on its own
  velmora::AudioTrackGroup* m_Group = nullptr;
  TrackState m_State;
  velmora::CodecParametersPtr m_Parameters;  // the stream's, to open the decoder afresh
  velmora::CodecContextPtr m_CodecContext;
  velmora::SwrContextPtr m_Resampler;
  velmora::SampleBuffer m_ConvertBuffer;
  velmora::SampleBuffer m_LeftoverBuffer;
  velmora::StreamPacketReader m_PacketReader;
  velmora::DecodeStep m_DecodeStep;
  velmora::FramePtr m_Frame;
};
