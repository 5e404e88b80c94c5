/*
 * Reads the decoder thread setting once per process and chooses, for each video stream, how its
 * decoder is threaded. The setting is parsed from the environment into an atomic on first use and
 * may be replaced later for benchmarks. DecoderThreadPlan learns the picture size and frame-thread
 * ability at AtOpen. At each seek it then picks frame-and-slice or slice-only threads by whether
 * the seek is part of a burst and how far its target lies from the key frame. GrantFor turns a
 * wanted threading into a count leased from the shared budget and capped by the memory budget;
 * Grant::Opened shrinks the lease to what the decoder started.
 */
#include "budgets/DecoderThreads.h"

#include "Toolbox/KVProcess.h"
#include "budgets/MemoryBudget.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

extern "C" {
#include <libavutil/cpu.h>
}

namespace velmora {

namespace {

std::once_flag g_SettingLoaded;
// This holds the automatic setting until the variable is loaded or overridden.
std::atomic<int> g_DecoderThreads{kDefaultDecoderThreads};

}  // namespace

int ParseDecoderThreads(const char* text, int fallback, std::string* complaint) {
  if (complaint != nullptr) complaint->clear();
  if (text == nullptr || *text == '\0') return fallback;
  errno = 0;
  char* end = nullptr;
  // Text not starting with a digit (a sign, a space) gives -1 and is refused before end is read.
  // "12x" is refused by the end check.
  const long value = *text >= '0' && *text <= '9' ? std::strtol(text, &end, 10) : -1;
  if (value < 0 || *end != '\0') {
    if (complaint != nullptr)
      *complaint = "'" + std::string(text) + "' is no thread count (0: one per core, or 1 to 64); the default holds";
    return fallback;
  }
  // ERANGE catches digit strings too long for a long. Example: "100" gives 64 together with a
  // complaint.
  if (errno == ERANGE || value > kMostDecoderThreads) {
    if (complaint != nullptr) *complaint = "'" + std::string(text) + "' is more than 64 threads; 64 hold";
    return kMostDecoderThreads;
  }
  return static_cast<int>(value);
}

void LoadDecoderThreadSetting() {
  std::call_once(g_SettingLoaded, [] {
    std::string complaint;
    // The complaint is printed at most once per process, inside the call_once.
    g_DecoderThreads = ParseDecoderThreads(std::getenv(kDecoderThreadsVariable), kDefaultDecoderThreads, &complaint);
    if (!complaint.empty()) svdprintf("VelmoraFFmpegReader: %s: %s\n", kDecoderThreadsVariable, complaint.c_str());
  });
}

int DecoderThreadCount() {
  LoadDecoderThreadSetting();
  return g_DecoderThreads;
}

void OverrideDecoderThreadSetting(int setting) {
  // Loading first keeps a later first load from overwriting the override. A negative setting means
  // automatic, and larger counts are clamped to 64.
  LoadDecoderThreadSetting();
  g_DecoderThreads = setting < 0 ? kAutomaticDecoderThreads : std::min(setting, kMostDecoderThreads);
}

DecoderThreadPlan::Grant DecoderThreadPlan::GrantFor(const AVCodecParameters* parameters, DecoderThreading wanted,
                                                      int freeing) const {
  Grant grant;
  grant.threading = wanted;
  // Only automatic plans lease from the budget, and a wanted count of 1 needs no lease. A count of
  // 0 asks for one thread per core.
  if (m_Automatic && wanted.count != 1) {
    grant.lease = DecoderThreadLease::Take(wanted.count > 0 ? wanted.count : av_cpu_count(), freeing, m_Holder);
    // The budget had no threads to spare, so the decoder runs on the calling thread.
    if (grant.lease.Threads() == 0) grant.threading.count = 1;
  }
  const int requested = grant.lease.Threads() > 0 ? grant.lease.Threads() : grant.threading.count;
  // Each frame thread holds pictures of its own: no more than the budget takes.
  grant.decoderThreads = parameters != nullptr && parameters->codec_type == AVMEDIA_TYPE_VIDEO
                             ? ThreadsWithinBudget(parameters, requested)
                             : requested;
  return grant;
}

void DecoderThreadPlan::Grant::Opened(const AVCodecContext* decoder) {
  // The lease keeps what the decoder started: none where it decodes on the
  // caller's thread after all.
  if (decoder != nullptr) lease.Keep(decoder->active_thread_type != 0 ? decoder->thread_count : 0);
}

DecoderThreading DecoderThreadPlan::AtOpen(const AVStream* stream, int setting) {
  // Clear resets everything but the holder, so a plan reopened for a new stream keeps its reader.
  Clear();
  m_Setting = setting;
  m_Automatic = setting < 0;
  if (stream != nullptr) {
    const AVCodecParameters* parameters = stream->codecpar;
    // Either dimension is enough: 1280x544 and 960x720 both count as large.
    m_Large = parameters->width >= kThreadedPictureWidth || parameters->height >= kThreadedPictureHeight;
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    m_FrameThreads = decoder != nullptr && (decoder->capabilities & AV_CODEC_CAP_FRAME_THREADS) != 0;
  }
  m_Current = ForReading();
  return m_Current;
}

DecoderThreading DecoderThreadPlan::ForReading() const {
  if (!m_Automatic) return DecoderThreading{m_Setting, FF_THREAD_FRAME | FF_THREAD_SLICE};
  if (!m_Large) return DecoderThreading{1, FF_THREAD_FRAME | FF_THREAD_SLICE};
  return DecoderThreading{0, FF_THREAD_FRAME | FF_THREAD_SLICE};
}

DecoderThreading DecoderThreadPlan::ForRandomRequests() const {
  // Without frame threads the decoder uses slice threads either way.
  if (!m_Automatic || !m_Large || !m_FrameThreads) return ForReading();
  return DecoderThreading{0, FF_THREAD_SLICE};
}

DecoderThreading DecoderThreadPlan::AtSeek(int64_t picturesFromKey, int64_t decodedPictures) {
  // A burst is a seek after fewer than 16 served requests. m_RequestsSinceSeek starts at INT_MAX,
  // so the first seek after open never counts as one.
  const bool burst = m_RequestsSinceSeek < kReadingRun;
  // An unknown depth is taken as the pictures decoded since the previous seek.
  const int64_t depth = picturesFromKey >= 0 ? picturesFromKey : decodedPictures - m_PicturesAtSeek;
  const bool deep = depth >= kDeepRequestPictures;
  m_RequestsSinceSeek = 0;
  m_PicturesAtSeek = decodedPictures;
  // Example: a seek after 3 requests whose target lies 5 pictures from its key gets slice threads
  // only; a target 40 pictures away keeps the reading threading.
  return burst && !deep ? ForRandomRequests() : ForReading();
}

bool DecoderThreadPlan::WantsReadingThreads() const {
  // After 16 requests without a seek, reading threads are wanted back if the decoder has something
  // else.
  return m_RequestsSinceSeek >= kReadingRun && m_Current != ForReading();
}

}  // namespace velmora
