// AudioStream: time origin and sample-accurate positioning.
//
// Positions are kept as a count of samples from the first sample the decoder
// gives for the start of the file. Demuxers seek to packets, and only roughly;
// so a seek lands some way before the target, decodes forward (which also
// gives lossy decoders the previous frames they need) and keeps the samples
// from the target on in the carry-over.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "AudioStream.h"

namespace {

// Audio decoded before the target after a demuxer seek, so that decoders with
// inter-frame state (overlap, bit reservoir) give the same samples as when
// decoding from the start. The landing must leave at least the minimum.
constexpr int64_t kMinPreRollDivisor = 5;  // 1/5 s
constexpr int kSeekAttempts = 4;

}  // namespace

int64_t AudioStream::HostTimeToSamples(int64_t value, int64_t timeScale) const {
  if (timeScale == m_SampleRate) return value;
  if (timeScale <= 0) return 0;
  return av_rescale(value, m_SampleRate, timeScale);
}

int64_t AudioStream::FileSampleOfPts(int64_t pts) const {
  return av_rescale(pts - m_FirstFramePts, static_cast<int64_t>(m_SampleRate) * m_Stream->time_base.num,
                    m_Stream->time_base.den);
}

int64_t AudioStream::PtsOfFileSample(int64_t fileSample) const {
  return m_FirstFramePts +
         av_rescale(fileSample, m_Stream->time_base.den, static_cast<int64_t>(m_SampleRate) * m_Stream->time_base.num);
}

// Samples in half a tick of the time base, rounded up; 0 when a tick is no
// longer than a sample, so that a timestamp names its sample.
int64_t AudioStream::HalfTickSamples() const {
  const int64_t samplesPerTickNum = static_cast<int64_t>(m_SampleRate) * m_Stream->time_base.num;
  const int64_t den = m_Stream->time_base.den;
  if (samplesPerTickNum <= den) return 0;
  return (samplesPerTickNum + 2 * den - 1) / (2 * den);
}

// Where a tick spans several samples (Matroska and FLV keep milliseconds),
// each timestamp only says where its frame starts to within half a tick.
// Every frame decoded after the landing narrows the correction that the
// counted positions need; near what all of them allow, the point of the frame
// grid of the file (the first frame's length plus whole frames, true of codecs
// whose frames all have one size) is taken, else the middle.
void AudioStream::Refine(AnchorRefinement& refinement, const AVFrame* frame) {
  const int64_t counted = m_NextFileSample - refinement.correction;
  const int64_t offset = FileSampleOfPts(frame->pts) - counted;
  int64_t low = std::max(refinement.low, offset - refinement.halfTick);
  int64_t high = std::min(refinement.high, offset + refinement.halfTick);
  if (low > high) {  // timestamps that disagree with the count (a gap): start again here
    low = offset - refinement.halfTick;
    high = offset + refinement.halfTick;
  }
  refinement.low = low;
  refinement.high = high;
  int64_t correction = low + (high - low) / 2;
  const int frameSamples = frame->nb_samples;
  if (frameSamples > 2 * refinement.halfTick) {
    const int64_t frames = std::llround(static_cast<double>(counted + correction - m_FirstFrameSamples) / frameSamples);
    const int64_t gridPoint = frames >= 0 ? m_FirstFrameSamples + frames * frameSamples : 0;
    // The first frame's own stamp is rounded too, so the grid may sit up to
    // another half tick outside what the stamps allow (FLV's AAC after its
    // priming is shifted by a fraction of a millisecond).
    if (gridPoint - counted >= low - refinement.halfTick && gridPoint - counted <= high + refinement.halfTick) {
      correction = gridPoint - counted;
    }
  }
  refinement.correction = correction;
  m_NextFileSample = counted + correction;
}

void AudioStream::SetStartTime(int64_t start, int64_t timeScale) {
  ApplyStartTime(start, timeScale);
  // Host time 0 is the common start: the audio before it is never delivered.
  if (m_CodecContext && m_NextFileSample < m_OriginFileSample) MoveTo(m_OriginFileSample);
}

void AudioStream::ApplyStartTime(int64_t start, int64_t timeScale) {
  if (!m_CodecContext || m_Stream == nullptr) return;
  m_StartTime = start;
  m_StartTimeScale = timeScale;
  const int64_t den = m_Stream->time_base.den;
  // A negative common start is kept, as the video keeps it.
  int64_t startTicks = start;
  if (timeScale != den) startTicks = timeScale > 0 ? av_rescale(startTicks, den, timeScale) : 0;
  const int64_t ownStart = m_Stream->start_time != AV_NOPTS_VALUE ? m_Stream->start_time : m_FirstFramePts;
  if (startTicks <= ownStart) return;

  m_Duration.value -= m_Duration.timeScale == den ? startTicks - ownStart
                                                  : av_rescale(startTicks - ownStart, m_Duration.timeScale, den);
  m_ParsedTo = startTicks;
  m_OriginFileSample = std::max<int64_t>(0, FileSampleOfPts(startTicks));
}

QXResult AudioStream::Seek(IReader::TTime& t) {
  m_Position.value = t.value;
  if (!m_CodecContext || m_Stream == nullptr) return kResultFailed;
  const int64_t targetSamples = std::max<int64_t>(0, HostTimeToSamples(t.value, t.timeScale));
  const int64_t durationSamples = HostTimeToSamples(m_Duration.value, m_Duration.timeScale);
  if (targetSamples >= durationSamples) {
    // Nothing lies there: delivery answers the end until the next seek,
    // rather than going on from wherever the stream stood.
    ClearCarryOver();
    m_PastEnd = true;
    return kResultEndOfData;
  }
  m_PastEnd = false;

  const QXResult moved = MoveTo(m_OriginFileSample + targetSamples);
  if (moved != kResultOK) return moved;
  const int64_t reachedSamples = m_NextFileSample - m_OriginFileSample;
  if (reachedSamples != targetSamples) {
    t.value = t.timeScale == m_SampleRate ? reachedSamples : av_rescale(reachedSamples, t.timeScale, m_SampleRate);
  }
  m_Position.value = t.value;
  return kResultOK;
}

QXResult AudioStream::MoveTo(int64_t fileSample) {
  const int64_t carryOverEnd = m_NextFileSample + m_LeftoverSamples;
  const bool forward = fileSample >= m_NextFileSample;
  // Decoding forward a little is cheaper than a demuxer seek and its pre-roll.
  const bool nearAhead = fileSample - carryOverEnd <= m_SampleRate;
  if (forward && (!m_DemuxerSeekAllowed || nearAhead)) return ForwardTo(fileSample);
  if (m_DemuxerSeekAllowed) {
    const QXResult sought = SeekDemuxerAndParseTo(fileSample);
    if (sought != kResultFailed) return sought;
  }
  // No way to land before the target (a container that cannot seek back, or
  // a target near the start): read again from the start of the file.
  if (!Rewind()) return kResultFailed;
  return ForwardTo(fileSample);
}

QXResult AudioStream::ForwardTo(int64_t fileSample) {
  if (fileSample >= m_NextFileSample && fileSample <= m_NextFileSample + m_LeftoverSamples) {
    DropFromCarryOver(static_cast<int>(fileSample - m_NextFileSample));
    return kResultOK;
  }
  return ParseTo(fileSample);
}

QXResult AudioStream::ParseTo(int64_t fileSample, bool frameReceived, AnchorRefinement* refinement) {
  if (!frameReceived) ClearCarryOver();
  AVFrame* frame = m_Frame.get();
  for (;; frameReceived = false) {
    if (!frameReceived && ReceiveFrame(frame) < 0) {
      av_frame_unref(frame);
      return kResultParseFailed;
    }
    if (refinement != nullptr && frame->pts != AV_NOPTS_VALUE) {
      if (refinement->halfTick > 0) {
        Refine(*refinement, frame);
      } else {
        // Stamps that name their sample: every frame says where it is. After
        // a landing in a program or transport stream the first frames' stamps
        // can belong to a neighbour (a frame cut by the PES boundary where
        // the demuxer landed, then frames stamped from it), so the count
        // follows each new stamp rather than the landing alone.
        m_NextFileSample = FileSampleOfPts(frame->pts);
      }
    }
    const int64_t frameStart = m_NextFileSample;
    const int64_t frameEnd = frameStart + frame->nb_samples;
    if (frameEnd <= fileSample) {
      m_NextFileSample = frameEnd;
      continue;
    }
    const int skip = static_cast<int>(std::max<int64_t>(0, fileSample - frameStart));
    int remaining = 0;
    bool needMore = true;
    FillAudio(nullptr, frame, remaining, nullptr, frame->pts, needMore, skip);
    av_frame_unref(frame);
    if (m_LeftoverSamples == 0) {
      m_NextFileSample = frameEnd;  // a frame that could not be used
      continue;
    }
    m_NextFileSample = frameStart + skip;
    m_ParsedTo = PtsOfFileSample(m_NextFileSample);
    return kResultOK;
  }
}

QXResult AudioStream::SeekDemuxerAndParseTo(int64_t fileSample) {
  const int64_t minPreRoll = m_SampleRate / kMinPreRollDivisor + std::max(m_Stream->codecpar->seek_preroll, 0);
  int64_t preRoll = 2 * minPreRoll;
  AVFrame* frame = m_Frame.get();
  for (int attempt = 0; attempt < kSeekAttempts; ++attempt, preRoll *= 4) {
    const int64_t seekSample = fileSample - preRoll;
    if (seekSample <= 0) return kResultFailed;
    ClearCarryOver();
    avcodec_flush_buffers(m_CodecContext.get());
    m_DecodeStep.Reset();
    if (m_PacketReader.SeekFrame(PtsOfFileSample(seekSample), AVSEEK_FLAG_BACKWARD) < 0) return kResultFailed;
    if (ReceiveFrame(frame) < 0 || frame->pts == AV_NOPTS_VALUE) {
      av_frame_unref(frame);
      return kResultFailed;
    }
    // The first frame's timestamp anchors the count; from there on samples
    // are counted, as they are when decoding from the start.
    const int64_t landedSample = FileSampleOfPts(frame->pts);
    if (landedSample > fileSample - minPreRoll) continue;
    m_NextFileSample = landedSample;
    AnchorRefinement refinement{HalfTickSamples(), INT64_MIN, INT64_MAX, 0};
    return ParseTo(fileSample, true, &refinement);
  }
  return kResultFailed;
}

// Back to the start of the file with a fresh demuxer and decoder, keeping
// what the reader set; the caller decodes forward from there.
bool AudioStream::Rewind() {
  const std::string path = m_Path;
  const int streamIndex = m_StreamIndex;
  const velmora::StreamFacts facts = m_Facts;
  const int64_t start = m_StartTime;
  const int64_t timeScale = m_StartTimeScale;
  const bool deleteOverlapping = m_DeleteOverlapping;
  const IReader::TTime position = m_Position;
  Close();
  if (!Open(path, streamIndex, facts)) return false;
  ApplyStartTime(start, timeScale);
  m_DeleteOverlapping = deleteOverlapping;
  m_Position = position;
  return true;
}
