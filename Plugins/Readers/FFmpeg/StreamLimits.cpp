#include "StreamLimits.h"

#include <vector>

#include "ResourceLimits.h"
#include "Toolbox/KVProcess.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/dict.h>
}

namespace velmora {

namespace {

// The decoder options of each stream, freed whatever happens: the picture
// limit for every stream that may turn out to be video (a stream of a
// transport stream can be of no known type until it is probed).
class StreamOptions {
 public:
  explicit StreamOptions(const AVFormatContext* context) : m_Options(context->nb_streams, nullptr) {
    for (unsigned i = 0; i < context->nb_streams; ++i) {
      if (context->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
        av_dict_set_int(&m_Options[i], "max_pixels", kMaxPicturePixels, 0);
    }
  }
  ~StreamOptions() {
    for (AVDictionary*& options : m_Options) av_dict_free(&options);
  }
  StreamOptions(const StreamOptions&) = delete;
  StreamOptions& operator=(const StreamOptions&) = delete;

  AVDictionary** Data() { return m_Options.empty() ? nullptr : m_Options.data(); }

 private:
  std::vector<AVDictionary*> m_Options;
};

const char* ShownName(const AVFormatContext* context) {
  const char* url = context->url != nullptr ? context->url : "";
  av_strstart(url, "file:", &url);
  return url;
}

int CheckStreams(const AVFormatContext* context) {
  int64_t audioSamplesPerSecond = 0;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    const AVCodecParameters* parameters = stream->codecpar;
    // A cover picture is never decoded by the reader; the probe's decoder
    // already met the picture limit.
    const bool cover = (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
    if (parameters->codec_type == AVMEDIA_TYPE_VIDEO && !cover &&
        !PictureWithinLimits(parameters->width, parameters->height)) {
      svdprintf("VelmoraFFmpegReader: %s: stream %u declares %dx%d pictures, beyond the reader's limit of %d pixels "
                "a side and %lld in all; refused\n",
                ShownName(context), i, parameters->width, parameters->height, kMaxPictureSide,
                static_cast<long long>(kMaxPicturePixels));
      return AVERROR(ERANGE);
    }
    if (parameters->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    const int channels = parameters->ch_layout.nb_channels;
    if (!AudioWithinLimits(channels, parameters->sample_rate)) {
      svdprintf("VelmoraFFmpegReader: %s: stream %u declares %d channels at %d Hz, beyond the reader's limit of %d "
                "channels and %d Hz; refused\n",
                ShownName(context), i, channels, parameters->sample_rate, kMaxAudioChannels, kMaxAudioSampleRate);
      return AVERROR(ERANGE);
    }
    if (channels > 0 && parameters->sample_rate > 0)
      audioSamplesPerSecond += static_cast<int64_t>(channels) * parameters->sample_rate;
  }
  if (audioSamplesPerSecond > kMaxAudioSamplesPerSecond) {
    svdprintf("VelmoraFFmpegReader: %s: its audio streams together declare %lld samples a second, beyond the "
              "reader's limit of %lld; refused\n",
              ShownName(context), static_cast<long long>(audioSamplesPerSecond),
              static_cast<long long>(kMaxAudioSamplesPerSecond));
    return AVERROR(ERANGE);
  }
  return 0;
}

}  // namespace

bool PictureWithinLimits(int width, int height) {
  return width <= kMaxPictureSide && height <= kMaxPictureSide &&
         static_cast<int64_t>(width) * height <= kMaxPicturePixels;
}

bool AudioWithinLimits(int channels, int sampleRate) {
  return channels <= kMaxAudioChannels && sampleRate <= kMaxAudioSampleRate;
}

bool DecoderWithinLimits(const AVCodecContext* context) {
  if (context == nullptr) return false;
  switch (context->codec_type) {
    case AVMEDIA_TYPE_VIDEO: return PictureWithinLimits(context->width, context->height);
    case AVMEDIA_TYPE_AUDIO: return AudioWithinLimits(context->ch_layout.nb_channels, context->sample_rate);
    default: return true;
  }
}

int FindStreamInfo(AVFormatContext* context) {
  if (context == nullptr) return AVERROR(EINVAL);
  {
    StreamOptions options(context);
    const int status = avformat_find_stream_info(context, options.Data());
    if (status < 0) return status;
  }
  return CheckStreams(context);
}

}  // namespace velmora
