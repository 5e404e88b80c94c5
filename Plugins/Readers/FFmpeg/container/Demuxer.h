// One open media file and the packets read from it, shared by the streams
// that read it. README.md in this folder tells how a stream opens, reads, seeks and
// keeps time.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/FFmpegHolders.h"
#include "base/ReadStatus.h"
#include "io/SourceFile.h"

namespace velmora {

class Demuxer {
 public:
  // Bytes of packets one stream may have waiting while the others are read.
  static constexpr size_t kMostQueuedBytes = size_t{16} << 20;

  // Opens and probes `path` with the options every demuxer of the module
  // uses. A local file is read through `file`, the reader's one open file
  // (opened here when null: Source() then gives it). Before anything is
  // probed, the memory the file's headers claim (indexes, pictures) is
  // checked against the budget (MemoryBudget.h). Null when the file cannot
  // be opened or probed, or is over the budget.
  static std::unique_ptr<Demuxer> Open(const std::string& path, std::shared_ptr<SourceFile> file = nullptr);
  // Opens `path` again for reading streams the reader has already probed:
  // where the container's header names every stream, nothing is read to
  // probe them again (probing reads megabytes of every stream's essence).
  static std::unique_ptr<Demuxer> Reopen(const std::string& path, std::shared_ptr<SourceFile> file = nullptr);

  explicit Demuxer(FormatContextPtr context, std::shared_ptr<SourceFile> file = nullptr,
                   IoContextPtr io = nullptr);
  ~Demuxer();
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;

  AVFormatContext* Context() const { return m_Context.get(); }
  // The local file read, shared with every other demuxer of the reader;
  // null for an address.
  const std::shared_ptr<SourceFile>& Source() const { return m_Source; }
  // The last read reached the end of the file's bytes.
  bool AtEndOfFile() const { return m_Context && m_Context->pb != nullptr && avio_feof(m_Context->pb); }
  // Null for an index that names no stream.
  AVStream* Stream(int index) const;
  bool CanSeek() const;

  // How many bytes one stream's queue may hold (kMostQueuedBytes unless set).
  void SetQueueLimit(size_t bytes) { m_QueueLimit = bytes; }
  size_t QueuedBytes(int stream) const;
  // Packets handed out by the file since it was opened, of every stream read.
  uint64_t PacketsRead() const { return m_PacketsRead; }

  // Only these streams are read: the others are discarded, and containers
  // with an index (MXF, MOV/MP4, Matroska, AVI) then skip their bytes.
  void ReadOnly(const std::vector<int>& streams);

  // The next packet of `stream`, into `packet` (the caller unrefs it).
  // Packets of the other streams being read that the demuxer hands out on the
  // way wait in their streams' queues. A queue that passes its limit
  // (a stream left unread while the others read on) is emptied and its
  // stream reads kPacketsLost once.
  ReadStatus ReadPacket(int stream, AVPacket* packet);

  // The next packet of whichever stream, into `packet` (the caller unrefs
  // it), on the file's one timeline: for a reader of every stream at once
  // (the survey at open), which shares the demuxer with no reader of one
  // stream. Discarded streams are skipped, queued packets left waiting.
  ReadStatus ReadAnyPacket(AVPacket* packet);

  // The timeline every packet read from here on is put on: that of the
  // reader's file, so that every demuxer of the file follows it (a demuxer
  // of an address keeps its own). Null: stamps as the file has them.
  void FollowTimeline(std::shared_ptr<TimelineMap> timeline);
  TimelineMap* Timeline() const;

  // Seeks as av_seek_frame and avformat_seek_file do, or back to the first
  // byte. Each empties every queue and counts one more seek, so that the
  // streams reading from here know their read-ahead is stale.
  int SeekFrame(int stream, int64_t timestamp, int flags);
  int SeekFile(int stream, int64_t minTimestamp, int64_t timestamp, int64_t maxTimestamp, int flags);
  int Rewind();
  // To a byte position, for streams whose key pictures are known by position.
  int SeekToByte(int64_t position);
  uint64_t SeekCount() const { return m_SeekCount; }

 private:
  struct Queue {
    std::deque<PacketPtr> packets;
    size_t bytes = 0;
    bool read = true;
    bool lost = false;
    // The timeline shift of the stream's last packet read.
    int64_t shift = 0;
    // Drops what waits; `lost`: its reader is told it missed packets.
    void Drop(bool lostPackets) {
      packets.clear();
      bytes = 0;
      lost = lostPackets;
    }
  };
  void AfterSeek(int status);
  // Reads the file's next packet of any stream, put on the timeline.
  ReadStatus ReadFromFile(AVPacket* packet);
  // Puts a packet just read on the file's one timeline (TimelineMap), and
  // notes where its key pictures lie.
  void PutOnTimeline(AVPacket* packet);

  // The file and the I/O the context reads through outlive the context.
  std::shared_ptr<SourceFile> m_Source;
  std::shared_ptr<TimelineMap> m_OwnTimeline;  // without a local file
  IoContextPtr m_Io;
  FormatContextPtr m_Context;
  std::vector<Queue> m_Queues;  // by stream index
  static constexpr size_t kMostSparePackets = 64;
  std::vector<PacketPtr> m_SparePackets;
  size_t m_QueueLimit = kMostQueuedBytes;
  uint64_t m_SeekCount = 0;
  uint64_t m_PacketsRead = 0;
  // The last key picture read since the last seek, microseconds.
  int64_t m_LastKeyUs = AV_NOPTS_VALUE;
};

// A demuxer opened on first use, so that a reader whose audio is never read
// does not open the file a second time.
class SharedDemuxer {
 public:
  // `file`: the reader's open file, which every open reads (null: the path's
  // own, opened on first use, or taken from `opened`).
  explicit SharedDemuxer(std::string path, std::unique_ptr<Demuxer> opened = nullptr,
                         std::shared_ptr<SourceFile> file = nullptr);
  // Opens the file on first use (Demuxer::Reopen, or Demuxer::Open once
  // `probe` was asked for); null when that fails (and every time after).
  Demuxer* Get();
  // The next open probes the file in full.
  void ProbeNextOpen() { m_Probe = true; }
  // The streams to read, kept for a demuxer not yet open.
  void ReadOnly(std::vector<int> streams);
  // Closes the file; the next Get opens it afresh at its start.
  void Reset();
  // Takes over a demuxer already open on the path and not yet read from.
  void Adopt(std::unique_ptr<Demuxer> opened);
  const std::string& Path() const { return m_Path; }

 private:
  std::string m_Path;
  std::shared_ptr<SourceFile> m_File;
  std::unique_ptr<Demuxer> m_Demuxer;
  std::vector<int> m_ReadStreams;
  bool m_Failed = false;
  bool m_Probe = false;
};

}  // namespace velmora
