/*
 * Estimates how much memory a file's video will need and refuses files whose claims exceed the
 * reader's memory budget, which comes from the current input allowance. ClaimOf builds a
 * PictureClaim from codec parameters; for H.264 and HEVC it refines that claim by parsing sequence
 * parameter sets with BitReader, from extradata or from the stream's leading Annex B bytes.
 * PictureBytes turns a claim into bytes. ThreadsWithinBudget, CheckProbeBudget and CheckReadBudget
 * compare those bytes with the budget. IndexClaims separately walks the ISO BMFF box tree of the
 * source file, checks each sample table's counts against the bytes its box and the file can hold,
 * and weighs the index those counts would build. Each refusal is reported on stderr.
 */
#include "MemoryBudget.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "InputAllowance.h"
#include "ResourceLimits.h"
#include "SourceFile.h"
#include "Toolbox/KVProcess.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avstring.h>
#include <libavutil/pixdesc.h>
}

namespace velmora {

namespace {

// Used only to show sizes in messages: SayOverBudget rounds up, while the budget and the index
// message round down.
constexpr int64_t kMiB = int64_t{1} << 20;
// Pictures the reader itself can keep besides the decoder's: the current, the
// one received and the one decoded ahead.
constexpr int kReaderPictures = 2;
// Decoders' edges and row alignment.
constexpr int kPicturePadding = 64;
// What one index entry costs a container: FFmpeg's entry, and the per-sample
// tables beside it.
constexpr int64_t kIndexEntryBytes = 40;
// Boxes read before the reader gives up on a file's structure.
constexpr int64_t kMostBoxes = 1000000;

// Drops a leading "file:" so messages show the path as the caller gave it; a null URL shows as
// empty.
const char* Shown(const char* url) {
  if (url == nullptr) return "";
  av_strstart(url, "file:", &url);
  return url;
}

// A positive request is kept as it is. Zero or a negative request means one thread per online
// core, clamped to 1..64, so a failed sysconf (-1) gives 1.
int DecoderThreadsOf(int requested) {
  if (requested > 0) return requested;
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<int>(std::clamp<long>(cores, 1, 64));
}

// Bits of a parameter set, emulation prevention bytes removed.
class BitReader {
 public:
  // Strips emulation prevention bytes: a 3 that follows two zeros is dropped and the zero count
  // reset. For example, 00 00 03 01 becomes 00 00 01.
  BitReader(const uint8_t* data, size_t size) {
    m_Bytes.reserve(size);
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
      if (zeros >= 2 && data[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = data[i] == 0 ? zeros + 1 : 0;
      m_Bytes.push_back(data[i]);
    }
  }
  // Reads most significant bit first. Callers ask for at most 32 bits, the width of the result.
  uint32_t Bits(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 1) | Bit();
    return value;
  }
  uint32_t Bit() {
    // Reading past the end yields zeros and sets the overrun flag. Parsers can therefore read on
    // and check Ok() once, instead of after every field.
    if (m_Position >= m_Bytes.size() * 8) {
      m_Overrun = true;
      return 0;
    }
    const uint32_t bit = (m_Bytes[m_Position / 8] >> (7 - m_Position % 8)) & 1;
    ++m_Position;
    return bit;
  }
  void Skip(size_t count) {
    for (size_t i = 0; i < count && !m_Overrun; ++i) Bit();
  }
  // Exp-Golomb code: count the zeros before the first 1, then value = 2^zeros - 1 + the next
  // `zeros` bits. For bits 00101 the loop counts two zeros and consumes the 1, Bits(2) gives 1,
  // and the result is 4. More than 31 zeros counts as an overrun.
  uint32_t Ue() {
    int zeros = 0;
    while (Bit() == 0 && !m_Overrun) {
      if (++zeros > 31) {
        m_Overrun = true;
        return 0;
      }
    }
    if (zeros == 0) return 0;
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + Bits(zeros));
  }
  // Maps the unsigned code to a signed one: 0→0, 1→1, 2→-1, 3→2, 4→-2.
  int32_t Se() {
    const uint32_t value = Ue();
    return (value & 1) ? static_cast<int32_t>((value + 1) / 2) : -static_cast<int32_t>(value / 2);
  }
  bool Ok() const { return !m_Overrun; }

 private:
  std::vector<uint8_t> m_Bytes;
  size_t m_Position = 0;
  bool m_Overrun = false;
};

// The defaults are 4:2:0 (chroma format 1) at 8 bits. They stand whenever the parameter set does
// not state otherwise.
struct SequenceClaim {
  int width = 0;
  int height = 0;
  int chromaFormat = 1;
  int bitDepth = 8;
  int heldPictures = 0;
  bool frameOnly = true;
};

// An H.264 sequence parameter set (after its NAL header byte).
bool ParseH264Sps(const uint8_t* data, size_t size, SequenceClaim& claim) {
  BitReader bits(data, size);
  // profile_idc comes first; the 16 bits skipped are the constraint flags and level, and the Ue is
  // the parameter set's id.
  const uint32_t profile = bits.Bits(8);
  bits.Skip(16);
  bits.Ue();
  claim.chromaFormat = 1;
  claim.bitDepth = 8;
  // Only these profiles carry chroma format, bit depth and scaling lists. Every other profile is
  // taken as 4:2:0 at 8 bits.
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
      profile == 86 || profile == 118 || profile == 128 || profile == 138 || profile == 139 || profile == 134 ||
      profile == 135) {
    claim.chromaFormat = static_cast<int>(bits.Ue());
    if (claim.chromaFormat == 3) bits.Bit();
    // bit_depth_luma_minus8 is capped at 8, so the depth stays within 8..16. The chroma depth and
    // the bypass flag that follow are read only to pass over them.
    claim.bitDepth = 8 + static_cast<int>(std::min<uint32_t>(bits.Ue(), 8));
    bits.Ue();
    bits.Bit();
    // Scaling lists are parsed only to skip their bits: 8 lists, or 12 for 4:4:4; the first six
    // have 16 entries and the rest 64. Once `next` reaches 0, no further deltas are read for that
    // list.
    if (bits.Bit()) {
      for (int i = 0; i < (claim.chromaFormat != 3 ? 8 : 12) && bits.Ok(); ++i) {
        if (!bits.Bit()) continue;
        int last = 8, next = 8;
        for (int j = 0; j < (i < 6 ? 16 : 64) && bits.Ok(); ++j) {
          if (next != 0) next = (last + bits.Se() + 256) % 256;
          last = next == 0 ? last : next;
        }
      }
    }
  }
  bits.Ue();  // log2_max_frame_num_minus4
  // Picture order count type 0 carries one more field. Type 1 carries offsets whose cycle is read
  // at most 256 times.
  const uint32_t pocType = bits.Ue();
  if (pocType == 0) {
    bits.Ue();
  } else if (pocType == 1) {
    bits.Bit();
    bits.Se();
    bits.Se();
    const uint32_t cycle = bits.Ue();
    for (uint32_t i = 0; i < cycle && i < 256 && bits.Ok(); ++i) bits.Se();
  }
  // max_num_ref_frames, followed by the gaps flag.
  const uint32_t references = bits.Ue();
  bits.Bit();
  // Width is given in macroblocks, height in map units; both are stored minus one.
  const uint32_t widthMbs = bits.Ue() + 1;
  const uint32_t heightUnits = bits.Ue() + 1;
  const uint32_t frameMbsOnly = bits.Bit();
  claim.frameOnly = frameMbsOnly != 0;
  // An overrun or more than 4096 units fails the parse, which also keeps the products below within
  // int.
  if (!bits.Ok() || widthMbs > 4096 || heightUnits > 4096) return false;
  claim.width = static_cast<int>(widthMbs * 16);
  // Map units are doubled when frame_mbs_only is 0. Cropping is not read, so 120×68 units gives
  // 1920×1088 for frame coding and 1920×2176 for field coding.
  claim.height = static_cast<int>(heightUnits * 16 * (2 - frameMbsOnly));
  // The decoder keeps up to the references declared, and at most 16, plus
  // pictures waiting to be shown.
  claim.heldPictures = static_cast<int>(std::min<uint32_t>(references, 16)) + 1;
  return true;
}

// An HEVC sequence parameter set (after its two NAL header bytes).
bool ParseHevcSps(const uint8_t* data, size_t size, SequenceClaim& claim) {
  // Skips the video parameter set id (4 bits). subLayers holds max_sub_layers_minus1. The single
  // bit skipped next is the temporal nesting flag.
  BitReader bits(data, size);
  bits.Bits(4);
  const uint32_t subLayers = bits.Bits(3);
  bits.Bit();
  bits.Skip(96);  // general profile, tier and level
  std::vector<bool> profilePresent(subLayers), levelPresent(subLayers);
  for (uint32_t i = 0; i < subLayers; ++i) {
    profilePresent[i] = bits.Bit() != 0;
    levelPresent[i] = bits.Bit() != 0;
  }
  // When any sub-layers exist, two reserved bits per unused slot up to 8 pad the flags out before
  // the per-sub-layer profiles (88 bits) and levels (8 bits).
  if (subLayers > 0) bits.Skip(2 * (8 - subLayers));
  for (uint32_t i = 0; i < subLayers; ++i) {
    if (profilePresent[i]) bits.Skip(88);
    if (levelPresent[i]) bits.Skip(8);
  }
  bits.Ue();
  // chroma_format_idc; for 4:4:4 the separate colour plane flag follows.
  claim.chromaFormat = static_cast<int>(bits.Ue());
  if (claim.chromaFormat == 3) bits.Bit();
  // Width and height in luma samples. A conformance window, when present, is four offsets that are
  // skipped.
  const uint32_t width = bits.Ue();
  const uint32_t height = bits.Ue();
  if (bits.Bit()) {
    for (int i = 0; i < 4; ++i) bits.Ue();
  }
  // Luma depth is capped as for H.264. Chroma depth and log2_max_pic_order_cnt_lsb are skipped.
  claim.bitDepth = 8 + static_cast<int>(std::min<uint32_t>(bits.Ue(), 8));
  bits.Ue();
  bits.Ue();
  // With sub-layer ordering info, every sub-layer from 0 to subLayers is read, otherwise only the
  // last. The largest dec_pic_buffering (stored minus one) becomes the held count.
  const bool allLayers = bits.Bit() != 0;
  uint32_t buffering = 0;
  for (uint32_t i = allLayers ? 0 : subLayers; i <= subLayers && bits.Ok(); ++i) {
    buffering = std::max(buffering, bits.Ue() + 1);
    bits.Ue();
    bits.Ue();
  }
  // Zero or over 65536 in either dimension fails, as does an overrun. The held count is capped at
  // 16.
  if (!bits.Ok() || width == 0 || height == 0 || width > 65536 || height > 65536) return false;
  claim.width = static_cast<int>(width);
  claim.height = static_cast<int>(height);
  claim.heldPictures = static_cast<int>(std::min<uint32_t>(buffering, 16));
  return true;
}

// The NAL header must name a sequence parameter set: type 7 in the low five bits for H.264, or
// type 33 in bits 1..6 of the first byte for HEVC. Any codec other than H.264 is parsed as HEVC.
bool ParseSps(AVCodecID codec, const uint8_t* nal, size_t size, SequenceClaim& claim) {
  if (codec == AV_CODEC_ID_H264) return size > 1 && (nal[0] & 0x1F) == 7 && ParseH264Sps(nal + 1, size - 1, claim);
  return size > 2 && ((nal[0] >> 1) & 0x3F) == 33 && ParseHevcSps(nal + 2, size - 2, claim);
}

// Every sequence parameter set of an Annex B byte stream; the costliest wins.
bool ScanAnnexB(AVCodecID codec, const uint8_t* data, size_t size, SequenceClaim& worst) {
  bool found = false;
  // Finds 00 00 01 start codes. A unit runs until the next 00 00 00 or 00 00 01, so four-byte
  // start codes end it too.
  for (size_t i = 0; i + 3 < size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const size_t start = i + 3;
    size_t end = start;
    while (end + 2 < size && !(data[end] == 0 && data[end + 1] == 0 && data[end + 2] <= 1)) ++end;
    // When no later start code is found, the unit runs to the end of the data.
    if (end + 2 >= size) end = size;
    SequenceClaim claim;
    // Only the first 4096 bytes of a unit are parsed. Claims are ranked by width × height × (held
    // + 1), and the highest is kept.
    if (ParseSps(codec, data + start, std::min<size_t>(end - start, 4096), claim)) {
      const int64_t cost = int64_t{claim.width} * claim.height * (claim.heldPictures + 1);
      const int64_t worstCost = int64_t{worst.width} * worst.height * (worst.heldPictures + 1);
      if (!found || cost > worstCost) worst = claim;
      found = true;
    }
    // Scanning resumes at the end of this unit; the loop's increment lands on it.
    i = end - 1;
  }
  return found;
}

// avcC or hvcC, or Annex B.
bool ParseExtradata(AVCodecID codec, const uint8_t* data, size_t size, SequenceClaim& claim) {
  // A first byte of 1 is the configuration version of avcC or hvcC. Anything else is scanned as
  // Annex B; under 4 bytes gives nothing.
  if (data == nullptr || size < 4) return false;
  if (data[0] != 1) return ScanAnnexB(codec, data, size, claim);
  bool found = false;
  auto take = [&](const uint8_t* nal, size_t length) {
    SequenceClaim one;
    if (ParseSps(codec, nal, length, one) &&
        (!found || int64_t{one.width} * one.height * (one.heldPictures + 1) >
                       int64_t{claim.width} * claim.height * (claim.heldPictures + 1))) {
      claim = one;
      found = true;
    }
  };
  // avcC: byte 5's low five bits count the sequence parameter sets, which start at byte 6, each
  // with a 2-byte big-endian length. A truncated entry ends the scan.
  if (codec == AV_CODEC_ID_H264) {
    if (size < 7) return false;
    size_t at = 6;
    const int count = data[5] & 0x1F;
    for (int i = 0; i < count && at + 2 <= size; ++i) {
      const size_t length = (size_t{data[at]} << 8) | data[at + 1];
      at += 2;
      if (at + length > size) break;
      take(data + at, length);
      at += length;
    }
    return found;
  }
  // hvcC: a 22-byte header, then byte 22 counts arrays. Each array has a type byte, a 2-byte unit
  // count and length-prefixed units. Every unit goes to `take`, and ParseSps passes over those
  // that are not sequence parameter sets.
  if (size < 23) return false;
  size_t at = 23;
  const int arrays = data[22];
  for (int a = 0; a < arrays && at + 3 <= size; ++a) {
    const int count = (data[at + 1] << 8) | data[at + 2];
    at += 3;
    for (int i = 0; i < count && at + 2 <= size; ++i) {
      const size_t length = (size_t{data[at]} << 8) | data[at + 1];
      at += 2;
      if (at + length > size) return found;
      take(data + at, length);
      at += length;
    }
  }
  return found;
}

// Chroma samples per four luma samples: none for 4:0:0, 2 for 4:2:0, 4 for 4:2:2, 8 for 4:4:4.
// Unknown values count as 4:2:0. PictureBytes scales by (4 + this) / 4, so 4:2:0 costs 1.5 samples
// a pixel.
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
  // Intra-only codecs hold no pictures between frames. The other counts are fixed allowances per
  // codec, with 3 for any codec not listed.
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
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

// The first video stream that is not an attached cover picture, or -1 when there is none.
int VideoStreamToRead(const AVFormatContext* context) {
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

// Rounds the needed size up, so 1.5 MiB shows as 2 MiB.
void SayOverBudget(const AVFormatContext* context, const std::string& what, int64_t bytes) {
  svdprintf("VelmoraFFmpegReader: %s: %s would take %lld MiB, beyond the reader's memory budget of %lld MiB; "
            "refused (%s=memory=SIZE sets the budget)\n",
            Shown(context->url), what.c_str(), static_cast<long long>((bytes + kMiB - 1) / kMiB),
            static_cast<long long>(MemoryBudget() / kMiB), kInputAllowVariable);
}

}  // namespace

int64_t MemoryBudget() { return CurrentInputAllowance().MemoryBudget(); }

// True when the unit is not a readable H.264 sequence parameter set or has frame_mbs_only_flag 0.
// An unreadable one is treated as possibly field coded. `nal` includes its header byte.
bool H264SpsMayCodeFields(const uint8_t* nal, size_t size) {
  SequenceClaim claim;
  return !ParseSps(AV_CODEC_ID_H264, nal, size, claim) || !claim.frameOnly;
}

// Precedence: container dimensions, the codec's held allowance and bits_per_raw_sample come first.
// For H.264 and HEVC, a parsed parameter set (extradata first, then leading bytes) sets held
// pictures, chroma and depth, and sets dimensions only where the container gave none. A known
// pixel format finally overrides depth and chroma.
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
    // A negative extradata size is read as zero bytes.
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
  if (const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(parameters->format))) {
    claim.bytesPerSample = format->comp[0].depth > 8 ? 2 : 1;
    // Per four luma samples: yuv420p gives 8/4 = 2, yuv422p 8/2 = 4 and yuv444p 8, while fewer
    // than three components gives 0. An alpha plane adds 4. RGB is counted as 8, or 12 with a
    // fourth component, which replaces the alpha addition.
    claim.chromaSamples = format->nb_components < 3
                              ? 0
                              : 2 * 4 / ((1 << format->log2_chroma_w) * (1 << format->log2_chroma_h));
    if ((format->flags & AV_PIX_FMT_FLAG_ALPHA) != 0) claim.chromaSamples += 4;
    if ((format->flags & AV_PIX_FMT_FLAG_RGB) != 0) claim.chromaSamples = format->nb_components > 3 ? 12 : 8;
  }
  // A claim is known only with both dimensions positive. Unknown claims weigh nothing in
  // PictureBytes.
  claim.known = claim.width > 0 && claim.height > 0;
  return claim;
}

int64_t PictureBytes(const PictureClaim& claim, int threads, bool converted) {
  if (!claim.known) return 0;
  // Example: 1920×1080 4:2:0 8-bit with 17 held pictures, one thread, converted. 1984×1144 =
  // 2,269,696 padded pixels × 6/4 = 3,404,544 bytes a picture. Held is 17 + 1 + 2 + 0 = 20, giving
  // 68,090,880, plus 1920×1080×6 = 12,441,600 for the converted picture: 80,532,480 bytes, about
  // 77 MiB.
  const int64_t pixels = int64_t{claim.width + kPicturePadding} * (claim.height + kPicturePadding);
  const int64_t picture = pixels * claim.bytesPerSample * (4 + claim.chromaSamples) / 4;
  // Each frame thread holds one more picture in flight.
  const int64_t held = claim.heldPictures + 1 + kReaderPictures + (DecoderThreadsOf(threads) - 1);
  // The host's colour format: at most 8 bytes a pixel (BGRA64) beyond 8 bits,
  // 6 (YUV444P10) otherwise.
  const int64_t convertedBytes =
      converted ? int64_t{claim.width} * claim.height * (claim.bytesPerSample > 1 ? 8 : 6) : 0;
  return picture * held + convertedBytes;
}

// An unknown claim leaves the request untouched. When even one thread is over budget the result is
// 1, and the budget checks refuse the file. Otherwise threads are dropped one at a time, each
// saving one picture, until the estimate fits.
int ThreadsWithinBudget(const AVCodecParameters* parameters, int requested) {
  const PictureClaim claim = ClaimOf(parameters);
  if (!claim.known) return requested;
  const int64_t budget = MemoryBudget();
  if (PictureBytes(claim, 1, true) > budget) return 1;
  int threads = DecoderThreadsOf(requested);
  while (threads > 1 && PictureBytes(claim, threads, true) > budget) --threads;
  // A request of 0 stays 0 when no thread had to be dropped, so the decoder keeps its own choice.
  return requested == 0 && threads == DecoderThreadsOf(0) ? 0 : threads;
}

// Two tests. The stream to be read must fit with its converted picture. Then the unconverted
// single-thread estimates of that stream and of every cover picture must fit together. The leading
// bytes supply a parameter set when extradata has none.
int CheckProbeBudget(const AVFormatContext* context, int readStream, const std::vector<uint8_t>& leadingBytes) {
  const int64_t budget = MemoryBudget();
  int64_t probing = 0;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    // Streams the reader never reads get no decoder (StreamLimits.cpp);
    // cover pictures are one picture each.
    const bool read = static_cast<int>(i) == readStream;
    // Cover pictures count even when they are not the stream being read.
    if (!read && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) continue;
    const PictureClaim claim = ClaimOf(stream->codecpar, &leadingBytes);
    if (read) {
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
    probing += PictureBytes(claim, 1, false);
  }
  if (probing > budget) {
    SayOverBudget(context, "probing its video streams", probing);
    return AVERROR(ENOMEM);
  }
  return 0;
}

int CheckReadBudget(const AVFormatContext* context, int readStream) {
  // A negative stream means the first video stream. No video, or an index past the streams,
  // passes. Here the claim comes from codec parameters alone.
  if (readStream < 0) readStream = VideoStreamToRead(context);
  if (readStream < 0 || static_cast<unsigned>(readStream) >= context->nb_streams) return 0;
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

namespace {

// `end` is clipped to the enclosing box or file, so it never passes the limit it was read under.
struct Box {
  int64_t start = 0;    // first byte of the header
  int64_t payload = 0;  // first byte after the header
  int64_t end = 0;
  uint32_t type = 0;
};

// Packs the name big-endian, as Be32 reads a box header, so the two compare directly.
constexpr uint32_t FourCC(const char (&name)[5]) {
  return (uint32_t(uint8_t(name[0])) << 24) | (uint32_t(uint8_t(name[1])) << 16) |
         (uint32_t(uint8_t(name[2])) << 8) | uint32_t(uint8_t(name[3]));
}

uint32_t Be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }

// The tables of one track, as claimed.
struct TrackClaim {
  bool audio = false;
  uint32_t sampleSize = 0;
  uint64_t sampleCount = 0;
  bool hasSizes = false;
  uint64_t chunkCount = 0;
  uint64_t chunkRunSamples = 0;  // samples the chunk table claims
  bool singleUnitDurations = false;
};

// State accumulates over one walk: m_Track is reset at each trak, m_ChunkRuns is filled by stsc
// and emptied by CheckTrack, m_Entries sums tracks and fragment runs, and m_Boxes counts every
// box.
class IndexClaims {
 public:
  explicit IndexClaims(const SourceFile& file) : m_File(file) {}

  bool Check() {
    Box first;
    // A file whose first box is unreadable, or is not one of these top-level types, is not
    // examined and passes.
    if (!ReadBox(0, m_File.Size(), first)) return true;
    static constexpr uint32_t kFirstBoxes[] = {FourCC("ftyp"), FourCC("moov"), FourCC("mdat"), FourCC("free"),
                                               FourCC("skip"), FourCC("wide"), FourCC("pnot"), FourCC("styp")};
    if (std::find(std::begin(kFirstBoxes), std::end(kFirstBoxes), first.type) == std::end(kFirstBoxes)) return true;
    if (!Walk(0, m_File.Size(), 0)) return false;
    // Entries are clamped before multiplying so the product cannot overflow. For example,
    // 30,000,000 entries × 40 = 1.2e9 bytes, about 1144 MiB.
    const int64_t indexBytes = static_cast<int64_t>(std::min<uint64_t>(m_Entries, INT64_MAX / kIndexEntryBytes)) *
                               kIndexEntryBytes;
    if (indexBytes > MemoryBudget()) {
      svdprintf("VelmoraFFmpegReader: %s: the index of its %llu samples would take %lld MiB, beyond the reader's "
                "memory budget of %lld MiB; refused (%s=memory=SIZE sets the budget)\n",
                m_File.Path().c_str(), static_cast<unsigned long long>(m_Entries),
                static_cast<long long>(indexBytes / kMiB), static_cast<long long>(MemoryBudget() / kMiB),
                kInputAllowVariable);
      return false;
    }
    return true;
  }

 private:
  // A 32-bit size of 1 means a 64-bit size follows, and 0 means the box runs to the limit. A size
  // smaller than its own header fails; a size of 4 with an 8-byte header, for example.
  bool ReadBox(int64_t at, int64_t limit, Box& box) {
    uint8_t header[16];
    if (at + 8 > limit || m_File.ReadAt(at, header, 8) != 8) return false;
    uint64_t size = Be32(header);
    box.type = Be32(header + 4);
    box.start = at;
    box.payload = at + 8;
    if (size == 1) {
      if (at + 16 > limit || m_File.ReadAt(at + 8, header + 8, 8) != 8) return false;
      size = (uint64_t{Be32(header + 8)} << 32) | Be32(header + 12);
      box.payload = at + 16;
    } else if (size == 0) {
      size = static_cast<uint64_t>(limit - at);
    }
    if (size < static_cast<uint64_t>(box.payload - at)) return false;
    box.end = static_cast<int64_t>(std::min<uint64_t>(size, static_cast<uint64_t>(limit - at))) + at;
    return true;
  }

  // Reads only within the box's payload, so a short box yields false instead of bytes from its
  // neighbour.
  bool Fields(const Box& box, int64_t offset, uint8_t* data, int64_t size) {
    return box.payload + offset + size <= box.end && m_File.ReadAt(box.payload + offset, data, size) == size;
  }

  bool Refuse(const char* what, unsigned long long claimed, long long bytes) {
    svdprintf("VelmoraFFmpegReader: %s: its sample tables claim %llu %s, more than its %lld bytes can hold; "
              "refused\n",
              m_File.Path().c_str(), claimed, what, bytes);
    return false;
  }

  // A box that cannot be read ends the walk but passes. Over a million boxes in total is refused.
  bool Walk(int64_t from, int64_t to, int depth) {
    for (int64_t at = from; at < to;) {
      Box box;
      if (!ReadBox(at, to, box)) return true;  // FFmpeg judges what follows
      if (++m_Boxes > kMostBoxes) {
        svdprintf("VelmoraFFmpegReader: %s: more than %lld boxes; refused\n", m_File.Path().c_str(),
                  static_cast<long long>(kMostBoxes));
        return false;
      }
      if (!Visit(box, depth)) return false;
      // A box that does not move past its start ends the walk rather than looping.
      if (box.end <= at) return true;
      at = box.end;
    }
    return true;
  }

  bool Visit(const Box& box, int depth) {
    const uint32_t type = box.type;
    // Boxes nested deeper than 16 levels are passed over unexamined.
    if (depth > 16) return true;
    if (type == FourCC("moov") || type == FourCC("mdia") || type == FourCC("minf") || type == FourCC("stbl") ||
        type == FourCC("moof") || type == FourCC("traf") || type == FourCC("edts")) {
      return Walk(box.payload, box.end, depth + 1);
    }
    // Each track is checked as soon as its boxes are walked, using the claims gathered inside it.
    if (type == FourCC("trak")) {
      m_Track = TrackClaim{};
      if (!Walk(box.payload, box.end, depth + 1)) return false;
      return CheckTrack();
    }
    uint8_t fields[16] = {};
    // The handler type sits at payload offset 8, after version, flags and pre_defined.
    if (type == FourCC("hdlr") && Fields(box, 0, fields, 12)) {
      m_Track.audio = Be32(fields + 8) == FourCC("soun");
    } else if (type == FourCC("stsz") && Fields(box, 0, fields, 12)) {
      m_Track.sampleSize = Be32(fields + 4);
      m_Track.sampleCount = Be32(fields + 8);
      m_Track.hasSizes = true;
      // With no common size, each sample needs a 4-byte entry after the 12-byte header. So
      // 1,000,000 samples need 4,000,000 bytes of table.
      if (m_Track.sampleSize == 0 && m_Track.sampleCount * 4 > static_cast<uint64_t>(box.end - box.payload - 12))
        return Refuse("sample sizes", m_Track.sampleCount, box.end - box.payload);
    } else if (type == FourCC("stz2") && Fields(box, 0, fields, 12)) {
      m_Track.sampleCount = Be32(fields + 8);
      m_Track.hasSizes = true;
      // field_size is at byte 7; sizes are counted at no less than 4 bits each.
      const uint64_t bits = m_Track.sampleCount * std::max<uint32_t>(fields[7], 4);
      if (bits / 8 > static_cast<uint64_t>(box.end - box.payload - 12))
        return Refuse("sample sizes", m_Track.sampleCount, box.end - box.payload);
    } else if ((type == FourCC("stco") || type == FourCC("co64")) && Fields(box, 0, fields, 8)) {
      m_Track.chunkCount = Be32(fields + 4);
      // stco entries are 4 bytes, co64 entries 8.
      const uint64_t entry = type == FourCC("stco") ? 4 : 8;
      if (m_Track.chunkCount * entry > static_cast<uint64_t>(box.end - box.payload - 8))
        return Refuse("chunks", m_Track.chunkCount, box.end - box.payload);
    } else if (type == FourCC("stts") && Fields(box, 0, fields, 16)) {
      const uint32_t entries = Be32(fields + 4);
      // A single time entry with a delta of 1 marks the tracks CheckTrack weighs as audio indexed
      // by chunk pieces.
      m_Track.singleUnitDurations = entries == 1 && Be32(fields + 12) == 1;
      if (uint64_t{entries} * 8 > static_cast<uint64_t>(box.end - box.payload - 8))
        return Refuse("time entries", entries, box.end - box.payload);
    } else if (type == FourCC("ctts") && Fields(box, 0, fields, 8)) {
      const uint32_t entries = Be32(fields + 4);
      if (uint64_t{entries} * 8 > static_cast<uint64_t>(box.end - box.payload - 8))
        return Refuse("composition entries", entries, box.end - box.payload);
    } else if (type == FourCC("stsc") && Fields(box, 0, fields, 8)) {
      // The table check for stsc is done in ReadChunkRuns, which also keeps its runs for
      // CheckTrack.
      return ReadChunkRuns(box, Be32(fields + 4));
    } else if (type == FourCC("trun") && Fields(box, 0, fields, 8)) {
      const uint32_t flags = Be32(fields) & 0xFFFFFF;
      const uint64_t entries = Be32(fields + 4);
      // Flags bits 8..11 (duration, size, flags, composition offset) each add 4 bytes per entry;
      // 0x000300, for example, gives 8. With none set, entries are capped by the file size.
      // Fragment entries count toward the index directly.
      const uint64_t perEntry = 4 * (((flags >> 8) & 1) + ((flags >> 9) & 1) + ((flags >> 10) & 1) +
                                     ((flags >> 11) & 1));
      const int64_t tableBytes = box.end - box.payload - 8;
      if ((perEntry > 0 && entries * perEntry > static_cast<uint64_t>(tableBytes)) ||
          entries > static_cast<uint64_t>(m_File.Size()))
        return Refuse("fragment samples", entries, perEntry > 0 ? tableBytes : m_File.Size());
      m_Entries += entries;
    }
    return true;
  }

  // The samples the chunk table claims, each run of chunks times its samples.
  bool ReadChunkRuns(const Box& box, uint32_t entries) {
    // Entries are 12 bytes each: first chunk, samples per chunk, description index. The count is
    // checked against the box first, so the vector grows only as far as the box holds.
    if (uint64_t{entries} * 12 > static_cast<uint64_t>(box.end - box.payload - 8))
      return Refuse("chunk runs", entries, box.end - box.payload);
    m_ChunkRuns.clear();
    constexpr uint32_t kBlock = 4096;
    std::vector<uint8_t> table(size_t{kBlock} * 12);
    for (uint32_t done = 0; done < entries;) {
      const uint32_t count = std::min(kBlock, entries - done);
      // Reads 4096 entries (49,152 bytes) at a time. An unreadable block stops reading but passes,
      // keeping the runs read so far.
      if (!Fields(box, 8 + int64_t{done} * 12, table.data(), int64_t{count} * 12)) return true;
      for (uint32_t i = 0; i < count; ++i) m_ChunkRuns.emplace_back(Be32(&table[i * 12]), Be32(&table[i * 12 + 4]));
      done += count;
    }
    return true;
  }

  bool CheckTrack() {
    TrackClaim& track = m_Track;
    // Samples the chunk runs claim, up to the chunks there are.
    uint64_t runSamples = 0;
    // Each run spans from its first chunk to the next run's first chunk, the last run to
    // chunkCount + 1, all clipped there. Runs (1,10) and (5,2) over 8 chunks give 4×10 + 4×2 = 48
    // samples. Each run is capped at 2^48 so the sum cannot overflow.
    for (size_t i = 0; i < m_ChunkRuns.size(); ++i) {
      const uint64_t first = m_ChunkRuns[i].first;
      const uint64_t last = i + 1 < m_ChunkRuns.size() ? m_ChunkRuns[i + 1].first : track.chunkCount + 1;
      if (first == 0 || last <= first) continue;
      const uint64_t chunks = std::min<uint64_t>(last, track.chunkCount + 1) - std::min(first, track.chunkCount + 1);
      runSamples += std::min<uint64_t>(chunks * m_ChunkRuns[i].second, uint64_t{1} << 48);
    }
    m_ChunkRuns.clear();
    // When the allowance lets the mov demuxer open other resources, the file size is not held
    // against the counts, but the entries still count toward the index.
    const bool externalData = CurrentInputAllowance().AllowsOpensBy("mov");
    const int64_t size = m_File.Size();
    if (track.audio && track.singleUnitDurations) {
      // Uncompressed audio is indexed by pieces of chunks, of about 1024
      // samples; a sample is at least a byte (or a few to a byte, packed).
      if (!externalData && runSamples > static_cast<uint64_t>(size) * 8)
        return Refuse("audio samples", runSamples, size);
      m_Entries += track.chunkCount + runSamples / 1024;
      return true;
    }
    // Every other sample has an entry of its own, and at least a byte.
    const uint64_t bytes = track.sampleCount * std::max<uint32_t>(track.sampleSize, 1);
    if (!externalData && track.hasSizes &&
        (track.sampleCount > static_cast<uint64_t>(size) || bytes > static_cast<uint64_t>(size)))
      return Refuse("samples", track.sampleCount, size);
    m_Entries += track.sampleCount;
    return true;
  }

  // A reference: the file must outlive the check.
  const SourceFile& m_File;
  TrackClaim m_Track;
  std::vector<std::pair<uint32_t, uint32_t>> m_ChunkRuns;  // first chunk, samples per chunk
  uint64_t m_Entries = 0;
  int64_t m_Boxes = 0;
};

}  // namespace

// True lets the file open; false means a refusal has already been reported on stderr.
bool IndexClaimsWithinBudget(const SourceFile& file) { return IndexClaims(file).Check(); }

}  // namespace velmora
