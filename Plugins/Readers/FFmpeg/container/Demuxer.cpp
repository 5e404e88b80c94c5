#include "container/Demuxer.h"

#include <cstring>
#include <utility>

#include "io/DemuxerOptions.h"
#include "io/InputPolicy.h"
#include "io/IndexClaims.h"
#include "container/StreamProbe.h"
#include "timeline/TimelineMap.h"

namespace velmora {

namespace {

// FFmpeg's defaults.
constexpr int64_t kHeaderProbeBytes = 5000000;
constexpr int64_t kHeaderAnalyzeMicroseconds = 5000000;

// An open context with the I/O it reads through, which must outlive it.
struct OpenedInput {
  IoContextPtr io;
  FormatContextPtr context;
};

bool StartsWithSmpteLabel(const SourceFile& file) {
  static constexpr uint8_t kLabel[] = {0x06, 0x0E, 0x2B, 0x34};
  uint8_t first[sizeof kLabel] = {};
  return file.ReadAt(0, first, sizeof first) == static_cast<int64_t>(sizeof first) &&
         std::memcmp(first, kLabel, sizeof kLabel) == 0;
}

OpenedInput OpenInput(const std::string& path, std::shared_ptr<SourceFile>& file) {
  OpenedInput opened;
  // The file and nothing else: see InputPolicy.h.
  if (!file) {
    int status = 0;
    file = OpenLocalInput(path, status);
    if (status < 0) return opened;
  }
  // The index a container builds from its header is checked before the
  // header is parsed.
  if (file && !IndexClaimsWithinBudget(*file)) return opened;
  // An MXF (its first bytes a SMPTE label) ends where its zeros begin before
  // its header is read: the demuxer looks for its footer from the end.
  if (file && StartsWithSmpteLabel(*file)) file->EndWhereTheDataEnds();
  AVDictionary* options = DemuxerOptions().release();
  // avformat_open_input frees the context itself on failure.
  AVFormatContext* context = nullptr;
  const int status = OpenInputFile(path, file, &options, &context, opened.io);
  av_dict_free(&options);
  if (status < 0 || context == nullptr) return opened;
  opened.context.reset(context);
  return opened;
}

}  // namespace

std::unique_ptr<Demuxer> Demuxer::Open(const std::string& path, std::shared_ptr<SourceFile> file) {
  OpenedInput opened = OpenInput(path, file);
  FormatContextPtr& context = opened.context;
  if (!context) return nullptr;
  // Zeros that fill the end of a file are no data to these formats: a parser
  // took a gigabyte of them for one picture, and the probe read them all.
  static constexpr const char* kZerosAreNoData[] = {"h264", "hevc", "mpegvideo", "mxf", "mpegts", "mpeg"};
  for (const char* name : kZerosAreNoData)
    if (file && std::strcmp(context->iformat->name, name) == 0) file->EndWhereTheDataEnds();
  // The long probe finds the size and rate of streams that only reading
  // reveals; where the header names every stream (MXF, MOV/MP4, Matroska),
  // FFmpeg's own probe length does, and reads far less of the essence.
  if ((context->ctx_flags & AVFMTCTX_NOHEADER) == 0) {
    context->probesize = kHeaderProbeBytes;
    context->max_analyze_duration = kHeaderAnalyzeMicroseconds;
  }
  // Probes within the stream limits of ResourceLimits.h and the memory budget.
  if (FindStreamInfo(context.get(), file.get()) < 0) return nullptr;
  return std::make_unique<Demuxer>(std::move(context), std::move(file), std::move(opened.io));
}

std::unique_ptr<Demuxer> Demuxer::Reopen(const std::string& path, std::shared_ptr<SourceFile> file) {
  OpenedInput opened = OpenInput(path, file);
  FormatContextPtr& context = opened.context;
  if (!context) return nullptr;
  // Streams that only reading reveals (transport and program streams) are
  // probed as the first time.
  if ((context->ctx_flags & AVFMTCTX_NOHEADER) != 0 && FindStreamInfo(context.get(), file.get()) < 0) return nullptr;
  return std::make_unique<Demuxer>(std::move(context), std::move(file), std::move(opened.io));
}

// The queues are made once, at their final number: a queue is not moved.
Demuxer::Demuxer(FormatContextPtr context, std::shared_ptr<SourceFile> file, IoContextPtr io)
    : m_Source(std::move(file)),
      m_Io(std::move(io)),
      m_Context(std::move(context)),
      m_Queues(m_Context ? m_Context->nb_streams : 0) {}

Demuxer::~Demuxer() {
  // The context first: it reads through the I/O until it is closed.
  m_Queues.clear();
  m_SparePackets.clear();
  m_Context.reset();
  m_Io.reset();
}

AVStream* Demuxer::Stream(int index) const {
  if (!m_Context || index < 0 || static_cast<unsigned>(index) >= m_Context->nb_streams) return nullptr;
  return m_Context->streams[index];
}

bool Demuxer::CanSeek() const { return m_Context && m_Context->pb != nullptr && m_Context->pb->seekable != 0; }

void Demuxer::ReadOnly(const std::vector<int>& streams) {
  if (!m_Context) return;
  for (unsigned i = 0; i < m_Context->nb_streams; ++i) {
    // A stream found after open has no queue and no reader: it is not read.
    if (i >= m_Queues.size()) {
      m_Context->streams[i]->discard = AVDISCARD_ALL;
      continue;
    }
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
    const ReadStatus status = ReadFromFile(packet);
    if (status != ReadStatus::kOk) return status;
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

ReadStatus Demuxer::ReadFromFile(AVPacket* packet) {
  const int status = av_read_frame(m_Context.get(), packet);
  // A file cut short ends where its bytes do, though its index names
  // samples beyond: the demuxer's error there is the end of the file.
  if (status < 0) return AtEndOfFile() ? ReadStatus::kEndOfFile : ReadStatusOf(status);
  ++m_PacketsRead;
  PutOnTimeline(packet);
  return ReadStatus::kOk;
}

ReadStatus Demuxer::ReadAnyPacket(AVPacket* packet) {
  if (!m_Context || packet == nullptr) return ReadStatus::kFailed;
  return ReadFromFile(packet);
}

size_t Demuxer::QueuedBytes(int stream) const {
  if (stream < 0 || static_cast<size_t>(stream) >= m_Queues.size()) return 0;
  return m_Queues[stream].bytes;
}

void Demuxer::AfterSeek(int status) {
  if (status < 0) return;
  ++m_SeekCount;
  m_LastKeyUs = AV_NOPTS_VALUE;
  for (Queue& queue : m_Queues) queue.Drop(false);
}

void Demuxer::FollowTimeline(std::shared_ptr<TimelineMap> timeline) {
  if (m_Source) {
    m_Source->SetTimeline(std::move(timeline));
  } else {
    m_OwnTimeline = std::move(timeline);
  }
}

TimelineMap* Demuxer::Timeline() const { return m_Source ? m_Source->Timeline() : m_OwnTimeline.get(); }

void Demuxer::PutOnTimeline(AVPacket* packet) {
  TimelineMap* map = Timeline();
  if (map == nullptr) return;
  const int stream = packet->stream_index;
  if (stream < 0 || static_cast<size_t>(stream) >= m_Queues.size()) return;
  // Packets a parser split from one (several audio frames in a PES) carry no
  // byte position: they belong where the packet before them did.
  int64_t& shift = m_Queues[stream].shift;
  if (packet->pos >= 0) shift = map->ShiftAt(stream, packet->pos);
  if (shift != 0) {
    if (packet->pts != AV_NOPTS_VALUE) packet->pts += shift;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts += shift;
  }
  if (stream != map->Reference() || (packet->flags & AV_PKT_FLAG_KEY) == 0) return;
  // A key picture is a place a seek can land on: where it is shown, at its byte.
  const int64_t shown = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  if (shown == AV_NOPTS_VALUE || packet->pos < 0) return;
  map->NotePlace(stream, shown, packet->pos, true);
  const int64_t shownUs = map->MicrosecondsOf(stream, shown);
  if (m_LastKeyUs != AV_NOPTS_VALUE) map->NoteKeyInterval(shownUs - m_LastKeyUs);
  m_LastKeyUs = shownUs;
}

int Demuxer::SeekFrame(int stream, int64_t timestamp, int flags) {
  if (!m_Context) return AVERROR(EINVAL);
  // A file with a timeline map lands by bytes, from the places known: no
  // search of the file by stamps, which after a join would find either part.
  TimelineMap* map = Timeline();
  if (map != nullptr && (flags & AVSEEK_FLAG_BYTE) == 0) {
    int reference = stream;
    int64_t units = timestamp;
    if (reference < 0) {
      reference = map->Reference();
      units = map->UnitsOf(reference, av_rescale(timestamp, 1000000, AV_TIME_BASE));
    }
    const int64_t byte = map->LandingByte(reference, units);
    if (byte >= 0) {
      const int status = av_seek_frame(m_Context.get(), -1, byte, AVSEEK_FLAG_BYTE);
      AfterSeek(status);
      return status;
    }
  }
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

int Demuxer::SeekToByte(int64_t position) { return SeekFrame(-1, position, AVSEEK_FLAG_BYTE); }

SharedDemuxer::SharedDemuxer(std::string path, std::unique_ptr<Demuxer> opened, std::shared_ptr<SourceFile> file)
    : m_Path(std::move(path)), m_File(std::move(file)), m_Demuxer(std::move(opened)) {
  if (!m_File && m_Demuxer) m_File = m_Demuxer->Source();
}

Demuxer* SharedDemuxer::Get() {
  if (!m_Demuxer && !m_Failed) {
    m_Demuxer = m_Probe ? Demuxer::Open(m_Path, m_File) : Demuxer::Reopen(m_Path, m_File);
    if (m_Demuxer && !m_File) m_File = m_Demuxer->Source();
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
  if (m_Demuxer && !m_File) m_File = m_Demuxer->Source();
  m_Failed = false;
  if (m_Demuxer) m_Demuxer->ReadOnly(m_ReadStreams);
}

void SharedDemuxer::Reset() {
  m_Demuxer.reset();
  m_Failed = false;
}

}  // namespace velmora
