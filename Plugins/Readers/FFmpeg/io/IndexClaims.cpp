/*
 * Checks, before FFmpeg opens a file, that a box-structured file's sample tables claim no more
 * than its size can hold, and that the index FFmpeg would build fits the memory budget. Check
 * looks at the first box's type, and Walk then reads box headers recursively. Visit inspects
 * sample-table and fragment boxes, filling one TrackClaim per trak, and CheckTrack judges each
 * claim when its trak ends and adds the expected entries to m_Entries. The total, times
 * kIndexEntryBytes, is compared with MemoryBudget(). Files that do not start with a known box, or
 * whose structure stops being readable, pass and are left to FFmpeg.
 */
#include "io/IndexClaims.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "budgets/InputAllowance.h"
#include "budgets/MemoryBudget.h"
#include "io/SourceFile.h"
#include "Toolbox/KVProcess.h"

namespace velmora {

namespace {

constexpr int64_t kMiB = int64_t{1} << 20;
// What one index entry costs a container: FFmpeg's entry, and the per-sample
// tables beside it.
constexpr int64_t kIndexEntryBytes = 40;
// Boxes read before the reader gives up on a file's structure.
constexpr int64_t kMostBoxes = 1000000;

// end is clamped to the enclosing limit, so a box claiming more than its parent is cut at the
// parent's end.
struct Box {
  int64_t start = 0;    // first byte of the header
  int64_t payload = 0;  // first byte after the header
  int64_t end = 0;
  uint32_t type = 0;
};

// Packs four characters big-endian, the same way Be32 reads a box type from the file.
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

class IndexClaims {
 public:
  explicit IndexClaims(const SourceFile& file) : m_File(file) {}

  // Returns false only when the file must be refused; true both when it passes and when it is not
  // a box-structured file.
  bool Check() {
    Box first;
    // A file too short for a box header is left for FFmpeg to judge.
    if (!ReadBox(0, m_File.Size(), first)) return true;
    static constexpr uint32_t kFirstBoxes[] = {FourCC("ftyp"), FourCC("moov"), FourCC("mdat"), FourCC("free"),
                                               FourCC("skip"), FourCC("wide"), FourCC("pnot"), FourCC("styp")};
    if (std::find(std::begin(kFirstBoxes), std::end(kFirstBoxes), first.type) == std::end(kFirstBoxes)) return true;
    if (!Walk(0, m_File.Size(), 0)) return false;
    // Entries are capped before multiplying, so the byte count cannot overflow int64. For example,
    // 10 million entries give 400,000,000 bytes to compare with the budget.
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
  // A size of 1 means a 64-bit size follows the type, and a size of 0 means the box runs to limit.
  // For example, a box at 100 with a 64-bit size of 5000 has its payload at 116 and ends at 5100
  // if limit allows.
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
    // A size smaller than the box's own header is unreadable.
    if (size < static_cast<uint64_t>(box.payload - at)) return false;
    box.end = static_cast<int64_t>(std::min<uint64_t>(size, static_cast<uint64_t>(limit - at))) + at;
    return true;
  }

  // Reads size bytes at offset into the payload, and only if they lie within the box.
  bool Fields(const Box& box, int64_t offset, uint8_t* data, int64_t size) {
    return box.payload + offset + size <= box.end && m_File.ReadAt(box.payload + offset, data, size) == size;
  }

  bool Refuse(const char* what, unsigned long long claimed, long long bytes) {
    svdprintf("VelmoraFFmpegReader: %s: its sample tables claim %llu %s, more than its %lld bytes can hold; "
              "refused\n",
              m_File.Path().c_str(), claimed, what, bytes);
    return false;
  }

  // Stops quietly at the first unreadable header. Boxes at every level count against kMostBoxes
  // together.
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
      if (box.end <= at) return true;
      at = box.end;
    }
    return true;
  }

  // Container boxes are recursed into; boxes nested deeper than 16 levels are ignored.
  bool Visit(const Box& box, int depth) {
    const uint32_t type = box.type;
    if (depth > 16) return true;
    if (type == FourCC("moov") || type == FourCC("mdia") || type == FourCC("minf") || type == FourCC("stbl") ||
        type == FourCC("moof") || type == FourCC("traf") || type == FourCC("edts")) {
      return Walk(box.payload, box.end, depth + 1);
    }
    if (type == FourCC("trak")) {
      // Each trak starts a fresh claim, which its children fill in and CheckTrack judges when the
      // trak closes.
      m_Track = TrackClaim{};
      if (!Walk(box.payload, box.end, depth + 1)) return false;
      return CheckTrack();
    }
    uint8_t fields[16] = {};
    if (type == FourCC("hdlr") && Fields(box, 0, fields, 12)) {
      // The handler type follows version/flags and pre_defined, at bytes 8 to 11.
      m_Track.audio = Be32(fields + 8) == FourCC("soun");
    } else if (type == FourCC("stsz") && Fields(box, 0, fields, 12)) {
      m_Track.sampleSize = Be32(fields + 4);
      m_Track.sampleCount = Be32(fields + 8);
      m_Track.hasSizes = true;
      // With sampleSize 0, each sample has a 4-byte size after the 12 header bytes; for example,
      // 1,000,000 samples need 4,000,000 bytes of table.
      if (m_Track.sampleSize == 0 && m_Track.sampleCount * 4 > static_cast<uint64_t>(box.end - box.payload - 12))
        return Refuse("sample sizes", m_Track.sampleCount, box.end - box.payload);
    } else if (type == FourCC("stz2") && Fields(box, 0, fields, 12)) {
      m_Track.sampleCount = Be32(fields + 8);
      m_Track.hasSizes = true;
      // The field size is in the low byte of the second word, and anything smaller counts as 4
      // bits; for example, 1001 samples at 4 bits need 500 bytes.
      const uint64_t bits = m_Track.sampleCount * std::max<uint32_t>(fields[7], 4);
      if (bits / 8 > static_cast<uint64_t>(box.end - box.payload - 12))
        return Refuse("sample sizes", m_Track.sampleCount, box.end - box.payload);
    } else if ((type == FourCC("stco") || type == FourCC("co64")) && Fields(box, 0, fields, 8)) {
      m_Track.chunkCount = Be32(fields + 4);
      // stco holds 4-byte chunk offsets and co64 8-byte ones.
      const uint64_t entry = type == FourCC("stco") ? 4 : 8;
      if (m_Track.chunkCount * entry > static_cast<uint64_t>(box.end - box.payload - 8))
        return Refuse("chunks", m_Track.chunkCount, box.end - box.payload);
    } else if (type == FourCC("stts") && Fields(box, 0, fields, 16)) {
      const uint32_t entries = Be32(fields + 4);
      // The first stts entry has its count at bytes 8 to 11 and its duration at 12 to 15. A single
      // entry of duration 1 sends the track down the audio path in CheckTrack.
      m_Track.singleUnitDurations = entries == 1 && Be32(fields + 12) == 1;
      if (uint64_t{entries} * 8 > static_cast<uint64_t>(box.end - box.payload - 8))
        return Refuse("time entries", entries, box.end - box.payload);
    } else if (type == FourCC("ctts") && Fields(box, 0, fields, 8)) {
      const uint32_t entries = Be32(fields + 4);
      if (uint64_t{entries} * 8 > static_cast<uint64_t>(box.end - box.payload - 8))
        return Refuse("composition entries", entries, box.end - box.payload);
    } else if (type == FourCC("stsc") && Fields(box, 0, fields, 8)) {
      return ReadChunkRuns(box, Be32(fields + 4));
    } else if (type == FourCC("trun") && Fields(box, 0, fields, 8)) {
      const uint32_t flags = Be32(fields) & 0xFFFFFF;
      const uint64_t entries = Be32(fields + 4);
      // Each of flags 0x100, 0x200, 0x400 and 0x800 adds a 4-byte field per sample; for example,
      // flags 0x300 give 8 bytes per entry. With no such fields, the count is bounded by the file
      // size instead.
      const uint64_t perEntry = 4 * (((flags >> 8) & 1) + ((flags >> 9) & 1) + ((flags >> 10) & 1) +
                                     ((flags >> 11) & 1));
      const int64_t tableBytes = box.end - box.payload - 8;
      if ((perEntry > 0 && entries * perEntry > static_cast<uint64_t>(tableBytes)) ||
          entries > static_cast<uint64_t>(m_File.Size()))
        return Refuse("fragment samples", entries, perEntry > 0 ? tableBytes : m_File.Size());
      // Fragment samples count toward the index directly, outside any trak claim.
      m_Entries += entries;
    }
    return true;
  }

  // The samples the chunk table claims, each run of chunks times its samples.
  bool ReadChunkRuns(const Box& box, uint32_t entries) {
    if (uint64_t{entries} * 12 > static_cast<uint64_t>(box.end - box.payload - 8))
      return Refuse("chunk runs", entries, box.end - box.payload);
    // Cleared first, so only the last stsc seen counts for the track.
    m_ChunkRuns.clear();
    constexpr uint32_t kBlock = 4096;
    std::vector<uint8_t> table(size_t{kBlock} * 12);
    for (uint32_t done = 0; done < entries;) {
      const uint32_t count = std::min(kBlock, entries - done);
      if (!Fields(box, 8 + int64_t{done} * 12, table.data(), int64_t{count} * 12)) return true;
      for (uint32_t i = 0; i < count; ++i) m_ChunkRuns.emplace_back(Be32(&table[i * 12]), Be32(&table[i * 12 + 4]));
      done += count;
    }
    return true;
  }

  // Each run covers chunks from its first chunk up to the next run's first chunk, and the last run
  // up to chunkCount. For example, runs (1,10) and (5,2) with 8 chunks give 4*10 + 4*2 = 48
  // samples.
  bool CheckTrack() {
    TrackClaim& track = m_Track;
    // Samples the chunk runs claim, up to the chunks there are.
    uint64_t runSamples = 0;
    for (size_t i = 0; i < m_ChunkRuns.size(); ++i) {
      const uint64_t first = m_ChunkRuns[i].first;
      const uint64_t last = i + 1 < m_ChunkRuns.size() ? m_ChunkRuns[i + 1].first : track.chunkCount + 1;
      // Runs that start at chunk 0 or do not come after the previous run are skipped.
      if (first == 0 || last <= first) continue;
      const uint64_t chunks = std::min<uint64_t>(last, track.chunkCount + 1) - std::min(first, track.chunkCount + 1);
      // Each run is capped at 2^48, so the sum cannot wrap.
      runSamples += std::min<uint64_t>(chunks * m_ChunkRuns[i].second, uint64_t{1} << 48);
    }
    m_ChunkRuns.clear();
    // When this holds, the size checks below are skipped, but the entries still count toward the
    // budget.
    const bool externalData = CurrentInputAllowance().AllowsOpensBy("mov");
    const int64_t size = m_File.Size();
    if (track.audio && track.singleUnitDurations) {
      // Uncompressed audio is indexed by pieces of chunks, of about 1024
      // samples; a sample is at least a byte (or a few to a byte, packed).
      if (!externalData && runSamples > static_cast<uint64_t>(size) * 8)
        return Refuse("audio samples", runSamples, size);
      // One entry per chunk plus one per 1024 samples; for example, 10 chunks of 480,000 samples
      // give 10 + 468.
      m_Entries += track.chunkCount + runSamples / 1024;
      return true;
    }
    // Every other sample has an entry of its own, and at least a byte.
    const uint64_t bytes = track.sampleCount * std::max<uint32_t>(track.sampleSize, 1);
    // Checked only when an stsz or stz2 was seen. For example, 5,000 samples of size 0 still need
    // at least 5,000 bytes.
    if (!externalData && track.hasSizes &&
        (track.sampleCount > static_cast<uint64_t>(size) || bytes > static_cast<uint64_t>(size)))
      return Refuse("samples", track.sampleCount, size);
    m_Entries += track.sampleCount;
    return true;
  }

  // The file is borrowed and must outlive the checker. m_Entries and m_Boxes add up across every
  // track and fragment of the file.
  const SourceFile& m_File;
  TrackClaim m_Track;
  std::vector<std::pair<uint32_t, uint32_t>> m_ChunkRuns;  // first chunk, samples per chunk
  uint64_t m_Entries = 0;
  int64_t m_Boxes = 0;
};

}  // namespace

// A fresh checker per call, so no counts carry over between files.
bool IndexClaimsWithinBudget(const SourceFile& file) { return IndexClaims(file).Check(); }

}  // namespace velmora
