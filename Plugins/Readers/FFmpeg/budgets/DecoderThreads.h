// How many threads FFmpeg's video decoders may use. The setting comes from the
// environment variable below, read once per process: by the module's
// initialiser when a host loads it, or on first use where no initialiser ran
// (tests and benchmarks that link the reader core directly). Without it, each
// video stream chooses for itself (DecoderThreadPlan).
#pragma once

#include <climits>
#include <cstdint>
#include <string>

#include "budgets/IdleReaders.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace velmora {

constexpr const char* kDecoderThreadsVariable = "VELMORA_FFMPEG_READER_THREADS";
// The setting when the variable is absent: each stream chooses.
constexpr int kAutomaticDecoderThreads = -1;
// Explicit settings: 1, no decoder threads; 0, FFmpeg picks one per core; N, N threads.
constexpr int kDefaultDecoderThreads = kAutomaticDecoderThreads;
// A larger request is clamped: each thread holds whole pictures.
constexpr int kMostDecoderThreads = 64;

// The setting named by `text`; `fallback` when the text is absent or not a
// whole number from 0 up.
// `complaint`, when given, says what was not accepted as it stands (text
// that names no count, a count beyond the most); empty otherwise.
int ParseDecoderThreads(const char* text, int fallback, std::string* complaint = nullptr);

// Reads the variable the first time only.
void LoadDecoderThreadSetting();

// The setting: kAutomaticDecoderThreads, or the explicit count.
int DecoderThreadCount();

// Replaces the setting for streams opened from now on, so that a benchmark
// can compare settings in one process.
void OverrideDecoderThreadSetting(int setting);

// How a decoder is threaded: FFmpeg's thread_count (0: FFmpeg picks, one per
// core) and thread_type.
struct DecoderThreading {
  int count = 1;
  int type = FF_THREAD_FRAME | FF_THREAD_SLICE;
};
inline bool operator==(const DecoderThreading& a, const DecoderThreading& b) {
  return a.count == b.count && (a.count == 1 || a.type == b.type);
}
inline bool operator!=(const DecoderThreading& a, const DecoderThreading& b) { return !(a == b); }

// HD pictures, at least this wide or this high, get decoder threads.
constexpr int kThreadedPictureWidth = 1280;
constexpr int kThreadedPictureHeight = 720;
// Requests served since the last demuxer seek below which the next seek counts
// as part of a burst of random requests.
constexpr int kReadingRun = 16;
// Pictures between a random request's key frame and its target from which
// frame threads gain more than the pictures they hold back cost.
constexpr int64_t kDeepRequestPictures = 16;

// The automatic choice for one video stream. Pictures below HD are decoded on
// the calling thread: what threads gain on them does not make up for what
// they lose when the cores are busy. HD pictures read in order get frame
// threads. Each frame thread holds back a picture, which every seek throws
// away: during a burst of random requests, a request whose target lies near
// its key frame gets slice threads only, which hold nothing back; one far
// from its key frame keeps frame threads. After a burst, once reading goes
// on, frame threads return at the next key picture. An explicit setting is
// used as it is, for every access.
class DecoderThreadPlan {
 public:
  // The threading to open the decoder with; `setting` as DecoderThreadCount.
  DecoderThreading AtOpen(const AVStream* stream, int setting);
  // A demuxer seek for a request of the host is about to start, its target
  // `picturesFromKey` pictures after its key frame (-1: unknown, then the
  // request before tells, from `decodedPictures`, the pictures decoded since
  // open): the threading the decoder should have for it.
  DecoderThreading AtSeek(int64_t picturesFromKey, int64_t decodedPictures);
  // A request was served (after its seek, if it needed one).
  void NoteRequest() {
    if (m_RequestsSinceSeek < INT_MAX) ++m_RequestsSinceSeek;
  }
  // Reading has gone on since a burst long enough for frame threads to pay.
  bool WantsReadingThreads() const;
  DecoderThreading ForReading() const;

  // The threads are the module's choice, not the host's setting: they come
  // from the process-wide budget (IdleReaders.h).
  bool IsAutomatic() const { return m_Automatic; }

  // What a decoder threaded as `wanted` is opened with: where the module
  // chooses, the threads come from the process-wide budget, counting
  // `freeing` threads about to be let go of (a decoder's being replaced) as
  // free, and a decoder that gets none runs on the calling thread (`threading`
  // then says so); and a video decoder never gets more threads than the
  // memory budget has room for their pictures. After opening, the lease keeps
  // only the threads the decoder started (Opened).
  struct Grant {
    DecoderThreading threading;
    int decoderThreads = 1;  // FFmpeg's thread_count to open the decoder with
    DecoderThreadLease lease;
    void Opened(const AVCodecContext* decoder);
  };
  Grant GrantFor(const AVCodecParameters* parameters, DecoderThreading wanted, int freeing = 0) const;
  // The reader whose call the stream decodes in: the budget takes threads for
  // it, and never puts it to sleep to free threads for itself.
  void SetHolder(IdleSlot* holder) { m_Holder = holder; }
  DecoderThreading Current() const { return m_Current; }
  void SetCurrent(const DecoderThreading& threading) { m_Current = threading; }
  void Clear() {
    IdleSlot* const holder = m_Holder;
    *this = DecoderThreadPlan();
    m_Holder = holder;
  }

 private:
  DecoderThreading ForRandomRequests() const;

  bool m_Automatic = false;
  bool m_Large = false;
  bool m_FrameThreads = false;  // the decoder can use frame threads at all
  int m_Setting = 1;
  DecoderThreading m_Current;
  int m_RequestsSinceSeek = INT_MAX;
  int64_t m_PicturesAtSeek = 0;  // decoded pictures at the last seek
  IdleSlot* m_Holder = nullptr;
};

}  // namespace velmora
