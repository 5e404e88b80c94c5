// The classification verify gives an audio block read after a seek: exact,
// in time within decoder noise, or wrong. Faults are made on purpose from
// real decoded audio (the ffmpeg program's AC-3 decode) and from exact
// tones and ramps, and must come out wrong; decoder-like noise must not.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "AudioComparison.h"
#include "AudioNoiseLevels.h"
#include "ToolRunner.h"

namespace {

constexpr size_t kBlock = 1024;

// Interleaved stereo: the block in the middle of three.
AudioSamples Stereo(const std::vector<double>& left, const std::vector<double>& right) {
  AudioSamples samples;
  samples.channels = 2;
  for (size_t i = 0; i < left.size(); ++i) {
    samples.values.push_back(left[i]);
    samples.values.push_back(right[i]);
  }
  return samples;
}

// Frames [first, first + count) of `all`.
AudioSamples Slice(const AudioSamples& all, size_t first, size_t count) {
  AudioSamples slice;
  slice.channels = all.channels;
  slice.values.assign(all.values.begin() + static_cast<long>(first * all.channels),
                      all.values.begin() + static_cast<long>((first + count) * all.channels));
  return slice;
}

AudioSamples DecodedAc3() {
  const std::string bytes = ReadFileBytes(MediaPath("tool_ac3.f32le"));
  AudioSamples samples;
  samples.channels = 2;
  for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    float value;
    std::memcpy(&value, bytes.data() + at, 4);
    samples.values.push_back(value);
  }
  return samples;
}

// Adds white noise `decibels` below full scale, with a fixed seed.
AudioSamples WithNoise(AudioSamples samples, double decibels) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  const double level = std::pow(10.0, decibels / 20.0);
  for (double& value : samples.values) value += level * noise(random);
  return samples;
}

std::vector<NoiseAllowance> Both(const std::string& codec) { return {AllowedDecoderNoise(codec), AllowedDecoderNoise(codec)}; }

TEST(AudioComparisonTest, RealDecodedAudioIsClassified) {
  const AudioSamples decoded = DecodedAc3();
  ASSERT_GT(decoded.Frames(), 100 * kBlock);
  // The block at 1 s, with a block of context on either side.
  const size_t start = 48000;
  const AudioSamples reference = Slice(decoded, start - kBlock, 3 * kBlock);
  struct Case {
    const char* name;
    AudioSamples delivered;
    AudioVerdict verdict;
    int bestOffset;
  };
  const Case cases[] = {
      {"identical", Slice(decoded, start, kBlock), AudioVerdict::kExact, 0},
      {"dither-like noise 40 dB down", WithNoise(Slice(decoded, start, kBlock), -46.0), AudioVerdict::kWithinNoise, 0},
      {"one sample late", Slice(decoded, start + 1, kBlock), AudioVerdict::kWrong, 1},
      {"one sample early", Slice(decoded, start - 1, kBlock), AudioVerdict::kWrong, -1},
      {"one sample late, with noise", WithNoise(Slice(decoded, start + 1, kBlock), -46.0), AudioVerdict::kWrong, 1},
      {"a block from a second later", Slice(decoded, start + 48000, kBlock), AudioVerdict::kWrong, 0},
      {"noise as loud as the signal", WithNoise(Slice(decoded, start, kBlock), -12.0), AudioVerdict::kWrong, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioComparison result = CompareAudioBlock(reference, kBlock, kBlock, c.delivered, Both("ac3"));
    EXPECT_EQ(result.verdict, c.verdict) << result.reason;
    if (c.verdict == AudioVerdict::kWrong) {
      EXPECT_EQ(result.bestOffset, c.bestOffset) << result.reason;
      EXPECT_FALSE(result.reason.empty());
    }
  }
}

TEST(AudioComparisonTest, OneSampleShiftsOfTonesAndRampsAreWrongForEveryCodec) {
  // A 440 Hz tone at half scale and the test media's ramp (sample k holds k mod 32768).
  std::vector<double> tone, ramp;
  for (size_t k = 0; k < 3 * kBlock + 2; ++k) {
    tone.push_back(0.5 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(k) / 48000.0));
    ramp.push_back(static_cast<double>((k + 20000) % 32768) / 32768.0);
  }
  for (const char* codec : {"aac", "ac3", "mp2", "opus", "pcm_s16le", ""}) {
    for (int shift : {-1, 1}) {
      SCOPED_TRACE(std::string(codec) + " shift " + std::to_string(shift));
      const std::vector<double> toneBlock(tone.begin() + kBlock + 1 + shift, tone.begin() + 2 * kBlock + 1 + shift);
      const std::vector<double> rampBlock(ramp.begin() + kBlock + 1 + shift, ramp.begin() + 2 * kBlock + 1 + shift);
      const AudioSamples reference = Stereo(std::vector<double>(tone.begin() + 1, tone.end() - 1),
                                            std::vector<double>(ramp.begin() + 1, ramp.end() - 1));
      const AudioComparison result =
          CompareAudioBlock(reference, kBlock, kBlock, Stereo(toneBlock, rampBlock), Both(codec));
      EXPECT_EQ(result.verdict, AudioVerdict::kWrong);
      EXPECT_EQ(result.bestOffset, shift) << result.reason;
    }
  }
}

TEST(AudioComparisonTest, AllowancesFollowTheCodec) {
  std::vector<double> tone;
  for (size_t k = 0; k < 3 * kBlock; ++k) tone.push_back(0.5 * std::sin(0.05 * static_cast<double>(k)));
  const AudioSamples reference = Stereo(tone, tone);
  AudioSamples oneStep = Slice(reference, kBlock, kBlock);
  oneStep.values[100] += 1.0 / 32768.0;  // one step of 16-bit audio in one sample
  // White noise about 36 dB below the tone.
  AudioSamples quiet = WithNoise(Slice(reference, kBlock, kBlock), -40.0);
  struct Case {
    const char* codec;
    const AudioSamples* delivered;
    AudioVerdict verdict;
  };
  const Case cases[] = {
      {"pcm_s16le", &oneStep, AudioVerdict::kWrong},  // lossless: bit-exact or wrong
      {"flac", &oneStep, AudioVerdict::kWrong},
      {"", &oneStep, AudioVerdict::kWrong},  // no codec named: no allowance
      {"mp2", &oneStep, AudioVerdict::kWithinNoise},
      {"aac", &quiet, AudioVerdict::kWithinNoise},
      {"mp2", &quiet, AudioVerdict::kWrong},  // within AAC's noise, not MP2's rounding
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    EXPECT_EQ(CompareAudioBlock(reference, kBlock, kBlock, *c.delivered, Both(c.codec)).verdict, c.verdict);
  }
  // Each channel is judged by its own track's codec.
  const std::vector<NoiseAllowance> mixed = {AllowedDecoderNoise("aac"), AllowedDecoderNoise("pcm_s16le")};
  AudioSamples leftNoisy = Slice(reference, kBlock, kBlock);
  for (size_t i = 0; i < leftNoisy.values.size(); i += 2) leftNoisy.values[i] = quiet.values[i];
  EXPECT_EQ(CompareAudioBlock(reference, kBlock, kBlock, leftNoisy, mixed).verdict, AudioVerdict::kWithinNoise);
  const std::vector<NoiseAllowance> swapped = {mixed[1], mixed[0]};
  EXPECT_EQ(CompareAudioBlock(reference, kBlock, kBlock, leftNoisy, swapped).verdict, AudioVerdict::kWrong);
}

// White noise and the part of it that noise substitution regenerates at
// random after a seek: a high band, here a scaled first difference.
struct NoiseBands {
  std::vector<double> all, high;
};
NoiseBands MakeNoise(size_t frames, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0.0, 0.1);
  NoiseBands bands;
  double previous = gauss(random);
  for (size_t k = 0; k < frames; ++k) {
    const double value = gauss(random);
    bands.all.push_back(value);
    bands.high.push_back(0.35 * (value - previous));
    previous = value;
  }
  return bands;
}

TEST(AudioComparisonTest, WideBandSoundIsJudgedByTimeWhateverTheLevelOfTheNoise) {
  const size_t frames = 3 * kBlock + 2;
  const NoiseBands sound = MakeNoise(frames, 1);
  const NoiseBands regenerated = MakeNoise(frames, 2);
  std::vector<double> afterSeek, quieter;
  for (size_t k = 0; k < frames; ++k) {
    afterSeek.push_back(sound.all[k] - sound.high[k] + regenerated.high[k]);
    quieter.push_back(0.5 * afterSeek.back());
  }
  const std::vector<double>& inOrder = sound.all;
  const std::vector<double>& unrelated = regenerated.all;
  const auto block = [&](const std::vector<double>& from, int shift) {
    const std::vector<double> part(from.begin() + kBlock + 1 + shift, from.begin() + 2 * kBlock + 1 + shift);
    return Stereo(part, part);
  };
  const AudioSamples reference = Stereo(std::vector<double>(inOrder.begin() + 1, inOrder.end() - 1),
                                        std::vector<double>(inOrder.begin() + 1, inOrder.end() - 1));
  struct Case {
    const char* name;
    AudioSamples delivered;
    AudioVerdict verdict;
    int bestOffset;
  };
  const Case cases[] = {
      {"high band regenerated, in time", block(afterSeek, 0), AudioVerdict::kWithinNoise, 0},
      {"high band regenerated, one sample late", block(afterSeek, 1), AudioVerdict::kWrong, 1},
      {"high band regenerated, one sample early", block(afterSeek, -1), AudioVerdict::kWrong, -1},
      {"in time but 6 dB quieter", block(quieter, 0), AudioVerdict::kWrong, 0},
      {"other noise of the same level", block(unrelated, 0), AudioVerdict::kWrong, 0},
  };
  for (const char* codec : {"aac", "ac3", "mp2", "opus", "vorbis"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(codec) + ": " + c.name);
      const AudioComparison result = CompareAudioBlock(reference, kBlock, kBlock, c.delivered, Both(codec));
      EXPECT_EQ(result.verdict, c.verdict) << result.reason;
      EXPECT_EQ(result.bestOffset, c.bestOffset) << result.reason;
      if (c.verdict == AudioVerdict::kWithinNoise) {
        // Far beyond any level allowance, yet placed in time by a sharp peak.
        EXPECT_LT(result.belowSignalDb, 10.0);
        EXPECT_TRUE(result.judgedByTime);
        EXPECT_GT(result.peakCorrelation - result.runnerUpCorrelation, 0.3);
      }
    }
  }
  // A lossless decoder gets no such allowance: in time is not enough.
  EXPECT_EQ(CompareAudioBlock(reference, kBlock, kBlock, block(afterSeek, 0), Both("flac")).verdict,
            AudioVerdict::kWrong);
}

TEST(AudioComparisonTest, NarrowBandSoundIsNotPlacedByARepeatingPeak) {
  // An 8 kHz band correlates again every 6 samples, and only half as well a
  // sample either side: the peaks a period away leave time undecided, so
  // the level decides, and a block a period late is still found.
  std::vector<double> band;
  std::mt19937 random(3);
  std::normal_distribution<double> gauss(0.0, 0.02);
  for (size_t k = 0; k < 3 * kBlock; ++k) band.push_back(0.3 * std::sin(2.0 * M_PI * static_cast<double>(k) / 6.0) + gauss(random));
  const AudioSamples reference = Stereo(band, band);
  AudioSamples delivered = WithNoise(Slice(reference, kBlock, kBlock), -70.0);
  const AudioComparison close = CompareAudioBlock(reference, kBlock, kBlock, delivered, Both("aac"));
  EXPECT_EQ(close.verdict, AudioVerdict::kWithinNoise) << close.reason;
  EXPECT_FALSE(close.judgedByTime);
  const AudioComparison shifted =
      CompareAudioBlock(reference, kBlock, kBlock, WithNoise(Slice(reference, kBlock + 6, kBlock), -70.0), Both("aac"));
  EXPECT_EQ(shifted.verdict, AudioVerdict::kWrong) << shifted.reason;
  EXPECT_EQ(shifted.bestOffset, 6) << shifted.reason;
}

TEST(AudioComparisonTest, BlocksOfAnotherLengthOrWidthAreWrong) {
  std::vector<double> ramp;
  for (size_t k = 0; k < 3 * kBlock; ++k) ramp.push_back(static_cast<double>(k) / 4096.0);
  const AudioSamples reference = Stereo(ramp, ramp);
  const AudioSamples shorter = Slice(reference, kBlock, kBlock - 1);
  EXPECT_EQ(CompareAudioBlock(reference, kBlock, kBlock, shorter, Both("aac")).verdict, AudioVerdict::kWrong);
  AudioSamples mono;
  mono.values.assign(ramp.begin() + kBlock, ramp.begin() + 2 * kBlock);
  EXPECT_EQ(CompareAudioBlock(reference, kBlock, kBlock, mono, Both("aac")).verdict, AudioVerdict::kWrong);
}

}  // namespace
