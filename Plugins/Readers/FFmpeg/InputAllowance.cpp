#include "InputAllowance.h"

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

struct LoadedSetting {
  InputAllowance allowance;
  std::string protocolList;
  std::string demuxerList;
};

std::once_flag g_Loaded;
LoadedSetting* g_Setting = nullptr;

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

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
  while (const char* protocol = avio_enum_protocols(&opaque, 0)) {
    if (name == protocol) return true;
  }
  return false;
}

// Adds the names of one clause; "*" allows the whole kind.
void AddNames(const std::string& list, bool protocols, InputAllowance& allowance, std::string& problems) {
  for (const std::string& name : Split(list, ',')) {
    if (name.empty()) continue;
    if (name == "*") {
      (protocols ? allowance.anyProtocol : allowance.anyDemuxer) = true;
    } else if (protocols ? IsInputProtocol(name) : av_find_input_format(name.c_str()) != nullptr) {
      (protocols ? allowance.protocols : allowance.demuxers).push_back(name);
    } else {
      problems += std::string(protocols ? "no input protocol" : "no demuxer") + " named '" + name + "'; left out\n";
    }
  }
}

LoadedSetting* NewSetting(const char* text) {
  auto setting = std::make_unique<LoadedSetting>();
  std::string problems;
  ParseInputAllowance(text, setting->allowance, problems);
  for (const std::string& line : Split(problems, '\n')) {
    if (!line.empty()) svdprintf("VelmoraFFmpegReader: %s: %s\n", kInputAllowVariable, line.c_str());
  }

  const InputAllowance& allowance = setting->allowance;
  setting->protocolList = "file";
  for (const std::string& protocol : allowance.protocols) {
    if (protocol != "file") setting->protocolList += "," + protocol;
  }
  void* opaque = nullptr;
  while (const AVInputFormat* format = av_demuxer_iterate(&opaque)) {
    if (!allowance.AllowsDemuxer(format)) continue;
    if (!setting->demuxerList.empty()) setting->demuxerList += ",";
    setting->demuxerList += format->name;
  }
  return setting.release();
}

}  // namespace

bool InputAllowance::AllowsProtocol(const char* name) const {
  if (name == nullptr) return false;
  if (anyProtocol || std::strcmp(name, "file") == 0) return true;
  for (const std::string& protocol : protocols) {
    if (protocol == name) return true;
  }
  return false;
}

bool InputAllowance::AllowsDemuxer(const AVInputFormat* format) const {
  if (format == nullptr) return false;
  if (anyDemuxer || !OpensNamedResources(format)) return true;
  for (const std::string& demuxer : demuxers) {
    if (av_match_name(demuxer.c_str(), format->name)) return true;
  }
  return false;
}

bool ParseInputAllowance(const char* text, InputAllowance& allowance, std::string& problems) {
  allowance = InputAllowance{};
  problems.clear();
  if (text == nullptr || Trimmed(text).empty()) return true;
  std::string clauses = text;
  for (char& c : clauses) {
    if (c == ';' || c == '\t') c = ' ';
  }
  InputAllowance parsed;
  for (const std::string& clause : Split(clauses, ' ')) {
    if (clause.empty()) continue;
    const size_t equals = clause.find('=');
    const std::string key = Trimmed(clause.substr(0, equals));
    if (equals == std::string::npos || (key != "protocols" && key != "demuxers")) {
      problems += "'" + clause + "' is neither protocols=NAMES nor demuxers=NAMES; nothing is allowed\n";
      return false;
    }
    AddNames(clause.substr(equals + 1), key == "protocols", parsed, problems);
  }
  allowance = parsed;
  return true;
}

bool OpensNamedResources(const AVInputFormat* format) {
  if (format == nullptr) return false;
  for (const char* name : kNamedResourceDemuxers) {
    if (av_match_name(name, format->name)) return true;
  }
  // A demuxer without a file of its own opens its sessions itself. image2
  // is the exception: it opens its pictures through the reader's I/O
  // callback, and the reader turns its file-name patterns off.
  return (format->flags & AVFMT_NOFILE) != 0 && !av_match_name("image2", format->name);
}

void LoadInputAllowance() {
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
  static const InputAllowance kNothing;
  return g_Setting != nullptr ? g_Setting->allowance : kNothing;
}

// An empty whitelist allows nothing.
const char* AllowedProtocolList() {
  LoadInputAllowance();
  if (g_Setting == nullptr) return "";
  return g_Setting->allowance.anyProtocol ? nullptr : g_Setting->protocolList.c_str();
}

const char* AllowedDemuxerList() {
  LoadInputAllowance();
  if (g_Setting == nullptr) return "";
  return g_Setting->allowance.anyDemuxer ? nullptr : g_Setting->demuxerList.c_str();
}

}  // namespace velmora
