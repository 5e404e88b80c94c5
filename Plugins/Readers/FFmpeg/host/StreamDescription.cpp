/*
 * Builds metadata entries under kDescriptionKeyPrefix that describe a probed file: its timecode,
 * container, overall bit rate, video stream and the stream behind each audio track.
 * AppendStreamDescription first strips any entries already under the prefix, in any letter case.
 * FindTimecode then checks tags, and for MPEG video decodes the first picture. DescribeVideo and
 * DescribeAudio add their entries through Description, which drops empty or non-positive values,
 * so FFmpeg fields can be passed unchecked. The return value tells the caller whether packets were
 * read, because GOP decoding moves the demuxer.
 */
#include "host/StreamDescription.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/EnumField.h"
#include "base/TrackCandidates.h"
#include "base/FFmpegHolders.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/avstring.h>
#include <libavutil/pixdesc.h>
#include <libavutil/timecode.h>
}

namespace velmora {
namespace {

// MPEG video needs its first picture decoded to learn the GOP timecode; a
// stream that gives none within this many packets has none worth waiting for.
constexpr int kMaxPacketsForGopTimecode = 256;

// Appends to a borrowed vector, which must outlive it. Empty strings, null text, non-positive
// numbers and fractions with a non-positive term are never added.
class Description {
 public:
  explicit Description(MetadataEntries& entries) : m_Entries(entries) {}
  void Add(const std::string& name, const std::string& value) {
    if (!value.empty()) m_Entries.emplace_back(kDescriptionKeyPrefix + name, value);
  }
  void Add(const std::string& name, const char* value) { Add(name, std::string(value != nullptr ? value : "")); }
  void AddPositive(const std::string& name, int64_t value) {
    if (value > 0) Add(name, std::to_string(value));
  }
  void AddFraction(const std::string& name, AVRational rational) {
    if (rational.num <= 0 || rational.den <= 0) return;
    // Reduces to lowest terms; for example 60000/2002 becomes 30000/1001. With both terms
    // positive, the reduced terms stay within int range.
    av_reduce(&rational.num, &rational.den, rational.num, rational.den, INT32_MAX);
    Add(name, std::to_string(rational.num) + "/" + std::to_string(rational.den));
  }

 private:
  MetadataEntries& m_Entries;
};

// A missing key or null value gives "", which Add skips and NormalisedTimecode rejects.
const char* Tag(const AVDictionary* dictionary, const char* key) {
  const AVDictionaryEntry* entry = av_dict_get(dictionary, key, nullptr, 0);
  return entry != nullptr && entry->value != nullptr ? entry->value : "";
}

// The timecode of the first picture, from the GOP header in front of it.
std::string GopTimecode(AVFormatContext* context, int videoIndex) {
  // Opens a private decoder for the stream, so no decoder the reader uses elsewhere is touched.
  const AVStream* stream = context->streams[videoIndex];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) return "";
  CodecContextPtr decoder(avcodec_alloc_context3(codec));
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!decoder || !packet || !frame || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) return "";
  decoder->pkt_timebase = stream->time_base;
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return "";
  // Stream information was found by reading ahead: go back to the first packet.
  const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  // Seeks to byte 0 first. If the demuxer cannot seek by bytes, it falls back to a timestamp seek
  // backward from the stream's start time.
  if (av_seek_frame(context, -1, 0, AVSEEK_FLAG_BYTE) < 0 &&
      av_seek_frame(context, videoIndex, start, AVSEEK_FLAG_BACKWARD) < 0) {
    return "";
  }
  bool drained = false;
  // Only packets of the video stream count toward the limit; packets of other streams are read and
  // dropped without counting.
  for (int packets = 0; packets < kMaxPacketsForGopTimecode;) {
    // Receives before sending, since a frame may already be waiting; EAGAIN means the decoder
    // wants another packet.
    const int received = avcodec_receive_frame(decoder.get(), frame.get());
    if (received == 0) {
      const AVFrameSideData* side = av_frame_get_side_data(frame.get(), AV_FRAME_DATA_GOP_TIMECODE);
      // The first decoded frame decides. Without GOP side data there is no timecode, and later
      // frames are not tried.
      if (side == nullptr || side->size < sizeof(int64_t)) return "";
      int64_t gop = 0;
      std::memcpy(&gop, side->data, sizeof(gop));
      char text[AV_TIMECODE_STR_SIZE];
      // The text is formatted into the local buffer and copied into the returned std::string
      // before the buffer goes out of scope.
      return av_timecode_make_mpeg_tc_string(text, static_cast<uint32_t>(gop));
    }
    // Any other error, or EAGAIN after the flush, means no frame will come.
    if (received != AVERROR(EAGAIN) || drained) return "";
    if (av_read_frame(context, packet.get()) < 0) {
      // At end of file, a null packet flushes the decoder so a buffered frame can still come out;
      // the next EAGAIN then ends the search.
      avcodec_send_packet(decoder.get(), nullptr);
      drained = true;
      continue;
    }
    PacketUnrefGuard unref(packet.get());
    if (packet->stream_index != videoIndex) continue;
    ++packets;
    if (avcodec_send_packet(decoder.get(), packet.get()) < 0) return "";
  }
  return "";
}

// text is a normalised timecode or empty, and source names where it came from. Both are reported
// only when text is set.
struct SourceTimecode {
  std::string text;
  const char* source = "";
  bool readPackets = false;  // the GOP header was read from the file's first packets
};

// Containers that carry a timecode put it on the format (MXF material
// package, DV, GXF), on the video stream or a timecode track (MOV/MP4); MPEG
// elementary video has it only in its GOP headers.
SourceTimecode FindTimecode(AVFormatContext* context, int videoIndex) {
  SourceTimecode found;
  // The first non-empty normalised value wins, so the order of the calls below sets the priority:
  // container, then data tracks in stream order, then the video stream, then the GOP header.
  auto take = [&found](const char* tag, const char* source) {
    if (!found.text.empty()) return;
    found.text = NormalisedTimecode(tag);
    found.source = source;
  };
  take(Tag(context->metadata, "timecode"), "container");
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_DATA) {
      take(Tag(context->streams[i]->metadata, "timecode"), "timecode track");
    }
  }
  if (videoIndex >= 0) take(Tag(context->streams[videoIndex]->metadata, "timecode"), "video stream");
  // Decoding is tried only when no tag gave a timecode, because it moves the demuxer. readPackets
  // is set even when decoding finds nothing, since packets may have been read either way.
  if (found.text.empty() && videoIndex >= 0) {
    const AVCodecID codec = context->streams[videoIndex]->codecpar->codec_id;
    if (codec == AV_CODEC_ID_MPEG1VIDEO || codec == AV_CODEC_ID_MPEG2VIDEO) {
      // The temporary string lives until the end of this statement, which is long enough for take
      // to copy it.
      take(GopTimecode(context, videoIndex).c_str(), "GOP header");
      found.readPackets = true;
    }
  }
  return found;
}

// Any other field order gives "", which Add drops.
const char* FieldOrderName(AVFieldOrder order) {
  switch (order) {
    case AV_FIELD_PROGRESSIVE: return "progressive";
    case AV_FIELD_TT: return "tt";
    case AV_FIELD_BB: return "bb";
    case AV_FIELD_TB: return "tb";
    case AV_FIELD_BT: return "bt";
    default: return "";
  }
}

// prefix is "video." or "audio.N.", so keys come out as, for example, velmora:audio.0.codec. A
// profile FFmpeg cannot name gives null, which Add drops.
void DescribeCodec(Description& description, const std::string& prefix, const AVCodecParameters* parameters) {
  description.Add(prefix + "codec", avcodec_get_name(parameters->codec_id));
  description.Add(prefix + "profile", avcodec_profile_name(parameters->codec_id, parameters->profile));
  description.AddPositive(prefix + "bitRate", parameters->bit_rate);
}

// The display matrix's rotation in degrees, counter-clockwise, from -179 to
// 180 (ffprobe's "rotation"); none without a display matrix.
bool DisplayRotation(const AVStream* stream, long& degrees) {
  size_t size = 0;
  const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  // Needs the full 3x3 matrix of 32-bit values; a shorter side-data block counts as no matrix.
  if (matrix == nullptr || size < 9 * sizeof(int32_t)) return false;
  int32_t values[9];
  // Copied into an int32_t array, as av_display_rotation_get requires, with no alignment assumed
  // for the side-data bytes.
  std::memcpy(values, matrix, sizeof(values));
  const double counterClockwise = av_display_rotation_get(values);
  if (std::isnan(counterClockwise)) return false;
  // For example, 270.4 rounds to 270, stays 270 after % 360, and the range steps turn it into -90.
  // An angle of -180 becomes 180.
  degrees = std::lround(counterClockwise) % 360;
  if (degrees <= -180) degrees += 360;
  if (degrees > 180) degrees -= 360;
  return true;
}

// A colour detail the file specifies, by its FFmpeg name.
template <typename Enum>
void AddColourDetail(Description& description, const char* key, Enum value, Enum unspecified,
                     const char* (*name)(Enum)) {
  // Skips the unspecified value, so only details the file states are added.
  if (value != unspecified) description.Add(key, name(value));
}

void DescribeVideo(Description& description, const AVStream* stream) {
  const AVCodecParameters* parameters = stream->codecpar;
  DescribeCodec(description, "video.", parameters);
  // For video, codecpar->format holds a pixel format. An unknown one has no descriptor, and the
  // bit depth then comes from bits_per_raw_sample.
  const auto format = static_cast<AVPixelFormat>(parameters->format);
  const AVPixFmtDescriptor* pixel = av_pix_fmt_desc_get(format);
  if (pixel != nullptr) {
    description.Add("video.pixelFormat", pixel->name);
    // Depth of the first component, for example 10 for yuv420p10le.
    description.AddPositive("video.bitDepth", pixel->comp[0].depth);
  } else {
    description.AddPositive("video.bitDepth", parameters->bits_per_raw_sample);
  }
  description.Add("video.fieldOrder",
                  FieldOrderName(KnownValue(parameters->field_order, AV_FIELD_UNKNOWN, AVFieldOrder(AV_FIELD_BT + 1),
                                            AV_FIELD_UNKNOWN)));
  AddColourDetail(description, "video.colorMatrix", KnownColorSpace(parameters->color_space), AVCOL_SPC_UNSPECIFIED,
                  av_color_space_name);
  AddColourDetail(description, "video.colorPrimaries",
                  KnownValue(parameters->color_primaries, AVCOL_PRI_RESERVED0, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED),
                  AVCOL_PRI_UNSPECIFIED, av_color_primaries_name);
  AddColourDetail(description, "video.colorTransfer",
                  KnownValue(parameters->color_trc, AVCOL_TRC_RESERVED0, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED),
                  AVCOL_TRC_UNSPECIFIED, av_color_transfer_name);
  AddColourDetail(description, "video.colorRange", KnownColorRange(parameters->color_range), AVCOL_RANGE_UNSPECIFIED,
                  av_color_range_name);
  long rotation = 0;
  if (DisplayRotation(stream, rotation)) description.Add("video.rotation", std::to_string(rotation));
  // The rate the reader reports, as the exact fraction it was rounded from.
  const AVRational rate = stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0 ? stream->avg_frame_rate
                                                                                          : stream->r_frame_rate;
  description.AddFraction("video.frameRate", rate);
  description.AddFraction("video.timeBase", stream->time_base);
}

void DescribeAudio(Description& description, unsigned long track, const AVStream* stream) {
  const AVCodecParameters* parameters = stream->codecpar;
  // Keys are numbered by the reader's track index, not the FFmpeg stream index: the first audio
  // track is "audio.0." even when it is stream 2.
  const std::string prefix = "audio." + std::to_string(track) + ".";
  DescribeCodec(description, prefix, parameters);
  description.Add(prefix + "sampleFormat", av_get_sample_fmt_name(static_cast<AVSampleFormat>(parameters->format)));
  description.AddPositive(prefix + "bitDepth", parameters->bits_per_raw_sample);
  char layout[128] = "";
  // A positive return means text was written, possibly cut to the 128-byte buffer. An empty layout
  // is dropped by Add.
  if (av_channel_layout_describe(&parameters->ch_layout, layout, sizeof(layout)) > 0) {
    description.Add(prefix + "channelLayout", layout);
  }
  description.AddFraction(prefix + "timeBase", stream->time_base);
}

}  // namespace

// Accepts exactly four groups of one to three digits, separated by ':', ';' or '.'. Any ';' or '.'
// marks drop-frame. For example, "1:00:00;5" gives fields 1, 0, 0, 5 with drop-frame, and comes
// out as "01:00:00;05".
std::string NormalisedTimecode(const std::string& text) {
  int fields[4] = {0, 0, 0, 0};
  int field = 0, digits = 0;
  bool dropFrame = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      // A fourth digit in any group rejects the text, which keeps each field at 999 or below.
      if (++digits > 3) return "";
      fields[field] = fields[field] * 10 + (c - '0');
    } else if ((c == ':' || c == ';' || c == '.') && digits > 0 && field < 3) {
      dropFrame = dropFrame || c != ':';
      ++field;
      digits = 0;
    } else {
      return "";
    }
  }
  // Hours must be at most 99, minutes and seconds at most 59, and frames at most 999. A trailing
  // separator leaves digits at 0 and is rejected.
  if (field != 3 || digits == 0 || fields[0] > 99 || fields[1] > 59 || fields[2] > 59 || fields[3] > 999) return "";
  // Any accepted input formats to at most 12 characters, well within the buffer.
  char normalised[48];
  std::snprintf(normalised, sizeof(normalised), "%02d:%02d:%02d%c%02d", fields[0], fields[1], fields[2],
                dropFrame ? ';' : ':', fields[3]);
  return normalised;
}

// Removes every existing frame-rate entry, then adds the new one through Description, so it is
// reduced the same way. A non-positive num or den leaves no frame-rate entry at all.
void RestateVideoFrameRate(MetadataEntries& metadata, int num, int den) {
  const std::string key = std::string(kDescriptionKeyPrefix) + "video.frameRate";
  metadata.erase(std::remove_if(metadata.begin(), metadata.end(), [&key](const auto& entry) { return entry.first == key; }),
                 metadata.end());
  MetadataEntries restated;
  Description(restated).AddFraction("video.frameRate", AVRational{num, den});
  metadata.insert(metadata.end(), restated.begin(), restated.end());
}

bool AppendStreamDescription(AVFormatContext* probe, const std::vector<int>& audioTrackStreams, MetadataEntries& metadata) {
  if (probe == nullptr) return false;
  // A container tag under our prefix, in any case (Matroska writes tags in
  // capitals), would pass for the reader's own.
  const size_t prefixLength = std::strlen(kDescriptionKeyPrefix);
  metadata.erase(std::remove_if(metadata.begin(), metadata.end(),
                                [prefixLength](const auto& entry) {
                                  // Compares only the prefix's length, ignoring case, so a
                                  // container tag such as VELMORA:timecode is removed along with
                                  // earlier reader entries.
                                  return av_strncasecmp(entry.first.c_str(), kDescriptionKeyPrefix, prefixLength) == 0;
                                }),
                 metadata.end());
  Description description(metadata);
  // A negative index means there is no video; the timecode search still checks container and
  // data-track tags.
  const int videoIndex = VideoTrackStream(probe);
  const SourceTimecode timecode = FindTimecode(probe, videoIndex);
  description.Add("timecode", timecode.text);
  if (!timecode.text.empty()) description.Add("timecode.source", timecode.source);
  if (probe->iformat != nullptr) description.Add("container", probe->iformat->name);
  description.AddPositive("bitRate", probe->bit_rate);
  if (videoIndex >= 0) DescribeVideo(description, probe->streams[videoIndex]);
  for (size_t track = 0; track < audioTrackStreams.size(); ++track) {
    const int stream = audioTrackStreams[track];
    // Negative or out-of-range stream indices are skipped, but the tracks after them keep their
    // own numbers.
    if (stream >= 0 && static_cast<unsigned>(stream) < probe->nb_streams)
      DescribeAudio(description, track, probe->streams[stream]);
  }
  // True means the demuxer may no longer stand at the start of the file.
  return timecode.readPackets;
}

}  // namespace velmora
