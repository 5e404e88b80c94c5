/*
 * Turns the decoder-thread environment variable into a count, parsed once per process under
 * std::call_once. DecoderThreadCount loads on demand, so callers need no prior
 * LoadDecoderThreadSetting.
 */
#include "DecoderThreads.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace velmora {

namespace {

std::once_flag g_SettingLoaded;
int g_DecoderThreads = kDefaultDecoderThreads;

}  // namespace

int ParseDecoderThreads(const char* text, int fallback) {
  // A sign, space or empty text fails this first-digit test, so "-1" or " 4" gives the fallback.
  if (text == nullptr || *text < '0' || *text > '9') return fallback;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0') return fallback;
  // Overflow or e.g. "500" clamps to kMostDecoderThreads, not the fallback.
  if (errno == ERANGE || value > kMostDecoderThreads) return kMostDecoderThreads;
  return static_cast<int>(value);
}

void LoadDecoderThreadSetting() {
  std::call_once(g_SettingLoaded, [] {
    g_DecoderThreads = ParseDecoderThreads(std::getenv(kDecoderThreadsVariable), kDefaultDecoderThreads);
  });
}

int DecoderThreadCount() {
  LoadDecoderThreadSetting();
  return g_DecoderThreads;
}

}  // namespace velmora
