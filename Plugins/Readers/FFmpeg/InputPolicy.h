// Every demuxer the reader opens is opened here, so that a file reaches only
// itself: the path must name a regular local file, FFmpeg may use no protocol
// but the local file, demuxers that open resources named inside a file are
// refused, and any other open a demuxer attempts is refused too, unless the
// host's setting (InputAllowance.h) allows it. Each refusal is told on stderr.
#pragma once

#include <string>

struct AVDictionary;
struct AVFormatContext;

namespace velmora {

// avformat_open_input on `path` under the policy, with the stream limits of
// ResourceLimits.h. Returns its status; on failure *out is null (FFmpeg
// frees the context), on success the caller owns it. A path that starts
// with a protocol the setting allows (e.g. "http:") is opened as that URL.
int OpenInputFile(const std::string& path, AVDictionary** options, AVFormatContext** out);

}  // namespace velmora
