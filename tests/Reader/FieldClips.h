// The field clips of tests/media/make_media.sh, their oracles, and where their
// frames and samples lie on the host's timeline, worked out from ffprobe's
// view of each file rather than from the reader.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ReaderHost.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace field {

struct Clip {
  const char* file;
  EColorFormats videoFormat;   // what the test asks the reader for; invalid: no video track
  AVPixelFormat oracleFormat;  // the same format as the oracle's raw pictures
  // Per audio track in file order: the oracle's sample format, s16le, s32le
  // or f32le; "ramp" for mono 16-bit PCM whose sample k holds k mod 32768.
  std::vector<const char*> audio;
  // Largest difference of a sample after a seek (full scale 1); 0 is
  // bit-exact. Decoders with dither or noise generators differ in the last
  // bits after a seek.
  double seekNoise = 0;
};

inline std::ostream& operator<<(std::ostream& out, const Clip& clip) { return out << clip.file; }

inline const std::vector<Clip>& Clips() {
  static const std::vector<Clip> clips = {
      {"field_es.h264", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {}},
      {"field_es.hevc", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {}},
      {"field_es.m2v", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {}},
      {"field_adts.aac", kColorFormatInvalid, AV_PIX_FMT_NONE, {"f32le"}},
      {"field_es.ac3", kColorFormatInvalid, AV_PIX_FMT_NONE, {"f32le"}, 4e-3},
      {"field_es.eac3", kColorFormatInvalid, AV_PIX_FMT_NONE, {"f32le"}, 4e-3},
      {"field_dv.dv", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"s16le"}},
      {"field_still.png", kColorFormatRGB24, AV_PIX_FMT_RGB24, {}},
      {"field_still.jpg", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {}},
      {"field_wrap.ts", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"s16le"}, 1e-3},
      {"field_cut_0.52.mp4", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"f32le"}},
      {"field_cut_1.37.mp4", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"f32le"}},
      {"field_cut_3.3.mp4", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"f32le"}},
      {"field_gap_noedit.mp4", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"f32le"}},
      {"field_gap_frag.mp4", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"f32le"}},
      {"field_gap_mid.m4a", kColorFormatInvalid, AV_PIX_FMT_NONE, {"f32le"}},
      {"field_ps_ac3.mpg", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"f32le"}, 4e-3},
      {"field_flv_aac44.flv", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"f32le"}},
      {"field_irregular.mp4", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {}},
      {"field_mbaff.mp4", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {}},
      {"field_hevc_open.ts", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {}},
      {"field_av1.mp4", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {}},
      {"field_vp9.webm", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"f32le"}, 1e-3},
      {"field_mxf8.mxf", kColorFormatUYVY, AV_PIX_FMT_UYVY422,
       {"s32le", "s32le", "s32le", "s32le", "s32le", "s32le", "s32le", "s32le"}},
      {"field_tc51.mov", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"s32le"}},
      {"field_vorbis.ogg", kColorFormatInvalid, AV_PIX_FMT_NONE, {"f32le"}},
      {"field_opus.opus", kColorFormatInvalid, AV_PIX_FMT_NONE, {"f32le"}, 1e-3},
      {"field_ac3_51.mp4", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"f32le"}, 4e-3},
      {"field_alac.m4a", kColorFormatInvalid, AV_PIX_FMT_NONE, {"s32le"}},
      {"field_cover.mp3", kColorFormatInvalid, AV_PIX_FMT_NONE, {"f32le"}},
      {"field_audio.mka", kColorFormatInvalid, AV_PIX_FMT_NONE, {"s16le"}},
      {"field_long.mov", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"ramp"}},
      // At the edges of the timeline.
      {"field_ps_jitter.mpg", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"f32le"}, 4e-3},
      {"field_adpcm.wav", kColorFormatInvalid, AV_PIX_FMT_NONE, {"s16le"}},
      {"field_wma.wmv", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"f32le"}},
      {"field_rates.mkv", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"f32le", "s32le"}},
      {"field_rates_pcm.mov", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"s16le", "s16le"}},
      {"field_rate_change.aac", kColorFormatInvalid, AV_PIX_FMT_NONE, {"f32le"}},
      {"field_gapless.mp3", kColorFormatInvalid, AV_PIX_FMT_NONE, {"f32le"}},
      {"field_mpeg1.mpg", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"s16le"}, 1e-3},
      {"field_short50.mp4", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"f32le"}},
      {"field_short60.mp4", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"f32le"}},
      {"field_mxf_short37.mxf", kColorFormatUYVY, AV_PIX_FMT_UYVY422, {"s32le", "s32le"}},
      {"field_mxf_short47.mxf", kColorFormatUYVY, AV_PIX_FMT_UYVY422, {"s32le", "s32le"}},
      {"field_mxf_short81.mxf", kColorFormatUYVY, AV_PIX_FMT_UYVY422, {"s32le", "s32le"}},
      {"field_mxf_rate.mxf", kColorFormatUYVY, AV_PIX_FMT_UYVY422, {"s32le", "s32le"}},
      {"field_programs.ts", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"s16le", "s16le"}, 1e-3},
      {"field_size_change.ts", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {}},
      // Recordings joined end to end.
      {"field_join_restart.ts", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"s16le"}, 1e-3},
      {"field_join_gap.ts", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"f32le"}},
      {"field_chain_rates.ogg", kColorFormatInvalid, AV_PIX_FMT_NONE, {"f32le"}},
      {"field_chain_same.ogg", kColorFormatInvalid, AV_PIX_FMT_NONE, {"f32le"}},
      {"field_join_rates.mp3", kColorFormatInvalid, AV_PIX_FMT_NONE, {"f32le"}},
      // Programs, packing and lead-ins as muxers and cutting tools leave them.
      {"field_programs_mixed.ts", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"s16le", "f32le"}, 4e-3},
      {"field_packed.avi", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {}},
      {"field_lead_in.mp4", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"f32le"}},
      {"field_hevc10.mp4", kColorFormatBGRA32, AV_PIX_FMT_BGRA, {}},
      // Files that end early or never said where they end.
      {"field_short_m2_35.ts", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"f32le"}, 4e-3},
      {"field_short_m2_55.ts", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"f32le"}, 4e-3},
      {"field_short_m2_75.ts", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"f32le"}, 4e-3},
      {"field_short45.mp4", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"f32le"}},
      {"field_short85.mp4", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"f32le"}},
      {"field_pipe.avi", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {"s16le"}},
  };
  return clips;
}

// Files whose last picture is the end of what can be read: cut short, or
// written where the muxer could not go back to say how long they are.
inline bool EndsEarly(const Clip& clip) {
  const std::string name = clip.file;
  return name.rfind("field_short_m2_", 0) == 0 || name == "field_short45.mp4" || name == "field_short85.mp4" ||
         name == "field_pipe.avi";
}

// Video at rates off the usual table (1, 2, 12.5, 20, 48 and 120 fps), apart
// from Clips() since those are all at 25 fps.
inline const std::vector<Clip>& RateClips() {
  static const std::vector<Clip> clips = {
      {"field_rate_1.mp4", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {}},
      {"field_rate_2.mp4", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {}},
      {"field_rate_12.5.mp4", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {}},
      {"field_rate_20.mp4", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {}},
      {"field_rate_48.mp4", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {}},
      {"field_rate_120.mp4", kColorFormatYUV420P, AV_PIX_FMT_YUV420P, {}},
  };
  return clips;
}

inline std::string TestName(const Clip& clip) {
  std::string name = clip.file;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

inline nlohmann::json Probe(const Clip& clip) {
  std::ifstream in(MediaPath(std::string(clip.file) + ".json"));
  return nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
}

struct Rational {
  int64_t num = 0;
  int64_t den = 1;
};

inline Rational ParseRational(const std::string& text) {
  Rational r;
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return r;
  r.num = std::stoll(text.substr(0, slash));
  r.den = std::stoll(text.substr(slash + 1));
  return r;
}

inline bool IsTrack(const nlohmann::json& stream, const char* type) {
  if (stream.value("codec_type", "") != type) return false;
  return !stream.contains("disposition") || stream["disposition"].value("attached_pic", 0) == 0;
}

// A stream's start in seconds, exactly as far as long double goes.
inline bool StreamStart(const nlohmann::json& stream, long double& seconds) {
  if (!stream.contains("start_pts")) return false;
  const Rational tb = ParseRational(stream.value("time_base", "0/1"));
  seconds = static_cast<long double>(stream["start_pts"].get<int64_t>()) * tb.num / tb.den;
  return true;
}

inline std::vector<int64_t> ReadNumbers(const std::string& path) {
  std::vector<int64_t> numbers;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) numbers.push_back(std::stoll(line));
  return numbers;
}

// The video track's first frame time in seconds, for a stream that states no
// start of its own.
inline bool FirstFrameSeconds(const Clip& clip, const nlohmann::json& stream, long double& seconds) {
  const std::vector<int64_t> pts = ReadNumbers(MediaPath(std::string(clip.file) + ".pts"));
  if (pts.empty()) return false;
  const Rational tb = ParseRational(stream.value("time_base", "0/1"));
  seconds = static_cast<long double>(pts.front()) * tb.num / tb.den;
  return true;
}

// The streams of the program that holds the first video track, in a file of
// several programs; empty when every stream counts.
inline std::vector<int> ProgramOfTheVideo(const nlohmann::json& probe) {
  if (!probe.contains("programs") || probe["programs"].size() < 2) return {};
  for (const auto& program : probe["programs"]) {
    std::vector<int> streams;
    bool video = false;
    for (const auto& stream : program.value("streams", nlohmann::json::array())) {
      streams.push_back(stream.value("index", -1));
      video = video || IsTrack(stream, "video");
    }
    if (video) return streams;
  }
  return {};
}

// Host time 0 is the latest start of the audio and video tracks (of the
// program whose video is read).
inline long double CommonStart(const Clip& clip, const nlohmann::json& probe) {
  bool any = false;
  long double common = 0;
  const std::vector<int> program = ProgramOfTheVideo(probe);
  for (const auto& stream : probe["streams"]) {
    const bool video = IsTrack(stream, "video");
    if (!video && !IsTrack(stream, "audio")) continue;
    if (!program.empty() &&
        std::find(program.begin(), program.end(), stream.value("index", -1)) == program.end())
      continue;
    long double start = 0;
    if (!StreamStart(stream, start) && !(video && FirstFrameSeconds(clip, stream, start))) continue;
    common = any ? std::max(common, start) : start;
    any = true;
  }
  return common;
}

// The video track's frames on the host's timeline, in ticks of 1/den s.
struct VideoTimeline {
  int64_t timeScale = 1;
  int64_t nominalTicks = 0;  // one frame at the stream's base rate
  std::vector<int64_t> hostTimes;  // presentation order
  std::vector<std::string> md5;

  size_t Frames() const { return md5.size(); }

  // The frame on screen at `t`: a frame answers from just after half a frame
  // before its start (less when the previous frame is nearer) until the next
  // one does.
  size_t Covering(int64_t t) const {
    size_t best = 0;
    for (size_t i = 0; i < hostTimes.size(); ++i)
      if (hostTimes[i] - Lead(i) < t) best = i;
    return best;
  }
  int64_t Lead(size_t i) const {
    const int64_t half = nominalTicks - nominalTicks / 2;
    if (i == 0) return half;
    const int64_t gap = hostTimes[i] - hostTimes[i - 1];
    return std::min(half, gap - gap / 2);
  }
};

inline VideoTimeline LoadVideoTimeline(const Clip& clip, const nlohmann::json& probe) {
  VideoTimeline timeline;
  const nlohmann::json* video = nullptr;
  for (const auto& stream : probe["streams"])
    if (IsTrack(stream, "video")) {
      video = &stream;
      break;
    }
  if (video == nullptr) return timeline;
  const Rational tb = ParseRational(video->value("time_base", "1/1"));
  const Rational rate = ParseRational(video->value("r_frame_rate", "25/1"));
  timeline.timeScale = tb.den;
  timeline.nominalTicks = tb.den * rate.den / rate.num;

  std::ifstream sums(MediaPath(std::string(clip.file) + ".framemd5"));
  for (std::string line; std::getline(sums, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::string md5 = line.substr(line.rfind(',') + 1);
    md5.erase(0, md5.find_first_not_of(' '));
    timeline.md5.push_back(md5);
  }
  const std::vector<int64_t> pts = ReadNumbers(MediaPath(std::string(clip.file) + ".pts"));
  const long double commonStart = CommonStart(clip, probe);
  const int64_t startTicks = static_cast<int64_t>(std::llround(commonStart * tb.den));
  for (size_t i = 0; i < timeline.md5.size(); ++i) {
    // A stream without time stamps runs at its frame rate from 0.
    const int64_t ticks = pts.size() == timeline.md5.size() ? pts[i] * tb.num
                                                            : static_cast<int64_t>(i) * timeline.nominalTicks;
    timeline.hostTimes.push_back(ticks - startTicks);
  }
  return timeline;
}

// One audio track's oracle, from host sample 0 on, as doubles of full scale 1.
struct AudioOracle {
  int channels = 0;
  int sampleRate = 0;
  int bytesPerSample = 0;
  std::string format;
  std::vector<double> samples;  // interleaved

  int64_t Frames() const { return channels > 0 ? static_cast<int64_t>(samples.size()) / channels : 0; }
};

inline double SampleValue(const uint8_t* bytes, const std::string& format) {
  if (format == "s16le" || format == "ramp") {
    int16_t v;
    std::memcpy(&v, bytes, 2);
    return v / 32768.0;
  }
  if (format == "s32le") {
    int32_t v;
    std::memcpy(&v, bytes, 4);
    return v / 2147483648.0;
  }
  float v;
  std::memcpy(&v, bytes, 4);
  return v;
}

inline int BytesPerSample(const std::string& format) { return format == "s16le" || format == "ramp" ? 2 : 4; }

inline AudioOracle LoadAudioOracle(const Clip& clip, const nlohmann::json& probe, size_t track) {
  AudioOracle oracle;
  const nlohmann::json* stream = nullptr;
  size_t seen = 0;
  for (const auto& s : probe["streams"])
    if (IsTrack(s, "audio") && seen++ == track) {
      stream = &s;
      break;
    }
  if (stream == nullptr) return oracle;
  oracle.format = clip.audio[track];
  oracle.channels = stream->value("channels", 0);
  oracle.sampleRate = std::stoi(stream->value("sample_rate", "0"));
  oracle.bytesPerSample = BytesPerSample(oracle.format);

  // The oracle begins with the first decoded frame, after any priming the
  // decoder dropped.
  long double start = 0;
  StreamStart(*stream, start);
  const std::string prefix = std::string(clip.file) + ".a" + std::to_string(track) + ".";
  const std::vector<int64_t> firstPts = ReadNumbers(MediaPath(prefix + "start"));
  if (!firstPts.empty()) {
    const Rational tb = ParseRational(stream->value("time_base", "0/1"));
    start = static_cast<long double>(firstPts.front()) * tb.num / tb.den;
  }
  const int64_t skipped =
      std::max<int64_t>(0, std::llround((CommonStart(clip, probe) - start) * oracle.sampleRate));
  // Against video, sound that begins after host time 0 (its decoder swallowed
  // the first packets) keeps its place: silence comes first.
  const int64_t leadIn = clip.videoFormat == kColorFormatInvalid
                             ? 0
                             : std::max<int64_t>(0, std::llround((start - CommonStart(clip, probe)) * oracle.sampleRate));
  oracle.samples.assign(static_cast<size_t>(leadIn) * oracle.channels, 0.0);
  if (oracle.format == "ramp") {
    const long double seconds = std::stold(stream->value("duration", "0"));
    const int64_t frames = static_cast<int64_t>(std::llround(seconds * oracle.sampleRate));
    for (int64_t k = skipped; k < frames; ++k) oracle.samples.push_back((k % 32768) / 32768.0);
    return oracle;
  }
  std::ifstream in(MediaPath(prefix + oracle.format), std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t first = static_cast<size_t>(skipped) * oracle.channels * oracle.bytesPerSample;
  for (size_t at = first; at + oracle.bytesPerSample <= bytes.size(); at += oracle.bytesPerSample)
    oracle.samples.push_back(SampleValue(bytes.data() + at, oracle.format));
  return oracle;
}

// Compares `frames` delivered sample frames of `channels` channels (taken
// from channel `firstChannel` of frames `stride` samples wide) with the oracle
// from host sample `at` on.
// The largest difference between the delivered frames and the oracle's from
// host sample `at` on; `firstBeyond` gets the first frame that differs by more
// than `tolerance` (-1 if none).
inline double LargestDifference(const AudioOracle& oracle, const uint8_t* delivered, int64_t frames, int64_t at,
                                double tolerance, int stride, int firstChannel, int64_t& firstBeyond) {
  double largest = 0;
  firstBeyond = -1;
  for (int64_t f = 0; f < frames; ++f) {
    for (int c = 0; c < oracle.channels; ++c) {
      const double got =
          SampleValue(delivered + (static_cast<size_t>(f) * stride + firstChannel + c) * oracle.bytesPerSample,
                      oracle.format);
      const double difference = std::fabs(got - oracle.samples[static_cast<size_t>(at + f) * oracle.channels + c]);
      largest = std::max(largest, difference);
      if (difference > tolerance && firstBeyond < 0) firstBeyond = f;
    }
  }
  return largest;
}

inline ::testing::AssertionResult MatchesOracle(const AudioOracle& oracle, const uint8_t* delivered, int64_t frames,
                                                int64_t at, double tolerance, int stride, int firstChannel = 0) {
  if (at < 0 || at + frames > oracle.Frames())
    return ::testing::AssertionFailure() << frames << " frames at " << at << " pass the oracle's " << oracle.Frames();
  int64_t firstBeyond = -1;
  const double largest = LargestDifference(oracle, delivered, frames, at, tolerance, stride, firstChannel, firstBeyond);
  if (largest <= tolerance) return ::testing::AssertionSuccess();
  // Where the block would belong instead: a position fault shows as an offset.
  int64_t bestOffset = 0;
  double best = largest;
  for (int64_t offset = -2048; offset <= 2048; ++offset) {
    if (at + offset < 0 || at + offset + frames > oracle.Frames()) continue;
    int64_t ignored = 0;
    const double d = LargestDifference(oracle, delivered, frames, at + offset, tolerance, stride, firstChannel, ignored);
    if (d < best) {
      best = d;
      bestOffset = offset;
    }
  }
  return ::testing::AssertionFailure() << "first difference beyond " << tolerance << " at host sample "
                                       << at + firstBeyond << " (block of " << frames << " at " << at
                                       << "), largest " << largest << "; closest match " << bestOffset
                                       << " samples away, largest difference there " << best;
}

}  // namespace field
