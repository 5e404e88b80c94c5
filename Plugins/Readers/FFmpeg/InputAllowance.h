// What a host allows a file to reach besides itself. By default nothing: a
// reader reads the one local file it is given. The setting comes from the
// environment variable below, read once per process: by the module's
// initialiser when a host loads it, or on first use where no initialiser ran
// (tests and the fuzzer, which link the reader core directly).
#pragma once

#include <string>
#include <vector>

struct AVInputFormat;

namespace velmora {

// "protocols=http,tcp demuxers=hls" names the FFmpeg protocols that may be
// used besides the local file and the demuxers that may open resources named
// inside a file; "*" allows every one of its kind. Clauses are separated by
// spaces or semicolons, names by commas.
constexpr const char* kInputAllowVariable = "VELMORA_FFMPEG_READER_ALLOW";

struct InputAllowance {
  std::vector<std::string> protocols;
  std::vector<std::string> demuxers;
  bool anyProtocol = false;
  bool anyDemuxer = false;

  bool AllowsProtocol(const char* name) const;
  // Demuxers that read only their own input are always allowed.
  bool AllowsDemuxer(const AVInputFormat* format) const;
  // A file opens other resources only through a demuxer the host allowed.
  bool AllowsNestedOpens() const { return anyDemuxer || !demuxers.empty(); }
};

// The allowance `text` states (none for null or empty text). A malformed text
// gives false and allows nothing; names that this FFmpeg does not know are
// left out. Either way `problems` says what was wrong, a line each.
bool ParseInputAllowance(const char* text, InputAllowance& allowance, std::string& problems);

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
