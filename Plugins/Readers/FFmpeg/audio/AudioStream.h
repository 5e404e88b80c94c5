// One audio track of a media file, delivered sample-accurately as interleaved
// samples in a host format. The track reads its packets from the demuxer of
// an AudioTrackGroup, which the other tracks of the file share.
//
// The group moves that demuxer, so the group is the audio's driver: a host's
// request or seek goes to the group, which places the track and has it
// decode and deliver through the interface below. The track has no way to
// its group. Where the track stands is the file sample at the head of its
// queue of samples waiting to be delivered (SampleQueue), and only the queue
// moves it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "base/FFmpegHolders.h"
#include "QXAPI/IReader.h"
#include "QXAPI/VelmoraTypes.h"
#include "audio/SampleQueue.h"
#include "base/StreamClock.h"
#include "bitstream/CountedAudioStamps.h"
#include "bitstream/StreamChains.h"
#include "container/DecodeStep.h"
#include "container/StreamPacketReader.h"
#include "survey/StreamSurvey.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

class AudioStream {
 public:
  AudioStream();
  ~AudioStream();
  AudioStream(const AudioStream&) = delete;
  AudioStream& operator=(const AudioStream&) = delete;

  // The track of stream `streamIndex` of `path`, described by that stream
  // in `described`, a demuxer open on the file (the reader's own); `facts`:
  // what the reader's survey of the file found out about the stream. Its
  // decoder opens now; it reads nothing until a group activates it.
  bool Open(const std::string& path, const AVFormatContext* described, int streamIndex,
            const velmora::StreamFacts& facts);
  void Close();

  // Makes host time 0 the common start of all tracks (`start` in 1/timeScale
  // seconds) when that lies after this stream's own start. `againstVideo`:
  // the sound keeps its place against the file's video, so that where the
  // decoder's first sample lies after host time 0 (a decoder that swallows
  // its first packets), silence comes first; without video the sound begins
  // at host time 0.
  void SetStartTime(int64_t start, int64_t timeScale, bool againstVideo = false);
  // The duration in samples rather than in the stream's time base: the
  // timeline of a file without video is its first track's.
  void StateDurationInSamples();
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

  // --- Driven by the group ---

  int StreamIndex() const { return m_State.streamIndex; }
  const velmora::StreamClock& Clock() const { return m_State.clock; }
  // The stream of another demuxer on the file reads as this track was described.
  bool IsDescribedBy(const AVStream* stream) const;
  bool IsOpen() const { return m_CodecContext != nullptr; }
  // Attached to the group's demuxer, with its first frame decoded.
  bool IsActive() const { return m_State.active; }
  // Attaches the packet reader to the group's demuxer and decodes the first
  // frame, which anchors the sample count.
  bool Activate(velmora::Demuxer& demuxer);
  // The group's demuxer closed: the track reads nothing until activated again.
  void Deactivate();
  // A fresh decoder and count, as Reopen gives: what the track is stays.
  void ResetForReopen();
  // Idle: lets go of the packet reader's demuxer, the scratch memory and the
  // room of its queue. A track that stands somewhere (it is active) keeps its
  // decoder and what waits, since lossy decoders carry state from frame to
  // frame (noise substitution, filter memories) that no seek rebuilds: on the
  // demuxer opened again and sought before it, ResumeOn reads the stream's
  // packets through the last it read, so that it reads on as it would have
  // without the pause. Resume then takes up its place; where that packet was
  // not found again (`resumed` false), the track is placed where it stood as
  // after a seek. A track that stands nowhere yet lets go of its decoder too.
  void Hibernate();
  // A chained stream is placed anew: libavformat reads no later chain after
  // a seek by time, which a resume makes.
  bool CanResume() const {
    return m_State.hibernated && m_State.hibernatedActive && m_CodecContext != nullptr && m_State.facts.chains.empty();
  }
  bool ResumeOn(velmora::Demuxer& demuxer);
  void Resume(velmora::Demuxer& demuxer, bool resumed);
  // Where a sleeping track reads on from (StreamPacketReader::ResumeOn): the
  // decode time of the packet it reads on after, in its time base, or the
  // byte position to count from; AV_NOPTS_VALUE and -1 when it has none.
  int64_t ResumeDts() const { return m_State.hibernated ? m_PacketReader.ResumeDts() : AV_NOPTS_VALUE; }
  int64_t ResumePosition() const { return m_State.hibernated ? m_PacketReader.ResumePosition() : -1; }

  // The sample the next delivery gives, counted from the start of the file,
  // and from host time 0.
  int64_t ResumeSample() const { return m_Queue.Head(); }
  int64_t HostSample() const { return m_Queue.Head() - m_State.originFileSample; }
  // The demuxer went on without the track (it joined the selection, or its
  // waiting packets were dropped): it is to be placed again where it stands,
  // or at host sample `hostSample`.
  void LosePlace();
  void LosePlaceAt(int64_t hostSample);
  bool HasLostPlace() const { return m_State.lostPlace; }

  // Seeking. AimOrMarkEnd takes the host time a seek asks for: the file sample to
  // place the track at, or kResultEndOfData when nothing lies there (the
  // track then answers the end until the next seek). Reached tells, once
  // placed, the time the track reached (in the scale asked).
  QXResult AimOrMarkEnd(const IReader::TTime& t, int64_t& fileSample);
  IReader::TTime Reached(const IReader::TTime& asked);
  // What the group's decision to seek or read on asks of the track: whether
  // it stands where its count says (the demuxer did not move without it),
  // the file sample after the last one decoded, and whether a demuxer seek
  // can place it (the stamps after a seek are the stream's own).
  bool KnowsWhereItStands() const { return !m_PacketReader.IsStale() && !m_State.lostPlace; }
  int64_t DecodedEnd() const { return m_Queue.End(); }
  bool AllowsDemuxerSeek() const { return m_State.demuxerSeekAllowed; }
  // Positions the track at `fileSample` by decoding on from where it stands.
  QXResult ForwardTo(int64_t fileSample);
  // Samples to decode before a target after a demuxer seek.
  int64_t MinPreRoll() const;
  // After the group's demuxer was moved: forget the decoder's state, the
  // queue and the read-ahead.
  void PrepareLanding();
  // The first frame after a landing: parsed to `fileSample` when it lies at
  // least `minPreRoll` samples before it; too late when a seek further back is
  // needed; failed when the file gives no frame or the parse fails; past the
  // end when the sound ends before the target.
  // kInChangedStretch: the landing is past a change of the stream's format
  // (recordings of two rates joined), where what the converter of the change
  // holds from the frames before is not known: only a read through the
  // change converts as a read in order does.
  enum class Landing { kParsed, kTooLate, kNoFrame, kParseFailed, kPastEnd, kInChangedStretch };
  Landing LandAndDecodeTo(int64_t fileSample, int64_t minPreRoll);
  // Chained streams: the first byte of the last chain after the first that
  // begins at or before `fileSample`; -1 when none does.
  int64_t ChainLandingByte(int64_t fileSample) const;
  // After a landing on a chain's first byte: its first frame begins where the
  // chain does on the timeline; decodes from there to `fileSample`.
  Landing LandOnChainAndDecodeTo(int64_t fileSample);

  // Delivery into a host record, in steps: Begin fills in the record's
  // description and answers a final status when the track cannot deliver
  // (kResultOK to go on); once the track is in place, AskedPastTheEnd tells a
  // block that has nothing in it; Fill delivers what waits, then decodes
  // until the record is full, the stream ends or its packets were lost (the
  // group then places it anew and calls Fill again); Finish answers the
  // status.
  struct Block {
    KVAudio_t* audio = nullptr;
    int requested = 0;
    int remaining = 0;
    uint8_t* write = nullptr;
  };
  QXResult BeginBlock(KVAudio_t* audio, Block& block);
  bool AskedPastTheEnd(const Block& block) const;
  velmora::ReadStatus FillBlock(Block& block);
  QXResult FinishBlock(Block& block, velmora::ReadStatus status);

 private:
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
    uint64_t statedLayoutMask = 0;  // the channel layout at open, 0 when not a native one
    // The common start, and whether the sound keeps its place against video.
    int64_t startTime = 0;
    int64_t startTimeScale = 0;
    bool againstVideo = false;
    // The duration no longer counts what the decoder drops at the start.
    bool durationTrimmed = false;
  };
  // Where the track stands in the file, besides its queue: a Reopen starts it
  // again.
  struct TrackPlace {
    // The packet reader is attached and the first frame is known.
    bool active = false;
    // The decoder has decoded since it was opened.
    bool decoderUsed = false;
    int64_t lastPacketPts = 0;
    int64_t firstFrameSamples = 0;
    // The file sample of host time 0.
    int64_t originFileSample = 0;
    // The last seek asked for a time at or after the end of the track.
    bool pastEnd = false;
    // The demuxer went on without the track: only a seek places it again.
    bool lostPlace = false;
    // The track let go of its decoder and samples while idle; when it stood
    // somewhere (it was active), its next sample then, from host time 0.
    bool hibernated = false;
    bool hibernatedActive = false;
    int64_t hibernatedHostSample = 0;
  };
  // Everything that lives from Open to Close but the FFmpeg objects and the
  // sample memory: Close puts it back by resetting this one struct.
  struct TrackState : TrackDescription, TrackPlace {};

  bool DescribeAndOpenDecoder(const AVFormatContext* described, int streamIndex, const velmora::StreamFacts& facts);
  bool OpenDecoder(const AVStream* stream);
  // Back to the state of a track just activated at the start of the file.
  void RestartCount();
  void LearnFirstFramePts();
  void ApplyOrigin();

  // A decoded frame's samples in the delivered format, interleaved; null when
  // the frame cannot be used.
  struct Converted {
    const uint8_t* samples = nullptr;
    int count = 0;
  };
  // The frame's sample format, channels or rate differ from the stream's at
  // open.
  bool IsChanged(const AVFrame* frame) const;
  Converted Convert(AVFrame* frame);
  Converted ConvertChanged(AVFrame* frame);
  // What the converter of a change still holds; the converter is let go.
  Converted FlushChanged();
  // Places one decoded frame after what waits: into the host record while it
  // wants samples and nothing waits, the rest into the queue. Leaves out
  // `skip` samples at the frame's start. False when the frame is not used.
  bool PlaceFrame(AVFrame* frame, Block* block, int skip);
  bool PlaceConverted(const Converted& converted, Block* block, int skip);
  // How far the stamp of `frame` lies from `counted`, where counting alone
  // would place it. `samples` > 0: a gap, whose samples of silence stand for
  // it; < 0: at a join of recordings, the samples of the frame that overlap
  // the sound before (the sound after the join starts while the sound
  // before it still runs); 0 within the stamps' precision (and, away from a
  // join, half a frame), or beyond a second (a break in the stamps rather
  // than in the sound). `atJoin`: the stamp lies within a second of where
  // two recordings were joined, and places the frame exactly.
  struct StampMiss {
    int64_t samples = 0;
    bool atJoin = false;
  };
  StampMiss MissOfStamp(const AVFrame* frame, int64_t counted) const;
  // Moves what waits in the queue into the host's record, as far as it wants
  // samples.
  void TakeWaiting(Block& block);

  // Bounds on the correction that positions counted from an estimated
  // landing need, in samples.
  struct AnchorRefinement {
    int64_t halfTick;
    int64_t low;
    int64_t high;
    int64_t correction;
    // The longest frame decoded since the landing: the codec's frame size,
    // where the last frame of a file is cut short by its padding.
    int frameSamples = 0;
  };
  // Decodes forward from where decoding resumes (`count`, the file sample
  // of the next decoded frame); with `frameReceived` the frame already in
  // m_Frame is the first one. Leaves the samples from `fileSample` on in the
  // queue.
  QXResult DecodeTo(int64_t fileSample, int64_t count, bool frameReceived = false,
                   AnchorRefinement* refinement = nullptr);
  // The count of the frame in `frame`, corrected by what its stamp allows.
  int64_t Refine(AnchorRefinement& refinement, const AVFrame* frame, int64_t counted);
  // The next decoded frame: one decoded ahead first, else the decoder's.
  velmora::ReadStatus ReceiveFrame(AVFrame* frame);
  // A stamp that disagrees with the count by `candidate` samples moves the
  // track only when the stamps that follow stay shifted with it; one the
  // following stamps contradict is jitter (a PES stamp that belongs to the
  // frame beginning in the packet, not the first one in it). Decodes ahead
  // as far as the next stamped frame; answers the shift to apply, `candidate`
  // or 0.
  int64_t ConfirmedShift(const AVFrame* frame, int64_t counted, int64_t candidate);
  void ForgetFramesAhead();

  TrackState m_State;
  velmora::SampleQueue m_Queue;
  velmora::CodecParametersPtr m_Parameters;  // the stream's, to open the decoder afresh
  velmora::CodecContextPtr m_CodecContext;
  velmora::SwrContextPtr m_Resampler;
  // Converts what follows a change of the stream's format to the format at
  // open, and the format it converts from.
  struct ChangedFormat {
    int format = -1;
    int rate = 0;
    int channels = 0;
    uint64_t mask = 0;
    bool operator==(const ChangedFormat& other) const {
      return format == other.format && rate == other.rate && channels == other.channels && mask == other.mask;
    }
  };
  velmora::SwrContextPtr m_ChangeResampler;
  ChangedFormat m_ChangedFrom;
  velmora::SampleBuffer m_ConvertBuffer;
  velmora::StreamPacketReader m_PacketReader;
  velmora::CountedStampMender m_StampMender;
  velmora::ChainedStampMender m_ChainMender;
  velmora::DecodeStep m_DecodeStep;
  velmora::FramePtr m_Frame;
  // Frames decoded to judge a stamp, placed next; and what the decoder said
  // after the last of them.
  std::deque<velmora::FramePtr> m_FramesAhead;
  velmora::ReadStatus m_StatusAhead = velmora::ReadStatus::kOk;
};
