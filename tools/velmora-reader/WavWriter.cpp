/*
 * Writes interleaved PCM as a WAV file, or into a caller's AVIOContext, through libavformat's WAV
 * muxer. Construction picks the PCM codec from the delivered sample format, describes one audio
 * stream, opens the output and writes the header. Each Write call becomes one packet stamped with
 * the running sample-frame count. Finish writes the trailer, then either flushes the caller's sink
 * or closes and commits the file. After each muxer step, Check turns a negative result or any
 * MuxerLog complaint into an output error, so the calls must run in order: construct, Write any
 * number of times, Finish once.
 */
#include "WavWriter.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>

#include "FormatNames.h"
#include "ToolError.h"

namespace {

std::string ErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(error, text, sizeof(text));
  return text;
}

// Reports the sample width through `bytesPerSample`; any unlisted format yields 0 and
// AV_CODEC_ID_NONE, which Open rejects.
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

WavWriter::WavWriter(const std::string& path, bool force, EAudioFormatType format, int channels, int sampleRate,
                     const std::string& layout)
    : m_Name(path), m_Output(std::make_unique<OutputFile>(path, force)) {
  Open(nullptr, format, channels, sampleRate, layout);
}

WavWriter::WavWriter(AVIOContext* sink, EAudioFormatType format, int channels, int sampleRate, const std::string& layout)
    : m_Name("WAV output") {
  Open(sink, format, channels, sampleRate, layout);
}

void WavWriter::Open(AVIOContext* sink, EAudioFormatType format, int channels, int sampleRate,
                     const std::string& layout) {
  int bytesPerSample = 0;
  const AVCodecID codec = PcmCodec(format, bytesPerSample);
  if (codec == AV_CODEC_ID_NONE) throw MediaError("audio in format " + AudioFormatName(format) + " cannot go to WAV");
  if (channels <= 0 || sampleRate <= 0) throw MediaError("the reader delivered audio without channels or rate");
  // For example, 16-bit stereo gives 2 × 2 = 4 bytes per sample frame.
  m_BytesPerSampleFrame = bytesPerSample * channels;

  if (avformat_alloc_output_context2(&m_Context, nullptr, "wav", nullptr) < 0 || m_Context == nullptr) {
    throw OutputError("this FFmpeg has no WAV muxer");
  }
  // The log is attached before any muxer call, so that Check also catches complaints made while
  // the header is written.
  m_Log = std::make_unique<MuxerLog>(m_Context);
  AVStream* stream = avformat_new_stream(m_Context, nullptr);
  if (stream == nullptr) throw OutputError("out of memory");
  AVCodecParameters* parameters = stream->codecpar;
  parameters->codec_type = AVMEDIA_TYPE_AUDIO;
  parameters->codec_id = codec;
  parameters->sample_rate = sampleRate;
  AVChannelLayout named{};
  // A layout counts only if it parses, uses native speaker order and has exactly `channels`
  // speakers; "5.1(side)" passes with 6 channels but falls through with 2.
  const bool speakers = !layout.empty() && av_channel_layout_from_string(&named, layout.c_str()) == 0 &&
                        named.order == AV_CHANNEL_ORDER_NATIVE && named.nb_channels == channels;
  if (speakers) {
    // The stream's previous layout is freed before `named` is moved in, so `named` is not
    // uninitialised on this path.
    av_channel_layout_uninit(&parameters->ch_layout);
    parameters->ch_layout = named;
  } else if (channels <= 2) {
    av_channel_layout_uninit(&named);
    av_channel_layout_default(&parameters->ch_layout, channels);
  } else {
    // Several mono tracks side by side have no speaker positions.
    av_channel_layout_uninit(&named);
    av_channel_layout_uninit(&parameters->ch_layout);
    parameters->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
    parameters->ch_layout.nb_channels = channels;
  }
  parameters->bits_per_coded_sample = bytesPerSample * 8;
  parameters->block_align = m_BytesPerSampleFrame;
  // For example, 4 bytes × 48000 Hz × 8 gives 1,536,000 bits per second.
  parameters->bit_rate = static_cast<int64_t>(m_BytesPerSampleFrame) * sampleRate * 8;
  // One tick per sample frame, so the pts values that Write sets count sample frames.
  stream->time_base = AVRational{1, sampleRate};

  if (sink != nullptr) {
    m_Context->pb = sink;
    // Marks `pb` as supplied by the caller; the destructor likewise closes `pb` only when it
    // opened the file itself.
    m_Context->flags |= AVFMT_FLAG_CUSTOM_IO;
  } else {
    // The "file:" prefix keeps a name such as "pipe:1" or "http://..." a plain file name.
    const int opened = avio_open(&m_Context->pb, ("file:" + m_Output->TemporaryPath()).c_str(), AVIO_FLAG_WRITE);
    if (opened < 0) throw OutputError(m_Name + ": cannot write: " + ErrorText(opened));
  }
  // RF64 once the data passes 4 GiB, the most a WAV header can count.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "rf64", "auto", 0);
  const int header = avformat_write_header(m_Context, &options);
  av_dict_free(&options);
  Check(header, "the WAV header");
}

WavWriter::~WavWriter() {
  if (m_Context != nullptr) {
    if (m_Output && m_Context->pb != nullptr) avio_closep(&m_Context->pb);
    avformat_free_context(m_Context);
  }
}

void WavWriter::Check(int result, const char* doing) {
  if (result < 0) throw OutputError(m_Name + ": cannot write " + doing + ": " + ErrorText(result));
  if (!m_Log->Complaint().empty()) throw OutputError(m_Name + ": the WAV writer reports: " + m_Log->Complaint());
}

void WavWriter::Write(const uint8_t* samples, uint32_t sampleFrames) {
  if (sampleFrames == 0) return;
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) throw OutputError("out of memory");
  // Bytes in this batch; for example, 1024 frames × 4 bytes gives 4096.
  const int size = static_cast<int>(sampleFrames) * m_BytesPerSampleFrame;
  int result = av_new_packet(packet, size);
  if (result == 0) {
    std::copy(samples, samples + size, packet->data);
    packet->stream_index = 0;
    // The pts is the number of sample frames written before this batch, in the 1/sampleRate time
    // base.
    packet->pts = packet->dts = m_WrittenFrames;
    packet->duration = sampleFrames;
    result = av_write_frame(m_Context, packet);
  }
  // The packet is freed before Check, so a throw cannot leak it.
  av_packet_free(&packet);
  Check(result, "the samples");
  // The count grows only after Check accepts the write, so the next pts follows the last frames
  // accepted.
  m_WrittenFrames += sampleFrames;
}

void WavWriter::Finish() {
  // The trailer is written, then the buffered bytes flushed; either may meet a full disk.
  Check(av_write_trailer(m_Context), "the WAV trailer");
  // The caller's sink is flushed but not closed, and its error field is read because avio_flush
  // returns no result.
  if (!m_Output) {
    avio_flush(m_Context->pb);
    Check(m_Context->pb->error, "the samples");
    return;
  }
  const int closed = avio_closep(&m_Context->pb);
  Check(closed, "the samples");
  // The file is committed only after the close has succeeded.
  m_Output->Commit();
}
