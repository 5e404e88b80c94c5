// One audio track of a media file, read through a demuxer and decoder of its
// own and delivered sample-accurately as interleaved samples in a host format.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FFmpegHolders.h"
#include "QXAPI/IReader.h"
#include "QXAPI/VelmoraTypes.h"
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

}  // namespace velmora

class AudioStream {
 public:
  AudioStream();
  ~AudioStream();
  AudioStream(const AudioStream&) = delete;
  AudioStream& operator=(const AudioStream&) = delete;

  // `facts`: what the reader's survey of the file found out about the stream.
  bool Open(std::string path, int streamIndex, const velmora::StreamFacts& facts = {});
  void Close();
  // A fresh demuxer and decoder at the start of the file, with the same
  // common start applied again.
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
  // Places one decoded frame: into the host record while it wants samples,
  // the rest (or everything, without a record) into the carry-over, leaving
  // out `skip` samples at the frame's start on the carry-over path.
  void FillAudio(KVAudio_t* audio, AVFrame* frame, int& remaining, uint8_t** write, int64_t pts, bool& needMore,
                 int skip);
  // Converts a frame to the delivered format; returns the interleaved samples
  // and their count, or null when the frame cannot be used.
  const uint8_t* ConvertedSamples(AVFrame* frame, int& sampleCount);
  void AppendToCarryOver(const uint8_t* samples, int sampleCount);
  void DropFromCarryOver(int sampleCount);
  void ClearCarryOver();
  int BytesForSamples(int sampleCount) const;

  // Positioning in samples counted from the first sample the decoder gives
  // for the start of the file.
  void ApplyStartTime(int64_t start, int64_t timeScale);
  QXResult MoveTo(int64_t fileSample);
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
  int64_t HalfTickSamples() const;
  QXResult SeekDemuxerAndParseTo(int64_t fileSample);
  bool Rewind();
  int ReceiveFrame(AVFrame* frame);
  int64_t FileSampleOfPts(int64_t pts) const;
  int64_t PtsOfFileSample(int64_t fileSample) const;
  int64_t HostTimeToSamples(int64_t value, int64_t timeScale) const;
  void LearnFirstFramePts();

  velmora::FormatContextPtr m_FormatContext;
  AVStream* m_Stream = nullptr;
  velmora::CodecContextPtr m_CodecContext;
  velmora::SwrContextPtr m_Resampler;
  int32_t m_StreamIndex = -1;
  uint64_t m_ChannelLayout = 0;
  std::string m_Path;
  velmora::StreamFacts m_Facts;
  velmora::SampleBuffer m_ConvertBuffer;
  velmora::SampleBuffer m_LeftoverBuffer;
  int32_t m_LeftoverBytes = 0;
  int32_t m_LeftoverSamples = 0;
  int64_t m_LastPacketPts = 0;
  int64_t m_ParsedTo = 0;
  bool m_DemuxerSeekAllowed = true;
  bool m_IsPlanar = false;
  int64_t m_StartTime = 0;
  int64_t m_StartTimeScale = 0;

  velmora::StreamPacketReader m_PacketReader;
  velmora::DecodeStep m_DecodeStep;
  velmora::FramePtr m_Frame;
  AVSampleFormat m_DecoderSampleFormat = AV_SAMPLE_FMT_NONE;
  // Stream ticks of the first decoded sample of the file: the anchor of the
  // sample count, since container start times do not always say where the
  // decoder's output begins (priming samples, coarse time bases).
  int64_t m_FirstFramePts = 0;
  int64_t m_FirstFrameSamples = 0;
  // Sample count of the first sample in the carry-over (where decoding
  // resumes when it is empty), and of host time 0.
  int64_t m_NextFileSample = 0;
  int64_t m_OriginFileSample = 0;
  // The last seek asked for a time at or after the end of the track.
  bool m_PastEnd = false;
};
