// Which streams of a file become the reader's tracks: the one rule every
// layer asks, from the probe of the file to the host's track list.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

namespace velmora {

// An embedded cover picture is carried as a one-picture video stream; it is
// artwork, not the file's video track.
bool IsCoverPicture(const AVStream* stream);
bool IsVideoTrackCandidate(const AVStream* stream);
// Every audio stream is offered as a track; one whose decoder does not open
// is left out when the track is opened.
bool IsAudioTrackCandidate(const AVStream* stream);
bool IsTrackCandidate(const AVStream* stream);

// The stream that becomes the video track: the first video stream that is
// not a cover picture; -1 when there is none.
int VideoTrackStream(const AVFormatContext* context);
// The stream whose stamps stand for the file's timeline: the video track's,
// else the first audio stream's; -1 when there is neither.
int ReferenceStream(const AVFormatContext* context);

}  // namespace velmora
