/*
 * Estimates the bytes a video stream's pictures will take in the decoder and the reader, and
 * compares that with the memory budget from the allowance setting. The estimate is a PictureClaim
 * built by ClaimOf from the codec parameters, from H.264 or HEVC parameter sets found in extradata
 * or leading bytes, and from the pixel format. PictureBytes turns a claim into bytes for a given
 * thread count. The check functions refuse an open with AVERROR(ENOMEM) and a message, while
 * ThreadsWithinBudget lowers the decoder thread count until the estimate fits.
 */
#include "budgets/MemoryBudget.h"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "base/TrackCandidates.h"
#include "budgets/InputAllowance.h"
#include "bitstream/ParameterSets.h"
#include "base/ResourceLimits.h"
#include "Toolbox/KVProcess.h"
#include "base/Messages.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avstring.h>
#include <libavutil/pixdesc.h>
}

namespace velmora {

namespace {

constexpr int64_t kMiB = int64_t{1} << 20;
// Pictures the reader itself can keep besides the decoder's: the current, the
// one received and the one decoded ahead.
constexpr int kReaderPictures = 2;
// Decoders' edges and row alignment.
constexpr int kPicturePadding = 64;
// A side longer than this is beyond any budget already: capped there, a
// claimed picture's sizes stay within 64-bit products.
constexpr int64_t kLongestSideCounted = int64_t{1} << 20;

// A count of zero or less means one thread per online core, clamped to 1..64; a failed sysconf
// returns -1, which clamps to 1.
int DecoderThreadsOf(int requested) {
  if (requested > 0) return requested;
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<int>(std::clamp<long>(cores, 1, 64));
}

// Chroma samples per four luma samples over both chroma planes: 4:2:0 gives 2, 4:2:2 gives 4,
// 4:4:4 gives 8, monochrome 0. Unknown values count as 4:2:0.
int ChromaSamplesOf(int chromaFormat) {
  switch (chromaFormat) {
    case 0: return 0;
    case 2: return 4;
    case 3: return 8;
    default: return 2;
  }
}

// Pictures the decoder of a codec without parameter sets to read may keep.
int HeldPicturesOf(AVCodecID codec) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
  // Intra-only codecs keep no reference pictures.
  if (descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY) != 0) return 0;
  switch (codec) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_HEVC: return 17;  // the most either declares, and one waiting
    case AV_CODEC_ID_VP9:
    case AV_CODEC_ID_AV1: return 8 + 1;
    case AV_CODEC_ID_VP8: return 3 + 1;
    default: return 2 + 1;
  }
}

void SayOverBudget(const AVFormatContext* context, const std::string& what, int64_t bytes) {
  // Sizes are rounded up to whole MiB, so even 1 byte over shows as 1 MiB.
  svdprintf("VelmoraFFmpegReader: %s: %s would take %lld MiB, beyond the reader's memory budget of %lld MiB; "
            "refused (%s=memory=SIZE sets the budget)\n",
            ShownUrl(context->url), what.c_str(), static_cast<long long>((bytes + kMiB - 1) / kMiB),
            static_cast<long long>(MemoryBudget() / kMiB), kInputAllowVariable);
}

}  // namespace

int64_t MemoryBudget() { return CurrentInputAllowance().MemoryBudget(); }

// Starts from the container's sizes and a per-codec count of held pictures. For H.264 and HEVC,
// parameter sets from extradata, or failing that from the leading Annex B bytes, set the held
// pictures, chroma and depth. They supply sizes only when the container gives none.
PictureClaim ClaimOf(const AVCodecParameters* parameters, const std::vector<uint8_t>* leadingBytes) {
  PictureClaim claim;
  if (parameters == nullptr) return claim;
  claim.width = parameters->width;
  claim.height = parameters->height;
  claim.heldPictures = HeldPicturesOf(parameters->codec_id);
  if (parameters->bits_per_raw_sample > 8) claim.bytesPerSample = 2;
  const AVCodecID codec = parameters->codec_id;
  if (codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC) {
    SequenceClaim sequence;
    const bool parsed =
        ParseExtradata(codec, parameters->extradata, static_cast<size_t>(std::max(parameters->extradata_size, 0)),
                       sequence) ||
        (leadingBytes != nullptr && ScanAnnexB(codec, leadingBytes->data(), leadingBytes->size(), sequence));
    if (parsed) {
      if (claim.width <= 0 || claim.height <= 0) {
        claim.width = sequence.width;
        claim.height = sequence.height;
      }
      claim.heldPictures = sequence.heldPictures;
      claim.chromaSamples = ChromaSamplesOf(sequence.chromaFormat);
      claim.bytesPerSample = sequence.bitDepth > 8 ? 2 : 1;
    }
  }
  // A known pixel format overrides the depth and chroma found so far. For yuv420p, log2 sizes of 1
  // and 1 give 8/4 = 2; alpha adds a full plane (4); RGB replaces the value with 8, or 12 with
  // alpha.
  if (const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(parameters->format))) {
    claim.bytesPerSample = format->comp[0].depth > 8 ? 2 : 1;
    claim.chromaSamples = format->nb_components < 3
                              ? 0
                              : 2 * 4 / ((1 << format->log2_chroma_w) * (1 << format->log2_chroma_h));
    if ((format->flags & AV_PIX_FMT_FLAG_ALPHA) != 0) claim.chromaSamples += 4;
    if ((format->flags & AV_PIX_FMT_FLAG_RGB) != 0) claim.chromaSamples = format->nb_components > 3 ? 12 : 8;
  }
  // Only a claim with both sides positive is counted; an unknown claim costs 0 bytes.
  claim.known = claim.width > 0 && claim.height > 0;
  return claim;
}

// E.g. 1920x1080, 8-bit 4:2:0, 4 held pictures, 1 thread, converted: (1984*1144)*6/4 = 3404544
// bytes per picture, times 4+1+2 = 7, plus 1920*1080*6 = 12441600, gives 36273408 bytes, about
// 34.6 MiB.
int64_t PictureBytes(const PictureClaim& claim, int threads, bool converted) {
  if (!claim.known) return 0;
  const int64_t width = std::min<int64_t>(claim.width, kLongestSideCounted);
  const int64_t height = std::min<int64_t>(claim.height, kLongestSideCounted);
  const int64_t pixels = (width + kPicturePadding) * (height + kPicturePadding);
  const int64_t picture = pixels * claim.bytesPerSample * (4 + claim.chromaSamples) / 4;
  // Each frame thread holds one more picture in flight.
  const int64_t held = claim.heldPictures + 1 + kReaderPictures + (DecoderThreadsOf(threads) - 1);
  // The host's colour format: at most 8 bytes a pixel (BGRA64) beyond 8 bits,
  // 6 (YUV444P10) otherwise.
  const int64_t convertedBytes =
      converted ? width * height * (claim.bytesPerSample > 1 ? 8 : 6) : 0;
  return picture * held + convertedBytes;
}

int ThreadsWithinBudget(const AVCodecParameters* parameters, int requested) {
  const PictureClaim claim = ClaimOf(parameters);
  // With unknown sizes there is nothing to weigh, so the request stands.
  if (!claim.known) return requested;
  const int64_t budget = MemoryBudget();
  // When even one thread is over budget, 1 is returned; refusing the stream is left to the check
  // functions.
  if (PictureBytes(claim, 1, true) > budget) return 1;
  int threads = DecoderThreadsOf(requested);
  while (threads > 1 && PictureBytes(claim, threads, true) > budget) --threads;
  // A request for automatic threads that needed no cut stays 0; otherwise the count that fits is
  // returned explicitly, e.g. 5 when 8 cores would not fit.
  return requested == 0 && threads == DecoderThreadsOf(0) ? 0 : threads;
}

int CheckProbeBudget(const AVFormatContext* context, int readStream, const std::vector<uint8_t>& leadingBytes) {
  const int64_t budget = MemoryBudget();
  int64_t probing = 0;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    // Streams the reader never reads get no decoder (StreamLimits.cpp);
    // cover pictures are one picture each.
    const bool read = static_cast<int>(i) == readStream;
    // Only the read stream and cover pictures are counted; other video streams are skipped.
    if (!read && !IsCoverPicture(stream)) continue;
    const PictureClaim claim = ClaimOf(stream->codecpar, &leadingBytes);
    if (read) {
      // The read stream is weighed on its own first, with one thread and the converted copy, so it
      // can be refused before the total is checked.
      const int64_t reading = PictureBytes(claim, 1, true);
      if (reading > budget) {
        SayOverBudget(context,
                      "the pictures of its " + std::to_string(claim.width) + "x" + std::to_string(claim.height) +
                          " video stream, with the " + std::to_string(claim.heldPictures) +
                          " it declares to keep,",
                      reading);
        return AVERROR(ENOMEM);
      }
    }
    // The probing total counts every weighed stream once more, without a converted copy.
    probing += PictureBytes(claim, 1, false);
  }
  if (probing > budget) {
    SayOverBudget(context, "probing its video streams", probing);
    return AVERROR(ENOMEM);
  }
  return 0;
}

int CheckReadBudget(const AVFormatContext* context, int readStream) {
  // A negative stream asks VideoTrackStream to pick one; if none is found, or the index is out of
  // range, there is nothing to check and 0 is returned.
  if (readStream < 0) readStream = VideoTrackStream(context);
  if (readStream < 0 || static_cast<unsigned>(readStream) >= context->nb_streams) return 0;
  // No leading bytes here, so an H.264 or HEVC stream without extradata is sized from its
  // parameters and codec alone.
  const PictureClaim claim = ClaimOf(context->streams[readStream]->codecpar);
  const int64_t reading = PictureBytes(claim, 1, true);
  if (reading > MemoryBudget()) {
    SayOverBudget(context,
                  "the pictures of its " + std::to_string(claim.width) + "x" + std::to_string(claim.height) +
                      " video stream, with the " + std::to_string(claim.heldPictures) + " it declares to keep,",
                  reading);
    return AVERROR(ENOMEM);
  }
  return 0;
}

}  // namespace velmora
