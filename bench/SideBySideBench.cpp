// The module side by side with plain FFmpeg decoding and with FFMS2, per test
// clip, all measured in the same iteration in rotating order so that the
// machine's load hits every side alike. The counters are the result; the
// benchmark's own time is the sum of all sides. bench/side_by_side.sh turns
// the JSON output into the Markdown table of bench/RESULTS.md.
//   *_ms_per_frame   wall milliseconds per picture of the clip (the whole
//                    clip's time over its pictures: where frame times vary,
//                    the module answers more requests than there are pictures)
//   module_speed     plain time for the clip over the module's (1.0 = as fast;
//                    the target is at least 0.95), ffms2_speed likewise
//   *_median_ms, *_p95_ms  per random request (fixed seed)
//   *pictures_per_request  pictures decoded per random request: the module's,
//                    the module's with picture skipping off, plain decoding's
//                    (key frame and forward), and the ideal of FFMS2's index
//                    (distance from the previous key frame plus one)
//   Threads/*        the module alone with the automatic choice of decoder
//                    threads, with one thread and with one per core, in one
//                    process (VELMORA_FFMPEG_READER_THREADS is not read)
// VELMORA_BENCH_VIDEO_CLIPS (comma-separated file names in the media folder,
// or absolute paths) replaces the video clips, e.g. to find where threads
// start to pay.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "budgets/DecoderThreads.h"
#include "SideBySideSources.h"
#include "video/VideoStream.h"

namespace {

using bench::Output;

struct VideoClip {
  std::string name;
  int rounds;   // sequential rounds: small clips take many for the noise to even out
  bool random;  // random access by frame number means the same frame on every side
};

std::vector<VideoClip> VideoClips() {
  if (const char* list = std::getenv("VELMORA_BENCH_VIDEO_CLIPS")) {
    std::vector<VideoClip> clips;
    std::istringstream names(list);
    for (std::string name; std::getline(names, name, ',');)
      if (!name.empty()) clips.push_back({name, 5, true});
    return clips;
  }
  return {{"h264_bframes.mp4", 25, true},  {"h264_gop10.mkv", 25, true},      {"mpeg2_ntsc.ts", 25, true},
          {"bench_vfr.mp4", 25, false},    {"bench_h264_sd.mp4", 5, true},    {"bench_h264_720p.mp4", 5, true},
          {"bench_h264_1080p.mp4", 3, true}, {"bench_mpeg2_1080.ts", 3, true}, {"bench_hevc_1080p.mp4", 3, true},
          {"bench_mpeg2_1080_gop12.ts", 3, true}, {"bench_h264_1080p.ts", 3, true}};
}
const char* const kAudioClips[] = {"audio_aac_48k.m4a", "audio_mp3_44k.mp3", "audio_flac_44k.flac",
                                   "audio_three_mono.mov"};
constexpr unsigned kSeed = 20261212;
constexpr int kRandomRequests = 100;

struct Stats {
  double median = 0;
  double p95 = 0;
};

Stats Summarise(std::vector<double> values) {
  Stats stats;
  if (values.empty()) return stats;
  std::sort(values.begin(), values.end());
  stats.median = values[values.size() / 2];
  stats.p95 = values[std::min(values.size() - 1, values.size() * 95 / 100)];
  return stats;
}

std::vector<int64_t> RandomFrames(int64_t frames, int count) {
  std::mt19937 random(kSeed);
  std::uniform_int_distribution<int64_t> pick(0, frames - 1);
  std::vector<int64_t> picks(static_cast<size_t>(count));
  for (int64_t& n : picks) n = pick(random);
  return picks;
}

template <class Fn>
double TimeMs(Fn&& fn) {
  const double start = bench::NowMs();
  fn();
  return bench::NowMs() - start;
}

void VideoSequential(benchmark::State& state, const std::string& clip, Output output) {
  const std::string path = bench::MediaPath(clip);
  bench::FfmsIndexPtr index = bench::FfmsMakeIndex(path);
  double plainMs = 0, moduleMs = 0, ffmsMs = 0;
  int64_t plainFrames = 0, moduleFrames = 0, ffmsFrames = 0;
  int turn = 0;
  for (auto _ : state) {
    bench::PlainVideo plain(path, output);
    bench::ModuleVideo module(path, output);
    bench::FfmsVideo ffms(path, index.get(), output);
    if (!plain.IsOpen() || !module.IsOpen() || !ffms.IsOpen()) {
      state.SkipWithError("clip not readable by every side (generate the test media first)");
      return;
    }
    for (int k = 0; k < 3; ++k) {
      switch ((turn + k) % 3) {
        case 0: plainMs += TimeMs([&] { plainFrames = plain.DeliverAll(); }); break;
        case 1: moduleMs += TimeMs([&] { moduleFrames = module.DeliverAll(); }); break;
        default: ffmsMs += TimeMs([&] { ffmsFrames = ffms.DeliverAll(); }); break;
      }
    }
    ++turn;
  }
  if (plainFrames <= 0 || moduleFrames <= 0 || ffmsFrames <= 0) {
    state.SkipWithError("a side delivered no frame");
    return;
  }
  const double pictures = static_cast<double>(state.iterations()) * plainFrames;
  state.counters["plain_ms_per_frame"] = plainMs / pictures;
  state.counters["module_ms_per_frame"] = moduleMs / pictures;
  state.counters["ffms2_ms_per_frame"] = ffmsMs / pictures;
  state.counters["module_speed"] = plainMs / moduleMs;
  state.counters["ffms2_speed"] = plainMs / ffmsMs;
  state.counters["plain_frames"] = static_cast<double>(plainFrames);
  state.counters["module_frames"] = static_cast<double>(moduleFrames);
  state.counters["ffms2_frames"] = static_cast<double>(ffmsFrames);
}

// How many pictures the module's video stream decodes per random request.
double DecodedPicturesPerRequest(const std::string& path, const std::vector<int64_t>& picks, bool skipping) {
  VideoStream stream;
  if (!stream.Open(path, 0) || stream.SetOverrideVideoColorFormat(AV_PIX_FMT_YUV420P) != kResultOK) return -1;
  stream.SetPictureSkipping(skipping);
  bench::HostPicture host(stream.m_Width, stream.m_Height, Output::kNative);
  const double timeScale = static_cast<double>(stream.m_Duration.timeScale);
  const int64_t before = stream.GetDecodedPictureCount();
  IReader::TTime position{}, end{};
  for (int64_t n : picks) {
    host.image.time = std::llround(n * timeScale / stream.m_FrameRate);
    host.image.timeScale = stream.m_Duration.timeScale;
    stream.GetVideoFrame(&host.image, position, end);
  }
  return static_cast<double>(stream.GetDecodedPictureCount() - before) / picks.size();
}

void VideoRandom(benchmark::State& state, const std::string& clip) {
  const std::string path = bench::MediaPath(clip);
  bench::FfmsIndexPtr index = bench::FfmsMakeIndex(path);
  std::vector<double> moduleMs, seekMs, plainMs, ffmsMs;
  double pictures = 0, everyPicture = 0, plainPictures = 0, ideal = 0;
  double seeksPerRequest = 0, kibPerRequest = 0;
  int mismatches = 0;
  for (auto _ : state) {
    bench::ModuleVideo module(path, Output::kNative);
    bench::ModuleVideo seeker(path, Output::kNative);
    bench::PlainVideo plain(path, Output::kNative);
    bench::FfmsVideo ffms(path, index.get(), Output::kNative);
    if (!module.IsOpen() || !seeker.IsOpen() || !plain.IsOpen() || !ffms.IsOpen()) {
      state.SkipWithError("clip not readable by every side (generate the test media first)");
      return;
    }
    const std::vector<int64_t> picks = RandomFrames(std::min(module.FrameCount(), ffms.FrameCount()), kRandomRequests);
    int turn = 0;
    const uint64_t seeksBefore = module.Reader().GetDemuxerSeekCount();
    const uint64_t bytesBefore = module.Reader().GetBytesRead();
    mismatches = 0;
    for (int64_t n : picks) {
      for (int k = 0; k < 4; ++k) {
        switch ((turn + k) % 4) {
          case 0: moduleMs.push_back(TimeMs([&] { module.Deliver(n); })); break;
          case 1: seekMs.push_back(TimeMs([&] { seeker.SeekTo(n); })); break;
          case 2: plainMs.push_back(TimeMs([&] { plain.DeliverFrame(n); })); break;
          default: ffmsMs.push_back(TimeMs([&] { ffms.Deliver(n); })); break;
        }
      }
      // The peer's picture of the same frame, with its index, is the check.
      if (module.Picture().buffer != ffms.Picture().buffer) ++mismatches;
      ++turn;
    }
    seeksPerRequest = static_cast<double>(module.Reader().GetDemuxerSeekCount() - seeksBefore) / picks.size();
    kibPerRequest = static_cast<double>(module.Reader().GetBytesRead() - bytesBefore) / 1024.0 / picks.size();
    plainPictures = static_cast<double>(plain.DecodedPictures()) / picks.size();
    const std::vector<int64_t> keys = ffms.KeyFrames();
    ideal = 0;
    for (int64_t n : picks) {
      auto after = std::upper_bound(keys.begin(), keys.end(), n);
      const int64_t key = after == keys.begin() ? 0 : *std::prev(after);
      ideal += static_cast<double>(n - key + 1);
    }
    ideal /= picks.size();
    pictures = DecodedPicturesPerRequest(path, picks, true);
    everyPicture = DecodedPicturesPerRequest(path, picks, false);
  }
  const Stats module = Summarise(moduleMs), seek = Summarise(seekMs), plain = Summarise(plainMs),
              ffms = Summarise(ffmsMs);
  state.counters["module_median_ms"] = module.median;
  state.counters["module_p95_ms"] = module.p95;
  state.counters["module_seek_median_ms"] = seek.median;
  state.counters["module_seek_p95_ms"] = seek.p95;
  state.counters["plain_median_ms"] = plain.median;
  state.counters["plain_p95_ms"] = plain.p95;
  state.counters["ffms2_median_ms"] = ffms.median;
  state.counters["ffms2_p95_ms"] = ffms.p95;
  state.counters["pictures_per_request"] = pictures;
  state.counters["every_pictures_per_request"] = everyPicture;
  state.counters["plain_pictures_per_request"] = plainPictures;
  state.counters["ideal_pictures"] = ideal;
  state.counters["module_seeks_per_request"] = seeksPerRequest;
  state.counters["module_kib_per_request"] = kibPerRequest;
  state.counters["module_pictures_unlike_ffms2"] = mismatches;
}

// The module alone under three thread settings, each reader opened with its
// own: the automatic choice, one thread, one per core. Sequential delivery of
// every frame in the native format, the three readers taking turns every few
// frames, so that the load of a shared machine, which decides what threads
// gain, changes under all three alike.
constexpr int kThreadSettings[] = {velmora::kAutomaticDecoderThreads, 1, 0};
const char* const kThreadNames[] = {"auto", "one", "cores"};
constexpr int64_t kTurnFrames = 8;

std::vector<std::unique_ptr<bench::ModuleVideo>> OpenUnderEachSetting(const std::string& path) {
  std::vector<std::unique_ptr<bench::ModuleVideo>> modules;
  for (const int setting : kThreadSettings) {
    velmora::OverrideDecoderThreadSetting(setting);
    modules.push_back(std::make_unique<bench::ModuleVideo>(path, Output::kNative));
    if (!modules.back()->IsOpen()) modules.clear();
    if (modules.empty()) break;
  }
  return modules;
}

void ThreadsSequential(benchmark::State& state, const std::string& clip) {
  const std::string path = bench::MediaPath(clip);
  double ms[3] = {};
  int64_t frames = 0;
  int turn = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<bench::ModuleVideo>> modules = OpenUnderEachSetting(path);
    if (modules.empty()) {
      state.SkipWithError("clip not readable (generate the test media first)");
      return;
    }
    frames = modules.front()->FrameCount();
    for (int64_t first = 0; first < frames; first += kTurnFrames) {
      const int64_t last = std::min(frames, first + kTurnFrames);
      for (int k = 0; k < 3; ++k) {
        const int side = (turn + k) % 3;
        ms[side] += TimeMs([&] {
          for (int64_t n = first; n < last; ++n) modules[side]->Deliver(n);
        });
      }
      ++turn;
    }
  }
  const double delivered = static_cast<double>(state.iterations()) * std::max<int64_t>(1, frames);
  for (int side = 0; side < 3; ++side) {
    state.counters[std::string(kThreadNames[side]) + "_ms_per_frame"] = ms[side] / delivered;
  }
  state.counters["auto_gain"] = ms[1] / ms[0];
  state.counters["cores_gain"] = ms[1] / ms[2];
}

// How much a second thread adds on this machine now: the same arithmetic on
// one thread, then on two at once (2.0: two idle cores; 1.0: one core's worth).
void MachineParallelCapacity(benchmark::State& state) {
  auto work = [] {
    volatile double x = 0;
    for (int i = 0; i < 20000000; ++i) x = x + i * 0.5;
  };
  double oneMs = 0, twoMs = 0;
  for (auto _ : state) {
    oneMs += TimeMs(work);
    twoMs += TimeMs([&] {
      std::thread other(work);
      work();
      other.join();
    });
  }
  state.counters["capacity"] = 2.0 * oneMs / twoMs;
}

// Random requests (fixed seed) under the three settings, request by request
// in rotating order.
void ThreadsRandom(benchmark::State& state, const std::string& clip) {
  const std::string path = bench::MediaPath(clip);
  std::vector<double> ms[3];
  for (auto _ : state) {
    std::vector<std::unique_ptr<bench::ModuleVideo>> modules = OpenUnderEachSetting(path);
    if (modules.empty()) {
      state.SkipWithError("clip not readable (generate the test media first)");
      return;
    }
    int turn = 0;
    for (const int64_t n : RandomFrames(modules.front()->FrameCount(), kRandomRequests)) {
      for (int k = 0; k < 3; ++k) {
        const int side = (turn + k) % 3;
        ms[side].push_back(TimeMs([&] { modules[side]->Deliver(n); }));
      }
      ++turn;
    }
  }
  for (int side = 0; side < 3; ++side) {
    const Stats stats = Summarise(ms[side]);
    state.counters[std::string(kThreadNames[side]) + "_median_ms"] = stats.median;
    state.counters[std::string(kThreadNames[side]) + "_p95_ms"] = stats.p95;
  }
}

void OpenTimes(benchmark::State& state, const std::string& clip) {
  const std::string path = bench::MediaPath(clip);
  std::vector<double> moduleMs, plainMs, indexMs, ffmsOpenMs;
  for (auto _ : state) {
    moduleMs.push_back(TimeMs([&] {
      FFmpegReaderNew reader;
      benchmark::DoNotOptimize(reader.Open(path.c_str(), false, false));
    }));
    plainMs.push_back(TimeMs([&] { bench::PlainVideo plain(path, Output::kNative); }));
    bench::FfmsIndexPtr index;
    indexMs.push_back(TimeMs([&] { index = bench::FfmsMakeIndex(path); }));
    ffmsOpenMs.push_back(TimeMs([&] { bench::FfmsVideo ffms(path, index.get(), Output::kNative); }));
  }
  state.counters["module_open_ms"] = Summarise(moduleMs).median;
  state.counters["plain_open_ms"] = Summarise(plainMs).median;
  state.counters["ffms2_index_ms"] = Summarise(indexMs).median;
  state.counters["ffms2_open_ms"] = Summarise(ffmsOpenMs).median;
}

// Opening a two-hour transport stream against a ten-second one made the same
// way (side_by_side.sh makes both): what the reader learns of a recording's
// timeline at open reads a bounded number of small windows, whatever its
// length. The two alternate in one loop.
void OpenLongRecording(benchmark::State& state) {
  const std::string longPath = bench::MediaPath("bench_long2h.ts");
  const std::string shortPath = bench::MediaPath("bench_long10s.ts");
  std::vector<double> longMs, shortMs;
  uint64_t longBytes = 0, shortBytes = 0;
  for (auto _ : state) {
    for (int round = 0; round < 10; ++round) {
      bool opened = true;
      shortMs.push_back(TimeMs([&] {
        FFmpegReaderNew reader;
        opened = opened && reader.Open(shortPath.c_str(), false, false) == kResultOK;
        shortBytes = reader.GetBytesRead();
      }));
      longMs.push_back(TimeMs([&] {
        FFmpegReaderNew reader;
        opened = opened && reader.Open(longPath.c_str(), false, false) == kResultOK;
        longBytes = reader.GetBytesRead();
      }));
      if (!opened) {
        state.SkipWithError("bench_long2h.ts or bench_long10s.ts missing (bench/side_by_side.sh makes them)");
        return;
      }
    }
  }
  const double longMedian = Summarise(longMs).median, shortMedian = Summarise(shortMs).median;
  state.counters["long_open_ms"] = longMedian;
  state.counters["short_open_ms"] = shortMedian;
  state.counters["long_over_short"] = shortMedian > 0 ? longMedian / shortMedian : 0;
  state.counters["long_open_kib"] = static_cast<double>(longBytes) / 1024.0;
  state.counters["short_open_kib"] = static_cast<double>(shortBytes) / 1024.0;
}

// Every audio track, in 1024-sample blocks (several tracks: the module's
// combined blocks). Opening is included on every side; FFMS2's indexing is not.
void AudioSequential(benchmark::State& state, const std::string& clip) {
  const std::string path = bench::MediaPath(clip);
  bench::FfmsIndexPtr index = bench::FfmsMakeIndex(path);
  double plainMs = 0, moduleMs = 0, ffmsMs = 0;
  int64_t plainSamples = 0, moduleSamples = 0, ffmsSamples = 0;
  int turn = 0;
  for (auto _ : state) {
    for (int k = 0; k < 3; ++k) {
      switch ((turn + k) % 3) {
        case 0: plainMs += TimeMs([&] { plainSamples = bench::PlainAudioDecodeAll(path); }); break;
        case 1:
          moduleMs += TimeMs([&] {
            FFmpegReaderNew reader;
            moduleSamples = bench::ModuleAudioOpenAll(reader, path) ? bench::ModuleAudioDeliverAll(reader) : -1;
          });
          break;
        default: ffmsMs += TimeMs([&] { ffmsSamples = bench::FfmsAudioDeliverAll(path, index.get()); }); break;
      }
    }
    ++turn;
  }
  if (plainSamples <= 0 || moduleSamples <= 0 || ffmsSamples <= 0) {
    state.SkipWithError("a side delivered no audio (generate the test media first)");
    return;
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["plain_ms"] = plainMs / iterations;
  state.counters["module_ms"] = moduleMs / iterations;
  state.counters["ffms2_ms"] = ffmsMs / iterations;
  state.counters["module_speed"] = plainMs / moduleMs;
  state.counters["ffms2_speed"] = plainMs / ffmsMs;
  state.counters["module_samples"] = static_cast<double>(moduleSamples);
  state.counters["plain_samples"] = static_cast<double>(plainSamples);
}

// Seek then one 1024-sample block, at random sample positions.
void AudioSeek(benchmark::State& state, const std::string& clip) {
  const std::string path = bench::MediaPath(clip);
  bench::FfmsIndexPtr index = bench::FfmsMakeIndex(path);
  std::vector<double> moduleMs;
  for (auto _ : state) {
    FFmpegReaderNew reader;
    if (!bench::ModuleAudioOpenAll(reader, path)) {
      state.SkipWithError("clip not readable (generate the test media first)");
      return;
    }
    IReader::TTime duration{};
    reader.GetAudioDuration(duration);
    const uint32_t rate = reader.GetAudioSampleRate();
    const int64_t samples = duration.timeScale > 0 ? duration.value * rate / duration.timeScale : 0;
    std::vector<uint8_t> block(1024u * reader.GetAudioChannels() * 8);
    for (int64_t at : RandomFrames(std::max<int64_t>(1, samples - 1024), kRandomRequests)) {
      moduleMs.push_back(TimeMs([&] {
        reader.Seek(IReader::TTime{at, rate}, true);
        KVAudio_t audio{};
        audio.time = static_cast<uint64_t>(at);
        audio.timeScale = rate;
        audio.numSamples = 1024;
        audio.bufferSize = static_cast<uint32_t>(block.size());
        audio.buffer = block.data();
        reader.GetAudioData(&audio);
      }));
    }
  }
  const Stats module = Summarise(moduleMs);
  state.counters["module_seek_median_ms"] = module.median;
  state.counters["module_seek_p95_ms"] = module.p95;
}

const bool kRegistered = [] {
  benchmark::RegisterBenchmark("Threads/capacity", MachineParallelCapacity)
      ->Iterations(5)->Unit(benchmark::kMillisecond);
  for (const VideoClip& clip : VideoClips()) {
    const std::string name = clip.name;
    benchmark::RegisterBenchmark(("VideoSequential/native/" + name).c_str(),
                                 [name](benchmark::State& s) { VideoSequential(s, name, Output::kNative); })
        ->Iterations(clip.rounds)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("VideoSequential/bgra/" + name).c_str(),
                                 [name](benchmark::State& s) { VideoSequential(s, name, Output::kBgra); })
        ->Iterations(clip.rounds)->Unit(benchmark::kMillisecond);
    if (clip.random) {
      benchmark::RegisterBenchmark(("VideoRandom/" + name).c_str(),
                                   [name](benchmark::State& s) { VideoRandom(s, name); })
          ->Iterations(1)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(("Open/" + name).c_str(), [name](benchmark::State& s) { OpenTimes(s, name); })
        ->Iterations(10)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Threads/sequential/" + name).c_str(),
                                 [name](benchmark::State& s) { ThreadsSequential(s, name); })
        ->Iterations(clip.rounds)->Unit(benchmark::kMillisecond);
    if (clip.random) {
      benchmark::RegisterBenchmark(("Threads/random/" + name).c_str(),
                                   [name](benchmark::State& s) { ThreadsRandom(s, name); })
          ->Iterations(1)->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RegisterBenchmark("Open/long_recording", OpenLongRecording)->Iterations(1)->Unit(benchmark::kMillisecond);
  for (const char* clip : kAudioClips) {
    const std::string name(clip);
    benchmark::RegisterBenchmark(("AudioSequential/" + name).c_str(),
                                 [name](benchmark::State& s) { AudioSequential(s, name); })
        ->Iterations(5)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("AudioSeek/" + name).c_str(), [name](benchmark::State& s) { AudioSeek(s, name); })
        ->Iterations(1)->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
