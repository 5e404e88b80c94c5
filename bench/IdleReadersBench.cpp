// A host with a timeline of many clips: opens N readers of one clip one after
// another, reads a frame and an audio block from each, leaves them idle, then
// reads the next frame and block from each in random order. Prints, as one
// JSON object, what the process holds per reader (resident memory, threads,
// descriptors, from /proc/self) after reading and after the idle time, and
// what the requests cost. Each side runs in a process of its own, so that one
// side's freed memory does not count for another:
//   idle_readers_bench module|plain|ffms2 N CLIP
//   idle_readers_bench open-time N CLIP      (Open alone: automatic threads against one thread)
// bench/idle_readers.sh runs them and prints the table of bench/RESULTS.md.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "budgets/DecoderThreads.h"
#include "host/FFmpegReader.h"
#include "budgets/IdleReaders.h"
#include "SideBySideSources.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/md5.h>
}

namespace {

// Seed of the generator; RunModule and RunPeer draw their first frames from it first and over the
// same range, so every side reads the same frames.
constexpr uint32_t kSeed = 20261214;
constexpr uint32_t kBlockSamples = 1024;
// Random requests timed as the reference that wake-up costs are compared with.
constexpr int kRandomRequests = 300;

// --- what the process holds ---

long StatusKiB(const char* field) {
  // Reads lines like "VmRSS:   12345 kB"; stol skips the spaces after the field name and stops at
  // " kB". Returns -1 if no line starts with the field.
  std::ifstream status("/proc/self/status");
  const size_t length = std::strlen(field);
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, length, field) == 0) return std::stol(line.substr(length));
  }
  return -1;
}

// Counts the entries of a /proc folder, skipping names that start with a dot, such as "." and
// ".."; -1 if the folder cannot be opened.
int CountEntries(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

// A snapshot of resident memory in KiB, threads and open descriptors; reports give differences
// from the snapshot taken before opening.
struct Holding {
  long residentKiB = 0;
  int threads = 0;
  int descriptors = 0;
};

Holding Now() {
  // The directory stream of /proc/self/fd is itself a descriptor.
  return Holding{StatusKiB("VmRSS:"), CountEntries("/proc/self/task"), CountEntries("/proc/self/fd") - 1};
}

// Takes the vector by value so sorting leaves the caller's timings in order; an even count gives
// the upper middle, index 2 of 4.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Index size × 95 / 100, capped at the last: 100 values give index 95, 10 values give index 9.
double Percentile95(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, values.size() * 95 / 100)];
}

// Each snprintf writes two hex digits and a terminator; the last terminator lands at text[32].
std::string Md5(const uint8_t* data, size_t size) {
  uint8_t digest[16];
  av_md5_sum(digest, data, size);
  char text[33];
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

// --- the JSON object printed ---

class Report {
 public:
  // Four decimals for every number, so integer counts print as 100.0000.
  void Add(const std::string& key, double value) {
    char number[64];
    std::snprintf(number, sizeof(number), "%.4f", value);
    Field(key, number);
  }
  void Add(const std::string& key, const std::string& text) { Field(key, "\"" + text + "\""); }
  // Memory goes from KiB to MiB per reader: 204800 KiB over 100 readers is 2 MiB each. Threads and
  // descriptors are totals, not per reader.
  void AddHolding(const std::string& prefix, const Holding& held, const Holding& base, int readers) {
    Add(prefix + "_resident_mib_per_reader", (held.residentKiB - base.residentKiB) / 1024.0 / readers);
    Add(prefix + "_threads", held.threads - base.threads);
    Add(prefix + "_descriptors", held.descriptors - base.descriptors);
  }
  void Print() const { std::printf("{%s}\n", m_Text.c_str()); }

 private:
  // Comma before every field but the first; Print wraps the body in braces.
  void Field(const std::string& key, const std::string& value) {
    if (!m_Text.empty()) m_Text += ", ";
    m_Text += "\"" + key + "\": " + value;
  }
  std::string m_Text;
};

// --- the module through IReader, as a host drives it ---

struct ModuleClip {
  // Clip length in the module's time scale; the 1 keeps the default scale from being zero.
  IReader::TTime duration{0, 1};
  double rate = 0;
  int64_t frames = 0;
  unsigned width = 0;
  unsigned height = 0;
  // Time of picture n in the duration's scale, rounded: at 25 frames per second and scale 90000,
  // picture 50 is at 180000.
  int64_t TimeOf(int64_t n) const { return std::llround(static_cast<double>(n) * duration.timeScale / rate); }
};

// Returns null unless the clip opens with both video and audio and BGRA32 output; callers treat
// null as a failure to open.
std::unique_ptr<IReader> OpenModuleReader(const std::string& path) {
  auto reader = std::make_unique<FFmpegReaderNew>();
  if (reader->Open(path.c_str(), false, false) != kResultOK || !reader->HasVideo() || !reader->HasAudio() ||
      reader->SetOverrideVideoColorFormat(kColorFormatBGRA32) != kResultOK) {
    return nullptr;
  }
  return reader;
}

// Fails on a non-positive scale or rate. Frames = duration × rate, e.g. 900000 at scale 90000 and
// 25 fps gives 250; at least three are needed so the range 0..frames-3 is not empty.
bool Describe(IReader& reader, ModuleClip& clip) {
  reader.GetVideoDuration(clip.duration);
  clip.rate = reader.GetVideoFrameRate();
  reader.GetVideoDimension(clip.width, clip.height);
  if (clip.duration.timeScale <= 0 || clip.rate <= 0) return false;
  clip.frames = std::llround(static_cast<double>(clip.duration.value) * clip.rate / clip.duration.timeScale);
  return clip.frames > 2;
}

// Bundles the clip's timing with the host's picture and sample buffers, which every request
// reuses; the Md5 methods hash what the last request left there.
struct Requests {
  const ModuleClip& clip;
  bench::HostPicture& picture;
  std::vector<uint8_t>& samples;

  // Asks for picture n by time; the reader fills position and end, which are not used.
  bool Frame(IReader& reader, int64_t n) {
    picture.image.time = clip.TimeOf(n);
    picture.image.timeScale = clip.duration.timeScale;
    IReader::TTime position{}, end{};
    return reader.GetVideoFrame(&picture.image, position, end) == kResultOK;
  }
  // Succeeds only when a full block of kBlockSamples comes back, so a short block counts as a
  // failure.
  bool Block(IReader& reader, int64_t sample) {
    KVAudio_t audio{};
    audio.time = static_cast<uint64_t>(sample);
    audio.timeScale = reader.GetAudioSampleRate();
    audio.numSamples = kBlockSamples;
    audio.bufferSize = static_cast<uint32_t>(samples.size());
    audio.buffer = samples.data();
    return reader.GetAudioData(&audio) == kResultOK && audio.numSamples == kBlockSamples;
  }
  // First audio sample of picture n: at 25 fps and 48000 Hz, picture 25 starts at sample 48000.
  int64_t SampleOf(IReader& reader, int64_t n) const {
    return std::llround(static_cast<double>(n) * reader.GetAudioSampleRate() / clip.rate);
  }
  std::string FrameMd5() const { return Md5(picture.buffer.data(), picture.buffer.size()); }
  // Hashes one block only: samples × channels × bytes per sample, not the whole buffer.
  std::string BlockMd5(IReader& reader) const {
    return Md5(samples.data(), static_cast<size_t>(kBlockSamples) * reader.GetAudioChannels() *
                                   (reader.GetAudioSampleSize() / 8));
  }
};

// The request runs before ok is read, so it is made and timed even after an earlier failure; ok
// can turn false but never back to true.
double TimeMs(const std::function<bool()>& request, bool& ok) {
  const double start = bench::NowMs();
  ok = request() && ok;
  return bench::NowMs() - start;
}

int RunModule(int count, const std::string& path) {
  velmora::LoadIdleReaderSetting();
  // The clip's description and the host's buffers first, so that they do not count.
  std::unique_ptr<IReader> probe = OpenModuleReader(path);
  ModuleClip clip;
  if (!probe || !Describe(*probe, clip)) {
    std::fprintf(stderr, "idle_readers_bench: cannot read %s\n", path.c_str());
    return 1;
  }
  // The probe is closed before the base snapshot, so it does not count.
  probe.reset();
  bench::HostPicture picture(static_cast<int>(clip.width), static_cast<int>(clip.height), bench::Output::kBgra);
  // 1024 × 8 × 8 = 65536 bytes, shared by every block request.
  std::vector<uint8_t> samples(static_cast<size_t>(kBlockSamples) * 8 * 8);
  Requests requests{clip, picture, samples};
  std::mt19937 random(kSeed);
  // The upper bound frames - 3 keeps picture n + 1, read after waking, inside the clip.
  std::uniform_int_distribution<int64_t> anyFrame(0, clip.frames - 3);
  std::vector<int64_t> firstFrame(count);
  for (int64_t& n : firstFrame) n = anyFrame(random);

  // Taken once the probe is gone and the buffers exist, so the differences are the readers' own.
  const Holding base = Now();
  std::vector<std::unique_ptr<IReader>> readers;
  const double openStart = bench::NowMs();
  for (int i = 0; i < count; ++i) {
    readers.push_back(OpenModuleReader(path));
    if (!readers.back()) {
      std::fprintf(stderr, "idle_readers_bench: reader %d did not open\n", i);
      return 1;
    }
  }
  const double openMs = bench::NowMs() - openStart;

  // A frame and an audio block from each, where a host's timeline puts it.
  bool ok = true;
  for (int i = 0; i < count; ++i) {
    IReader& reader = *readers[i];
    const int64_t n = firstFrame[i];
    // Seek, picture and block per reader; && stops at a reader's first failed step, and ok gathers
    // failures over all readers.
    ok = reader.Seek({clip.TimeOf(n), clip.duration.timeScale}, false) && requests.Frame(reader, n) &&
         requests.Block(reader, requests.SampleOf(reader, n)) && ok;
  }
  const Holding afterReading = Now();

  // Idle: past the idle time, one call into the module lets go of what the
  // readers still awake hold.
  std::this_thread::sleep_for(std::chrono::duration<double>(velmora::IdleReaderSetting().idleSeconds + 0.25));
  velmora::ReleaseIdleReaders();
  // The idle figures compare this snapshot, taken after the release, with base.
  const Holding idle = Now();

  // Each reader, in random order: the next frame and the next block.
  std::vector<int> order(count);
  for (int i = 0; i < count; ++i) order[i] = i;
  // Shuffled by the same generator, continuing after the first-frame draws.
  std::shuffle(order.begin(), order.end(), random);
  std::vector<double> wakeFrameMs, wakeBlockMs;
  std::vector<std::string> wokenFrames, wokenBlocks;
  for (const int i : order) {
    IReader& reader = *readers[i];
    const int64_t n = firstFrame[i] + 1;
    wakeFrameMs.push_back(TimeMs([&] { return requests.Frame(reader, n); }, ok));
    wokenFrames.push_back(requests.FrameMd5());
    // The block right after the first one: the sample of picture n plus 1024.
    const int64_t sample = requests.SampleOf(reader, firstFrame[i]) + kBlockSamples;
    wakeBlockMs.push_back(TimeMs([&] { return requests.Block(reader, sample); }, ok));
    wokenBlocks.push_back(requests.BlockMd5(reader));
  }
  const Holding afterWaking = Now();

  // What a wake-up is compared with: random requests in the same conditions,
  // to the readers woken last (awake, among as many others).
  const int awake = std::min(count, velmora::IdleReaderSetting().activeReaders);
  std::vector<double> randomFrameMs, randomBlockMs;
  for (int r = 0; r < kRandomRequests; ++r) {
    IReader& reader = *readers[order[count - 1 - r % awake]];
    const int64_t n = anyFrame(random);
    randomFrameMs.push_back(TimeMs([&] { return requests.Frame(reader, n); }, ok));
    const int64_t sample = requests.SampleOf(reader, n);
    randomBlockMs.push_back(TimeMs(
        [&] { return reader.Seek({sample, reader.GetAudioSampleRate()}, true) && requests.Block(reader, sample); }, ok));
  }

  // The first few woken readers against one that never slept.
  int checked = 0, exact = 0;
  // checked counts readers compared, up to 8; k indexes order, which matches wokenFrames and
  // wokenBlocks because they were filled in that order.
  for (size_t k = 0; k < order.size() && checked < 8; ++k, ++checked) {
    const int64_t n = firstFrame[order[k]];
    std::unique_ptr<IReader> awakeReader = OpenModuleReader(path);
    IReader* reader = awakeReader.get();
    const int64_t sample = reader != nullptr ? requests.SampleOf(*reader, n) : 0;
    // A fresh reader repeats the woken reader's steps, seek, picture n and its block; picture n +
    // 1 and the next block must then hash the same as after waking.
    const bool same = reader != nullptr && reader->Seek({clip.TimeOf(n), clip.duration.timeScale}, false) &&
                      requests.Frame(*reader, n) && requests.Block(*reader, sample) &&
                      requests.Frame(*reader, n + 1) && requests.FrameMd5() == wokenFrames[k] &&
                      requests.Block(*reader, sample + kBlockSamples) && requests.BlockMd5(*reader) == wokenBlocks[k];
    exact += same ? 1 : 0;
  }

  Report report;
  report.Add("side", "module");
  report.Add("readers", count);
  report.Add("ok", ok ? 1 : 0);
  report.Add("open_ms_per_reader", openMs / count);
  report.AddHolding("reading", afterReading, base, count);
  report.AddHolding("idle", idle, base, count);
  report.AddHolding("woken", afterWaking, base, count);
  report.Add("wake_frame_median_ms", Median(wakeFrameMs));
  report.Add("wake_frame_p95_ms", Percentile95(wakeFrameMs));
  report.Add("wake_block_median_ms", Median(wakeBlockMs));
  report.Add("wake_block_p95_ms", Percentile95(wakeBlockMs));
  report.Add("random_frame_median_ms", Median(randomFrameMs));
  report.Add("random_block_median_ms", Median(randomBlockMs));
  report.Add("wake_checked", checked);
  report.Add("wake_exact", exact);
  report.Print();
  // Exit status 1 if any request failed, after the report is printed.
  return ok ? 0 : 1;
}

// Open alone, N readers one after another, with the automatic thread choice
// and with one thread, in turns, in this one process.
int RunOpenTime(int count, const std::string& path) {
  velmora::LoadIdleReaderSetting();
  std::vector<double> automatic, one;
  for (int round = 0; round < 3; ++round) {
    // The two settings alternate in each of three rounds; each turn's readers are destroyed when
    // the turn ends, before the other setting opens its own.
    for (const int setting : {velmora::kAutomaticDecoderThreads, 1}) {
      velmora::OverrideDecoderThreadSetting(setting);
      std::vector<std::unique_ptr<IReader>> readers;
      const double start = bench::NowMs();
      for (int i = 0; i < count; ++i) {
        readers.push_back(OpenModuleReader(path));
        if (!readers.back()) return 1;
      }
      (setting == 1 ? one : automatic).push_back((bench::NowMs() - start) / count);
    }
  }
  Report report;
  report.Add("side", "open-time");
  report.Add("readers", count);
  // Median over the three rounds of each setting.
  report.Add("automatic_open_ms_per_reader", Median(automatic));
  report.Add("one_thread_open_ms_per_reader", Median(one));
  // Above 1 means opening with automatic threads took longer than with one thread.
  report.Add("automatic_over_one_thread", Median(automatic) / Median(one));
  report.Print();
  return 0;
}

// --- plain libavformat + libavcodec, one thread, every reader kept open ---

class PlainClip {
 public:
  // Any failure returns early with a decoder left null, so IsOpen reports false.
  explicit PlainClip(const std::string& path) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return;
    m_Format.reset(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0) return;
    m_Video = OpenDecoder(AVMEDIA_TYPE_VIDEO, m_VideoIndex);
    m_Audio = OpenDecoder(AVMEDIA_TYPE_AUDIO, m_AudioIndex);
  }
  bool IsOpen() const { return m_Video && m_Audio; }

  // Decodes from the key frame before picture `n` up to it, as plain random
  // access does, with the audio frames met on the way.
  bool ReadFrame(int64_t n) {
    const AVStream* stream = m_Format->streams[m_VideoIndex];
    // Start plus n frame durations in the stream's time base: at 25 fps and time base 1/12800,
    // picture 10 is 0.4 s, 5120 ticks past the start.
    const int64_t target = (stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time) +
                           av_rescale_q(n, av_inv_q(stream->avg_frame_rate), stream->time_base);
    // Both decoders are flushed and draining cleared so decoding after the seek starts from a
    // clean state.
    avcodec_flush_buffers(m_Video.get());
    avcodec_flush_buffers(m_Audio.get());
    m_Drained = false;
    // Backward seek to the key frame at or before target; ReadOn then decodes forward until a
    // picture reaches it.
    if (av_seek_frame(m_Format.get(), m_VideoIndex, target, AVSEEK_FLAG_BACKWARD) < 0) return false;
    return ReadOn(target);
  }
  // The next picture.
  bool ReadNext() { return ReadOn(AV_NOPTS_VALUE); }

 private:
  velmora::CodecContextPtr OpenDecoder(AVMediaType type, int& index) {
    index = av_find_best_stream(m_Format.get(), type, -1, -1, nullptr, 0);
    if (index < 0) return nullptr;
    const AVStream* stream = m_Format->streams[index];
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    velmora::CodecContextPtr codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0) return nullptr;
    codec->pkt_timebase = stream->time_base;
    // One decoding thread, the setup this side is measured in.
    codec->thread_count = 1;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return nullptr;
    return codec;
  }

  bool ReadOn(int64_t target) {
    // Gives up after 10000 packets without reaching the target.
    for (int packets = 0; packets < 10000; ++packets) {
      while (avcodec_receive_frame(m_Video.get(), m_Frame.get()) == 0) {
        // With no target any picture counts, which is how ReadNext returns the next one.
        const bool reached = target == AV_NOPTS_VALUE || m_Frame->best_effort_timestamp >= target;
        av_frame_unref(m_Frame.get());
        if (reached) return true;
      }
      if (av_read_frame(m_Format.get(), m_Packet.get()) < 0) {
        // The end of the file: the pictures the decoder still holds for
        // reordering come out once it is told.
        if (m_Drained || avcodec_send_packet(m_Video.get(), nullptr) < 0) return false;
        // Marks draining so a second end of file returns false instead of sending another null
        // packet.
        m_Drained = true;
        continue;
      }
      // Packets of streams other than the chosen two go to no decoder.
      AVCodecContext* codec = m_Packet->stream_index == m_VideoIndex   ? m_Video.get()
                              : m_Packet->stream_index == m_AudioIndex ? m_Audio.get()
                                                                       : nullptr;
      if (codec != nullptr) avcodec_send_packet(codec, m_Packet.get());
      av_packet_unref(m_Packet.get());
      // Audio frames are decoded and dropped, so this side pays for audio decoding as a reader of
      // both streams would.
      if (codec == m_Audio.get()) {
        while (avcodec_receive_frame(m_Audio.get(), m_Frame.get()) == 0) av_frame_unref(m_Frame.get());
      }
    }
    return false;
  }

  velmora::FormatContextPtr m_Format;
  velmora::CodecContextPtr m_Video;
  velmora::CodecContextPtr m_Audio;
  int m_VideoIndex = -1;
  int m_AudioIndex = -1;
  // Set once the video decoder has been told the file ended; ReadFrame clears it.
  bool m_Drained = false;
  // Packet and frame are reused by every read.
  velmora::PacketPtr m_Packet{av_packet_alloc()};
  velmora::FramePtr m_Frame{av_frame_alloc()};
};

// --- FFMS2 with its index, one thread ---

class FfmsClip {
 public:
  // Without an index the sources are never created and IsOpen is false.
  explicit FfmsClip(const std::string& path) : m_Index(bench::FfmsMakeIndex(path)) {
    if (!m_Index) return;
    char text[512] = {};
    // Error text from FFMS2 calls goes into the local 512-byte buffer.
    FFMS_ErrorInfo error{0, 0, sizeof(text), text};
    const int video = FFMS_GetFirstTrackOfType(m_Index.get(), FFMS_TYPE_VIDEO, &error);
    const int audio = FFMS_GetFirstTrackOfType(m_Index.get(), FFMS_TYPE_AUDIO, &error);
    // Both a video and an audio track are required.
    if (video < 0 || audio < 0) return;
    m_Video.reset(FFMS_CreateVideoSource(path.c_str(), video, m_Index.get(), 1, FFMS_SEEK_NORMAL, &error));
    m_Audio.reset(FFMS_CreateAudioSource(path.c_str(), audio, m_Index.get(), FFMS_DELAY_NO_SHIFT, &error));
  }
  bool IsOpen() const { return m_Video && m_Audio; }
  bool Read(int64_t n, std::vector<uint8_t>& samples) {
    char text[512] = {};
    FFMS_ErrorInfo error{0, 0, sizeof(text), text};
    if (FFMS_GetFrame(m_Video.get(), static_cast<int>(n), &error) == nullptr) return false;
    const FFMS_AudioProperties* audio = FFMS_GetAudioProperties(m_Audio.get());
    const double rate = FFMS_GetVideoProperties(m_Video.get())->FPSNumerator /
                        static_cast<double>(FFMS_GetVideoProperties(m_Video.get())->FPSDenominator);
    // Start sample of picture n, clamped so the whole block lies in the track: at 48000 Hz and 25
    // fps picture 25 starts at 48000, unless fewer than 1024 samples follow.
    const int64_t start = std::min<int64_t>(std::llround(n * audio->SampleRate / rate), audio->NumSamples - kBlockSamples);
    // FFMS_GetAudio returns 0 on success.
    return FFMS_GetAudio(m_Audio.get(), samples.data(), start, kBlockSamples, &error) == 0;
  }

 private:
  bench::FfmsIndexPtr m_Index;
  bench::FfmsVideoPtr m_Video;
  bench::FfmsAudioPtr m_Audio;
};

// Shared by the plain and ffms2 sides: open all, read a first frame from each, then time the next
// one; there is no idle phase.
template <class Clip>
int RunPeer(const char* side, int count, const std::string& path,
            const std::function<bool(Clip&, int64_t)>& first, const std::function<bool(Clip&, int64_t)>& next) {
  std::mt19937 random(kSeed);
  std::vector<int64_t> firstFrame(count);
  {
    // The module reader only supplies the frame count and is destroyed before the base snapshot.
    std::unique_ptr<IReader> probe = OpenModuleReader(path);
    ModuleClip clip;
    if (!probe || !Describe(*probe, clip)) return 1;
    std::uniform_int_distribution<int64_t> anyFrame(0, clip.frames - 3);
    // Same seed and range as RunModule, drawn first, so every side starts at the same frames.
    for (int64_t& n : firstFrame) n = anyFrame(random);
  }
  const Holding base = Now();
  std::vector<std::unique_ptr<Clip>> clips;
  bool ok = true;
  const double openStart = bench::NowMs();
  for (int i = 0; i < count; ++i) {
    clips.push_back(std::make_unique<Clip>(path));
    // Every clip is opened even after a failure; ok records it.
    ok = clips.back()->IsOpen() && ok;
  }
  const double openMs = bench::NowMs() - openStart;
  // Untimed first reads, stopping at the first failure.
  for (int i = 0; i < count && ok; ++i) ok = first(*clips[i], firstFrame[i]);
  const Holding afterReading = Now();
  std::vector<double> nextMs;
  // Only the next read is timed, and only while every read so far succeeded.
  for (int i = 0; i < count && ok; ++i) nextMs.push_back(TimeMs([&] { return next(*clips[i], firstFrame[i] + 1); }, ok));
  Report report;
  report.Add("side", side);
  report.Add("readers", count);
  report.Add("ok", ok ? 1 : 0);
  report.Add("open_ms_per_reader", openMs / count);
  report.AddHolding("reading", afterReading, base, count);
  report.Add("next_frame_median_ms", Median(nextMs));
  report.Print();
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: idle_readers_bench module|plain|ffms2|open-time N CLIP\n");
    return 2;
  }
  const std::string side = argv[1];
  // atoi gives 0 for text that is not a number, which the check below rejects.
  const int count = std::atoi(argv[2]);
  const std::string path = bench::MediaPath(argv[3]);
  if (count <= 0) return 2;
  // The host's choice: libswscale's notes on unaccelerated conversions are not results.
  av_log_set_level(AV_LOG_ERROR);
  if (side == "module") return RunModule(count, path);
  if (side == "open-time") return RunOpenTime(count, path);
  // Block buffer shared by both ffms2 reads; the plain side reads no samples back.
  std::vector<uint8_t> samples(static_cast<size_t>(kBlockSamples) * 8 * 8);
  if (side == "plain") {
    // The first read seeks and decodes up to picture n; the next ignores n and decodes the
    // following picture.
    return RunPeer<PlainClip>(
        "plain", count, path, [](PlainClip& clip, int64_t n) { return clip.ReadFrame(n); },
        [](PlainClip& clip, int64_t) { return clip.ReadNext(); });
  }
  if (side == "ffms2") {
    // Both calls fetch picture n and its block by number.
    return RunPeer<FfmsClip>(
        "ffms2", count, path, [&](FfmsClip& clip, int64_t n) { return clip.Read(n, samples); },
        [&](FfmsClip& clip, int64_t n) { return clip.Read(n, samples); });
  }
  // An unknown side exits with 2, like a usage error.
  return 2;
}
