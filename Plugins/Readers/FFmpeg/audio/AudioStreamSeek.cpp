// AudioStream: time origin and sample-accurate positioning.
//
// Positions are kept as a count of samples from the first sample the decoder
// gives for the start of the file. Demuxers seek to packets, and only roughly;
// so a seek lands some way before the target, decodes forward (which also
// gives lossy decoders the previous frames they need) and keeps the samples
// from the target on in its queue. The demuxer itself is moved by the
// track's group (AudioTrackGroup), once for all the tracks it moves.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "audio/AudioStream.h"

namespace {

// Audio decoded before the target after a demuxer seek, so that decoders with
// inter-frame state (overlap, bit reservoir) give the same samples as when
// decoding from the start. The landing must leave at least the minimum.
constexpr int64_t kMinPreRollDivisor = 5;  // 1/5 s
// Silence before a track that starts late, against video, goes no further
// back than this: stamps that far off are broken rather than late.
constexpr int64_t kLongestLeadInSeconds = 600;
// How far past a stated duration a seek still looks for sound.
constexpr int64_t kEndSlackSamples = 2048;

// What a parse to the target after a landing answered, as a landing.
AudioStream::Landing LandingOf(QXResult parsed) {
  switch (parsed) {
    case kResultOK: return AudioStream::Landing::kParsed;
    case kResultEndOfData: return AudioStream::Landing::kPastEnd;
    default: return AudioStream::Landing::kParseFailed;
  }
}

}  // namespace

int64_t AudioStream::MinPreRoll() const { return m_SampleRate / kMinPreRollDivisor + m_State.seekPreRoll; }

// Where a tick spans several samples (Matroska and FLV keep milliseconds),
// each timestamp only says where its frame starts to within half a tick.
// Every frame decoded after the landing narrows the correction that the
// counted positions need; near what all of them allow, the point of the frame
// grid of the file (the first frame's length plus whole frames, true of codecs
// whose frames all have one size) is taken, else the middle.
int64_t AudioStream::Refine(AnchorRefinement& refinement, const AVFrame* frame, int64_t count) {
  const int64_t counted = count - refinement.correction;
  const int64_t offset = m_State.clock.SampleOfUnits(frame->pts) - counted;
  int64_t low = std::max(refinement.low, offset - refinement.halfTick);
  int64_t high = std::min(refinement.high, offset + refinement.halfTick);
  if (low > high) {  // timestamps that disagree with the count (a gap): start again here
    low = offset - refinement.halfTick;
    high = offset + refinement.halfTick;
  }
  refinement.low = low;
  refinement.high = high;
  int64_t correction = low + (high - low) / 2;
  refinement.frameSamples = std::max(refinement.frameSamples, frame->nb_samples);
  const int frameSamples = refinement.frameSamples;
  if (frameSamples > 2 * refinement.halfTick) {
    const int64_t firstFrameSamples = m_State.firstFrameSamples;
    const int64_t frames = std::llround(static_cast<double>(counted + correction - firstFrameSamples) / frameSamples);
    const int64_t gridPoint = frames >= 0 ? firstFrameSamples + frames * frameSamples : 0;
    // The first frame's own stamp is rounded too, so the grid may sit up to
    // another half tick outside what the stamps allow (FLV's AAC after its
    // priming is shifted by a fraction of a millisecond).
    if (gridPoint - counted >= low - refinement.halfTick && gridPoint - counted <= high + refinement.halfTick) {
      correction = gridPoint - counted;
    }
  }
  refinement.correction = correction;
  return counted + correction;
}

void AudioStream::SetStartTime(int64_t start, int64_t timeScale, bool againstVideo) {
  if (!m_CodecContext) return;
  m_State.startTime = start;
  m_State.startTimeScale = timeScale;
  m_State.againstVideo = againstVideo;
  // A negative common start is kept, as the video keeps it.
  const velmora::StreamClock& clock = m_State.clock;
  const int64_t startUnits = clock.UnitsOfCommonStart(start, timeScale);
  const int64_t ownStart = m_State.streamStart;
  const int64_t den = clock.timeBase.den;
  if (startUnits > ownStart) {
    m_Duration.value -= m_Duration.timeScale == den ? startUnits - ownStart
                                                    : av_rescale(startUnits - ownStart, m_Duration.timeScale, den);
  } else if (againstVideo && startUnits < ownStart) {
    // A track that starts late keeps its place against the video: the
    // silence before it is part of what it delivers from host time 0.
    const int64_t late = std::min<int64_t>(ownStart - startUnits,
                                           clock.UnitsOfCommonStart(kLongestLeadInSeconds, 1));
    m_Duration.value += m_Duration.timeScale == den ? late : av_rescale(late, m_Duration.timeScale, den);
  }
  if (m_State.active) ApplyOrigin();
}

void AudioStream::StateDurationInSamples() {
  if (m_SampleRate <= 0 || m_Duration.timeScale <= 0) return;
  m_Duration.value = av_rescale(m_Duration.value, m_SampleRate, m_Duration.timeScale);
  m_Duration.timeScale = m_SampleRate;
}

void AudioStream::ApplyOrigin() {
  const velmora::StreamClock& clock = m_State.clock;
  const int64_t startUnits = clock.UnitsOfCommonStart(m_State.startTime, m_State.startTimeScale);
  const int64_t startSample = clock.SampleOfUnits(startUnits);
  if (m_State.againstVideo && startSample < 0 && m_Queue.Head() == 0) {
    // The decoder's first sample lies after host time 0 (a track that starts
    // late, a decoder that swallowed its first packets): silence until it.
    const int64_t leadIn = std::min<int64_t>(-startSample, kLongestLeadInSeconds * m_SampleRate);
    m_Queue.PrependSilence(leadIn);
    m_State.originFileSample = -leadIn;
    return;
  }
  m_State.originFileSample = startUnits > m_State.streamStart ? std::max<int64_t>(0, startSample) : 0;
  // Without video the sound begins with the decoder's first sample: what the
  // decoder dropped before it (Opus pre-skip, a swallowed first packet) is
  // not part of the duration either.
  const int64_t firstUnits = std::max(startUnits, m_State.streamStart);
  if (!m_State.againstVideo && !m_State.durationTrimmed && clock.anchorUnits > firstUnits &&
      m_Duration.timeScale > 0) {
    m_State.durationTrimmed = true;
    const int64_t late = clock.anchorUnits - firstUnits;
    m_Duration.value -= av_rescale(late * clock.timeBase.num, m_Duration.timeScale, clock.timeBase.den);
  }
  // Host time 0 is the common start: the audio before it is never delivered.
  if (m_Queue.Head() < m_State.originFileSample) ForwardTo(m_State.originFileSample);
}

QXResult AudioStream::AimOrMarkEnd(const IReader::TTime& t, int64_t& fileSample) {
  m_Position.value = t.value;
  if (!m_CodecContext || !m_State.active) return kResultFailed;
  const velmora::StreamClock& clock = m_State.clock;
  const int64_t targetSamples = std::max<int64_t>(0, clock.SamplesOfTime(t.value, t.timeScale));
  // A duration that a container states may fall short of the sound by the
  // encoder's padding, which a sequential read delivers: a seek within that
  // much past it looks, and finds the end where the sound ends.
  const int64_t slack = std::max<int64_t>(kEndSlackSamples, m_State.firstFrameSamples);
  if (targetSamples >= clock.SamplesOfTime(m_Duration.value, m_Duration.timeScale) + slack) {
    // Nothing lies there: delivery answers the end until the next seek,
    // rather than going on from wherever the track stood.
    m_Queue.DropAll();
    m_State.pastEnd = true;
    return kResultEndOfData;
  }
  m_State.pastEnd = false;
  fileSample = m_State.originFileSample + targetSamples;
  return kResultOK;
}

IReader::TTime AudioStream::Reached(const IReader::TTime& asked) {
  IReader::TTime reached = asked;
  const int64_t targetSamples = std::max<int64_t>(0, m_State.clock.SamplesOfTime(asked.value, asked.timeScale));
  if (HostSample() != targetSamples) reached.value = m_State.clock.TimeOfSamples(HostSample(), asked.timeScale);
  m_Position.value = reached.value;
  return reached;
}

QXResult AudioStream::ForwardTo(int64_t fileSample) {
  if (fileSample >= m_Queue.Head() && fileSample <= m_Queue.End()) {
    m_Queue.DropTo(fileSample);
    return kResultOK;
  }
  return DecodeTo(fileSample, m_Queue.End());
}

QXResult AudioStream::DecodeTo(int64_t fileSample, int64_t count, bool frameReceived, AnchorRefinement* refinement) {
  m_Queue.ClearAt(count);
  AVFrame* frame = m_Frame.get();
  for (;; frameReceived = false) {
    if (!frameReceived) {
      const velmora::ReadStatus status = ReceiveFrame(frame);
      if (status != velmora::ReadStatus::kOk) {
        av_frame_unref(frame);
        // The sound ended before the target (a stated duration a little long):
        // there is nothing there, as past any end.
        if (status == velmora::ReadStatus::kEndOfFile) {
          m_State.pastEnd = true;
          return kResultEndOfData;
        }
        return kResultParseFailed;
      }
    }
    const int64_t counted = count;
    const StampMiss miss = MissOfStamp(frame, counted);
    const int64_t gap = std::max<int64_t>(miss.samples, 0);
    if (refinement == nullptr) {
      if (gap > 0) count += miss.atJoin ? gap : ConfirmedShift(frame, counted, gap);
      // An overlap at a join: the frame starts where its stamp says.
      if (miss.samples < 0) count += miss.samples;
    } else if (frame->pts != AV_NOPTS_VALUE) {
      if (refinement->halfTick > 0) {
        count = Refine(*refinement, frame, count);
      } else {
        // Stamps that name their sample: every frame says where it is. After
        // a landing in a program or transport stream the first frames' stamps
        // can belong to a neighbour (a frame cut by the PES boundary where
        // the demuxer landed, then frames stamped from it), so the count
        // follows a new stamp, once the stamps after it agree.
        const int64_t shift = m_State.clock.SampleOfUnits(frame->pts) - count;
        if (shift != 0) count += ConfirmedShift(frame, counted, shift);
      }
    }
    // A frame after a change of the stream's format counts what it converts
    // to, and is converted even before the target: the converter of the
    // change carries samples over from one frame to the next.
    const bool changed = IsChanged(frame);
    const Converted converted = changed ? Convert(frame) : Converted{};
    const int64_t frameStart = count;
    const int64_t frameEnd = frameStart + (changed ? converted.count : frame->nb_samples);
    count = frameEnd;
    if (frameEnd <= fileSample) {
      m_Queue.ClearAt(count);
      continue;
    }
    // A target inside a gap of the stamps: silence from the target to the
    // frame, as reading through the gap delivers it.
    const int64_t silenceFrom = std::max(fileSample, counted);
    const bool inGap = frameStart > silenceFrom && frameStart > counted && gap > 0;
    const int skip = static_cast<int>(std::max<int64_t>(0, fileSample - frameStart));
    m_Queue.ClearAt(inGap ? silenceFrom : frameStart + skip);
    if (inGap) m_Queue.AppendSilence(frameStart - silenceFrom);
    if (changed) {
      PlaceConverted(converted, nullptr, skip);
    } else {
      PlaceFrame(frame, nullptr, skip);
    }
    av_frame_unref(frame);
    if (m_Queue.Empty()) {
      m_Queue.ClearAt(count);  // a frame that could not be used
      continue;
    }
    return kResultOK;
  }
}

void AudioStream::PrepareLanding() {
  m_State.lostPlace = false;
  m_Queue.DropAll();
  ForgetFramesAhead();
  m_ChangeResampler.reset();
  avcodec_flush_buffers(m_CodecContext.get());
  m_DecodeStep.Reset();
  m_PacketReader.Resync();
}

AudioStream::Landing AudioStream::LandAndDecodeTo(int64_t fileSample, int64_t minPreRoll) {
  AVFrame* frame = m_Frame.get();
  if (ReceiveFrame(frame) != velmora::ReadStatus::kOk || frame->pts == AV_NOPTS_VALUE) {
    av_frame_unref(frame);
    return Landing::kNoFrame;
  }
  // The first frame's timestamp anchors the count; from there on samples
  // are counted, as they are when decoding from the start.
  // The MP3 decoder labels the first frame it gives after a flush with the
  // rate it had before; its own rate is already the frame's.
  const int decoderRate = m_CodecContext->sample_rate;
  if (IsChanged(frame) || (decoderRate > 0 && decoderRate != m_SampleRate)) {
    av_frame_unref(frame);
    return Landing::kInChangedStretch;
  }
  const int64_t landedSample = m_State.clock.SampleOfUnits(frame->pts);
  if (landedSample > fileSample - minPreRoll) {
    av_frame_unref(frame);
    return Landing::kTooLate;
  }
  AnchorRefinement refinement{m_State.clock.HalfUnitSamples(), INT64_MIN, INT64_MAX, 0};
  return LandingOf(DecodeTo(fileSample, landedSample, true, &refinement));
}

int64_t AudioStream::ChainLandingByte(int64_t fileSample) const {
  int64_t byte = -1;
  const std::vector<velmora::StreamChain>& chains = m_State.facts.chains;
  for (size_t i = 1; i < chains.size(); ++i)
    if (m_State.clock.SampleOfUnits(chains[i].timelineUnits) <= fileSample) byte = chains[i].startByte;
  return byte;
}

AudioStream::Landing AudioStream::LandOnChainAndDecodeTo(int64_t fileSample) {
  AVFrame* frame = m_Frame.get();
  if (ReceiveFrame(frame) != velmora::ReadStatus::kOk || frame->pts == AV_NOPTS_VALUE) {
    av_frame_unref(frame);
    return Landing::kNoFrame;
  }
  return LandingOf(DecodeTo(fileSample, m_State.clock.SampleOfUnits(frame->pts), true));
}
