// What reading a stream came to, the one status the reader core speaks from
// the file up to the streams. FFmpeg's error codes are turned into it once,
// where they arise; the host's result codes are given only where the host is
// answered.
#pragma once

namespace velmora {

enum class ReadStatus {
  kOk,
  kEndOfFile,
  kFailed,
  // Packets of the stream were dropped while it was not read (its queue was
  // full): the reader must place itself anew before reading on.
  kPacketsLost,
};

ReadStatus ReadStatusOf(int ffmpegStatus);

}  // namespace velmora
