/*
 * Turns an FFmpeg return code into a ReadStatus: any non-negative code is success, and AVERROR_EOF
 * is kept apart from failure.
 */
#include "base/ReadStatus.h"

extern "C" {
#include <libavutil/error.h>
}

namespace velmora {

ReadStatus ReadStatusOf(int ffmpegStatus) {
  if (ffmpegStatus >= 0) return ReadStatus::kOk;
  return ffmpegStatus == AVERROR_EOF ? ReadStatus::kEndOfFile : ReadStatus::kFailed;
}

}  // namespace velmora
