// AudioStream: opening, closing and reopening a track, and the converter set-up.
#include "AudioStream.h"

#include <cstring>

#include "Common/KVLanguageCode.h"
#include "InputPolicy.h"
#include "StreamLimits.h"
#include "Toolbox/KVText.h"
#include "VelmoraFFmpegUtils.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

// Allocates the one reusable frame, then Close sets every other member to its closed state; Open
// refuses to run if this allocation returned null.
AudioStream::AudioStream() : m_Frame(av_frame_alloc()) { Close(); }

AudioStream::~AudioStream() { Close(); }

bool AudioStream::Open(std::string path, int streamIndex) {
  // Asking again for the stream that is already open returns true and keeps the current decoder,
  // so the read position is not lost.
  if (m_CodecContext && m_Path == path && m_StreamIndex == streamIndex) return true;

  Close();
  m_Path = path;
  m_LastPacketPts = 0;
  if (streamIndex < 0 || !m_Frame) {
    Close();
    return false;
  }

  AVFormatContext* opened = nullptr;
  if (velmora::OpenInputFile(path, nullptr, &opened) < 0 || opened == nullptr) {
    Close();
    return false;
  }
  // From here the format context is owned by the member, so each failing path below frees it
  // through Close.
  m_FormatContext.reset(opened);
  if (velmora::FindStreamInfo(opened) < 0 || streamIndex >= static_cast<int>(opened->nb_streams)) {
    Close();
    return false;
  }
  AVStream* stream = opened->streams[streamIndex];
  if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
    Close();
    return false;
  }
  m_StreamIndex = streamIndex;
  m_Stream = stream;

  const AVDictionaryEntry* entry = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so this loop walks all the stream
  // metadata; if several entries are named "language", the last one wins.
  while ((entry = av_dict_get(stream->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    if (std::strcmp(entry->key, "language") == 0) m_LanguageCode = CharStringToIso639_2Code(entry->value);
  }

  m_CodecContext = OpenStreamDecoder(stream, 1);
  AVCodecContext* codec = m_CodecContext.get();
  if (codec == nullptr) {
    Close();
    return false;
  }

  m_Channels = codec->ch_layout.nb_channels;
  m_DecoderSampleFormat = codec->sample_fmt;
  // The packed form of the decoder's format is what gets delivered, e.g. FLTP becomes FLT and S16
  // stays S16; double samples are narrowed to float.
  m_TargetSampleFormat = av_get_packed_sample_fmt(m_DecoderSampleFormat);
  if (m_TargetSampleFormat == AV_SAMPLE_FMT_NONE) m_TargetSampleFormat = AV_SAMPLE_FMT_S16;
  if (m_TargetSampleFormat == AV_SAMPLE_FMT_DBL) m_TargetSampleFormat = AV_SAMPLE_FMT_FLT;
  m_HostFormat = convertAudioFormat(m_TargetSampleFormat);
  m_SampleRate = codec->sample_rate;
  m_BitsPerSample = 8 * av_get_bytes_per_sample(m_TargetSampleFormat);
  m_Position.timeScale = m_SampleRate;
  // A stream without channels or rate has no sample arithmetic to speak of.
  if (m_HostFormat == kAudioFormatInvalid || m_Channels <= 0 || m_SampleRate <= 0) {
    Close();
    return false;
  }

  // An unspecified channel order is replaced by the default layout for the channel count, so the
  // resampler gets a real layout; m_ChannelLayout holds a mask only for native order, otherwise 0.
  if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_uninit(&codec->ch_layout);
    av_channel_layout_default(&codec->ch_layout, m_Channels);
  }
  m_ChannelLayout = codec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? codec->ch_layout.u.mask : 0;

  const int bytesPerSample = av_get_bytes_per_sample(m_TargetSampleFormat);
  // A resampler is needed only when the decoder's format is not already the delivered one; input
  // and output use the same layout and rate, so only the sample format changes.
  if (m_TargetSampleFormat != m_DecoderSampleFormat) {
    SwrContext* resampler = nullptr;
    if (swr_alloc_set_opts2(&resampler, &codec->ch_layout, m_TargetSampleFormat, m_SampleRate, &codec->ch_layout,
                            m_DecoderSampleFormat, m_SampleRate, 0, nullptr) < 0 ||
        resampler == nullptr) {
      Close();
      return false;
    }
    m_Resampler.reset(resampler);
    if (swr_init(resampler) < 0) {
      Close();
      return false;
    }
    // The convert buffer holds one second, e.g. 2 channels × 48000 × 4 bytes of FLT = 384000
    // bytes.
    m_ConvertBuffer.resize(static_cast<size_t>(m_Channels) * m_SampleRate * bytesPerSample);
  }
  m_LeftoverBytes = 0;
  m_LeftoverSamples = 0;
  // The carry-over starts at two seconds of delivered samples.
  m_LeftoverBuffer.resize(static_cast<size_t>(m_SampleRate) * m_Channels * 2 * bytesPerSample);

  m_IsPlanar = av_sample_fmt_is_planar(m_DecoderSampleFormat) != 0;
  GetStreamDuration(opened, stream, m_Duration, codec);
  // Demuxer seeking is turned off for any input format whose name contains "avi", in any letter
  // case.
  m_DemuxerSeekAllowed = KVToLowerCase(opened->iformat->name).find("avi") == std::string::npos;
  // A track whose duration comes out as zero is refused.
  if (m_Duration.value == 0) {
    Close();
    return false;
  }

  // The packet reader must be attached and the decode step reset before LearnFirstFramePts,
  // because it decodes through ReceiveFrame.
  m_PacketReader.Attach(opened, streamIndex);
  m_DecodeStep.Reset();
  LearnFirstFramePts();
  return true;
}

// Decodes the first frame (kept in the carry-over for delivery) to learn
// where the decoder's output of the file begins.
void AudioStream::LearnFirstFramePts() {
  // If no frame can be decoded, the stream's start_time is kept, or 0 when the stream has none.
  m_FirstFramePts = m_Stream->start_time != AV_NOPTS_VALUE ? m_Stream->start_time : 0;
  m_NextFileSample = 0;
  m_OriginFileSample = 0;
  AVFrame* frame = m_Frame.get();
  if (ReceiveFrame(frame) != 0) return;
  if (frame->pts != AV_NOPTS_VALUE) m_FirstFramePts = frame->pts;
  m_FirstFrameSamples = frame->nb_samples;
  int remaining = 0;
  bool needMore = true;
  // A null audio record makes FillAudio put the whole first frame into the carry-over, so it is
  // delivered later and not lost.
  FillAudio(nullptr, frame, remaining, nullptr, frame->pts, needMore, 0);
  av_frame_unref(frame);
}

void AudioStream::Close() {
  m_CodecContext.reset();
  m_PacketReader.Detach();
  m_DecodeStep.Reset();
  m_FormatContext.reset();
  m_Stream = nullptr;
  // Swapping with an empty buffer frees the buffer's memory; clearing it alone would keep the
  // allocation.
  velmora::SampleBuffer().swap(m_LeftoverBuffer);
  m_Resampler.reset();
  velmora::SampleBuffer().swap(m_ConvertBuffer);
  if (m_Frame) av_frame_unref(m_Frame.get());
  m_Path.clear();
  m_StreamIndex = -1;
  m_Channels = 0;
  m_SampleRate = 0;
  m_BitsPerSample = 0;
  m_HostFormat = kAudioFormatInvalid;
  m_ChannelLayout = 0;
  m_TargetSampleFormat = AV_SAMPLE_FMT_NONE;
  m_DecoderSampleFormat = AV_SAMPLE_FMT_NONE;
  m_Position = IReader::TTime{0, 1};
  m_DeleteOverlapping = true;
  m_LeftoverSamples = 0;
  m_LeftoverBytes = 0;
  m_LastPacketPts = 0;
  m_ParsedTo = 0;
  m_DemuxerSeekAllowed = true;
  m_FirstFramePts = 0;
  m_FirstFrameSamples = 0;
  m_NextFileSample = 0;
  m_OriginFileSample = 0;
}

bool AudioStream::Reopen() {
  // Path, index and common start are copied first, because Close clears them.
  const std::string path = m_Path;
  const int streamIndex = m_StreamIndex;
  const int64_t start = m_StartTime;
  const int64_t timeScale = m_StartTimeScale;
  Close();
  const bool opened = Open(path, streamIndex);
  SetStartTime(start, timeScale);
  return opened;
}

bool AudioStream::CanSeek() const {
  return m_FormatContext && m_FormatContext->pb != nullptr && m_FormatContext->pb->seekable != 0;
}

int AudioStream::ReceiveFrame(AVFrame* frame) {
  // The frame is unreferenced first, so after the call it holds only the newly received data.
  av_frame_unref(frame);
  return m_DecodeStep.ReceiveFrame(m_CodecContext.get(), m_PacketReader, frame);
}
