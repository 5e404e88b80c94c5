#include "io/SourceFile.h"

#include "timeline/TimelineMap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace velmora {

namespace {

// FFmpeg's own buffer size for files.
constexpr int kIoBufferBytes = 32768;

// Bytes of each block the fingerprint samples.
constexpr int64_t kFingerprintBlockBytes = 4096;

int64_t Nanoseconds(const timespec& time) { return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec; }

FileIdentity IdentityOf(const struct stat& status) {
  return {status.st_dev, status.st_ino, Nanoseconds(status.st_mtim), Nanoseconds(status.st_ctim)};
}

int OpenDescriptor(const std::string& path, struct stat& status, int& error) {
  // O_NONBLOCK: a FIFO opened for reading does not wait for a writer, so the
  // check below is reached at once.
  const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) {
    error = errno;
    return -1;
  }
  if (fstat(descriptor, &status) != 0) {
    error = errno;
    close(descriptor);
    return -1;
  }
  if (!S_ISREG(status.st_mode)) {
    error = EINVAL;
    close(descriptor);
    return -1;
  }
  return descriptor;
}

// One demuxer's view of the file: its own position.
struct IoCursor {
  std::shared_ptr<SourceFile> file;
  int64_t position = 0;
};

int ReadPacket(void* opaque, uint8_t* buffer, int size) {
  auto* cursor = static_cast<IoCursor*>(opaque);
  const int64_t read = cursor->file->ReadAt(cursor->position, buffer, size);
  if (read < 0) return static_cast<int>(read);
  if (read == 0) return AVERROR_EOF;
  cursor->position += read;
  return static_cast<int>(read);
}

int64_t Seek(void* opaque, int64_t offset, int whence) {
  auto* cursor = static_cast<IoCursor*>(opaque);
  const int64_t size = cursor->file->Size();
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return size;
    case SEEK_SET: break;
    case SEEK_CUR: offset += cursor->position; break;
    case SEEK_END: offset += size; break;
    default: return AVERROR(EINVAL);
  }
  if (offset < 0) return AVERROR(EINVAL);
  cursor->position = offset;
  return offset;
}

}  // namespace

const char* FileKindOf(unsigned mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a regular file";
}

void IoContextFreer::operator()(AVIOContext* context) const noexcept {
  if (context == nullptr) return;
  delete static_cast<IoCursor*>(context->opaque);
  av_freep(&context->buffer);
  avio_context_free(&context);
}

std::shared_ptr<SourceFile> SourceFile::Open(const std::string& path, int& error, const char** kind) {
  error = 0;
  if (kind != nullptr) *kind = nullptr;
  struct stat status {};
  // A path that names a FIFO, socket or device is refused before it is opened:
  // opening a device can have effects of its own (a tape rewinds).
  if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    error = EINVAL;
    if (kind != nullptr) *kind = FileKindOf(status.st_mode);
    return nullptr;
  }
  const int descriptor = OpenDescriptor(path, status, error);
  if (descriptor < 0) {
    if (error == EINVAL && kind != nullptr) *kind = FileKindOf(status.st_mode);
    return nullptr;
  }
  // Reads are positioned (pread): the descriptor's own offset and its
  // non-blocking flag play no part.
  return std::shared_ptr<SourceFile>(new SourceFile(path, descriptor, status.st_size, IdentityOf(status)));
}

SourceFile::SourceFile(std::string path, int descriptor, int64_t size, FileIdentity identity)
    : m_Path(std::move(path)), m_Descriptor(descriptor), m_Size(size), m_Identity(identity) {
  m_Fingerprint = Fingerprint();
}

uint64_t SourceFile::Fingerprint() const {
  // FNV-1a over the sampled bytes; a read that fails samples nothing.
  uint64_t digest = 1469598103934665603ULL;
  uint8_t block[kFingerprintBlockBytes];
  for (const int64_t offset : {int64_t{0}, m_Size / 2, m_Size - kFingerprintBlockBytes}) {
    const int64_t read = ReadAt(std::max<int64_t>(0, offset), block, kFingerprintBlockBytes);
    for (int64_t i = 0; i < read; ++i) digest = (digest ^ block[i]) * 1099511628211ULL;
  }
  return digest;
}

SourceFile::~SourceFile() { Release(); }

int64_t SourceFile::ReadAt(int64_t offset, uint8_t* data, int64_t size) const {
  if (m_Descriptor < 0) return AVERROR(EBADF);
  if (offset < 0 || size < 0) return AVERROR(EINVAL);
  const int64_t wanted = std::min(size, std::max<int64_t>(0, m_Size - offset));
  int64_t done = 0;
  while (done < wanted) {
    const ssize_t read = pread(m_Descriptor, data + done, static_cast<size_t>(wanted - done), offset + done);
    if (read < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? done : AVERROR(errno);
    }
    // The file shrank since Open: what is gone reads as the end.
    if (read == 0) break;
    done += read;
  }
  m_BytesRead.fetch_add(static_cast<uint64_t>(done), std::memory_order_relaxed);
  return done;
}

void SourceFile::EndWhereTheDataEnds() {
  if (m_DataEndKnown) return;
  m_DataEndKnown = true;
  m_Size = DataEnd();
}

int64_t SourceFile::DataEnd() const {
  if (m_Descriptor < 0 || m_Size <= 0) return m_Size;
  std::vector<uint8_t> chunk;
  // The last byte in [from, to) that is not zero, read backward; -1 when none.
  auto lastNonZero = [&](int64_t from, int64_t to) -> int64_t {
    constexpr int64_t kChunkBytes = int64_t{1} << 20;
    chunk.resize(static_cast<size_t>(std::min(kChunkBytes, to - from)));
    for (int64_t end = to; end > from;) {
      const int64_t begin = std::max(from, end - static_cast<int64_t>(chunk.size()));
      const int64_t read = ReadAt(begin, chunk.data(), end - begin);
      if (read <= 0) return end - 1;  // unreadable: taken as data
      for (int64_t i = read - 1; i >= 0; --i)
        if (chunk[static_cast<size_t>(i)] != 0) return begin + i;
      end = begin;
    }
    return -1;
  };
  // Most files end in data: one small read says so.
  const int64_t tail = std::max<int64_t>(0, m_Size - 4096);
  const int64_t inTail = lastNonZero(tail, m_Size);
  if (inTail >= 0) return inTail + 1;
  // The regions that hold data, in file order; a sparse file's holes are
  // zeros without being read. One region where the file system cannot say.
  constexpr size_t kMostRegions = 4096;
  std::vector<std::pair<int64_t, int64_t>> regions;
  for (off_t at = 0; at < tail && regions.size() < kMostRegions;) {
    const off_t data = lseek(m_Descriptor, at, SEEK_DATA);
    if (data < 0 || data >= tail) break;
    off_t hole = lseek(m_Descriptor, data, SEEK_HOLE);
    if (hole < 0 || hole > tail) hole = tail;
    regions.emplace_back(data, hole);
    at = hole;
  }
  if (regions.empty() || regions.size() == kMostRegions) regions.assign(1, {0, tail});
  for (auto region = regions.rbegin(); region != regions.rend(); ++region) {
    const int64_t found = lastNonZero(region->first, region->second);
    if (found >= 0) return found + 1;
  }
  return 0;
}

IoContextPtr SourceFile::NewIoContext() {
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) return nullptr;
  auto* cursor = new (std::nothrow) IoCursor{shared_from_this(), 0};
  if (cursor == nullptr) {
    av_free(buffer);
    return nullptr;
  }
  AVIOContext* context = avio_alloc_context(buffer, kIoBufferBytes, 0, cursor, ReadPacket, nullptr, Seek);
  if (context == nullptr) {
    delete cursor;
    av_free(buffer);
    return nullptr;
  }
  context->seekable = AVIO_SEEKABLE_NORMAL;
  return IoContextPtr(context);
}

void SourceFile::Release() {
  if (m_Descriptor < 0) return;
  close(m_Descriptor);
  m_Descriptor = -1;
}

bool SourceFile::Reacquire() {
  if (m_Descriptor >= 0) return true;
  struct stat status {};
  int error = 0;
  const int descriptor = OpenDescriptor(m_Path, status, error);
  if (descriptor < 0) return false;
  if (!(IdentityOf(status) == m_Identity) || status.st_size < m_Size) {
    close(descriptor);
    return false;
  }
  m_Descriptor = descriptor;
  if (Fingerprint() != m_Fingerprint) {
    Release();
    return false;
  }
  return true;
}

}  // namespace velmora
