// Finds the joins of a transport or program stream at open, without reading
// the whole file: the stamps at a few byte positions, a stamp that disagrees
// with its neighbours' rate, and a bisection over bytes to the packet where
// the stamps jump.
#pragma once

#include <memory>

#include "container/Demuxer.h"
#include "timeline/TimelineMap.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace velmora {

// Files whose demuxer hands out stamps as the recording wrote them, with no
// index: transport and program streams.
bool HasRecordedTimeline(const AVFormatContext* formatContext);

// The map of a file that HasRecordedTimeline, with the places seen at open,
// read from the stamps as the file has them (the demuxer follows no timeline
// yet); null for other files or when the file cannot be read by bytes.
// Leaves the demuxer at an unknown position.
std::shared_ptr<TimelineMap> MapTimeline(Demuxer& demuxer);

}  // namespace velmora
