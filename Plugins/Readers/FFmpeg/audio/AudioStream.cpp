// AudioStream: opening, activating, closing and reopening a track, and the
// converter set-up.
#include "audio/AudioStream.h"

#include <cmath>
#include <cstring>

#include "Common/KVLanguageCode.h"
#include "Toolbox/KVText.h"
#include "base/VelmoraFFmpegUtils.h"
#include "container/Decoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {

// Containers whose demuxer, after a seek, stamps packets from an estimate
// rather than from the stream: AVI, and WAV holding anything but PCM, whose
// seek turns a byte position into a time through the header's average byte
// rate (for blocks of ADPCM, rounded or plainly wrong). Such a track is
// positioned by decoding from where it stands, or from the top.
bool SeekStampsAreEstimated(const AVFormatContext* format, const AVStream* stream) {
  const std::string name = KVToLowerCase(format->iformat->name);
  if (name.find("avi") != std::string::npos) return true;
  const AVCodecID codec = stream->codecpar->codec_id;
  const bool pcm = codec >= AV_CODEC_ID_PCM_S16LE && codec < AV_CODEC_ID_ADPCM_IMA_QT;
  return (name == "wav" || name == "w64") && !pcm;
}

}  // namespace

AudioStream::AudioStream() : m_Frame(av_frame_alloc()) { Close(); }

AudioStream::~AudioStream() { Close(); }

bool AudioStream::Open(const std::string& path, const AVFormatContext* described, int streamIndex,
                       const velmora::StreamFacts& facts) {
  Close();
  m_State.path = path;
  m_State.facts = facts;
  if (described == nullptr || !m_Frame || !DescribeAndOpenDecoder(described, streamIndex, facts)) {
    Close();
    return false;
  }
  return true;
}

bool AudioStream::DescribeAndOpenDecoder(const AVFormatContext* described, int streamIndex, const velmora::StreamFacts& facts) {
  if (streamIndex < 0 || static_cast<unsigned>(streamIndex) >= described->nb_streams) return false;
  const AVStream* stream = described->streams[streamIndex];
  if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) return false;
  if (stream->time_base.num <= 0 || stream->time_base.den <= 0) return false;
  m_State.streamIndex = streamIndex;

  const AVDictionaryEntry* entry = nullptr;
  while ((entry = av_dict_get(stream->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    if (std::strcmp(entry->key, "language") == 0) m_LanguageCode = CharStringToIso639_2Code(entry->value);
  }
  m_Parameters.reset(avcodec_parameters_alloc());
  if (!m_Parameters || avcodec_parameters_copy(m_Parameters.get(), stream->codecpar) < 0) return false;
  if (!OpenDecoder(stream)) return false;

  velmora::StreamClock& clock = m_State.clock;
  clock.timeBase = stream->time_base;
  clock.sampleRate = m_SampleRate;
  const int64_t start = facts.start != AV_NOPTS_VALUE ? facts.start : stream->start_time;
  m_State.streamStart = start != AV_NOPTS_VALUE ? start : 0;
  clock.anchorUnits = m_State.streamStart;
  m_State.seekPreRoll = std::max(stream->codecpar->seek_preroll, 0);
  m_State.demuxerSeekAllowed = !SeekStampsAreEstimated(described, stream);
  m_State.stampsShowGaps = std::strcmp(described->iformat->name, "ogg") != 0;
  if (!facts.unfilledStamps.empty()) {
    m_StampMender.SetUnfilled(facts.unfilledStamps);
    m_PacketReader.SetMender(&m_StampMender);
  }
  // Chains on one timeline. A demuxer seeks by the stamps as the file has
  // them, which start again in every chain: a target is reached by reading.
  if (!facts.chains.empty()) {
    m_ChainMender.SetChains(facts.chains, stream->time_base);
    m_PacketReader.SetMender(&m_ChainMender);
    m_State.demuxerSeekAllowed = false;
  }

  // The duration as the survey measured it where the file does not state it.
  const int64_t durationUnits = facts.duration != AV_NOPTS_VALUE ? facts.duration : stream->duration;
  GetStreamDuration(described, stream->time_base, durationUnits, m_Duration);
  // A duration is what a sequential read delivers. libavformat counts the
  // duration of an MP3 and of Ogg Opus from the first packet, although the
  // stream starts after the encoder's delay (the gapless header's, the
  // pre-skip), which the decoder drops; and the padding the last packet tells
  // the decoder to drop is never delivered either.
  const bool asStated = facts.duration == stream->duration && m_Duration.timeScale == stream->time_base.den;
  if (asStated && std::strcmp(described->iformat->name, "mp3") == 0 && stream->start_time != AV_NOPTS_VALUE &&
      stream->start_time > 0) {
    m_Duration.value -= stream->start_time * stream->time_base.num;
  } else if (asStated && std::strcmp(described->iformat->name, "ogg") == 0 &&
             stream->codecpar->initial_padding > 0) {
    m_Duration.value -= av_rescale(stream->codecpar->initial_padding, m_Duration.timeScale, m_SampleRate);
  }
  if (facts.endDiscardSamples > 0 && m_Duration.timeScale > 0)
    m_Duration.value -= av_rescale(facts.endDiscardSamples, m_Duration.timeScale, m_SampleRate);
  return m_Duration.value != 0;
}

bool AudioStream::IsDescribedBy(const AVStream* stream) const {
  return stream != nullptr && m_Parameters && stream->codecpar->codec_id == m_Parameters->codec_id &&
         av_cmp_q(stream->time_base, m_State.clock.timeBase) == 0;
}

bool AudioStream::OpenDecoder(const AVStream* stream) {
  m_CodecContext = velmora::OpenDecoder(m_Parameters.get(), stream != nullptr ? stream->time_base : m_State.clock.timeBase, 1);
  AVCodecContext* codec = m_CodecContext.get();
  if (codec == nullptr) return false;

  m_Channels = codec->ch_layout.nb_channels;
  m_State.decoderSampleFormat = codec->sample_fmt;
  m_TargetSampleFormat = av_get_packed_sample_fmt(m_State.decoderSampleFormat);
  if (m_TargetSampleFormat == AV_SAMPLE_FMT_NONE) m_TargetSampleFormat = AV_SAMPLE_FMT_S16;
  if (m_TargetSampleFormat == AV_SAMPLE_FMT_DBL) m_TargetSampleFormat = AV_SAMPLE_FMT_FLT;
  m_HostFormat = convertAudioFormat(m_TargetSampleFormat);
  m_SampleRate = codec->sample_rate;
  m_BitsPerSample = 8 * av_get_bytes_per_sample(m_TargetSampleFormat);
  m_Position.timeScale = m_SampleRate;
  // A stream without channels or rate has no sample arithmetic to speak of.
  if (m_HostFormat == kAudioFormatInvalid || m_Channels <= 0 || m_SampleRate <= 0) return false;

  if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_uninit(&codec->ch_layout);
    av_channel_layout_default(&codec->ch_layout, m_Channels);
  }
  m_State.statedLayoutMask = codec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? codec->ch_layout.u.mask : 0;
  m_ChangeResampler.reset();

  const int bytesPerSample = av_get_bytes_per_sample(m_TargetSampleFormat);
  m_Resampler.reset();
  if (m_TargetSampleFormat != m_State.decoderSampleFormat) {
    SwrContext* resampler = nullptr;
    if (swr_alloc_set_opts2(&resampler, &codec->ch_layout, m_TargetSampleFormat, m_SampleRate, &codec->ch_layout,
                            m_State.decoderSampleFormat, m_SampleRate, 0, nullptr) < 0 ||
        resampler == nullptr) {
      return false;
    }
    m_Resampler.reset(resampler);
    if (swr_init(resampler) < 0) return false;
    m_ConvertBuffer.resize(static_cast<size_t>(m_Channels) * m_SampleRate * bytesPerSample);
  }
  // Two seconds to begin with: a parse keeps at most a frame beyond its target.
  m_Queue.Configure(m_TargetSampleFormat, m_Channels, 2 * m_SampleRate);
  m_State.isPlanar = av_sample_fmt_is_planar(m_State.decoderSampleFormat) != 0;
  m_DecodeStep.Reset();
  return true;
}

bool AudioStream::Activate(velmora::Demuxer& demuxer) {
  // A track that let go of its decoder while idle opens a fresh one.
  if (!m_CodecContext && (!m_State.hibernated || !OpenDecoder(nullptr))) return false;
  m_PacketReader.Attach(&demuxer, m_State.streamIndex);
  m_State.active = true;
  RestartCount();
  if (m_State.hibernated) {
    m_State.hibernated = false;
    if (m_State.hibernatedActive) LosePlaceAt(m_State.hibernatedHostSample);
  }
  return true;
}

void AudioStream::RestartCount() {
  // A decoder opened afresh, not flushed: what it drops at the start of a
  // stream (Opus pre-skip, priming) it drops only when it is new.
  if (m_State.decoderUsed) OpenDecoder(nullptr);
  m_State.decoderUsed = true;
  m_DecodeStep.Reset();
  ForgetFramesAhead();
  m_State.lastPacketPts = 0;
  // Read from the top, the track stands where its count says: whatever the
  // demuxer went on without is behind it.
  m_State.lostPlace = false;
  LearnFirstFramePts();
  ApplyOrigin();
}

// Decodes the first frame (kept in the queue for delivery) to learn where the
// decoder's output of the file begins.
void AudioStream::LearnFirstFramePts() {
  m_State.clock.anchorUnits = m_State.streamStart;
  m_Queue.ClearAt(0);
  m_State.originFileSample = 0;
  AVFrame* frame = m_Frame.get();
  if (ReceiveFrame(frame) != velmora::ReadStatus::kOk) return;
  if (frame->pts != AV_NOPTS_VALUE) m_State.clock.anchorUnits = frame->pts;
  m_State.firstFrameSamples = frame->nb_samples;
  PlaceFrame(frame, nullptr, 0);
  av_frame_unref(frame);
}

void AudioStream::Close() {
  m_PacketReader.Detach();
  m_DecodeStep.Reset();
  m_CodecContext.reset();
  m_Parameters.reset();
  m_Queue.Release();
  m_Resampler.reset();
  m_ChangeResampler.reset();
  velmora::SampleBuffer().swap(m_ConvertBuffer);
  if (m_Frame) av_frame_unref(m_Frame.get());
  m_State = TrackState{};
  m_Channels = 0;
  m_SampleRate = 0;
  m_BitsPerSample = 0;
  m_HostFormat = kAudioFormatInvalid;
  m_TargetSampleFormat = AV_SAMPLE_FMT_NONE;
  m_Position = IReader::TTime{0, 1};
  m_DeleteOverlapping = true;
}

velmora::ReadStatus AudioStream::ReceiveFrame(AVFrame* frame) {
  av_frame_unref(frame);
  if (!m_FramesAhead.empty()) {
    av_frame_move_ref(frame, m_FramesAhead.front().get());
    m_FramesAhead.pop_front();
    return velmora::ReadStatus::kOk;
  }
  if (m_StatusAhead != velmora::ReadStatus::kOk) {
    const velmora::ReadStatus status = m_StatusAhead;
    m_StatusAhead = velmora::ReadStatus::kOk;
    return status;
  }
  return m_DecodeStep.ReceiveFrame(m_CodecContext.get(), m_PacketReader, frame);
}

void AudioStream::ForgetFramesAhead() {
  m_FramesAhead.clear();
  m_StatusAhead = velmora::ReadStatus::kOk;
}

int64_t AudioStream::ConfirmedShift(const AVFrame* frame, int64_t counted, int64_t candidate) {
  // Judging by the next frames costs a frame or two of decoding ahead;
  // beyond this many unstamped frames the stamp is taken as it is.
  constexpr size_t kMostFramesAhead = 64;
  int64_t between = frame->nb_samples;
  for (size_t i = 0;; ++i) {
    if (i == m_FramesAhead.size()) {
      if (i >= kMostFramesAhead || m_StatusAhead != velmora::ReadStatus::kOk) return candidate;
      velmora::FramePtr next(av_frame_alloc());
      if (!next) return candidate;
      m_StatusAhead = m_DecodeStep.ReceiveFrame(m_CodecContext.get(), m_PacketReader, next.get());
      // Nothing follows to judge by: the stamp is taken as it is.
      if (m_StatusAhead != velmora::ReadStatus::kOk) return candidate;
      m_FramesAhead.push_back(std::move(next));
    }
    const AVFrame* next = m_FramesAhead[i].get();
    if (next->pts != AV_NOPTS_VALUE) {
      const int64_t stamped = m_State.clock.SampleOfUnits(next->pts);
      // Distances computed in long double: a hostile stamp may lie anywhere.
      const long double ifShifted = static_cast<long double>(counted) + candidate + between;
      const long double ifNot = static_cast<long double>(counted) + between;
      return std::fabs(stamped - ifShifted) < std::fabs(stamped - ifNot) ? candidate : 0;
    }
    between += next->nb_samples;
  }
}

void AudioStream::ResetForReopen() {
  ForgetFramesAhead();
  m_PacketReader.Detach();
  m_DeleteOverlapping = true;
  OpenDecoder(nullptr);
  static_cast<TrackPlace&>(m_State) = TrackPlace{};
  m_Queue.ClearAt(0);
  m_Position.value = 0;
}

void AudioStream::Hibernate() {
  if (!m_CodecContext || m_State.hibernated) return;
  m_State.hibernated = true;
  m_State.hibernatedActive = m_State.active;
  m_State.hibernatedHostSample = HostSample();
  velmora::SampleBuffer().swap(m_ConvertBuffer);
  if (m_Frame) av_frame_unref(m_Frame.get());
  if (m_State.active) {
    m_PacketReader.Suspend();
    m_State.active = false;
    m_Queue.Shrink();
    return;
  }
  Deactivate();
  m_DecodeStep.Reset();
  m_CodecContext.reset();
  m_Resampler.reset();
  m_ChangeResampler.reset();
  m_Queue.Release();
  // The decoder opened on activation is fresh: the count need not open another.
  m_State.decoderUsed = false;
}

bool AudioStream::ResumeOn(velmora::Demuxer& demuxer) { return m_PacketReader.ResumeOn(&demuxer); }

void AudioStream::Resume(velmora::Demuxer& demuxer, bool resumed) {
  m_State.hibernated = false;
  m_State.active = true;
  if (resumed) return;
  // Placed anew where it stood by the next read, which flushes the decoder.
  m_PacketReader.Attach(&demuxer, m_State.streamIndex);
  ForgetFramesAhead();
  LosePlaceAt(m_State.hibernatedHostSample);
}

void AudioStream::Deactivate() {
  ForgetFramesAhead();
  m_PacketReader.Detach();
  m_State.active = false;
}

void AudioStream::LosePlace() {
  m_Queue.DropAll();
  m_State.lostPlace = true;
}

void AudioStream::LosePlaceAt(int64_t hostSample) {
  m_Queue.ClearAt(m_State.originFileSample + hostSample);
  m_State.lostPlace = true;
}
