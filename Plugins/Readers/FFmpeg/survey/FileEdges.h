// What the survey of a file learns at the edges of its timeline: which
// program is read, where the bytes that were written end, and whether the
// pictures carry stamps of their own.
#pragma once

#include <cstdint>
#include <vector>

#include "container/Demuxer.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace velmora {

// Which streams set the common start: in a file of several programs (a
// transport stream off air), those of the program the reader's first track
// belongs to, its video track or else its first audio track. A late program
// must not hide the start of the one that is read; its tracks keep their own
// start, as any late track does. Every stream in a file of one program.
std::vector<bool> StreamsOfTheProgramRead(const AVFormatContext* formatContext);

// The decode time of the earliest sample the stream's index places past the
// end of the file (all of it or some of its bytes), in AV_TIME_BASE units:
// the file was cut short or is still being written. AV_NOPTS_VALUE when the
// index names no such sample or the file's size is unknown.
int64_t FirstSamplePastTheEnd(AVStream* stream, int64_t fileSize);

// An MXF without an index table (cut short, or still being written: the
// index comes with the footer) gives its pictures no stamps of its own. The
// demuxer counts them as it reads, and after a seek, from an offset it
// estimated from the bit rate, counts on from the time asked for.
struct StampPeek {
  bool lacking = false;  // the pictures lack stamps of their own
  bool moved = false;    // the demuxer no longer stands at the start of the file
};
// Told by a first picture that comes with a decode time but without a
// presentation time, read as the demuxer gives it, before stamps are
// generated. A file whose pictures have stamps is sought back to its first
// picture. Other containers are not peeked at.
StampPeek PeekAtMxfStamps(Demuxer& demuxer, int videoIndex);

bool IsMpegVideo(const AVStream* stream);

// Where the last picture shown of a video stream in a file indexed by sample
// tables (MOV, MP4) ends, in the stream's units: the sum of the samples'
// durations counts from the first decode time, and where the pictures are
// shown later than they are decoded without the decode times being shifted
// back for it (a stream copy cut that starts between key pictures), the last
// pictures shown lie past it. Read from the last samples of the index, a few
// packets. `end` is AV_NOPTS_VALUE for other files, streams without
// reordering or whose decode times start before the first picture shown, or
// when the read fails; `moved` when the demuxer was moved.
struct ShownEnd {
  int64_t end = AV_NOPTS_VALUE;
  bool moved = false;
};
ShownEnd LastShownPictureEnd(Demuxer& demuxer, int videoIndex);

// A length the file's size cannot hold is a placeholder, not the stream's
// length: an AVI written where the muxer could not go back (a pipe, a
// capture cut off) keeps the writer's guess in its header and has no index,
// and a damaged header may claim hours of a few kilobytes. True when the
// stream states a length and either, in an AVI, states more frames than the
// file's `fileSize` bytes hold chunks, or, of sound, would need more bytes
// than the file has at the least bytes a second any codec spends.
bool IsPlaceholderLength(const AVFormatContext* formatContext, AVStream* stream, int64_t fileSize);

}  // namespace velmora
