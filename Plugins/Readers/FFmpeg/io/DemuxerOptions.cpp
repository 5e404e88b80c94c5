/*
 * Builds the option dictionary for FFmpeg demuxers: a larger probe size and analysis duration,
 * plus generated presentation times.
 */
#include "io/DemuxerOptions.h"

namespace velmora {

DictionaryPtr DemuxerOptions() {
  AVDictionary* options = nullptr;
  av_dict_set(&options, "probesize", "80000000", 0);
  av_dict_set(&options, "analyzeduration", "10000000", 0);
  av_dict_set(&options, "fflags", "genpts", 0);
  return DictionaryPtr(options);
}

}  // namespace velmora
