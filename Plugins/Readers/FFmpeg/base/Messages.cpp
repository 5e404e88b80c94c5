/*
 * Gives a URL as messages show it, with FFmpeg's "file:" prefix stripped.
 */
#include "base/Messages.h"

extern "C" {
#include <libavutil/avstring.h>
}

namespace velmora {

const char* ShownUrl(const char* url) {
  if (url == nullptr) return "";
  // av_strstart moves url past the prefix only when it matches.
  av_strstart(url, "file:", &url);
  return url;
}

}  // namespace velmora
