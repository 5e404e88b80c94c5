/*
 * Decides which streams become tracks: every video stream except attached cover pictures, and
 * every audio stream. The video track and the reference stream are each the lowest-indexed stream
 * that qualifies, and -1 means none.
 */
#include "base/TrackCandidates.h"

namespace velmora {

// The demuxer marks an embedded cover picture with the attached-picture disposition flag.
bool IsCoverPicture(const AVStream* stream) { return (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0; }

bool IsVideoTrackCandidate(const AVStream* stream) {
  return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !IsCoverPicture(stream);
}

bool IsAudioTrackCandidate(const AVStream* stream) { return stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO; }

bool IsTrackCandidate(const AVStream* stream) { return IsVideoTrackCandidate(stream) || IsAudioTrackCandidate(stream); }

int VideoTrackStream(const AVFormatContext* context) {
  for (unsigned i = 0; i < context->nb_streams; ++i)
    if (IsVideoTrackCandidate(context->streams[i])) return static_cast<int>(i);
  return -1;
}

int ReferenceStream(const AVFormatContext* context) {
  const int video = VideoTrackStream(context);
  if (video >= 0) return video;
  // Without a video track, the first audio stream sets the timeline.
  for (unsigned i = 0; i < context->nb_streams; ++i)
    if (IsAudioTrackCandidate(context->streams[i])) return static_cast<int>(i);
  return -1;
}

}  // namespace velmora
