// What the reader tells a host about the file beyond the IReader queries:
// the source timecode and a description of the streams behind its tracks
// (codecs, source pixel and sample formats, colour, exact rates), as
// metadata entries under keys of their own.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct AVFormatContext;

namespace velmora {

// Every key the reader adds starts with this; container tags never do (any
// that did, in any case, are dropped), so a host can tell the two apart.
constexpr const char* kDescriptionKeyPrefix = "velmora:";

using MetadataEntries = std::vector<std::pair<std::string, std::string>>;

// Appends the description of `probe`'s streams to `metadata`: the video
// track's stream, and the stream behind each of the reader's audio tracks
// (`audioTrackStreams`, in track order), whose keys are numbered by track.
// May read packets from `probe` (MPEG video keeps its timecode in GOP
// headers): true when it did, and the demuxer then no longer stands at the
// start of the file.
bool AppendStreamDescription(AVFormatContext* probe, const std::vector<int>& audioTrackStreams,
                             MetadataEntries& metadata);

// Restates the video's exact frame rate as `num`/`den`, for a stream timed at
// another rate than its container states.
void RestateVideoFrameRate(MetadataEntries& metadata, int num, int den);

// "HH:MM:SS:FF", or "HH:MM:SS;FF" for drop-frame, from FFmpeg's timecode
// text ("01:00:00:00", "1:00:00;00", "01:00:00.00"); empty when the text is
// not a timecode.
std::string NormalisedTimecode(const std::string& text);

}  // namespace velmora
