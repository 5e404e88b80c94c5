// Video delivery measured against plain libavcodec decoding of the same stream
// in the same run: the ratio, not the absolute figure, is the result.
//   Sequential: every frame in order, in the native format, through
//   VideoStream (decode plus copy into a host record) versus libavformat +
//   libavcodec alone, opening excluded. The "throughput_ratio" counter is
//   baseline CPU time over stream CPU time (1.0 = no overhead; the target is
//   at least 0.95).
//   RandomAccess: milliseconds per request for random frame times (fixed seed)
//   on the 2 s and 10 s GOP clips, as median and 95th percentile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/FFmpegHolders.h"
#include "video/VideoStream.h"

namespace {

std::string MediaPath(const char* name) { return std::string(VELMORA_BENCH_MEDIA_DIR) + "/" + name; }

const char* const kClips[] = {"h264_bframes.mp4", "h264_gop10.mkv", "mpeg2_ntsc.ts"};

// CPU time of the calling thread: both sides decode on this thread only, and
// other processes on a shared machine do not count against either.
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

// The baseline: libavformat and libavcodec alone on the first video stream.
class PlainDecoder {
 public:
  explicit PlainDecoder(const std::string& path) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return;
    m_Format.reset(raw);
    if (avformat_find_stream_info(m_Format.get(), nullptr) < 0) return;
    m_Index = av_find_best_stream(m_Format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (m_Index < 0) return;
    const AVStream* stream = m_Format->streams[m_Index];
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    m_Codec.reset(avcodec_alloc_context3(decoder));
    avcodec_parameters_to_context(m_Codec.get(), stream->codecpar);
    m_Codec->pkt_timebase = stream->time_base;
    if (avcodec_open2(m_Codec.get(), decoder, nullptr) < 0) m_Codec.reset();
  }

  // Every picture, in order; the count, or -1.
  int64_t DecodeAll() {
    if (!m_Codec) return -1;
    int64_t pictures = 0;
    auto drain = [&]() {
      while (avcodec_receive_frame(m_Codec.get(), m_Frame.get()) == 0) {
        benchmark::DoNotOptimize(m_Frame->data[0]);
        ++pictures;
      }
    };
    while (av_read_frame(m_Format.get(), m_Packet.get()) >= 0) {
      if (m_Packet->stream_index == m_Index) {
        avcodec_send_packet(m_Codec.get(), m_Packet.get());
        drain();
      }
      av_packet_unref(m_Packet.get());
    }
    avcodec_send_packet(m_Codec.get(), nullptr);
    drain();
    return pictures;
  }

 private:
  velmora::FormatContextPtr m_Format;
  velmora::CodecContextPtr m_Codec;
  velmora::PacketPtr m_Packet{av_packet_alloc()};
  velmora::FramePtr m_Frame{av_frame_alloc()};
  int m_Index = -1;
};

// One host record in the native 4:2:0 layout.
struct HostFrame {
  explicit HostFrame(int width, int height) : buffer(static_cast<size_t>(width) * height * 3 / 2 + 64) {
    image.planes[0] = buffer.data();
    image.rowBytes[0] = static_cast<uint32_t>(width);
    image.planes[1] = buffer.data() + static_cast<size_t>(width) * height;
    image.planes[2] = image.planes[1] + static_cast<size_t>(width / 2) * (height / 2);
    image.rowBytes[1] = static_cast<uint32_t>(width / 2);
  }
  std::vector<uint8_t> buffer;
  KVImage_t image{};
};

// The stream under test, opened in its native format.
class StreamReader {
 public:
  explicit StreamReader(const std::string& path) {
    m_Open = m_Stream.Open(path, 0) && m_Stream.SetOverrideVideoColorFormat(AV_PIX_FMT_YUV420P) == kResultOK;
    if (m_Open) m_Host = std::make_unique<HostFrame>(m_Stream.m_Width, m_Stream.m_Height);
  }

  // Requests every frame in order into the host record; the count, or -1.
  int64_t DeliverAll() {
    if (!m_Open) return -1;
    IReader::TTime position{}, end{};
    int64_t frames = 0;
    for (int64_t time = 0;; time += m_Stream.GetFrameDuration()) {
      m_Host->image.time = time;
      m_Host->image.timeScale = m_Stream.m_Duration.timeScale;
      if (m_Stream.GetVideoFrame(&m_Host->image, position, end) != kResultOK) break;
      benchmark::DoNotOptimize(m_Host->buffer.data());
      ++frames;
    }
    return frames;
  }

 private:
  VideoStream m_Stream;
  bool m_Open = false;
  std::unique_ptr<HostFrame> m_Host;
};

// Opening is not timed: throughput is what sequential delivery costs per frame.
void BM_SequentialLibavcodec(benchmark::State& state) {
  const std::string path = MediaPath(kClips[state.range(0)]);
  int64_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    PlainDecoder decoder(path);
    state.ResumeTiming();
    frames = decoder.DecodeAll();
  }
  if (frames <= 0) state.SkipWithError("clip not decodable (run the test-media fixture first)");
  state.SetItemsProcessed(state.iterations() * frames);
  state.SetLabel(kClips[state.range(0)]);
}

void BM_SequentialVideoStream(benchmark::State& state) {
  const std::string path = MediaPath(kClips[state.range(0)]);
  int64_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    StreamReader reader(path);
    state.ResumeTiming();
    frames = reader.DeliverAll();
  }
  if (frames <= 0) state.SkipWithError("clip not decodable (run the test-media fixture first)");
  state.SetItemsProcessed(state.iterations() * frames);
  state.SetLabel(kClips[state.range(0)]);
}

// Both in every iteration, in alternating order, so that machine noise and
// cache warmth hit both alike; CPU time of this thread only.
void BM_SequentialRatio(benchmark::State& state) {
  const std::string path = MediaPath(kClips[state.range(0)]);
  double baselineSeconds = 0;
  double streamSeconds = 0;
  bool baselineFirst = true;
  for (auto _ : state) {
    PlainDecoder decoder(path);
    StreamReader reader(path);
    int64_t decoded = 0;
    int64_t delivered = 0;
    for (int side = 0; side < 2; ++side) {
      const bool baseline = (side == 0) == baselineFirst;
      const double t0 = ThreadSeconds();
      if (baseline) {
        decoded = decoder.DecodeAll();
        baselineSeconds += ThreadSeconds() - t0;
      } else {
        delivered = reader.DeliverAll();
        streamSeconds += ThreadSeconds() - t0;
      }
    }
    baselineFirst = !baselineFirst;
    if (decoded <= 0 || delivered != decoded) {
      state.SkipWithError("frame counts differ or clip missing");
      break;
    }
  }
  if (streamSeconds > 0) state.counters["throughput_ratio"] = baselineSeconds / streamSeconds;
  state.SetLabel(kClips[state.range(0)]);
}

void BM_RandomAccess(benchmark::State& state) {
  const std::string path = MediaPath(kClips[state.range(0)]);
  VideoStream stream;
  if (!stream.Open(path, 0) || stream.SetOverrideVideoColorFormat(AV_PIX_FMT_YUV420P) != kResultOK) {
    state.SkipWithError("clip not decodable (run the test-media fixture first)");
    return;
  }
  HostFrame host(stream.m_Width, stream.m_Height);
  const int64_t frames = stream.m_Duration.value / stream.GetFrameDuration();
  std::mt19937 random(20261212);
  std::uniform_int_distribution<int64_t> pick(0, frames - 1);
  std::vector<double> milliseconds;
  IReader::TTime position{}, end{};
  for (auto _ : state) {
    host.image.time = pick(random) * stream.GetFrameDuration();
    host.image.timeScale = stream.m_Duration.timeScale;
    const auto t0 = std::chrono::steady_clock::now();
    stream.GetVideoFrame(&host.image, position, end);
    const auto t1 = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(seconds);
    milliseconds.push_back(seconds * 1000.0);
  }
  if (milliseconds.empty()) return;
  std::sort(milliseconds.begin(), milliseconds.end());
  state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
  state.counters["p95_ms"] = milliseconds[std::min(milliseconds.size() - 1, milliseconds.size() * 95 / 100)];
  state.SetLabel(kClips[state.range(0)]);
}

BENCHMARK(BM_SequentialLibavcodec)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequentialVideoStream)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequentialRatio)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_RandomAccess)->DenseRange(0, 1)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
