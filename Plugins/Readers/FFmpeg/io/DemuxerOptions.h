// The options every demuxer of the module is opened with.
#pragma once

#include <memory>

#include "base/FFmpegHolders.h"

namespace velmora {

using DictionaryPtr = std::unique_ptr<AVDictionary, DictionaryFreer>;

// Probing reads far enough to find the size and rate of long-GOP and
// transport-stream files, and packets without a presentation time get one:
// every frame time comes from it.
DictionaryPtr DemuxerOptions();

}  // namespace velmora
