#include "MuxerLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// The log watching now. FFmpeg calls the callback from its own threads too
// (the module's decoders); only the muxer's own messages are kept, and the
// muxer runs on the tool's thread.
std::atomic<MuxerLog*> g_Watching{nullptr};

}  // namespace

MuxerLog::MuxerLog(const void* context) : m_Context(context) {
  g_Watching = this;
  av_log_set_callback(&MuxerLog::Callback);
}

MuxerLog::~MuxerLog() {
  av_log_set_callback(av_log_default_callback);
  g_Watching = nullptr;
}

void MuxerLog::Callback(void* context, int level, const char* format, va_list arguments) {
  MuxerLog* watching = g_Watching.load();
  if (watching != nullptr && context == watching->m_Context && level <= AV_LOG_WARNING &&
      watching->m_Complaint.empty()) {
    va_list copy;
    va_copy(copy, arguments);
    char text[512];
    std::vsnprintf(text, sizeof(text), format, copy);
    va_end(copy);
    std::string complaint = text;
    while (!complaint.empty() && (complaint.back() == '\n' || complaint.back() == ' ')) complaint.pop_back();
    watching->m_Complaint = complaint;
  }
  av_log_default_callback(context, level, format, arguments);
}
