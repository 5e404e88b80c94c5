#include "survey/FileEdges.h"

#include <algorithm>
#include <cstring>

#include "base/FFmpegHolders.h"
#include "base/TrackCandidates.h"

namespace velmora {

namespace {

// The packets a peek at the start of a file goes through to find the first
// picture.
constexpr int kMostPeekedPackets = 64;
// Samples read back from the end of an index for the last picture shown: far
// more than any decoder holds back for reordering.
constexpr int kReorderedTailSamples = 32;

}  // namespace

std::vector<bool> StreamsOfTheProgramRead(const AVFormatContext* formatContext) {
  std::vector<bool> counts(formatContext->nb_streams, true);
  if (formatContext->nb_programs < 2) return counts;
  const int first = ReferenceStream(formatContext);
  for (unsigned p = 0; p < formatContext->nb_programs; ++p) {
    const AVProgram* program = formatContext->programs[p];
    const unsigned* begin = program->stream_index;
    const unsigned* end = begin + program->nb_stream_indexes;
    if (first < 0 || std::find(begin, end, static_cast<unsigned>(first)) == end) continue;
    counts.assign(counts.size(), false);
    for (const unsigned* index = begin; index != end; ++index)
      if (*index < counts.size()) counts[*index] = true;
    break;
  }
  return counts;
}

int64_t FirstSamplePastTheEnd(AVStream* stream, int64_t fileSize) {
  if (fileSize <= 0) return AV_NOPTS_VALUE;
  int64_t first = AV_NOPTS_VALUE;
  const int entries = avformat_index_get_entries_count(stream);
  for (int i = 0; i < entries; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
    if (entry == nullptr || entry->pos < 0 || entry->timestamp == AV_NOPTS_VALUE) continue;
    if (entry->pos + entry->size > fileSize && (first == AV_NOPTS_VALUE || entry->timestamp < first)) {
      first = entry->timestamp;
    }
  }
  return first == AV_NOPTS_VALUE ? first : av_rescale_q(first, stream->time_base, AV_TIME_BASE_Q);
}

StampPeek PeekAtMxfStamps(Demuxer& demuxer, int videoIndex) {
  StampPeek peek;
  AVFormatContext* formatContext = demuxer.Context();
  if (videoIndex < 0 || std::strcmp(formatContext->iformat->name, "mxf") != 0) return peek;
  PacketPtr packet(av_packet_alloc());
  if (!packet) return peek;
  const int flags = formatContext->flags;
  formatContext->flags &= ~AVFMT_FLAG_GENPTS;
  for (int read = 0; read < kMostPeekedPackets && demuxer.ReadAnyPacket(packet.get()) == ReadStatus::kOk; ++read) {
    PacketUnrefGuard unref(packet.get());
    peek.moved = true;
    if (packet->stream_index != videoIndex) continue;
    peek.lacking = packet->pts == AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE;
    break;
  }
  formatContext->flags = flags;
  // With an index, a seek takes the demuxer back to the first picture, as if
  // nothing had been read.
  if (peek.moved && !peek.lacking) {
    const int64_t start = formatContext->streams[videoIndex]->start_time;
    peek.moved = demuxer.SeekFrame(videoIndex, start != AV_NOPTS_VALUE ? start : 0, AVSEEK_FLAG_BACKWARD) < 0;
  }
  return peek;
}

bool IsPlaceholderLength(const AVFormatContext* formatContext, AVStream* stream, int64_t fileSize) {
  // Below what any audio or video codec spends even on silence or a still
  // picture (a few bytes a frame).
  constexpr double kLeastBytesPerSecond = 2.0;
  if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0 || fileSize <= 0) return false;
  if (std::strcmp(formatContext->iformat->name, "avi") == 0) {
    // Every chunk of an AVI takes an eight-byte header at the least.
    constexpr int64_t kChunkHeaderBytes = 8;
    const int64_t chunks = std::max<int64_t>(stream->nb_frames, stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO
                                                                    ? stream->duration
                                                                    : 0);
    if (chunks > fileSize / kChunkHeaderBytes) return true;
  }
  // Sound only: a video's time base can be absurd while its units still count
  // frames (a flipped byte in an edit rate), which the stream corrects later.
  if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) return false;
  const double seconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  return seconds * kLeastBytesPerSecond > static_cast<double>(fileSize);
}

ShownEnd LastShownPictureEnd(Demuxer& demuxer, int videoIndex) {
  ShownEnd shown;
  AVFormatContext* formatContext = demuxer.Context();
  if (videoIndex < 0 || std::strstr(formatContext->iformat->name, "mp4") == nullptr) return shown;
  AVStream* stream = formatContext->streams[videoIndex];
  const int entries = avformat_index_get_entries_count(stream);
  if (stream->codecpar->video_delay <= 0 || entries <= 0) return shown;
  // Decode times shifted back before the first picture shown (as muxers
  // write reordered streams) end where the pictures shown end.
  const AVIndexEntry* first = avformat_index_get_entry(stream, 0);
  if (first == nullptr || stream->start_time == AV_NOPTS_VALUE || first->timestamp < stream->start_time) return shown;
  const AVIndexEntry* from = avformat_index_get_entry(stream, std::max(0, entries - kReorderedTailSamples));
  PacketPtr packet(av_packet_alloc());
  if (from == nullptr || from->timestamp == AV_NOPTS_VALUE || !packet) return shown;
  shown.moved = true;
  if (demuxer.SeekFrame(videoIndex, from->timestamp, AVSEEK_FLAG_ANY | AVSEEK_FLAG_BACKWARD) < 0) return shown;
  while (demuxer.ReadAnyPacket(packet.get()) == ReadStatus::kOk) {
    PacketUnrefGuard unref(packet.get());
    if (packet->stream_index != videoIndex || packet->pts == AV_NOPTS_VALUE) continue;
    if ((packet->flags & (AV_PKT_FLAG_CORRUPT | AV_PKT_FLAG_DISCARD)) != 0) continue;
    const int64_t pictureEnd = packet->pts + std::max<int64_t>(packet->duration, 0);
    shown.end = shown.end == AV_NOPTS_VALUE ? pictureEnd : std::max(shown.end, pictureEnd);
  }
  return shown;
}

bool IsMpegVideo(const AVStream* stream) {
  return stream->codecpar->codec_id == AV_CODEC_ID_MPEG1VIDEO || stream->codecpar->codec_id == AV_CODEC_ID_MPEG2VIDEO;
}

}  // namespace velmora
