// What a muxer of the tool's own says while it writes. FFmpeg's writers warn
// rather than fail in some cases (a WAV past 4 GiB: "output file will be
// broken"), so every warning or error of the watched context is kept, and
// the writer turns it into a failure. Everything FFmpeg logs is still passed
// to its default output, so -v shows it as before.
#pragma once

#include <cstdarg>
#include <string>

class MuxerLog {
 public:
  // Watches `context` (an AVFormatContext) from now until destruction; one at a time.
  explicit MuxerLog(const void* context);
  ~MuxerLog();
  MuxerLog(const MuxerLog&) = delete;
  MuxerLog& operator=(const MuxerLog&) = delete;

  // The first warning or error the context logged; empty when none.
  const std::string& Complaint() const { return m_Complaint; }

 private:
  static void Callback(void* context, int level, const char* format, va_list arguments);
  const void* m_Context;
  std::string m_Complaint;
};
