// AudioStream: delivery of decoded samples, carry-over first.
#include <algorithm>
#include <climits>
#include <cstring>

#include "AudioStream.h"
#include "AudioTrackGroup.h"

int AudioStream::BytesForSamples(int sampleCount) const {
  return static_cast<int>(static_cast<int64_t>(sampleCount) * (m_BitsPerSample / 8) * m_Channels);
}

uint8_t* AudioStream::GrowCarryOver(int sampleCount) {
  const int bytes = BytesForSamples(sampleCount);
  if (bytes <= 0) return nullptr;
  size_t end = m_State.leftoverStart + static_cast<size_t>(m_State.leftoverBytes);
  if (end + bytes > m_LeftoverBuffer.size() && m_State.leftoverStart > 0) {
    // Out of room at the end: the samples still waiting move to the front,
    // once, rather than at every delivery.
    std::memmove(m_LeftoverBuffer.data(), m_LeftoverBuffer.data() + m_State.leftoverStart,
                 static_cast<size_t>(m_State.leftoverBytes));
    m_State.leftoverStart = 0;
    end = static_cast<size_t>(m_State.leftoverBytes);
  }
  // Long frames, long parses and repeated empty requests may pass the
  // initial two seconds: grow rather than overrun.
  if (end + bytes > m_LeftoverBuffer.size()) m_LeftoverBuffer.resize(std::max(end + bytes, 2 * m_LeftoverBuffer.size()));
  m_State.leftoverBytes += bytes;
  m_State.leftoverSamples += sampleCount;
  return m_LeftoverBuffer.data() + end;
}

void AudioStream::AppendToCarryOver(const uint8_t* samples, int sampleCount) {
  uint8_t* end = GrowCarryOver(sampleCount);
  if (end != nullptr) std::memcpy(end, samples, BytesForSamples(sampleCount));
}

void AudioStream::WriteSilence(uint8_t* to, int sampleCount) const {
  uint8_t* planes[1] = {to};
  av_samples_set_silence(planes, 0, sampleCount, m_Channels, av_get_packed_sample_fmt(m_TargetSampleFormat));
}

void AudioStream::AppendSilenceToCarryOver(int64_t sampleCount) {
  // A gap is at most a second (GapBefore): it fits an int.
  const int count = static_cast<int>(std::min<int64_t>(sampleCount, INT_MAX));
  uint8_t* end = GrowCarryOver(count);
  if (end != nullptr) WriteSilence(end, count);
}

void AudioStream::DeliverSilence(KVAudio_t* audio, int64_t sampleCount, int& remaining, uint8_t** write,
                                 bool& needMore) {
  const int direct = static_cast<int>(std::min<int64_t>(sampleCount, std::max(remaining, 0)));
  if (direct > 0) {
    WriteSilence(*write, direct);
    *write += BytesForSamples(direct);
    audio->numSamples += direct;
    remaining -= direct;
    m_State.nextFileSample += direct;
  }
  AppendSilenceToCarryOver(sampleCount - direct);
  if (remaining <= 0) needMore = false;
}

int64_t AudioStream::GapBefore(const AVFrame* frame, int64_t counted) const {
  if (frame == nullptr || frame->pts == AV_NOPTS_VALUE || m_SampleRate <= 0 || !m_State.stampsShowGaps) return 0;
  // A hostile stamp far from the count gives no gap rather than an overflow.
  const int64_t stamped = m_State.clock.SampleOfUnits(frame->pts);
  int64_t gap = 0;
  if (stamped == INT64_MIN || __builtin_sub_overflow(stamped, counted, &gap)) return 0;
  const int64_t precision = frame->nb_samples / 2 + 2 * m_State.clock.HalfUnitSamples();
  return gap > precision && gap <= m_SampleRate ? gap : 0;
}

const uint8_t* AudioStream::CarryOver() const { return m_LeftoverBuffer.data() + m_State.leftoverStart; }

void AudioStream::DropFromCarryOver(int sampleCount) {
  sampleCount = std::min(std::max(sampleCount, 0), m_State.leftoverSamples);
  const int bytes = BytesForSamples(sampleCount);
  m_State.leftoverBytes -= bytes;
  m_State.leftoverSamples -= sampleCount;
  m_State.leftoverStart = m_State.leftoverBytes == 0 ? 0 : m_State.leftoverStart + static_cast<size_t>(bytes);
  m_State.nextFileSample += sampleCount;
}

void AudioStream::ClearCarryOver() { DropFromCarryOver(m_State.leftoverSamples); }

const uint8_t* AudioStream::ConvertedSamples(AVFrame* frame, int& sampleCount) {
  sampleCount = 0;
  // A frame whose layout differs from what the stream was opened with would
  // be read beyond its planes.
  if (frame->format != m_State.decoderSampleFormat || frame->ch_layout.nb_channels != m_Channels ||
      frame->extended_data == nullptr || frame->nb_samples <= 0)
    return nullptr;
  if (!m_Resampler) {
    sampleCount = frame->nb_samples;
    return frame->extended_data[0];
  }
  const size_t needed = static_cast<size_t>(BytesForSamples(frame->nb_samples));
  if (needed > m_ConvertBuffer.size()) m_ConvertBuffer.resize(needed);
  uint8_t* out = m_ConvertBuffer.data();
  const int converted = swr_convert(m_Resampler.get(), &out, frame->nb_samples,
                                    const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  if (converted <= 0) return nullptr;
  sampleCount = converted;
  return out;
}

void AudioStream::FillAudio(KVAudio_t* audio, AVFrame* frame, int& remaining, uint8_t** write, int64_t pts,
                            bool& needMore, int skip) {
  if (frame == nullptr) return;
  const bool toHost = audio != nullptr && write != nullptr && *write != nullptr;
  if (toHost && m_DeleteOverlapping && m_State.lastPacketPts > pts) return;
  if (m_State.isPlanar) {
    for (int channel = 0; channel < m_Channels; ++channel) {
      if (frame->extended_data == nullptr || frame->extended_data[channel] == nullptr) {
        needMore = true;
        return;
      }
    }
  }

  int count = 0;
  const uint8_t* source = ConvertedSamples(frame, count);
  if (source != nullptr) {
    if (!toHost) {
      skip = std::max(skip, 0);
      if (count > skip) AppendToCarryOver(source + BytesForSamples(skip), count - skip);
    } else if (count <= remaining) {
      const int bytes = BytesForSamples(count);
      std::memcpy(*write, source, bytes);
      *write += bytes;
      audio->numSamples += count;
      remaining -= count;
      m_State.nextFileSample += count;
      if (remaining <= 0) needMore = false;
    } else {
      const int delivered = std::max(remaining, 0);
      const int bytes = BytesForSamples(delivered);
      std::memcpy(*write, source, bytes);
      *write += bytes;
      audio->numSamples += delivered;
      m_State.nextFileSample += delivered;
      AppendToCarryOver(source + bytes, count - delivered);
      remaining = 0;
      needMore = false;
    }
  }
  m_State.lastPacketPts = pts;
}

void AudioStream::TakeFromCarryOver(KVAudio_t* audio, int& remaining, uint8_t*& write) {
  const int taken = std::min(m_State.leftoverSamples, std::max(remaining, 0));
  if (taken <= 0) return;
  std::memcpy(write, CarryOver(), BytesForSamples(taken));
  write += BytesForSamples(taken);
  audio->numSamples += taken;
  remaining -= taken;
  DropFromCarryOver(taken);
}

QXResult AudioStream::GetAudioData(KVAudio_t* audio) {
  if (audio == nullptr) return kResultFailed;
  const int requested = static_cast<int>(std::min<uint32_t>(audio->numSamples, INT_MAX));
  int remaining = requested;
  uint8_t* write = audio->buffer;
  audio->numChannels = static_cast<uint16_t>(m_Channels);
  audio->sampleRate = static_cast<uint32_t>(m_SampleRate);
  audio->bitsPerSample = static_cast<uint16_t>(m_BitsPerSample);
  audio->format = m_HostFormat;
  audio->numSamples = 0;
  if (!m_CodecContext || m_SampleRate <= 0 || !EnsureActive()) return kResultFailed;
  if (m_State.pastEnd) return kResultEndOfData;
  // A track that joined the selection is first placed where it stands.
  if (m_State.lostPlace && (m_Group == nullptr || !m_Group->Realign(this))) return kResultFailed;
  // A block asked for at or after the end of the track, ahead of where the
  // stream stands (a seek past the end of a file with video leaves the audio
  // at the last frame), has nothing in it. Reading on in sequence still
  // delivers what the decoder gives past a stated duration that is short.
  if (audio->timeScale != 0) {
    const auto timeScale = static_cast<int64_t>(audio->timeScale);
    const int64_t blockStart = m_State.clock.SamplesOfTime(static_cast<int64_t>(audio->time), timeScale);
    const int64_t oneTick = (m_SampleRate + timeScale - 1) / timeScale;
    if (blockStart >= m_State.clock.SamplesOfTime(m_Duration.value, m_Duration.timeScale) &&
        blockStart > m_State.nextFileSample - m_State.originFileSample + oneTick) {
      return kResultEndOfData;
    }
  }

  auto finish = [&](QXResult result) {
    audio->duration = static_cast<uint64_t>(audio->numSamples) * audio->timeScale / audio->sampleRate;
    m_Position.value = static_cast<int64_t>(audio->time) +
                       (audio->timeScale == static_cast<uint64_t>(m_SampleRate)
                            ? static_cast<int64_t>(audio->numSamples)
                            : av_rescale(audio->numSamples, static_cast<int64_t>(audio->timeScale), m_SampleRate));
    return result;
  };

  if (m_State.leftoverSamples > 0) {
    TakeFromCarryOver(audio, remaining, write);
    if (remaining <= 0) return finish(kResultOK);
  }

  // The host asked for a block that ends before where this stream now reads:
  // it went back without seeking.
  if (audio->timeScale != 0) {
    const int64_t blockEnd =
        av_rescale(static_cast<int64_t>(audio->time), m_SampleRate, static_cast<int64_t>(audio->timeScale)) + requested;
    if (m_State.nextFileSample - m_State.originFileSample > blockEnd) return finish(kResultEndOfData);
  }

  AVFrame* frame = m_Frame.get();
  bool needMore = true;
  velmora::ReadStatus status = velmora::ReadStatus::kOk;
  bool realigned = false;
  while (needMore) {
    status = ReceiveFrame(frame);
    if (status == velmora::ReadStatus::kPacketsLost && !realigned) {
      // The shared demuxer moved on without this track (it was left unread
      // while others read): it is placed anew where it stands, once.
      realigned = true;
      if (m_Group == nullptr || !m_Group->Realign(this)) break;
      if (m_State.leftoverSamples > 0) {
        TakeFromCarryOver(audio, remaining, write);
        needMore = remaining > 0;
      }
      continue;
    }
    if (status != velmora::ReadStatus::kOk) break;
    // A gap in the stamps is delivered as silence, so that what follows keeps
    // its time, as it does when a seek places it by its stamp.
    const int64_t gap = GapBefore(frame, m_State.nextFileSample + m_State.leftoverSamples);
    if (gap > 0) DeliverSilence(audio, gap, remaining, &write, needMore);
    FillAudio(audio, frame, remaining, &write, frame->pts, needMore, 0);
  }
  av_frame_unref(frame);
  return finish(status == velmora::ReadStatus::kEndOfFile && audio->numSamples == 0 ? kResultEndOfData : kResultOK);
}
