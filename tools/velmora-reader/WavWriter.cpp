#include "WavWriter.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "FormatNames.h"
#include "ToolError.h"

namespace {

std::string ErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(error, text, sizeof(text));
  return text;
}

AVCodecID PcmCodec(EAudioFormatType format, int& bytesPerSample) {
  switch (format) {
    case kAudioFormatUInt8: bytesPerSample = 1; return AV_CODEC_ID_PCM_U8;
    case kAudioFormatInt16: bytesPerSample = 2; return AV_CODEC_ID_PCM_S16LE;
    case kAudioFormatInt32: bytesPerSample = 4; return AV_CODEC_ID_PCM_S32LE;
    case kAudioFormatFloat32: bytesPerSample = 4; return AV_CODEC_ID_PCM_F32LE;
    default: bytesPerSample = 0; return AV_CODEC_ID_NONE;
  }
}

}  // namespace

WavWriter::WavWriter(const std::string& path, bool force, EAudioFormatType format, int channels, int sampleRate)
    : m_Output(path, force) {
  int bytesPerSample = 0;
  const AVCodecID codec = PcmCodec(format, bytesPerSample);
  if (codec == AV_CODEC_ID_NONE) throw MediaError("audio in format " + AudioFormatName(format) + " cannot go to WAV");
  if (channels <= 0 || sampleRate <= 0) throw MediaError("the reader delivered audio without channels or rate");
  m_BytesPerSampleFrame = bytesPerSample * channels;

  if (avformat_alloc_output_context2(&m_Context, nullptr, "wav", nullptr) < 0 || m_Context == nullptr) {
    throw OutputError("this FFmpeg has no WAV muxer");
  }
  AVStream* stream = avformat_new_stream(m_Context, nullptr);
  if (stream == nullptr) throw OutputError("out of memory");
  AVCodecParameters* parameters = stream->codecpar;
  parameters->codec_type = AVMEDIA_TYPE_AUDIO;
  parameters->codec_id = codec;
  parameters->sample_rate = sampleRate;
  // Several mono tracks side by side have no speaker positions.
  if (channels <= 2) {
    av_channel_layout_default(&parameters->ch_layout, channels);
  } else {
    av_channel_layout_uninit(&parameters->ch_layout);
    parameters->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
    parameters->ch_layout.nb_channels = channels;
  }
  parameters->bits_per_coded_sample = bytesPerSample * 8;
  parameters->block_align = m_BytesPerSampleFrame;
  parameters->bit_rate = static_cast<int64_t>(m_BytesPerSampleFrame) * sampleRate * 8;
  stream->time_base = AVRational{1, sampleRate};

  // The "file:" prefix keeps a name such as "pipe:1" or "http://..." a plain file name.
  const int opened = avio_open(&m_Context->pb, ("file:" + m_Output.TemporaryPath()).c_str(), AVIO_FLAG_WRITE);
  if (opened < 0) throw OutputError(path + ": cannot write: " + ErrorText(opened));
  const int header = avformat_write_header(m_Context, nullptr);
  if (header < 0) throw OutputError(path + ": cannot write the WAV header: " + ErrorText(header));
  m_HeaderWritten = true;
}

WavWriter::~WavWriter() {
  if (m_Context != nullptr) {
    if (m_Context->pb != nullptr) avio_closep(&m_Context->pb);
    avformat_free_context(m_Context);
  }
}

void WavWriter::Write(const uint8_t* samples, uint32_t sampleFrames) {
  if (sampleFrames == 0) return;
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) throw OutputError("out of memory");
  const int size = static_cast<int>(sampleFrames) * m_BytesPerSampleFrame;
  int result = av_new_packet(packet, size);
  if (result == 0) {
    std::copy(samples, samples + size, packet->data);
    packet->stream_index = 0;
    packet->pts = packet->dts = m_WrittenFrames;
    packet->duration = sampleFrames;
    result = av_write_frame(m_Context, packet);
  }
  av_packet_free(&packet);
  if (result < 0) throw OutputError(m_Output.Path() + ": cannot write: " + ErrorText(result));
  m_WrittenFrames += sampleFrames;
}

void WavWriter::Finish() {
  // The trailer is written, then the buffered bytes flushed; either may meet a full disk.
  const int trailer = av_write_trailer(m_Context);
  if (trailer < 0) throw OutputError(m_Output.Path() + ": cannot write: " + ErrorText(trailer));
  const int closed = avio_closep(&m_Context->pb);
  if (closed < 0) throw OutputError(m_Output.Path() + ": cannot write: " + ErrorText(closed));
  m_Output.Commit();
}
