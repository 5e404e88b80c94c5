// Sequential audio delivery in 1024-sample blocks against plain libavcodec and
// libswresample decoding of the same stream, measured in the same run: compare
// the items-per-second figures of the pairs, not the absolute times.
// The clips are the test media (tests/media/make_media.sh into build/media),
// each with its audio as stream 0.
#include <benchmark/benchmark.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "audio/AudioStream.h"
#include "audio/AudioTrackGroup.h"
#include "base/FFmpegHolders.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {

// Frames per delivery request; stereo 16-bit audio makes a block of 1024 × 2 × 2 = 4096 bytes.
constexpr uint32_t kBlockFrames = 1024;

// Indexed by the benchmark's first argument, so the registration loop and ClipPath must agree on
// this order.
const char* const kClips[] = {"audio_mp3_44k.mp3", "audio_aac_48k.m4a", "audio_flac_44k.flac", "audio_s16_44k.wav",
                              "audio_opus_48k.webm"};

// Joins the media folder set at build time with the clip that state.range(0) picks.
std::string ClipPath(const benchmark::State& state) {
  return std::string(VELMORA_BENCH_MEDIA_DIR) + "/" + kClips[state.range(0)];
}

// The baseline: open, decode every frame, convert it to the interleaved
// format the stream delivers, as a program using FFmpeg directly would.
int64_t DecodeWithLibraries(const std::string& path, std::vector<uint8_t>& out) {
  // Returns -1 if opening, probing, decoder setup or converter setup fails, and Sequential then
  // stops the run with an error.
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) return -1;
  velmora::FormatContextPtr format(opened);
  if (avformat_find_stream_info(opened, nullptr) < 0) return -1;
  // Stream 0 is taken as the audio without checking its type, as the clips are laid out that way.
  const int index = 0;
  const AVStream* stream = opened->streams[index];
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  velmora::CodecContextPtr codec(avcodec_alloc_context3(decoder));
  if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0) return -1;
  codec->pkt_timebase = stream->time_base;
  if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return -1;
  // A planar format gets a libswresample converter to its packed twin at the same rate and layout;
  // a format already packed is copied as is.
  const AVSampleFormat packed = av_get_packed_sample_fmt(codec->sample_fmt);
  velmora::SwrContextPtr converter;
  if (packed != codec->sample_fmt) {
    SwrContext* raw = nullptr;
    swr_alloc_set_opts2(&raw, &codec->ch_layout, packed, codec->sample_rate, &codec->ch_layout, codec->sample_fmt,
                        codec->sample_rate, 0, nullptr);
    converter.reset(raw);
    if (!converter || swr_init(raw) < 0) return -1;
  }
  // Bytes per interleaved frame: two channels of 4-byte float give 8, so a 1152-sample frame needs
  // 9216 bytes of out.
  const int frameBytes = codec->ch_layout.nb_channels * av_get_bytes_per_sample(packed);
  velmora::PacketPtr packet(av_packet_alloc());
  velmora::FramePtr frame(av_frame_alloc());
  int64_t samples = 0;
  // Drains every frame the decoder has ready. out only grows, and each frame overwrites its start,
  // so the time measured is decoding and conversion, not accumulation.
  auto take = [&]() {
    while (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
      if (static_cast<size_t>(frame->nb_samples) * frameBytes > out.size())
        out.resize(static_cast<size_t>(frame->nb_samples) * frameBytes);
      if (converter) {
        uint8_t* target = out.data();
        swr_convert(converter.get(), &target, frame->nb_samples, const_cast<const uint8_t**>(frame->extended_data),
                    frame->nb_samples);
      } else {
        // Packed audio is one plane, so data[0] holds all channels interleaved.
        std::copy(frame->data[0], frame->data[0] + static_cast<size_t>(frame->nb_samples) * frameBytes, out.data());
      }
      samples += frame->nb_samples;
      av_frame_unref(frame.get());
    }
  };
  // Packets of other streams are not decoded; every packet is unreferenced so the same packet can
  // be reused.
  while (av_read_frame(opened, packet.get()) >= 0) {
    if (packet->stream_index == index) {
      avcodec_send_packet(codec.get(), packet.get());
      take();
    }
    av_packet_unref(packet.get());
  }
  // A null packet starts draining, and the last take collects the frames the decoder still held.
  avcodec_send_packet(codec.get(), nullptr);
  take();
  return samples;
}

// The module side asks for samples by position, each block starting where the last one ended, with
// the sample rate as time scale.
int64_t DeliverWithAudioStream(const std::string& path, std::vector<uint8_t>& out) {
  const std::unique_ptr<velmora::AudioTrackGroup> group = velmora::AudioTrackGroup::OpenTrack(path, 0);
  if (!group) return -1;
  AudioStream& stream = *group->OwnTrack();
  stream.SetStartTime(0, 1000000);
  // Stereo 16-bit gives 1024 × 2 × 16 / 8 = 4096 bytes; the buffer is reused across iterations and
  // only grows.
  const size_t blockBytes = static_cast<size_t>(kBlockFrames) * stream.m_Channels * stream.m_BitsPerSample / 8;
  if (out.size() < blockBytes) out.resize(blockBytes);
  int64_t samples = 0;
  for (;;) {
    KVAudio_t audio{};
    audio.time = static_cast<uint64_t>(samples);
    audio.timeScale = static_cast<uint64_t>(stream.m_SampleRate);
    audio.numSamples = kBlockFrames;
    audio.bufferSize = static_cast<uint32_t>(out.size());
    audio.buffer = out.data();
    // A failed request or an empty block ends the clip; numSamples on return holds what was
    // delivered and moves the position on.
    if (group->Deliver(stream, &audio) != kResultOK || audio.numSamples == 0) break;
    samples += audio.numSamples;
  }
  return samples;
}

// The decoder is a template argument, so both sides run the same timing loop and report the same
// way.
template <int64_t (*Decode)(const std::string&, std::vector<uint8_t>&)>
void Sequential(benchmark::State& state) {
  const std::string path = ClipPath(state);
  std::vector<uint8_t> out;
  int64_t samples = 0;
  for (auto _ : state) {
    const int64_t decoded = Decode(path, out);
    // Zero or negative samples means the clip did not decode; the run stops with the path in the
    // message.
    if (decoded <= 0) {
      state.SkipWithError(("cannot decode " + path + " (generate the test media first)").c_str());
      return;
    }
    // The sum over all iterations becomes items processed, so items per second can be compared
    // within a pair.
    samples += decoded;
    // Keeps the compiler from discarding the decoded output.
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(samples);
  state.SetLabel(kClips[state.range(0)]);
}

void PlainLibraries(benchmark::State& state) { Sequential<DecodeWithLibraries>(state); }
void AudioStreamBlocks(benchmark::State& state) { Sequential<DeliverWithAudioStream>(state); }

// A seek to a sample already decoded into the carry-over moves within it and
// reads nothing; against delivering the same single sample without a seek.
void SeekInsideCarryOver(benchmark::State& state, bool seek) {
  const std::string path = std::string(VELMORA_BENCH_MEDIA_DIR) + "/audio_s16_44k.wav";
  const std::unique_ptr<velmora::AudioTrackGroup> group = velmora::AudioTrackGroup::OpenTrack(path, 0);
  if (!group) {
    state.SkipWithError("cannot open the clip (generate the test media first)");
    return;
  }
  AudioStream& stream = *group->OwnTrack();
  // Room for the single sample asked for each time.
  std::vector<uint8_t> out(16);
  int64_t position = 0;
  for (auto _ : state) {
    if (seek) {
      // Seeks to the very sample about to be delivered, inside what was already decoded.
      IReader::TTime target{position, stream.m_SampleRate};
      benchmark::DoNotOptimize(group->Seek({&stream}, target));
    }
    KVAudio_t audio{};
    audio.time = static_cast<uint64_t>(position);
    audio.timeScale = static_cast<uint64_t>(stream.m_SampleRate);
    audio.numSamples = 1;
    audio.buffer = out.data();
    // Delivery fails past the clip's end; the group is reopened with the clock paused and the
    // position starts over at 0, so the reopen is not timed.
    if (group->Deliver(stream, &audio) != kResultOK) {
      state.PauseTiming();
      group->Reopen({&stream});
      position = 0;
      state.ResumeTiming();
      continue;
    }
    ++position;
  }
}

void SeekThenDeliverOneSample(benchmark::State& state) { SeekInsideCarryOver(state, true); }
void DeliverOneSample(benchmark::State& state) { SeekInsideCarryOver(state, false); }

// Each pair runs side by side so that drift in the machine's load hits both;
// with --benchmark_repetitions and --benchmark_enable_random_interleaving the
// repetitions are interleaved as well.
const bool kRegistered = [] {
  // Each clip registers its plain and module benchmarks back to back, so the pair runs side by
  // side.
  for (int clip = 0; clip < static_cast<int>(std::size(kClips)); ++clip) {
    benchmark::RegisterBenchmark("PlainLibraries", PlainLibraries)->Arg(clip)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("AudioStreamBlocks", AudioStreamBlocks)->Arg(clip)->Unit(benchmark::kMillisecond);
  }
  // The single-sample pair is registered once, after all clips.
  benchmark::RegisterBenchmark("DeliverOneSample", DeliverOneSample);
  benchmark::RegisterBenchmark("SeekThenDeliverOneSample", SeekThenDeliverOneSample);
  return true;
}();

}  // namespace
