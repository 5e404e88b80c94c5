// What of FFmpeg's own messages reach the tool's stderr. The tool reports
// every failure in one line of its own, so by default FFmpeg says nothing;
// -v shows its errors and warnings, -vv its notes, -vvv its debugging. The
// module's VELMORA_FFMPEG_READER_LOG, when set, stands unless -v is given.
#pragma once

// Called once the module is loaded, which sets the level for hosts.
void SetFFmpegVerbosity(int verboseFlags);

// True when FFmpeg's messages are hidden, so that errors can say how to see them.
bool FFmpegMessagesHidden();
