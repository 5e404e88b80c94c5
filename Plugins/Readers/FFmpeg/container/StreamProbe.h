// Probing a file's streams within the resource limits and the memory budget.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace velmora {

class SourceFile;

// avformat_find_stream_info with the decoders it opens for probing held to
// the picture limit and the memory budget (MemoryBudget.h; video streams the
// reader never reads get no decoder), then every stream checked against the
// limits; a stream beyond them fails the call with AVERROR(ERANGE), a file
// over the budget with AVERROR(ENOMEM), each with a line on stderr. `file`,
// the file read, tells the picture size of streams whose header does not.
int FindStreamInfo(AVFormatContext* context, const SourceFile* file = nullptr);

}  // namespace velmora
