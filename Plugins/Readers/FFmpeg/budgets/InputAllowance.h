// What a host allows a file to reach besides itself. By default nothing: a
// reader reads the one local file it is given. The setting comes from the
// environment variable below, read once per process: by the module's
// initialiser when a host loads it, or on first use where no initialiser ran
// (tests and the fuzzer, which link the reader core directly).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVInputFormat;

namespace velmora {

// "protocols=http,tcp demuxers=hls memory=512M" names the FFmpeg protocols
// that may be used besides the local file, the demuxers that may open what a
// file names (each only what it opens itself), and the memory a reader may
// hold; "*" allows every protocol or demuxer. Clauses are separated by spaces
// or semicolons, names by commas.
constexpr const char* kInputAllowVariable = "VELMORA_FFMPEG_READER_ALLOW";

// What a reader may hold in pictures and indexes without the setting: enough
// for 8K 10-bit HEVC and 4K ProRes 4444 with decoder threads.
constexpr int64_t kDefaultMemoryBudget = int64_t{2048} << 20;

struct InputAllowance {
  std::vector<std::string> protocols;
  std::vector<std::string> demuxers;
  bool anyProtocol = false;
  bool anyDemuxer = false;
  // Bytes; 0 for the default.
  int64_t memoryBytes = 0;

  bool AllowsProtocol(const char* name) const;
  // Whether the demuxer may run at all. Demuxers that read only their own
  // input (and those whose other opens are refused one by one: mov, mlv,
  // image2) always may; those whose job is to open what a file names only
  // when named.
  bool AllowsDemuxer(const AVInputFormat* format) const;
  // Whether the demuxer may open resources besides its input: only when the
  // setting names it (or allows every demuxer).
  bool AllowsOpensBy(const AVInputFormat* format) const;
  bool AllowsOpensBy(const char* demuxerName) const;
  // Whether any demuxer may open anything besides its input.
  bool AllowsNestedOpens() const { return anyDemuxer || !demuxers.empty(); }
  int64_t MemoryBudget() const { return memoryBytes > 0 ? memoryBytes : kDefaultMemoryBudget; }
};

// The allowance `text` states (none for null or empty text). A malformed text
// gives false and allows nothing; names that this FFmpeg does not know, and
// names that the setting does not take (demuxers that open nothing besides
// their input, protocols that open files the reader cannot check), are left
// out. Either way `problems` says what was wrong, a line each.
bool ParseInputAllowance(const char* text, InputAllowance& allowance, std::string& problems);

// The demuxers `demuxers=` takes, and what each opens when named.
struct OpeningDemuxer {
  const char* name;
  const char* opens;
};
const std::vector<OpeningDemuxer>& OpeningDemuxers();

// Demuxers that open other files or network addresses named inside the file
// they read, or that do their own I/O outside the reader's control.
bool OpensNamedResources(const AVInputFormat* format);

// Reads the variable the first time only, telling stderr about any problem.
void LoadInputAllowance();
const InputAllowance& CurrentInputAllowance();

// FFmpeg whitelists derived from the setting once: "file" and the allowed
// protocols, and every demuxer allowed; null when any is allowed.
const char* AllowedProtocolList();
const char* AllowedDemuxerList();

}  // namespace velmora
