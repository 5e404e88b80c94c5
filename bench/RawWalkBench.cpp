// A walk backward, frame by frame, in a raw H.264 elementary stream against
// the same stream in MP4, in the same run: the raw stream has no index and no
// time stamps, so its steps back seek by the byte positions of the key
// pictures that the count at open saw. The "walk_ratio" counter is the raw
// walk's CPU time over the MP4 walk's (the target is at most 3).
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "host/FFmpegReader.h"
#include "Toolbox/KVImage.h"

namespace {

std::string MediaPath(const char* name) { return std::string(VELMORA_BENCH_MEDIA_DIR) + "/" + name; }

constexpr int kSteps = 10;

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

// A reader of one clip and a host picture for it.
class Walker {
 public:
  explicit Walker(const std::string& path) {
    unsigned width = 0, height = 0;
    m_Open = m_Reader.Open(path.c_str(), false, false) == kResultOK &&
             m_Reader.GetVideoDimension(width, height) == kResultOK &&
             m_Reader.SetOverrideVideoColorFormat(kColorFormatYUV420P) == kResultOK;
    if (!m_Open) return;
    m_Pixels.resize(size_t{width} * height * 2);
    InitKVImage(m_Image, 0, m_Pixels.data(), kColorFormatYUV420P, false, static_cast<int>(width),
                static_cast<int>(height), false);
    m_Image.timeScale = m_Reader.GetVideoTimeBase();
    IReader::TTime duration{};
    m_Reader.GetVideoDuration(duration);
    m_FrameTicks = static_cast<int64_t>(m_Image.timeScale / m_Reader.GetVideoFrameRate());
    m_Frames = duration.timeScale > 0 ? duration.value * m_Image.timeScale / duration.timeScale / m_FrameTicks : 0;
  }
  bool Ready() const { return m_Open && m_Frames > kSteps + 2; }
  int64_t Frames() const { return m_Frames; }

  bool Show(int64_t frame) {
    m_Image.time = frame * m_FrameTicks;
    IReader::TTime position{}, end{};
    return m_Reader.GetVideoFrame(&m_Image, position, end) == kResultOK;
  }

 private:
  FFmpegReaderNew m_Reader;
  std::vector<uint8_t> m_Pixels;
  KVImage_t m_Image{};
  int64_t m_FrameTicks = 1;
  int64_t m_Frames = 0;
  bool m_Open = false;
};

// Seconds of one walk of kSteps frames back from `from`, reached first.
double Walk(Walker& walker, int64_t from) {
  if (!walker.Show(from)) return -1;
  const double t0 = ThreadSeconds();
  for (int step = 1; step <= kSteps; ++step) {
    if (!walker.Show(from - step)) return -1;
  }
  return ThreadSeconds() - t0;
}

void BM_BackwardWalkRawAgainstMp4(benchmark::State& state) {
  Walker raw(MediaPath("bench_walk.h264"));
  Walker mp4(MediaPath("bench_walk.mp4"));
  if (!raw.Ready() || !mp4.Ready()) {
    state.SkipWithError("clips not readable (run the test-media fixture first)");
    return;
  }
  double rawSeconds = 0, mp4Seconds = 0;
  bool rawFirst = true;
  int64_t from = raw.Frames() - 5;
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      const bool isRaw = (side == 0) == rawFirst;
      const double seconds = Walk(isRaw ? raw : mp4, from);
      if (seconds < 0) {
        state.SkipWithError("a frame was not delivered");
        return;
      }
      (isRaw ? rawSeconds : mp4Seconds) += seconds;
    }
    rawFirst = !rawFirst;
    // Walks start at different places, mostly far from the start.
    from = from > 1000 ? from - 137 : raw.Frames() - 5;
  }
  state.counters["raw_ms_per_step"] = 1000 * rawSeconds / (kSteps * state.iterations());
  state.counters["mp4_ms_per_step"] = 1000 * mp4Seconds / (kSteps * state.iterations());
  if (mp4Seconds > 0) state.counters["walk_ratio"] = rawSeconds / mp4Seconds;
}

}  // namespace

BENCHMARK(BM_BackwardWalkRawAgainstMp4)->Iterations(20)->Unit(benchmark::kMillisecond);
