#include "survey/StreamSurvey.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/FFmpegHolders.h"
#include "base/TrackCandidates.h"
#include "survey/FileEdges.h"
#include "bitstream/MpegVideoStamps.h"
#include "timeline/TimelineMap.h"
#include "survey/TimelineSurvey.h"

extern "C" {
#include <libavutil/intreadwrite.h>
#include <libavutil/mathematics.h>
}

namespace velmora {

namespace {

constexpr int64_t kMicroseconds = 1000000;
// Reading the end of a file stops after this much: a demuxer that landed far
// from the end then keeps its own estimate.
constexpr int64_t kMostTailBytes = int64_t{64} << 20;

// Earliest time, latest end and count of the packets of one stream that a
// read went through.
struct PacketSpan {
  int64_t first = AV_NOPTS_VALUE;
  int64_t end = AV_NOPTS_VALUE;
  int64_t count = 0;
  // Samples the decoder drops from the end of the packet that ends last.
  int64_t endDiscard = 0;
  // ADTS: the sum of the frames' own lengths, 0 when they do not say.
  int64_t headerUnits = 0;
  // The timeline shift of the stream's last packet read.
  int64_t shift = 0;
  // MPEG-1/2 video placed by its own headers: the pictures up to the last
  // one in presentation order.
  bool placeFromHeaders = false;
  int64_t placedPictures = 0;
};

// The length of an ADTS frame (AAC as an elementary stream) in `timeBase`
// units, from its own header: libavformat times every frame at the stream's
// first rate, so after a change of rate (recordings joined) its stamps run
// fast or slow. 0 when the packet is not such a frame.
int64_t AdtsFrameUnits(const AVPacket* packet, AVRational timeBase) {
  static constexpr int kRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                     16000, 12000, 11025, 8000,  7350,  0,     0,     0};
  const uint8_t* data = packet->data;
  if (data == nullptr || packet->size < 7 || data[0] != 0xFF || (data[1] & 0xF6) != 0xF0) return 0;
  const int rate = kRates[(data[2] >> 2) & 0xF];
  const int blocks = (data[6] & 3) + 1;
  if (rate <= 0 || timeBase.num <= 0 || timeBase.den <= 0) return 0;
  return av_rescale(int64_t{1024} * blocks, timeBase.den, int64_t{rate} * timeBase.num);
}

// The samples a packet tells the decoder to drop from its end.
int64_t DiscardedAtEnd(const AVPacket* packet) {
  size_t size = 0;
  const uint8_t* skip = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
  return skip != nullptr && size >= 8 ? AV_RL32(skip + 4) : 0;
}

void ReadSpans(AVFormatContext* formatContext, std::vector<PacketSpan>& spans, int64_t byteBound,
               std::vector<std::unique_ptr<KeyPictureScan>>* scans = nullptr, const TimelineMap* timeline = nullptr) {
  PacketPtr packet(av_packet_alloc());
  if (!packet) return;
  const bool adts = std::strcmp(formatContext->iformat->name, "aac") == 0;
  std::vector<MpegPictureOrder> orders(spans.size());
  const int64_t startByte = avio_tell(formatContext->pb);
  while (av_read_frame(formatContext, packet.get()) >= 0) {
    PacketUnrefGuard unref(packet.get());
    if (packet->stream_index < 0 || static_cast<size_t>(packet->stream_index) >= spans.size()) continue;
    // A packet that the end of the file cut in two: of PCM, the samples it
    // holds count; of coded pictures and sound, it is not part of the stream.
    if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0) {
      const AVCodecParameters* parameters = formatContext->streams[packet->stream_index]->codecpar;
      if (av_get_bits_per_sample(parameters->codec_id) <= 0) continue;
      packet->duration = av_get_audio_frame_duration2(const_cast<AVCodecParameters*>(parameters), packet->size);
    }
    PacketSpan& span = spans[packet->stream_index];
    ++span.count;
    if (span.placeFromHeaders) {
      const int64_t place = orders[packet->stream_index].Place(packet->data, packet->size);
      span.placedPictures = std::max(span.placedPictures, place + 1);
    }
    if (adts) span.headerUnits += AdtsFrameUnits(packet.get(), formatContext->streams[packet->stream_index]->time_base);
    if (scans != nullptr && (*scans)[packet->stream_index]) (*scans)[packet->stream_index]->Note(packet.get());
    int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    // On the file's one timeline, where recordings were joined; a packet
    // without a byte position belongs where the one before it did.
    if (timeline != nullptr && packet->pos >= 0) span.shift = timeline->ShiftAt(packet->stream_index, packet->pos);
    if (time != AV_NOPTS_VALUE) time += span.shift;
    if (time != AV_NOPTS_VALUE) {
      const int64_t end = time + std::max<int64_t>(packet->duration, 0);
      span.first = span.first == AV_NOPTS_VALUE ? time : std::min(span.first, time);
      if (span.end == AV_NOPTS_VALUE || end >= span.end) span.endDiscard = DiscardedAtEnd(packet.get());
      span.end = span.end == AV_NOPTS_VALUE ? end : std::max(span.end, end);
    }
    if (byteBound > 0 && avio_tell(formatContext->pb) - startByte > byteBound) break;
  }
}

// Seeks a little before the stated end and reads on to the end of the file:
// the true end of every stream at the cost of a few seconds of packets. The
// landing is not that close to the end: demuxers that land by time stamp
// alone (program streams) hand out the pictures after a landing in the
// middle of a GOP without their times, and those whose index ends at the end
// of the file land past every packet. It backs off further until every track
// shows its end. `endUs`: where the packets end, in AV_TIME_BASE units;
// AV_NOPTS_VALUE for the end the file states.
bool ReadTail(AVFormatContext* formatContext, std::vector<PacketSpan>& spans, const std::vector<bool>& wanted,
              const TimelineMap* timeline, int64_t endUs) {
  if (formatContext->pb == nullptr || formatContext->pb->seekable == 0) return false;
  if (timeline != nullptr) {
    // A file with a timeline map is read back from its end by bytes: its
    // stamps there may repeat those of an earlier recording.
    const int64_t size = avio_size(formatContext->pb);
    for (const int64_t backOffBytes : {int64_t{256} << 10, int64_t{4} << 20, int64_t{64} << 20}) {
      const int64_t from = std::max<int64_t>(0, size - backOffBytes);
      spans.assign(spans.size(), PacketSpan{});
      if (av_seek_frame(formatContext, -1, from, AVSEEK_FLAG_BYTE) < 0) return false;
      ReadSpans(formatContext, spans, kMostTailBytes, nullptr, timeline);
      bool allSeen = true;
      for (size_t i = 0; i < spans.size(); ++i) allSeen = allSeen && (!wanted[i] || spans[i].end != AV_NOPTS_VALUE);
      if (allSeen) return true;
      if (from == 0) break;
    }
    return false;
  }
  if (endUs == AV_NOPTS_VALUE && formatContext->duration == AV_NOPTS_VALUE) return false;
  const int64_t start = formatContext->start_time != AV_NOPTS_VALUE ? formatContext->start_time : 0;
  const int64_t end = endUs != AV_NOPTS_VALUE ? endUs : start + formatContext->duration;
  for (const int64_t backOffSeconds : {3, 10, 60}) {
    const int64_t target = std::max(start, end - backOffSeconds * AV_TIME_BASE);
    spans.assign(spans.size(), PacketSpan{});
    if (avformat_seek_file(formatContext, -1, INT64_MIN, target, target, 0) < 0) return false;
    ReadSpans(formatContext, spans, kMostTailBytes);
    bool allSeen = true;
    for (size_t i = 0; i < spans.size(); ++i) allSeen = allSeen && (!wanted[i] || spans[i].end != AV_NOPTS_VALUE);
    if (allSeen) return true;
    if (target == start) break;
  }
  return false;
}

// An MP3 whose gapless header names the encoder's delay (libavformat then
// starts the stream after it) also names padding at its end, which only the
// last packet tells.
bool TrimsGaplessEnd(const AVFormatContext* formatContext, const AVStream* stream) {
  return std::strcmp(formatContext->iformat->name, "mp3") == 0 && stream->start_time != AV_NOPTS_VALUE &&
         stream->start_time > 0;
}

bool IsDurationStated(const AVFormatContext* formatContext, const AVStream* stream) {
  return stream->duration != AV_NOPTS_VALUE &&
         av_fmt_ctx_get_duration_estimation_method(formatContext) == AVFMT_DURATION_FROM_STREAM;
}

}  // namespace

void ApplyStreamFacts(AVStream* stream, const StreamFacts& facts) {
  if (facts.duration != AV_NOPTS_VALUE) stream->duration = facts.duration;
  if (facts.start != AV_NOPTS_VALUE) stream->start_time = facts.start;
}

int64_t NominalFrameUnits(const AVStream* stream) {
  AVRational rate = stream->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = stream->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0 || stream->time_base.num <= 0 || stream->time_base.den <= 0) return 0;
  return std::max<int64_t>(1, av_rescale_q(1, AVRational{rate.den, rate.num}, stream->time_base));
}

FileSurvey SurveyFile(AVFormatContext* formatContext) {
  FileSurvey survey;
  const unsigned count = formatContext->nb_streams;
  survey.streams.resize(count);

  // Elementary streams and other files that the demuxer indexes only as it
  // reads have no end it can seek to: their packets are counted once.
  // Everything else that does not state its durations has its end read.
  const bool indexedAsRead = (formatContext->iformat->flags & AVFMT_GENERIC_INDEX) != 0;
  const bool guessedFromBitRate =
      av_fmt_ctx_get_duration_estimation_method(formatContext) == AVFMT_DURATION_FROM_BITRATE;
  bool anyUnstated = false;
  bool gaplessEnd = false;
  std::vector<bool> wanted(count);
  // Streams whose index runs past the end of the file, and where the first
  // of them stops.
  const int64_t fileSize = formatContext->pb != nullptr ? avio_size(formatContext->pb) : -1;
  std::vector<bool> cut(count);
  int64_t writtenEndUs = AV_NOPTS_VALUE;
  for (unsigned i = 0; i < count; ++i) {
    const AVStream* stream = formatContext->streams[i];
    wanted[i] = IsTrackCandidate(stream);
    if (!wanted[i]) continue;
    const int64_t pastTheEndUs = FirstSamplePastTheEnd(formatContext->streams[i], fileSize);
    if (pastTheEndUs != AV_NOPTS_VALUE) {
      cut[i] = true;
      writtenEndUs = writtenEndUs == AV_NOPTS_VALUE ? pastTheEndUs : std::min(writtenEndUs, pastTheEndUs);
    }
    if (cut[i] || !IsDurationStated(formatContext, stream)) anyUnstated = true;
    if (TrimsGaplessEnd(formatContext, stream)) gaplessEnd = true;
  }
  const bool cutShort = writtenEndUs != AV_NOPTS_VALUE;
  // Where recordings were joined, and where the file is: read before its end,
  // which follows the joins.
  survey.timeline = MapTimeline(formatContext);
  if (survey.timeline) survey.readPackets = true;
  std::vector<PacketSpan> spans(count);
  std::vector<std::unique_ptr<KeyPictureScan>> scans;

  // Pictures without stamps of their own are placed by counting them, read
  // from the start of the file; how many there are, and where every track of
  // such a file ends, only a read of all of it tells.
  const int videoIndex = VideoTrackStream(formatContext);
  const StampPeek peek = PeekAtMxfStamps(formatContext, videoIndex);
  const bool unstamped = peek.lacking;
  if (peek.moved) survey.readPackets = true;
  if (unstamped) {
    anyUnstated = true;
    cut = wanted;
    spans[videoIndex].placeFromHeaders = IsMpegVideo(formatContext->streams[videoIndex]);
  }

  bool scanned = false;
  if (gaplessEnd && !anyUnstated && !guessedFromBitRate) {
    survey.readPackets = true;
    ReadTail(formatContext, spans, wanted, nullptr, AV_NOPTS_VALUE);
  } else if (anyUnstated || guessedFromBitRate) {
    survey.readPackets = true;
    if (indexedAsRead || unstamped ||
        !ReadTail(formatContext, spans, cutShort ? cut : wanted, survey.timeline.get(), writtenEndUs)) {
      // The probe's buffered packets come first: a read from here sees the
      // whole file. After a failed tail read, start again from the top.
      if (!indexedAsRead) {
        for (PacketSpan& span : spans) {
          const bool placeFromHeaders = span.placeFromHeaders;
          span = PacketSpan{};
          span.placeFromHeaders = placeFromHeaders;
        }
        // A seek by time restarts the demuxer's own counts too, which stamp
        // the packets of a file without an index.
        if (!unstamped || av_seek_frame(formatContext, videoIndex, 0, AVSEEK_FLAG_BACKWARD) < 0) {
          av_seek_frame(formatContext, -1, 0, AVSEEK_FLAG_BYTE);
        }
      }
      // Key pictures of elementary video streams, by byte position.
      scans.resize(count);
      for (unsigned i = 0; i < count; ++i) {
        const AVStream* stream = formatContext->streams[i];
        if (IsVideoTrackCandidate(stream) && HasKeyPictureScan(stream->codecpar->codec_id))
          scans[i] = std::make_unique<KeyPictureScan>(stream->codecpar->codec_id);
      }
      ReadSpans(formatContext, spans, 0, &scans, survey.timeline.get());
      scanned = true;
    }
  }

  for (unsigned i = 0; i < count; ++i) {
    const AVStream* stream = formatContext->streams[i];
    StreamFacts& facts = survey.streams[i];
    const PacketSpan& span = spans[i];
    facts.start = stream->start_time;
    facts.duration = stream->duration;
    if (!IsTrackCandidate(stream)) continue;
    // ASF states every stream's duration as the file's play duration, from
    // the file's start rather than the stream's own.
    if (std::strcmp(formatContext->iformat->name, "asf") == 0 && facts.start != AV_NOPTS_VALUE && facts.start > 0 &&
        facts.duration != AV_NOPTS_VALUE && facts.duration > facts.start) {
      facts.duration -= facts.start;
    }
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) facts.endDiscardSamples = span.endDiscard;
    if (scanned && span.count > 0 &&
        (span.first == AV_NOPTS_VALUE || (unstamped && static_cast<int>(i) == videoIndex))) {
      // No time stamps of their own: pictures follow each other at the frame
      // rate, in the order their headers give where they do.
      facts.hasTimestamps = false;
      facts.start = 0;
      const int64_t frame = NominalFrameUnits(stream);
      const int64_t pictures = span.placedPictures > 0 ? span.placedPictures : span.count;
      if (frame > 0) facts.duration = pictures * frame;
      if (i < scans.size() && scans[i]) facts.keyPositions = scans[i]->Take();
      continue;
    }
    if ((IsDurationStated(formatContext, stream) && !cut[i]) || span.end == AV_NOPTS_VALUE) continue;
    // Only a read of the whole file saw where a stream without a start begins.
    if (facts.start == AV_NOPTS_VALUE && scanned) facts.start = span.first;
    if (facts.start != AV_NOPTS_VALUE && span.end > facts.start) facts.duration = span.end - facts.start;
    // A whole read of ADTS frames knows their length better than their stamps.
    if (scanned && span.headerUnits > 0) facts.duration = span.headerUnits;
  }

  bool anyStart = false;
  const std::vector<bool> programRead = StreamsOfTheProgramRead(formatContext);
  for (unsigned i = 0; i < count; ++i) {
    const AVStream* stream = formatContext->streams[i];
    if (!IsTrackCandidate(stream)) continue;
    const StreamFacts& facts = survey.streams[i];
    // Counted in microseconds from the time base's denominator alone; the
    // tracks convert it back the same way, so the two agree.
    if (programRead[i] && facts.start != AV_NOPTS_VALUE && stream->time_base.den > 0) {
      const int64_t startUs = av_rescale(facts.start, kMicroseconds, stream->time_base.den);
      // The latest start, even when every track starts before 0 (time stamps
      // that wrapped and were unwrapped): host time 0 stays at the first frame.
      survey.commonStartUs = anyStart ? std::max(survey.commonStartUs, startUs) : startUs;
      anyStart = true;
    }
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      ++survey.audioStreamCount;
      survey.maxAudioChannels = std::max(survey.maxAudioChannels, stream->codecpar->ch_layout.nb_channels);
    }
  }
  // Streams the demuxer found only as the survey read packets (a program
  // stream's later elementary streams) were not measured: they carry what
  // their demuxer states.
  for (unsigned i = count; i < formatContext->nb_streams; ++i) {
    StreamFacts facts;
    facts.start = formatContext->streams[i]->start_time;
    facts.duration = formatContext->streams[i]->duration;
    survey.streams.push_back(std::move(facts));
  }
  return survey;
}

}  // namespace velmora
