#include "Demuxer.h"

#include <utility>

#include "DemuxerOptions.h"
#include "InputPolicy.h"
#include "StreamLimits.h"

namespace velmora {

ReadStatus ReadStatusOf(int ffmpegStatus) {
  if (ffmpegStatus >= 0) return ReadStatus::kOk;
  return ffmpegStatus == AVERROR_EOF ? ReadStatus::kEndOfFile : ReadStatus::kFailed;
}

namespace {

// FFmpeg's defaults.
constexpr int64_t kHeaderProbeBytes = 5000000;
constexpr int64_t kHeaderAnalyzeMicroseconds = 5000000;

FormatContextPtr OpenInput(const std::string& path) {
  AVDictionary* options = DemuxerOptions().release();
  // avformat_open_input frees the context itself on failure.
  AVFormatContext* opened = nullptr;
  // The file and nothing else: see InputPolicy.h.
  const int status = OpenInputFile(path, &options, &opened);
  av_dict_free(&options);
  if (status < 0 || opened == nullptr) return nullptr;
  return FormatContextPtr(opened);
}

}  // namespace

std::unique_ptr<Demuxer> Demuxer::Open(const std::string& path) {
  FormatContextPtr context = OpenInput(path);
  if (!context) return nullptr;
  // The long probe finds the size and rate of streams that only reading
  // reveals; where the header names every stream (MXF, MOV/MP4, Matroska),
  // FFmpeg's own probe length does, and reads far less of the essence.
  if ((context->ctx_flags & AVFMTCTX_NOHEADER) == 0) {
    context->probesize = kHeaderProbeBytes;
    context->max_analyze_duration = kHeaderAnalyzeMicroseconds;
  }
  // Probes within the stream limits of ResourceLimits.h.
  if (FindStreamInfo(context.get()) < 0) return nullptr;
  return std::make_unique<Demuxer>(std::move(context));
}

std::unique_ptr<Demuxer> Demuxer::Reopen(const std::string& path) {
  FormatContextPtr context = OpenInput(path);
  if (!context) return nullptr;
  // Streams that only reading reveals (transport and program streams) are
  // probed as the first time.
  if ((context->ctx_flags & AVFMTCTX_NOHEADER) != 0 && FindStreamInfo(context.get()) < 0) return nullptr;
  return std::make_unique<Demuxer>(std::move(context));
}

// The queues are made once, at their final number: a queue is not moved.
Demuxer::Demuxer(FormatContextPtr context)
    : m_Context(std::move(context)), m_Queues(m_Context ? m_Context->nb_streams : 0) {}

AVStream* Demuxer::Stream(int index) const {
  if (!m_Context || index < 0 || static_cast<unsigned>(index) >= m_Context->nb_streams) return nullptr;
  return m_Context->streams[index];
}

bool Demuxer::CanSeek() const { return m_Context && m_Context->pb != nullptr && m_Context->pb->seekable != 0; }

void Demuxer::ReadOnly(const std::vector<int>& streams) {
  if (!m_Context) return;
  for (unsigned i = 0; i < m_Context->nb_streams; ++i) {
    bool read = false;
    for (const int wanted : streams) read = read || wanted == static_cast<int>(i);
    m_Context->streams[i]->discard = read ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    Queue& queue = m_Queues[i];
    // A stream read again after a pause missed what was discarded meanwhile.
    if (read && !queue.read) queue.lost = true;
    queue.read = read;
    if (!read) queue.Drop(false);
  }
}

ReadStatus Demuxer::ReadPacket(int stream, AVPacket* packet) {
  if (!m_Context || packet == nullptr || stream < 0 || static_cast<size_t>(stream) >= m_Queues.size())
    return ReadStatus::kFailed;
  Queue& own = m_Queues[stream];
  if (own.lost) {
    own.lost = false;
    return ReadStatus::kPacketsLost;
  }
  if (!own.packets.empty()) {
    av_packet_move_ref(packet, own.packets.front().get());
    own.bytes -= static_cast<size_t>(packet->size);
    if (m_SparePackets.size() < kMostSparePackets) m_SparePackets.push_back(std::move(own.packets.front()));
    own.packets.pop_front();
    return ReadStatus::kOk;
  }
  for (;;) {
    const int status = av_read_frame(m_Context.get(), packet);
    // A file cut short ends where its bytes do, though its index names
    // samples beyond: the demuxer's error there is the end of the file.
    if (status < 0) return AtEndOfFile() ? ReadStatus::kEndOfFile : ReadStatusOf(status);
    ++m_PacketsRead;
    if (packet->stream_index == stream) return ReadStatus::kOk;
    const int other = packet->stream_index;
    if (other < 0 || static_cast<size_t>(other) >= m_Queues.size() || !m_Queues[other].read ||
        m_Queues[other].lost) {
      av_packet_unref(packet);
      continue;
    }
    Queue& queue = m_Queues[other];
    if (queue.bytes + static_cast<size_t>(packet->size) > m_QueueLimit) {
      // Nobody reads this stream while the others go on: rather than hold
      // the file in memory, drop what waits and tell its reader.
      queue.Drop(true);
      av_packet_unref(packet);
      continue;
    }
    // Queued packets come from a pool of spent ones: one allocation per
    // packet of every other track would cost more than the copy it saves.
    PacketPtr kept;
    if (!m_SparePackets.empty()) {
      kept = std::move(m_SparePackets.back());
      m_SparePackets.pop_back();
    } else {
      kept.reset(av_packet_alloc());
    }
    if (!kept) {
      av_packet_unref(packet);
      return ReadStatus::kFailed;
    }
    av_packet_move_ref(kept.get(), packet);
    queue.bytes += static_cast<size_t>(kept->size);
    queue.packets.push_back(std::move(kept));
  }
}

size_t Demuxer::QueuedBytes(int stream) const {
  if (stream < 0 || static_cast<size_t>(stream) >= m_Queues.size()) return 0;
  return m_Queues[stream].bytes;
}

void Demuxer::AfterSeek(int status) {
  if (status < 0) return;
  ++m_SeekCount;
  for (Queue& queue : m_Queues) queue.Drop(false);
}

int Demuxer::SeekFrame(int stream, int64_t timestamp, int flags) {
  if (!m_Context) return AVERROR(EINVAL);
  const int status = av_seek_frame(m_Context.get(), stream, timestamp, flags);
  AfterSeek(status);
  return status;
}

int Demuxer::SeekFile(int stream, int64_t minTimestamp, int64_t timestamp, int64_t maxTimestamp, int flags) {
  if (!m_Context) return AVERROR(EINVAL);
  const int status = avformat_seek_file(m_Context.get(), stream, minTimestamp, timestamp, maxTimestamp, flags);
  AfterSeek(status);
  return status;
}

int Demuxer::Rewind() { return SeekFrame(-1, 0, AVSEEK_FLAG_BYTE); }

SharedDemuxer::SharedDemuxer(std::string path, std::unique_ptr<Demuxer> opened)
    : m_Path(std::move(path)), m_Demuxer(std::move(opened)) {}

Demuxer* SharedDemuxer::Get() {
  if (!m_Demuxer && !m_Failed) {
    m_Demuxer = m_Probe ? Demuxer::Open(m_Path) : Demuxer::Reopen(m_Path);
    m_Failed = !m_Demuxer;
    if (m_Demuxer) m_Demuxer->ReadOnly(m_ReadStreams);
  }
  return m_Demuxer.get();
}

void SharedDemuxer::ReadOnly(std::vector<int> streams) {
  m_ReadStreams = std::move(streams);
  if (m_Demuxer) m_Demuxer->ReadOnly(m_ReadStreams);
}

void SharedDemuxer::Adopt(std::unique_ptr<Demuxer> opened) {
  m_Demuxer = std::move(opened);
  m_Failed = false;
  if (m_Demuxer) m_Demuxer->ReadOnly(m_ReadStreams);
}

void SharedDemuxer::Reset() {
  m_Demuxer.reset();
  m_Failed = false;
}

}  // namespace velmora
