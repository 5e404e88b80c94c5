#include "container/StreamProbe.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/TrackCandidates.h"
#include "budgets/MemoryBudget.h"
#include "base/ResourceLimits.h"
#include "io/SourceFile.h"
#include "Toolbox/KVProcess.h"
#include "base/Messages.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/dict.h>
}

namespace velmora {

namespace {

// How much of a file's start is searched for a sequence parameter set.
constexpr int64_t kLeadingBytes = int64_t{1} << 20;

// A video stream the reader never reads (only the first is its video track;
// cover pictures are decoded by the probe, one picture each) whose header
// says what the reader reports of it.
bool IsUnreadVideo(const AVStream* stream, int index, int readStream) {
  return IsVideoTrackCandidate(stream) && index != readStream && stream->codecpar->width > 0 &&
         stream->codecpar->height > 0;
}

// The decoder options of each stream, freed whatever happens: the picture
// limit for every stream that may turn out to be video (a stream of a
// transport stream can be of no known type until it is probed).
class StreamOptions {
 public:
  explicit StreamOptions(const AVFormatContext* context) : m_Options(context->nb_streams, nullptr) {
    for (unsigned i = 0; i < context->nb_streams; ++i) {
      const AVStream* stream = context->streams[i];
      if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) continue;
      av_dict_set_int(&m_Options[i], "max_pixels", kMaxPicturePixels, 0);
      av_dict_set(&m_Options[i], "threads", "1", 0);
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

bool IsElementaryVideo(const AVFormatContext* context) {
  const char* name = context->iformat != nullptr ? context->iformat->name : "";
  return std::strcmp(name, "h264") == 0 || std::strcmp(name, "hevc") == 0;
}

int CheckStreams(const AVFormatContext* context) {
  int64_t audioSamplesPerSecond = 0;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    const AVCodecParameters* parameters = stream->codecpar;
    // A cover picture is never decoded by the reader; the probe's decoder
    // already met the picture limit.
    if (IsVideoTrackCandidate(stream) &&
        !PictureWithinLimits(parameters->width, parameters->height)) {
      svdprintf("VelmoraFFmpegReader: %s: stream %u declares %dx%d pictures, beyond the reader's limit of %d pixels "
                "a side and %lld in all; refused\n",
                ShownUrl(context->url), i, parameters->width, parameters->height, kMaxPictureSide,
                static_cast<long long>(kMaxPicturePixels));
      return AVERROR(ERANGE);
    }
    if (parameters->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    const int channels = parameters->ch_layout.nb_channels;
    if (!AudioWithinLimits(channels, parameters->sample_rate)) {
      svdprintf("VelmoraFFmpegReader: %s: stream %u declares %d channels at %d Hz, beyond the reader's limit of %d "
                "channels and %d Hz; refused\n",
                ShownUrl(context->url), i, channels, parameters->sample_rate, kMaxAudioChannels, kMaxAudioSampleRate);
      return AVERROR(ERANGE);
    }
    if (channels > 0 && parameters->sample_rate > 0)
      audioSamplesPerSecond += static_cast<int64_t>(channels) * parameters->sample_rate;
  }
  if (audioSamplesPerSecond > kMaxAudioSamplesPerSecond) {
    svdprintf("VelmoraFFmpegReader: %s: its audio streams together declare %lld samples a second, beyond the "
              "reader's limit of %lld; refused\n",
              ShownUrl(context->url), static_cast<long long>(audioSamplesPerSecond),
              static_cast<long long>(kMaxAudioSamplesPerSecond));
    return AVERROR(ERANGE);
  }
  return 0;
}

}  // namespace

int FindStreamInfo(AVFormatContext* context, const SourceFile* file) {
  if (context == nullptr) return AVERROR(EINVAL);
  const int readStream = VideoTrackStream(context);
  {
    // An elementary stream, whose header gives no picture size, is sized from
    // the sequence parameter sets in the file's first bytes. The bytes of a
    // container are not read so: its packets interleave streams and cut
    // units in two, and another codec's data can look like a parameter set;
    // there the probe's own view and the bound at decode time hold.
    std::vector<uint8_t> leading;
    if (file != nullptr && IsElementaryVideo(context)) {
      leading.resize(static_cast<size_t>(std::min<int64_t>(file->Size(), kLeadingBytes)));
      const int64_t read = file->ReadAt(0, leading.data(), static_cast<int64_t>(leading.size()));
      leading.resize(static_cast<size_t>(std::max<int64_t>(read, 0)));
    }
    const int budget = CheckProbeBudget(context, readStream, leading);
    if (budget < 0) return budget;
  }
  {
    // The video streams never read are discarded while probing: their
    // decoders then see no packet and hold no picture (a decoder of each of
    // 64 streams of 8192x8192 pictures took 10 GB). Their headers say what
    // the reader reports of them.
    std::vector<AVDiscard> discards(context->nb_streams);
    std::vector<bool> unread(context->nb_streams);
    for (unsigned i = 0; i < context->nb_streams; ++i) {
      AVStream* stream = context->streams[i];
      discards[i] = stream->discard;
      unread[i] = IsUnreadVideo(stream, static_cast<int>(i), readStream);
      if (unread[i]) stream->discard = AVDISCARD_ALL;
    }
    StreamOptions options(context);
    const int status = avformat_find_stream_info(context, options.Data());
    for (unsigned i = 0; i < discards.size() && i < context->nb_streams; ++i) {
      if (unread[i]) context->streams[i]->discard = discards[i];
    }
    if (status < 0) return status;
  }
  const int limits = CheckStreams(context);
  if (limits < 0) return limits;
  return CheckReadBudget(context, readStream);
}

}  // namespace velmora
