// The one local file a reader reads. It is opened once, at Open, and every
// demuxer of the reader (the survey's, the video's, the audio group's, any
// reopen or restart) reads that open file through an AVIOContext of its own,
// each with its own position (pread). Renaming, replacing or swapping a
// symbolic link over the path afterwards changes nothing the reader reads,
// and only the bytes that existed at Open are read: a file still being
// written reads as it stood then.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct AVIOContext;

namespace velmora {

class TimelineMap;

// Which file it is: a later reopen of the path must find the same one,
// unchanged. The change time moves with every write and every change of the
// file's status, and unlike the modification time no one can put it back
// (`touch -r` after a rewrite in place).
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && modifiedNs == other.modifiedNs &&
           changedNs == other.changedNs;
  }
};

// An AVIOContext that a demuxer reads the file through; it frees itself (and
// its buffer) when reset, and keeps the file open while it lives.
struct IoContextFreer {
  void operator()(AVIOContext* context) const noexcept;
};
using IoContextPtr = std::unique_ptr<AVIOContext, IoContextFreer>;

class SourceFile : public std::enable_shared_from_this<SourceFile> {
 public:
  // Opens `path` for reading without following a FIFO's or device's open
  // semantics (O_NONBLOCK, no controlling terminal) and checks on the
  // descriptor that it is a regular file. Null on failure, with `error` the
  // errno-style cause (EINVAL: not a regular file; `kind` then says what it is).
  static std::shared_ptr<SourceFile> Open(const std::string& path, int& error, const char** kind = nullptr);

  ~SourceFile();
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  const std::string& Path() const { return m_Path; }
  // Bytes that existed at Open: the end of the file for every demuxer.
  int64_t Size() const { return m_Size; }
  // For formats to which zeros are no data: the file ends, for every
  // demuxer from now on, where the zeros that fill its end begin (space a
  // recorder allocated ahead, a copy padded by a tool or an attacker). Holes
  // of a sparse file are skipped; written zeros are read, once.
  void EndWhereTheDataEnds();

  // Reads up to `size` bytes at `offset`, never past Size(); the count read,
  // 0 at the end, negative (an AVERROR) on failure.
  int64_t ReadAt(int64_t offset, uint8_t* data, int64_t size) const;

  // A context of its own, positioned at the first byte; null when out of memory.
  IoContextPtr NewIoContext();

  // Hooks for a reader that lets go of its descriptor while idle: Release
  // closes it (reads fail until Reacquire), Reacquire opens the path again and
  // accepts it only when it is the same file (identity above, still a regular
  // file, no shorter than at Open, and the same bytes where a few blocks
  // spread over it were sampled at Open, for file systems whose times are
  // too coarse to show a quick rewrite).
  void Release();
  bool Reacquire();
  bool IsHeld() const { return m_Descriptor >= 0; }

  // What the reader learnt of the file's timeline at open (joins, places
  // seen), which every demuxer of the reader follows; null where the file's
  // stamps need none of it.
  void SetTimeline(std::shared_ptr<TimelineMap> timeline) { m_Timeline = std::move(timeline); }
  TimelineMap* Timeline() const { return m_Timeline.get(); }
  // Bytes read from the file so far, by every demuxer.
  uint64_t BytesRead() const { return m_BytesRead.load(std::memory_order_relaxed); }

 private:
  SourceFile(std::string path, int descriptor, int64_t size, FileIdentity identity);
  // A digest of the blocks at the start, the middle and the end of the bytes
  // that existed at Open.
  uint64_t Fingerprint() const;
  // Where the zeros that fill the end of the file begin; Size() when it
  // does not end in zeros.
  int64_t DataEnd() const;

  std::string m_Path;
  int m_Descriptor = -1;
  int64_t m_Size = 0;
  bool m_DataEndKnown = false;
  FileIdentity m_Identity;
  uint64_t m_Fingerprint = 0;
  std::shared_ptr<TimelineMap> m_Timeline;
  mutable std::atomic<uint64_t> m_BytesRead{0};
};

// What a mode names, for refusals: "a FIFO", "a folder", ...
const char* FileKindOf(unsigned mode);

}  // namespace velmora
