/*
 * Reads the allowance setting from the environment once per process, parses it into an
 * InputAllowance, and keeps it in a heap object that is never freed. Protocol and demuxer names
 * are checked against the linked FFmpeg build. From the parsed allowance, the loader builds the
 * two comma-separated whitelists FFmpeg takes, once, so the pointers handed out stay valid for the
 * life of the process. A malformed text leaves an allowance that permits no extra protocol or
 * named demuxer. If the load itself runs out of memory, the setting stays null and every accessor
 * falls back to allowing nothing.
 */
#include "budgets/InputAllowance.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "Toolbox/KVProcess.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
}

namespace velmora {

namespace {

// Demuxers whose job is to open what a file names: playlists and manifests
// (segments by path or URL; dash opens them past the reader's I/O callback),
// lists of files each opened as a demuxer of its own (concat, vobsub's .sub,
// imf's assets), session descriptions naming network addresses, and scripts
// that run and open what they like (absent from many builds).
constexpr const char* kNamedResourceDemuxers[] = {"hls",    "dash", "concat",   "imf",
                                                  "vobsub", "sdp",  "avisynth", "vapoursynth"};

// Protocols that open local files the reader cannot see to check (a list read
// from a file, a playlist's segments, a disc's folder) or read a descriptor
// of the host's: a FIFO or device among them would hang or never end.
constexpr const char* kUncheckedProtocols[] = {"concatf", "hls", "bluray", "pipe", "fd"};

// The allowance together with the whitelists derived from it; the strings are built once so that
// AllowedProtocolList and AllowedDemuxerList can return their c_str() pointers.
struct LoadedSetting {
  InputAllowance allowance;
  std::string protocolList;
  std::string demuxerList;
};

std::once_flag g_Loaded;
// Null until the first load, and for good if that load threw.
LoadedSetting* g_Setting = nullptr;

// Trims spaces and tabs only; an all-blank text gives an empty string, e.g. "  tcp " becomes
// "tcp".
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Always gives at least one part, and keeps empty pieces: "a,,b" gives {"a", "", "b"} and "" gives
// {""}, so callers skip empty parts themselves.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.push_back(Trimmed(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

bool IsInputProtocol(const std::string& name) {
  void* opaque = nullptr;
  // With output 0, avio_enum_protocols walks the input protocols of the linked build, so an
  // output-only name counts as unknown.
  while (const char* protocol = avio_enum_protocols(&opaque, 0)) {
    if (name == protocol) return true;
  }
  return false;
}

bool IsOpeningDemuxer(const std::string& name) {
  // Only the demuxers listed by OpeningDemuxers are accepted in demuxers=.
  for (const OpeningDemuxer& demuxer : OpeningDemuxers()) {
    if (name == demuxer.name) return true;
  }
  return false;
}

bool IsUncheckedProtocol(const std::string& name) {
  for (const char* unchecked : kUncheckedProtocols) {
    if (name == unchecked) return true;
  }
  return false;
}

// Adds the names of one clause; "*" allows the whole kind.
void AddNames(const std::string& list, bool protocols, InputAllowance& allowance, std::string& problems) {
  // Checks run in this order: "*" first, then whether the name exists, then whether the setting
  // takes it. A rejected name adds a problem line but never stops the parse.
  for (const std::string& name : Split(list, ',')) {
    if (name.empty()) continue;
    if (name == "*") {
      (protocols ? allowance.anyProtocol : allowance.anyDemuxer) = true;
    } else if (protocols && !IsInputProtocol(name)) {
      problems += "no input protocol named '" + name + "'; left out\n";
    } else if (protocols && IsUncheckedProtocol(name)) {
      problems += "protocol '" + name + "' opens files the reader cannot check are regular files; left out\n";
    } else if (!protocols && av_find_input_format(name.c_str()) == nullptr) {
      problems += "no demuxer named '" + name + "'; left out\n";
    } else if (!protocols && !IsOpeningDemuxer(name)) {
      problems += "demuxer '" + name + "' opens nothing besides its input, so there is nothing to allow; left out\n";
    } else {
      (protocols ? allowance.protocols : allowance.demuxers).push_back(name);
    }
  }
}

// "512M", "2G", "1073741824": bytes, binary multiples. False when malformed.
bool ParseSize(const std::string& text, int64_t& bytes) {
  // Rejects empty text and a leading non-digit, which stoull would otherwise accept as a sign or
  // leading space, e.g. "-1" or " 5".
  if (text.empty() || text.find_first_not_of("0123456789") == 0) return false;
  size_t used = 0;
  unsigned long long value = 0;
  try {
    // Values beyond unsigned long long make stoull throw; they are treated as malformed.
    value = std::stoull(text, &used);
  } catch (...) {
    return false;
  }
  const std::string unit = text.substr(used);
  int shift = 0;
  if (unit == "K" || unit == "k" || unit == "KiB") shift = 10;
  else if (unit == "M" || unit == "m" || unit == "MiB") shift = 20;
  else if (unit == "G" || unit == "g" || unit == "GiB") shift = 30;
  else if (unit == "T" || unit == "t" || unit == "TiB") shift = 40;
  else if (!unit.empty()) return false;
  // Zero is refused, and so is any value whose shift would pass INT64_MAX: with T the largest is
  // INT64_MAX >> 40 = 8388607. "2G" gives 2 << 30 = 2147483648 bytes.
  if (value == 0 || value > (static_cast<unsigned long long>(INT64_MAX) >> shift)) return false;
  bytes = static_cast<int64_t>(value << shift);
  return true;
}

LoadedSetting* NewSetting(const char* text) {
  auto setting = std::make_unique<LoadedSetting>();
  std::string problems;
  // The result is not checked: a malformed text has already reset the allowance to allowing
  // nothing, and its problem lines are printed below.
  ParseInputAllowance(text, setting->allowance, problems);
  for (const std::string& line : Split(problems, '\n')) {
    if (!line.empty()) svdprintf("VelmoraFFmpegReader: %s: %s\n", kInputAllowVariable, line.c_str());
  }

  const InputAllowance& allowance = setting->allowance;
  // The list always begins with "file", and a named "file" is not repeated: protocols=http,tcp
  // gives "file,http,tcp". It is built even when every protocol is allowed, but is not returned
  // then.
  setting->protocolList = "file";
  for (const std::string& protocol : allowance.protocols) {
    if (protocol != "file") setting->protocolList += "," + protocol;
  }
  void* opaque = nullptr;
  // Every demuxer of the build that AllowsDemuxer accepts: all those reading only their own input,
  // plus the named-resource ones the setting names.
  while (const AVInputFormat* format = av_demuxer_iterate(&opaque)) {
    if (!allowance.AllowsDemuxer(format)) continue;
    if (!setting->demuxerList.empty()) setting->demuxerList += ",";
    setting->demuxerList += format->name;
  }
  // Ownership passes to g_Setting, which is never deleted.
  return setting.release();
}

}  // namespace

bool InputAllowance::AllowsProtocol(const char* name) const {
  if (name == nullptr) return false;
  // The local file is always allowed; other names must match a listed protocol exactly.
  if (anyProtocol || std::strcmp(name, "file") == 0) return true;
  for (const std::string& protocol : protocols) {
    if (protocol == name) return true;
  }
  return false;
}

const std::vector<OpeningDemuxer>& OpeningDemuxers() {
  // Built on first call; this is both the list demuxers= accepts and the text describing what each
  // opens.
  static const std::vector<OpeningDemuxer> kDemuxers = {
      {"hls", "the playlists and segments an HLS playlist names"},
      {"dash", "the segments a DASH manifest names"},
      {"concat", "the files an ffconcat list names"},
      {"imf", "the assets an IMF composition names"},
      {"vobsub", "the .sub file beside a .idx"},
      {"sdp", "the network sessions a session description names"},
      {"rtsp", "RTSP sessions"},
      {"rtp", "RTP sessions"},
      {"sap", "the sessions SAP announces"},
      {"mov", "the external data references of a QuickTime file"},
      {"mlv", "the sibling chunks (.m00, .m01, ...) of a Magic Lantern recording"},
      {"image2", "the numbered or globbed series of pictures a name like frame%03d.png names"},
  };
  return kDemuxers;
}

bool InputAllowance::AllowsOpensBy(const char* demuxerName) const {
  if (demuxerName == nullptr) return false;
  if (anyDemuxer) return true;
  for (const std::string& demuxer : demuxers) {
    // av_match_name looks for the listed name inside the format's comma-separated name list, so
    // naming "mov" matches a format named "mov,mp4,m4a".
    if (av_match_name(demuxer.c_str(), demuxerName)) return true;
  }
  return false;
}

bool InputAllowance::AllowsOpensBy(const AVInputFormat* format) const {
  return format != nullptr && AllowsOpensBy(format->name);
}

bool InputAllowance::AllowsDemuxer(const AVInputFormat* format) const {
  if (format == nullptr) return false;
  // A demuxer that opens nothing a file names is always allowed; the others only when named or
  // covered by "*".
  if (anyDemuxer || !OpensNamedResources(format)) return true;
  for (const std::string& demuxer : demuxers) {
    if (av_match_name(demuxer.c_str(), format->name)) return true;
  }
  return false;
}

bool ParseInputAllowance(const char* text, InputAllowance& allowance, std::string& problems) {
  // The output and problems are reset first, so a false return leaves the allowance at its
  // defaults.
  allowance = InputAllowance{};
  problems.clear();
  // Null or blank text is not an error: it gives the default allowance.
  if (text == nullptr || Trimmed(text).empty()) return true;
  std::string clauses = text;
  for (char& c : clauses) {
    // Semicolons and tabs become spaces, so all three separate clauses alike.
    if (c == ';' || c == '\t') c = ' ';
  }
  // Clauses are parsed into a local copy, so a malformed clause partway through leaves nothing
  // from the earlier ones in effect.
  InputAllowance parsed;
  bool memorySeen = false;
  for (const std::string& clause : Split(clauses, ' ')) {
    if (clause.empty()) continue;
    const size_t equals = clause.find('=');
    const std::string key = Trimmed(clause.substr(0, equals));
    // A clause without '=', or with an unknown key, fails the whole setting.
    if (equals == std::string::npos || (key != "protocols" && key != "demuxers" && key != "memory")) {
      problems += "'" + clause + "' is none of protocols=NAMES, demuxers=NAMES, memory=SIZE; nothing is allowed\n";
      return false;
    }
    if (key == "memory") {
      if (!ParseSize(Trimmed(clause.substr(equals + 1)), parsed.memoryBytes)) {
        problems += "'" + clause + "' is not memory=SIZE (bytes, or a number with K, M, G or T); nothing is allowed\n";
        return false;
      }
      // Repeating memory= is only a warning; each clause overwrites memoryBytes, so the last one
      // holds.
      if (memorySeen) problems += "memory is given more than once; the last, '" + clause + "', holds\n";
      memorySeen = true;
      continue;
    }
    // "protocols=" with nothing after it adds nothing.
    AddNames(clause.substr(equals + 1), key == "protocols", parsed, problems);
  }
  allowance = parsed;
  return true;
}

bool OpensNamedResources(const AVInputFormat* format) {
  if (format == nullptr) return false;
  for (const char* name : kNamedResourceDemuxers) {
    // The format's name may be a comma-separated list; a match on any part of it counts.
    if (av_match_name(name, format->name)) return true;
  }
  // A demuxer without a file of its own opens its sessions itself. image2
  // is the exception: it opens its pictures through the reader's I/O
  // callback, and the reader turns its file-name patterns off.
  return (format->flags & AVFMT_NOFILE) != 0 && !av_match_name("image2", format->name);
}

void LoadInputAllowance() {
  // Exceptions are caught inside the callable, so call_once completes and never retries; a failed
  // load leaves g_Setting null for the rest of the process.
  std::call_once(g_Loaded, [] {
    try {
      g_Setting = NewSetting(std::getenv(kInputAllowVariable));
    } catch (...) {
      // Out of memory while the module loads: it fails closed, opening nothing.
      svdprintf("VelmoraFFmpegReader: %s: out of memory; nothing will open\n", kInputAllowVariable);
    }
  });
}

const InputAllowance& CurrentInputAllowance() {
  LoadInputAllowance();
  // A default allowance, allowing no extra protocol or named demuxer and giving the default memory
  // budget.
  static const InputAllowance kNothing;
  return g_Setting != nullptr ? g_Setting->allowance : kNothing;
}

// An empty whitelist allows nothing.
const char* AllowedProtocolList() {
  LoadInputAllowance();
  if (g_Setting == nullptr) return "";
  // Null means no whitelist, for when every protocol is allowed; the returned pointer stays valid
  // because the setting is never freed.
  return g_Setting->allowance.anyProtocol ? nullptr : g_Setting->protocolList.c_str();
}

const char* AllowedDemuxerList() {
  LoadInputAllowance();
  if (g_Setting == nullptr) return "";
  return g_Setting->allowance.anyDemuxer ? nullptr : g_Setting->demuxerList.c_str();
}

}  // namespace velmora
