// AudioStream: delivery of decoded samples, what waits in the queue first.
#include <algorithm>
#include <climits>
#include <cstring>

#include "audio/AudioStream.h"
#include "base/ResourceLimits.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

AudioStream::StampMiss AudioStream::MissOfStamp(const AVFrame* frame, int64_t counted) const {
  StampMiss miss;
  if (frame == nullptr || frame->pts == AV_NOPTS_VALUE || m_SampleRate <= 0 || !m_State.stampsShowGaps) return miss;
  if (!m_State.facts.joinsUs.empty()) {
    const int64_t us = av_rescale_q(frame->pts, m_State.clock.timeBase, AVRational{1, 1000000});
    for (const int64_t joinUs : m_State.facts.joinsUs)
      miss.atJoin = miss.atJoin || (us >= joinUs - 1000000 && us <= joinUs + 1000000);
  }
  // A hostile stamp far from the count gives no miss rather than an overflow.
  const int64_t stamped = m_State.clock.SampleOfUnits(frame->pts);
  int64_t offset = 0;
  if (stamped == INT64_MIN || __builtin_sub_overflow(stamped, counted, &offset)) return miss;
  // Stamps name a frame's place to within their unit; away from a join, to
  // within half a frame too, since a stamp there can belong to another frame
  // of its packet. There a stamp behind the count is such jitter, or a frame
  // the overlap rule of delivery drops whole.
  const int64_t unit = 2 * m_State.clock.HalfUnitSamples();
  const int64_t precision = miss.atJoin ? unit : frame->nb_samples / 2 + unit;
  const bool gap = offset > precision && offset <= m_SampleRate;
  const bool overlap = miss.atJoin && -offset > precision && -offset <= m_SampleRate;
  if (gap || overlap) miss.samples = offset;
  return miss;
}

bool AudioStream::IsChanged(const AVFrame* frame) const {
  return frame->format != m_State.decoderSampleFormat || frame->ch_layout.nb_channels != m_Channels ||
         (frame->sample_rate > 0 && frame->sample_rate != m_SampleRate);
}

AudioStream::Converted AudioStream::Convert(AVFrame* frame) {
  if (frame->extended_data == nullptr || frame->nb_samples <= 0) return {};
  if (IsChanged(frame)) return ConvertChanged(frame);
  if (m_State.isPlanar) {
    for (int channel = 0; channel < m_Channels; ++channel)
      if (frame->extended_data[channel] == nullptr) return {};
  }
  if (!m_Resampler) return {frame->extended_data[0], frame->nb_samples};
  const size_t needed = m_Queue.BytesFor(frame->nb_samples);
  if (needed > m_ConvertBuffer.size()) m_ConvertBuffer.resize(needed);
  uint8_t* out = m_ConvertBuffer.data();
  const int converted = swr_convert(m_Resampler.get(), &out, frame->nb_samples,
                                    const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  if (converted <= 0) return {};
  return {out, converted};
}

// A stream that changes rate, layout or sample format on the way (recordings
// joined, a broadcast switching programmes) goes on in the format stated at
// open, as the ffmpeg program converts it: what follows the change is
// converted to it.
AudioStream::Converted AudioStream::ConvertChanged(AVFrame* frame) {
  const int rate = frame->sample_rate > 0 ? frame->sample_rate : m_SampleRate;
  const int channels = frame->ch_layout.nb_channels;
  if (channels <= 0 || channels > velmora::kMaxAudioChannels || rate <= 0 || rate > velmora::kMaxAudioSampleRate) return {};
  const uint64_t mask = frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame->ch_layout.u.mask : 0;
  ChangedFormat from{frame->format, rate, channels, mask};
  if (!m_ChangeResampler || !(from == m_ChangedFrom)) {
    m_ChangeResampler.reset();
    AVChannelLayout in{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_copy(&in, &frame->ch_layout) < 0)
      av_channel_layout_default(&in, channels);
    AVChannelLayout out{};
    if (m_State.statedLayoutMask != 0) {
      av_channel_layout_from_mask(&out, m_State.statedLayoutMask);
    } else {
      av_channel_layout_default(&out, m_Channels);
    }
    SwrContext* resampler = nullptr;
    const bool made = swr_alloc_set_opts2(&resampler, &out, m_TargetSampleFormat, m_SampleRate, &in,
                                          static_cast<AVSampleFormat>(frame->format), rate, 0, nullptr) >= 0 &&
                      resampler != nullptr;
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    m_ChangeResampler.reset(resampler);
    if (!made || swr_init(resampler) < 0) {
      m_ChangeResampler.reset();
      return {};
    }
    m_ChangedFrom = from;
  }
  const int room = swr_get_out_samples(m_ChangeResampler.get(), frame->nb_samples);
  if (room <= 0) return {m_ConvertBuffer.data(), 0};
  const size_t needed = m_Queue.BytesFor(room);
  if (needed > m_ConvertBuffer.size()) m_ConvertBuffer.resize(needed);
  uint8_t* out = m_ConvertBuffer.data();
  const int converted = swr_convert(m_ChangeResampler.get(), &out, room,
                                    const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  if (converted < 0) return {};
  return {out, converted};
}

AudioStream::Converted AudioStream::FlushChanged() {
  if (!m_ChangeResampler) return {};
  const int room = swr_get_out_samples(m_ChangeResampler.get(), 0);
  Converted flushed;
  if (room > 0) {
    const size_t needed = m_Queue.BytesFor(room);
    if (needed > m_ConvertBuffer.size()) m_ConvertBuffer.resize(needed);
    uint8_t* out = m_ConvertBuffer.data();
    const int converted = swr_convert(m_ChangeResampler.get(), &out, room, nullptr, 0);
    if (converted > 0) flushed = {out, converted};
  }
  m_ChangeResampler.reset();
  return flushed;
}

bool AudioStream::PlaceFrame(AVFrame* frame, Block* block, int skip) {
  if (frame == nullptr) return false;
  const bool toHost = block != nullptr && block->write != nullptr;
  // Only a frame's own stamp can show it overlapping what came before; the
  // frames after the first of a packet carry none and follow it.
  const bool stamped = frame->pts != AV_NOPTS_VALUE;
  if (toHost && stamped && m_DeleteOverlapping && m_State.lastPacketPts > frame->pts) return false;
  if (stamped) m_State.lastPacketPts = frame->pts;
  // Back in the stated format after a change: what the converter of the
  // change still holds comes first.
  if (m_ChangeResampler && !IsChanged(frame)) PlaceConverted(FlushChanged(), block, 0);
  return PlaceConverted(Convert(frame), block, skip);
}

bool AudioStream::PlaceConverted(const Converted& converted, Block* block, int skip) {
  skip = std::max(skip, 0);
  if (converted.samples == nullptr || converted.count <= skip) return false;
  const uint8_t* source = converted.samples + m_Queue.BytesFor(skip);
  const int count = converted.count - skip;
  if (block == nullptr || block->write == nullptr) {
    m_Queue.Append(source, count);
    return true;
  }
  const int direct = m_Queue.PassThrough(source, count, block->write, block->remaining);
  block->write += m_Queue.BytesFor(direct);
  block->audio->numSamples += direct;
  block->remaining -= direct;
  return true;
}

void AudioStream::TakeWaiting(Block& block) {
  const int taken = m_Queue.Take(block.write, block.remaining);
  block.write += m_Queue.BytesFor(taken);
  block.audio->numSamples += taken;
  block.remaining -= taken;
}

QXResult AudioStream::BeginBlock(KVAudio_t* audio, Block& block) {
  block = Block{};
  block.audio = audio;
  block.requested = static_cast<int>(std::min<uint32_t>(audio->numSamples, INT_MAX));
  block.remaining = block.requested;
  block.write = audio->buffer;
  audio->numChannels = static_cast<uint16_t>(m_Channels);
  audio->sampleRate = static_cast<uint32_t>(m_SampleRate);
  audio->bitsPerSample = static_cast<uint16_t>(m_BitsPerSample);
  audio->format = m_HostFormat;
  audio->numSamples = 0;
  if (!m_CodecContext || m_SampleRate <= 0 || !m_State.active) return kResultFailed;
  if (m_State.pastEnd) return kResultEndOfData;
  return kResultOK;
}

bool AudioStream::AskedPastTheEnd(const Block& block) const {
  // A block asked for at or after the end of the track, ahead of where the
  // stream stands (a seek past the end of a file with video leaves the audio
  // at the last frame), has nothing in it. Reading on in sequence still
  // delivers what the decoder gives past a stated duration that is short.
  const KVAudio_t* audio = block.audio;
  if (audio->timeScale == 0) return false;
  const auto timeScale = static_cast<int64_t>(audio->timeScale);
  const int64_t blockStart = m_State.clock.SamplesOfTime(static_cast<int64_t>(audio->time), timeScale);
  const int64_t oneTick = (m_SampleRate + timeScale - 1) / timeScale;
  return blockStart >= m_State.clock.SamplesOfTime(m_Duration.value, m_Duration.timeScale) &&
         blockStart > HostSample() + oneTick;
}

velmora::ReadStatus AudioStream::FillBlock(Block& block) {
  KVAudio_t* audio = block.audio;
  if (!m_Queue.Empty()) {
    TakeWaiting(block);
    if (block.remaining <= 0) return velmora::ReadStatus::kOk;
  }
  // The host asked for a block that ends before where this stream now reads:
  // it went back without seeking.
  if (audio->timeScale != 0) {
    const int64_t blockEnd =
        av_rescale(static_cast<int64_t>(audio->time), m_SampleRate, static_cast<int64_t>(audio->timeScale)) +
        block.requested;
    if (HostSample() > blockEnd) return velmora::ReadStatus::kEndOfFile;
  }

  AVFrame* frame = m_Frame.get();
  velmora::ReadStatus status = velmora::ReadStatus::kOk;
  while (block.remaining > 0) {
    status = ReceiveFrame(frame);
    if (status != velmora::ReadStatus::kOk) break;
    // A gap in the stamps is delivered as silence, and what overlaps the
    // sound already delivered is dropped, so that what follows keeps its
    // time, as it does when a seek places it by its stamp. At a join the
    // stamp is the truth; elsewhere a gap moves the count only when the
    // stamps after it agree.
    const StampMiss miss = MissOfStamp(frame, m_Queue.End());
    int64_t gap = std::max<int64_t>(miss.samples, 0);
    if (gap > 0 && !miss.atJoin) gap = ConfirmedShift(frame, m_Queue.End(), gap);
    if (gap > 0) {
      m_Queue.AppendSilence(gap);
      TakeWaiting(block);
    }
    const int64_t overlap = std::max<int64_t>(-miss.samples, 0);
    PlaceFrame(frame, &block, static_cast<int>(std::min<int64_t>(overlap, frame->nb_samples)));
    if (!m_Queue.Empty()) TakeWaiting(block);
  }
  av_frame_unref(frame);
  // At the end, what the converter of a change still holds.
  if (status == velmora::ReadStatus::kEndOfFile && m_ChangeResampler) {
    PlaceConverted(FlushChanged(), &block, 0);
    if (!m_Queue.Empty()) TakeWaiting(block);
  }
  return block.remaining <= 0 ? velmora::ReadStatus::kOk : status;
}

QXResult AudioStream::FinishBlock(Block& block, velmora::ReadStatus status) {
  KVAudio_t* audio = block.audio;
  audio->duration = static_cast<uint64_t>(audio->numSamples) * audio->timeScale / audio->sampleRate;
  m_Position.value = static_cast<int64_t>(audio->time) +
                     (audio->timeScale == static_cast<uint64_t>(m_SampleRate)
                          ? static_cast<int64_t>(audio->numSamples)
                          : av_rescale(audio->numSamples, static_cast<int64_t>(audio->timeScale), m_SampleRate));
  if (status == velmora::ReadStatus::kEndOfFile && audio->numSamples == 0) return kResultEndOfData;
  if (status == velmora::ReadStatus::kPacketsLost && audio->numSamples == 0) return kResultFailed;
  return kResultOK;
}
