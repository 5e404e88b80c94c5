// Audio test clips and their oracles: the ffmpeg program's full decode of each
// stream to raw interleaved PCM (see tests/media/make_media.sh).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audio/AudioStream.h"
#include "audio/AudioTrackGroup.h"

extern "C" {
#include <libavformat/avformat.h>
}

struct AudioClip {
  const char* file;
  int streamIndex;
  const char* referenceFormat;  // s16le or f32le, the delivered format
  EAudioFormatType hostFormat;
  int channels;
  int sampleRate;
  // Largest difference of one sample value from the linear decode in the
  // block after a seek; 0 means bit-exact.
  double seekValueTolerance;
};

// Opus: the float decoder after a seek may differ from the linear decode in
// the last bits (observed: 2^-27); tolerance 1e-6. AAC with noise substitution
// (the encoder's default, audio_after_video.mp4): the decoder's noise
// generator carries state across frames, so noise bands after a seek differ;
// observed differences stay below 1/1024 of full scale.
inline const std::vector<AudioClip>& AudioClips() {
  static const std::vector<AudioClip> clips = {
      {"audio_s16_44k.wav", 0, "s16le", kAudioFormatInt16, 2, 44100, 0},
      {"audio_mp3_44k.mp3", 0, "f32le", kAudioFormatFloat32, 2, 44100, 0},
      {"audio_aac_48k.m4a", 0, "f32le", kAudioFormatFloat32, 2, 48000, 0},
      {"audio_flac_44k.flac", 0, "s16le", kAudioFormatInt16, 2, 44100, 0},
      {"audio_opus_48k.webm", 0, "f32le", kAudioFormatFloat32, 2, 48000, 1e-6},
      {"audio_vorbis_48k.webm", 0, "f32le", kAudioFormatFloat32, 2, 48000, 0},
      {"audio_pcm_video.avi", 1, "s16le", kAudioFormatInt16, 2, 48000, 0},
      {"audio_after_video.mp4", 1, "f32le", kAudioFormatFloat32, 2, 48000, 1.0 / 1024},
      {"video_after_audio.mkv", 1, "s16le", kAudioFormatInt16, 2, 48000, 0},
      {"audio_three_mono.mov", 0, "s16le", kAudioFormatInt16, 1, 48000, 0},
      {"audio_three_mono.mov", 1, "s16le", kAudioFormatInt16, 1, 48000, 0},
      {"audio_three_mono.mov", 2, "s16le", kAudioFormatInt16, 1, 48000, 0},
      {"audio_long_packets.wav", 0, "s16le", kAudioFormatInt16, 1, 8000, 0},
      {"audio_long_packets_f64.wav", 0, "f32le", kAudioFormatFloat32, 1, 6000, 0},
  };
  return clips;
}

inline std::string MediaPath(const std::string& name) { return std::string(VELMORA_TEST_MEDIA_DIR) + "/" + name; }

inline std::string ClipLabel(const AudioClip& clip) {
  return std::string(clip.file) + " stream " + std::to_string(clip.streamIndex);
}

inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline int BytesPerFrame(const AudioClip& clip) {
  return clip.channels * (std::string(clip.referenceFormat) == "s16le" ? 2 : 4);
}

// The common start of all tracks as the reader gives it to each track: the
// latest start of the file's audio and video streams, in microseconds.
struct ClipStarts {
  int64_t commonStartUs = 0;
  int64_t streamStartUs = 0;
};

inline ClipStarts ProbeStarts(const std::string& path, int streamIndex) {
  ClipStarts starts;
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return starts;
  avformat_find_stream_info(context, nullptr);
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    const AVMediaType type = stream->codecpar->codec_type;
    if ((type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO) || stream->start_time == AV_NOPTS_VALUE) continue;
    const int64_t startUs = av_rescale(stream->start_time, 1000000, stream->time_base.den);
    starts.commonStartUs = std::max(starts.commonStartUs, startUs);
    if (static_cast<int>(i) == streamIndex) starts.streamStartUs = std::max<int64_t>(startUs, 0);
  }
  avformat_close_input(&context);
  return starts;
}

// One track read on its own, as tests read it: through the group the
// group's own factory opens for it, which drives it as the reader's group
// drives the reader's tracks.
class SoloTrack {
 public:
  bool Open(const std::string& path, int streamIndex) {
    m_Group = velmora::AudioTrackGroup::OpenTrack(path, streamIndex);
    return m_Group != nullptr;
  }
  AudioStream* Track() const { return m_Group ? m_Group->OwnTrack() : nullptr; }
  AudioStream* operator->() const { return Track(); }
  QXResult GetAudioData(KVAudio_t* audio) {
    if (!m_Group) return kResultFailed;
    return m_Group->Deliver(*Track(), audio);
  }
  QXResult Seek(IReader::TTime& t) { return m_Group ? m_Group->Seek({Track()}, t).front() : kResultFailed; }
  bool Reopen() {
    if (!m_Group) return false;
    m_Group->Reopen({Track()});
    return Track()->IsOpen();
  }
  bool CanSeek() const { return m_Group && m_Group->CanSeek(); }

 private:
  std::unique_ptr<velmora::AudioTrackGroup> m_Group;
};

// A clip opened as the reader opens its tracks, with the part of the oracle
// that lies from the common start on.
struct OpenedClip {
  std::vector<uint8_t> reference;
  int bytesPerFrame = 0;
  int64_t commonStartUs = 0;

  int64_t Frames() const { return static_cast<int64_t>(reference.size()) / bytesPerFrame; }
};

inline ::testing::AssertionResult OpenLikeReader(SoloTrack& stream, const AudioClip& clip, OpenedClip& opened) {
  const std::string path = MediaPath(clip.file);
  if (!stream.Open(path, clip.streamIndex)) return ::testing::AssertionFailure() << "cannot open " << path;
  const ClipStarts starts = ProbeStarts(path, clip.streamIndex);
  stream->SetStartTime(starts.commonStartUs, 1000000);
  opened.commonStartUs = starts.commonStartUs;
  opened.bytesPerFrame = BytesPerFrame(clip);
  opened.reference = ReadWholeFile(path + ".s" + std::to_string(clip.streamIndex) + "." + clip.referenceFormat);
  if (opened.reference.empty()) return ::testing::AssertionFailure() << "no oracle for " << path;
  // Audio before the common start is not delivered.
  const int64_t skippedFrames = starts.commonStartUs > starts.streamStartUs
                                    ? av_rescale(starts.commonStartUs - starts.streamStartUs, clip.sampleRate, 1000000)
                                    : 0;
  opened.reference.erase(
      opened.reference.begin(),
      opened.reference.begin() + std::min<size_t>(opened.reference.size(), skippedFrames * opened.bytesPerFrame));
  return ::testing::AssertionSuccess();
}

inline std::string SampleText(const uint8_t* sample, size_t bytes) {
  if (bytes == 2) {
    int16_t value = 0;
    std::memcpy(&value, sample, 2);
    return std::to_string(value);
  }
  float value = 0;
  std::memcpy(&value, sample, 4);
  std::ostringstream text;
  text << value;
  return text.str();
}

// Compares delivered samples with the oracle from `firstFrame` on, naming the
// first sample that differs (by more than `tolerance` for float data).
inline ::testing::AssertionResult MatchesReference(const AudioClip& clip, const OpenedClip& opened,
                                                   const uint8_t* samples, int64_t frames, int64_t firstFrame,
                                                   double tolerance = 0) {
  if (firstFrame < 0 || firstFrame + frames > opened.Frames())
    return ::testing::AssertionFailure() << frames << " frames at " << firstFrame << " pass the oracle's "
                                         << opened.Frames();
  const uint8_t* expected = opened.reference.data() + firstFrame * opened.bytesPerFrame;
  const size_t bytes = static_cast<size_t>(frames) * opened.bytesPerFrame;
  if (tolerance == 0) {
    if (std::memcmp(samples, expected, bytes) == 0) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (samples[at] == expected[at]) ++at;
    const size_t sampleBytes = opened.bytesPerFrame / clip.channels;
    const size_t sampleStart = at - at % sampleBytes;
    return ::testing::AssertionFailure() << "first difference at frame " << firstFrame + at / opened.bytesPerFrame
                                         << ", channel " << (at % opened.bytesPerFrame) / sampleBytes << ": "
                                         << SampleText(samples + sampleStart, sampleBytes) << " against "
                                         << SampleText(expected + sampleStart, sampleBytes);
  }
  for (size_t i = 0; i < bytes / 4; ++i) {
    float got = 0, want = 0;
    std::memcpy(&got, samples + 4 * i, 4);
    std::memcpy(&want, expected + 4 * i, 4);
    if (!(std::fabs(got - want) <= tolerance))
      return ::testing::AssertionFailure() << "frame " << firstFrame + static_cast<int64_t>(i) / clip.channels
                                           << " differs: " << got << " against " << want;
  }
  return ::testing::AssertionSuccess();
}

// A host record over a buffer big enough for `frames` of the clip.
struct HostBlock {
  std::vector<uint8_t> memory;
  KVAudio_t audio{};

  HostBlock(const AudioClip& clip, uint32_t frames, uint64_t time)
      : memory(std::max(frames, 1u) * BytesPerFrame(clip)) {
    audio.time = time;
    audio.timeScale = static_cast<uint64_t>(clip.sampleRate);
    audio.numSamples = frames;
    audio.bufferSize = static_cast<uint32_t>(memory.size());
    audio.buffer = memory.data();
  }
};
