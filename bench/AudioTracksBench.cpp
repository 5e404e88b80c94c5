// Files with many mono tracks: what reading all their audio costs through the
// reader (combined delivery of every track, as a host asks for it) against
// plain libavformat and libavcodec decoding the same tracks in one pass, in
// time and in bytes read from the file (the process's rchar); and the bytes a
// sequential video read costs with and without audio tracks in the file.
// Both sides run in the same process: compare the pairs, not the absolute
// figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/FFmpegHolders.h"
#include "host/FFmpegReader.h"
#include "Toolbox/KVImage.h"

namespace {

constexpr uint32_t kBlockFrames = 1024;

const char* const kMultiTrackClips[] = {"field_mxf8.mxf", "bench_mov_8mono.mov"};
const char* const kVideoClips[] = {"field_mxf8.mxf", "field_mxf8.video.mxf", "bench_mov_8mono.mov",
                                   "bench_mov_8mono.video.mov"};

std::string MediaPath(const char* clip) { return std::string(VELMORA_BENCH_MEDIA_DIR) + "/" + clip; }

// Bytes the process has read through read(2) and its kin so far.
int64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

int64_t FileSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return static_cast<int64_t>(in.tellg());
}

// Every selected track in combined blocks, from the start to the end, on a
// reader opened before; samples of all channels.
int64_t ReadAllAudio(FFmpegReaderNew& reader) {
  const unsigned channels = reader.GetAudioChannels();
  std::vector<uint8_t> buffer(static_cast<size_t>(kBlockFrames) * channels * 4);
  int64_t frames = 0;
  for (;;) {
    KVAudio_t block{};
    block.time = static_cast<uint64_t>(frames);
    block.timeScale = static_cast<uint64_t>(reader.GetAudioTimeBase());
    block.numSamples = kBlockFrames;
    block.buffer = buffer.data();
    block.bufferSize = static_cast<uint32_t>(buffer.size());
    if (reader.GetAudioData(&block) != kResultOK || block.numSamples == 0) break;
    frames += block.numSamples;
  }
  return frames * channels;
}

// libavformat open on a file, the non-audio streams discarded, a libavcodec
// decoder for each audio stream.
struct PlainAudio {
  velmora::FormatContextPtr format;
  std::vector<velmora::CodecContextPtr> decoders;

  bool Open(const std::string& path) {
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) return false;
    format.reset(opened);
    if (avformat_find_stream_info(opened, nullptr) < 0) return false;
    decoders.resize(opened->nb_streams);
    for (unsigned i = 0; i < opened->nb_streams; ++i) {
      AVStream* stream = opened->streams[i];
      if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
        stream->discard = AVDISCARD_ALL;
        continue;
      }
      const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
      velmora::CodecContextPtr context(avcodec_alloc_context3(codec));
      if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) return false;
      context->pkt_timebase = stream->time_base;
      if (avcodec_open2(context.get(), codec, nullptr) < 0) return false;
      decoders[i] = std::move(context);
    }
    return true;
  }

  // One pass over the file, every audio packet decoded; with `interleave`,
  // the tracks' samples are also interleaved into blocks of kBlockFrames,
  // one channel per mono track, as a host receives them: a program doing the
  // reader's job with the libraries directly. Samples of all channels.
  int64_t DecodeAll(bool interleave) {
    velmora::PacketPtr packet(av_packet_alloc());
    velmora::FramePtr frame(av_frame_alloc());
    // Per track, decoded samples not yet in a block, from `read` on.
    struct Waiting {
      std::vector<uint8_t> bytes;
      size_t read = 0;
      size_t sampleBytes = 0;
      size_t Samples() const { return (bytes.size() - read) / sampleBytes; }
    };
    std::vector<Waiting> waiting(decoders.size());
    std::vector<size_t> tracks;
    for (size_t i = 0; i < decoders.size(); ++i) {
      if (!decoders[i]) continue;
      tracks.push_back(i);
      waiting[i].sampleBytes = static_cast<size_t>(av_get_bytes_per_sample(decoders[i]->sample_fmt));
    }
    const size_t width = tracks.size();
    std::vector<uint8_t> block(kBlockFrames * width * 4);
    int64_t samples = 0;
    auto emitBlocks = [&](bool atEnd) {
      for (;;) {
        size_t frames = kBlockFrames;
        for (size_t i : tracks) frames = std::min(frames, waiting[i].Samples());
        if (frames == 0 || (frames < kBlockFrames && !atEnd)) return;
        for (size_t column = 0; column < width; ++column) {
          Waiting& track = waiting[tracks[column]];
          const uint8_t* in = track.bytes.data() + track.read;
          uint8_t* out = block.data() + column * track.sampleBytes;
          const size_t outStride = width * track.sampleBytes;
          if (track.sampleBytes == 4) {
            for (size_t f = 0; f < frames; ++f, in += 4, out += outStride) std::memcpy(out, in, 4);
          } else {
            for (size_t f = 0; f < frames; ++f, in += track.sampleBytes, out += outStride)
              std::memcpy(out, in, track.sampleBytes);
          }
          track.read += frames * track.sampleBytes;
          if (track.read * 2 > track.bytes.size()) {
            track.bytes.erase(track.bytes.begin(), track.bytes.begin() + static_cast<std::ptrdiff_t>(track.read));
            track.read = 0;
          }
        }
        samples += static_cast<int64_t>(frames * width);
        benchmark::DoNotOptimize(block.data());
      }
    };
    while (av_read_frame(format.get(), packet.get()) >= 0) {
      velmora::PacketUnrefGuard unref(packet.get());
      const size_t i = static_cast<size_t>(packet->stream_index);
      AVCodecContext* decoder = decoders[i].get();
      if (decoder == nullptr || avcodec_send_packet(decoder, packet.get()) < 0) continue;
      while (avcodec_receive_frame(decoder, frame.get()) == 0) {
        if (!interleave) {
          samples += static_cast<int64_t>(frame->nb_samples) * frame->ch_layout.nb_channels;
          continue;
        }
        const size_t bytes = static_cast<size_t>(frame->nb_samples) * waiting[i].sampleBytes;
        waiting[i].bytes.insert(waiting[i].bytes.end(), frame->extended_data[0], frame->extended_data[0] + bytes);
      }
      if (interleave) emitBlocks(false);
    }
    if (interleave) emitBlocks(true);
    return samples;
  }
};

// Every frame in order in the native format.
int64_t ReadAllVideo(const std::string& path) {
  FFmpegReaderNew reader;
  if (reader.Open(path.c_str(), false, false) != kResultOK) return -1;
  unsigned width = 0, height = 0;
  reader.GetVideoDimension(width, height);
  if (reader.SetOverrideVideoColorFormat(kColorFormatUYVY) != kResultOK &&
      reader.SetOverrideVideoColorFormat(kColorFormatYUV420P) != kResultOK) {
    return -1;
  }
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  KVImage_t image{};
  InitKVImage(image, 0, pixels.data(), reader.GetSupportedColorFormat(0), false, static_cast<int>(width),
              static_cast<int>(height), false);
  const int64_t timeBase = reader.GetVideoTimeBase();
  IReader::TTime duration{};
  reader.GetVideoDuration(duration);
  const int64_t frames = static_cast<int64_t>(reader.GetVideoFrameRate() * duration.value / duration.timeScale);
  for (int64_t frame = 0; frame < frames; ++frame) {
    image.time = static_cast<int64_t>(frame * timeBase / reader.GetVideoFrameRate());
    image.timeScale = timeBase;
    IReader::TTime position{}, end{};
    if (reader.GetVideoFrame(&image, position, end) != kResultOK) return frame;
  }
  return frames;
}

// Times the reading only: each side opens the file untimed first. The bytes
// counted are those of the open and the reading together.
void Report(benchmark::State& state, const std::string& path, int64_t bytes, int64_t items) {
  state.SetItemsProcessed(items);
  state.counters["bytes_read_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["of_file"] = static_cast<double>(bytes) / static_cast<double>(FileSize(path));
}

void AudioModule(benchmark::State& state) {
  const std::string path = MediaPath(kMultiTrackClips[state.range(0)]);
  int64_t bytes = 0, items = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const int64_t before = BytesRead();
    auto reader = std::make_unique<FFmpegReaderNew>();
    if (reader->Open(path.c_str(), false, false) != kResultOK || reader->SelectAudioTracks({}) != kResultOK) {
      state.SkipWithError("does not open");
      break;
    }
    // The audio's demuxer opens on the first request: a request for nothing
    // opens it before the timing starts, as the plain side opens its own.
    std::vector<uint8_t> none(64);
    KVAudio_t empty{};
    empty.timeScale = static_cast<uint64_t>(reader->GetAudioTimeBase());
    empty.buffer = none.data();
    empty.bufferSize = static_cast<uint32_t>(none.size());
    reader->GetAudioData(&empty);
    state.ResumeTiming();
    items += ReadAllAudio(*reader);
    state.PauseTiming();
    bytes = BytesRead() - before;
    reader.reset();
    state.ResumeTiming();
  }
  Report(state, path, bytes, items);
}

void AudioPlain(benchmark::State& state) {
  const bool interleave = state.range(1) != 0;
  const std::string path = MediaPath(kMultiTrackClips[state.range(0)]);
  int64_t bytes = 0, items = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const int64_t before = BytesRead();
    PlainAudio plain;
    if (!plain.Open(path)) {
      state.SkipWithError("does not open");
      break;
    }
    state.ResumeTiming();
    items += plain.DecodeAll(interleave);
    state.PauseTiming();
    bytes = BytesRead() - before;
    state.ResumeTiming();
  }
  Report(state, path, bytes, items);
}

void VideoModule(benchmark::State& state) {
  const std::string path = MediaPath(kVideoClips[state.range(0)]);
  int64_t bytes = 0, items = 0;
  for (auto _ : state) {
    const int64_t before = BytesRead();
    items += ReadAllVideo(path);
    bytes = BytesRead() - before;
  }
  Report(state, path, bytes, items);
}

// Module and plain runs alternate clip by clip, so each pair meets the same
// machine load.
void RegisterAll() {
  for (int64_t clip = 0; clip < static_cast<int64_t>(std::size(kMultiTrackClips)); ++clip) {
    const std::string name = kMultiTrackClips[clip];
    benchmark::RegisterBenchmark(("AudioTracks/plain_decode/" + name).c_str(), AudioPlain)
        ->Args({clip, 0})
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("AudioTracks/plain_blocks/" + name).c_str(), AudioPlain)
        ->Args({clip, 1})
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("AudioTracks/module/" + name).c_str(), AudioModule)->Arg(clip)->Unit(benchmark::kMillisecond);
  }
  for (int64_t clip = 0; clip < static_cast<int64_t>(std::size(kVideoClips)); ++clip) {
    benchmark::RegisterBenchmark((std::string("VideoBytes/module/") + kVideoClips[clip]).c_str(), VideoModule)
        ->Arg(clip)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
}

const bool kRegistered = (RegisterAll(), true);

}  // namespace
