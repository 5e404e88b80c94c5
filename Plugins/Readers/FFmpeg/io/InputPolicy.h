// Every demuxer the reader opens is opened here, so that a file reaches only
// itself: the path must name a regular local file, FFmpeg may use no protocol
// but the local file, demuxers that open resources named inside a file are
// refused, and any other open a demuxer attempts is refused too, unless the
// host's setting (InputAllowance.h) allows it. Each refusal is told on stderr.
#pragma once

#include <memory>
#include <string>

#include "io/SourceFile.h"

struct AVDictionary;
struct AVFormatContext;

namespace velmora {

// avformat_open_input on `path` under the policy, with the stream limits of
// ResourceLimits.h. Returns its status; on failure *out is null (FFmpeg
// frees the context), on success the caller owns it and `io`, which must
// outlive it. A local path is read through `file`: the file opened earlier
// for the same reader, or, when null, opened here (regular files only) and
// handed back. A path that starts with a protocol the setting allows (e.g.
// "http:") is opened as that URL, and `file` stays null.
int OpenInputFile(const std::string& path, std::shared_ptr<SourceFile>& file, AVDictionary** options,
                  AVFormatContext** out, IoContextPtr& io);

// The local file `path` names, opened under the policy (a regular file, and
// not an address the setting refuses), with a line on stderr when refused.
// Null with `status` 0 when the path is an address the setting allows; null
// with a negative AVERROR `status` when refused or not opened.
std::shared_ptr<SourceFile> OpenLocalInput(const std::string& path, int& status);

}  // namespace velmora
