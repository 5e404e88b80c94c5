// What the reader learns about a file's streams once, when it opens the file,
// and hands to the streams that read them, so that nothing is measured twice.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bitstream/CountedAudioStamps.h"
#include "bitstream/RawKeyPictures.h"
#include "bitstream/StreamChains.h"
#include "container/Demuxer.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace velmora {

class TimelineMap;

struct StreamFacts {
  // In the stream's time-base units; AV_NOPTS_VALUE when unknown.
  int64_t start = AV_NOPTS_VALUE;
  int64_t duration = AV_NOPTS_VALUE;
  // Whether the stream's packets carry time stamps. Raw H.264 and HEVC carry
  // none: their pictures are placed by counting at the frame rate.
  bool hasTimestamps = true;
  // Audio: samples the decoder drops from the end of the last packet (the
  // encoder's padding that a gapless header or the container names).
  int64_t endDiscardSamples = 0;
  // Audio whose stamps the demuxer counts: the packets that hold no frame,
  // whose time no sound fills (found where the whole file was read).
  std::vector<UnfilledStamps> unfilledStamps;
  // Audio of recordings chained with `cat` (Ogg): its chains, placed one
  // after another; empty for a stream of one chain.
  std::vector<StreamChain> chains;
  // Video: the presentation time of the last picture, which the end of the
  // file cut (in the stream's units); it is not part of the stream.
  int64_t cutPictureTime = AV_NOPTS_VALUE;
  // For a stream without time stamps, the key pictures the count at open
  // passed, in file order.
  std::vector<KeyPosition> keyPositions;
  // Where recordings joined in the file meet, microseconds on its one
  // timeline: there the stamps, not the count, place the sound.
  std::vector<int64_t> joinsUs;
};

struct FileSurvey {
  std::vector<StreamFacts> streams;  // by stream index
  // The latest start of the audio and video tracks, microseconds.
  int64_t commonStartUs = 0;
  int audioStreamCount = 0;
  int maxAudioChannels = 0;
  // The survey read packets (the end of the file, or all of it): the demuxer
  // no longer stands at the start of the file.
  bool readPackets = false;
  // Transport and program streams: the joins found and the places seen, which
  // every demuxer of the file follows (durations above are on its timeline).
  std::shared_ptr<TimelineMap> timeline;
};

// Surveys a demuxer that has just been opened and probed. Where the file does
// not state a stream's duration exactly (elementary streams, durations
// guessed from the bit rate or from the first and last time stamps), the
// survey measures it: by reading the packets at the end of the file where the
// demuxer can seek by time, else by reading the file's packets once. Where
// recordings were joined, the demuxer (and every other demuxer of the file)
// follows the timeline found from then on. Every step reads through the
// demuxer, which it leaves at an unknown position.
FileSurvey SurveyFile(Demuxer& demuxer);

// The frame duration of a video stream at its base frame rate, in time-base
// units; 0 when the stream states no rate.
int64_t NominalFrameUnits(const AVStream* stream);

}  // namespace velmora
