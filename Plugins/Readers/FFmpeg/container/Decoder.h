// Opening a stream's decoder.
#pragma once

#include "base/FFmpegHolders.h"

namespace velmora {

// A decoder for a stream's parameters, with the stream's time base for
// packets and `threadCount` threads of the kinds in `threadType` (1 decodes
// on the calling thread, 0 lets FFmpeg pick one per core), held to the
// picture and audio limits. Null when there is no decoder or it does not
// open. How many threads a video decoder may have is DecoderThreadPlan's to
// decide.
CodecContextPtr OpenDecoder(const AVCodecParameters* parameters, AVRational timeBase, int threadCount,
                            int threadType = FF_THREAD_FRAME | FF_THREAD_SLICE);

}  // namespace velmora
