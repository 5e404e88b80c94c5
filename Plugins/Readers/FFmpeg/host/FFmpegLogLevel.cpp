/*
 * Reads the log-level variable at load and sets FFmpeg's level from it. ParseLogLevel takes a name
 * from the table or a short number. ChooseLogLevel falls back to the level in force when the
 * variable is unset or unreadable, lowering only FFmpeg's default. LoadLogLevelSetting prints any
 * complaint and changes the level only when it differs.
 */
#include "host/FFmpegLogLevel.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

extern "C" {
#include <libavutil/log.h>
}

#include "Toolbox/KVProcess.h"

namespace velmora {

namespace {

struct NamedLevel {
  const char* name;
  int level;
};

// The names the ffmpeg program's -loglevel takes.
const NamedLevel kNamedLevels[] = {
    {"quiet", AV_LOG_QUIET},     {"panic", AV_LOG_PANIC},   {"fatal", AV_LOG_FATAL}, {"error", AV_LOG_ERROR},
    {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},     {"verbose", AV_LOG_VERBOSE},
    {"debug", AV_LOG_DEBUG},     {"trace", AV_LOG_TRACE},
};

}  // namespace

bool ParseLogLevel(const std::string& text, int& level) {
  for (const NamedLevel& named : kNamedLevels) {
    if (text == named.name) {
      level = named.level;
      return true;
    }
  }
  // Only one to three digits pass, so atoi cannot overflow: "999" is the largest, and "-8", "+8"
  // and "" are refused.
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  level = std::atoi(text.c_str());
  return true;
}

int ChooseLogLevel(const char* setting, int current, std::string& complaint) {
  complaint.clear();
  if (setting != nullptr) {
    int level = 0;
    if (ParseLogLevel(setting, level)) return level;
    complaint = std::string(kLogLevelVariable) + "=" + setting +
                " names no log level (quiet, panic, fatal, error, warning, info, verbose, debug, trace or a number)";
  }
  // An unset or unreadable setting over AV_LOG_INFO gives AV_LOG_ERROR, while a host's
  // AV_LOG_DEBUG stays AV_LOG_DEBUG.
  return current == AV_LOG_INFO ? AV_LOG_ERROR : current;
}

void LoadLogLevelSetting() {
  std::string complaint;
  // getenv answers null when the variable is unset, which ChooseLogLevel takes as no setting.
  const int level = ChooseLogLevel(std::getenv(kLogLevelVariable), av_log_get_level(), complaint);
  if (!complaint.empty()) svdprintf("VelmoraFFmpegReader: %s; FFmpeg logs errors only\n", complaint.c_str());
  if (level != av_log_get_level()) av_log_set_level(level);
}

}  // namespace velmora
