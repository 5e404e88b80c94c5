/*
 * Maps the tool's -v count to FFmpeg's log level and reports whether FFmpeg's errors are muted.
 */
#include "FFmpegMessages.h"

#include <cstdlib>

extern "C" {
#include <libavutil/log.h>
}

void SetFFmpegVerbosity(int verboseFlags) {
  if (verboseFlags <= 0 && std::getenv("VELMORA_FFMPEG_READER_LOG") != nullptr) return;
  static const int kLevels[] = {AV_LOG_QUIET, AV_LOG_WARNING, AV_LOG_VERBOSE, AV_LOG_DEBUG};
  // Clamps the count to the table, so 5 picks AV_LOG_DEBUG.
  av_log_set_level(kLevels[verboseFlags <= 0 ? 0 : verboseFlags >= 3 ? 3 : verboseFlags]);
}

bool FFmpegMessagesHidden() { return av_log_get_level() < AV_LOG_ERROR; }
