#include "AudioComparison.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// A better match elsewhere must explain at least half of the difference to
// count as a shift; less than that is noise moving the minimum about.
constexpr double kShiftEvidence = 0.5;

template <class T>
T Load(const uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

AudioComparison Wrong(AudioComparison result, const std::string& reason) {
  result.verdict = AudioVerdict::kWrong;
  result.reason = reason;
  return result;
}

double EnergyRatioDb(double residual, double signal) {
  if (residual <= 0.0) return INFINITY;
  if (signal <= 0.0) return -INFINITY;
  return 10.0 * std::log10(signal / residual);
}

}  // namespace

bool ToFullScale(EAudioFormatType format, unsigned channels, const uint8_t* bytes, size_t frames, AudioSamples& out) {
  out.channels = channels;
  out.values.resize(frames * channels);
  const size_t count = out.values.size();
  switch (format) {
    case kAudioFormatUInt8:
      for (size_t i = 0; i < count; ++i) out.values[i] = (bytes[i] - 128) / 128.0;
      return true;
    case kAudioFormatInt16:
      for (size_t i = 0; i < count; ++i) out.values[i] = Load<int16_t>(bytes + 2 * i) / 32768.0;
      return true;
    case kAudioFormatInt32:
      for (size_t i = 0; i < count; ++i) out.values[i] = Load<int32_t>(bytes + 4 * i) / 2147483648.0;
      return true;
    case kAudioFormatFloat32:
      for (size_t i = 0; i < count; ++i) out.values[i] = Load<float>(bytes + 4 * i);
      return true;
    default:
      out.values.clear();
      return false;
  }
}

AudioComparison CompareAudioBlock(const AudioSamples& reference, size_t blockStart, size_t blockFrames,
                                  const AudioSamples& delivered, const std::vector<NoiseAllowance>& allowed) {
  AudioComparison result;
  const unsigned channels = reference.channels;
  if (delivered.channels != channels || allowed.size() != channels || channels == 0) {
    return Wrong(result, std::to_string(delivered.channels) + " channels where the in-order decode has " +
                             std::to_string(channels));
  }
  if (delivered.Frames() != blockFrames || blockStart + blockFrames > reference.Frames()) {
    return Wrong(result, std::to_string(delivered.Frames()) + " samples where the in-order decode has " +
                             std::to_string(blockFrames));
  }
  const double* ours = delivered.values.data();
  const double* theirs = reference.values.data() + blockStart * channels;
  const size_t count = blockFrames * channels;

  std::vector<double> peak(channels, 0.0), residual(channels, 0.0), signal(channels, 0.0);
  for (size_t i = 0; i < count; ++i) {
    const double difference = ours[i] - theirs[i];
    const unsigned channel = static_cast<unsigned>(i % channels);
    peak[channel] = std::max(peak[channel], std::fabs(difference));
    residual[channel] += difference * difference;
    signal[channel] += theirs[i] * theirs[i];
  }
  if (*std::max_element(peak.begin(), peak.end()) == 0.0) return result;
  result.verdict = AudioVerdict::kWithinNoise;

  // Each channel's headroom: how much further below the signal (in dB) its
  // difference lies than its codec needs, or the margin under the floor.
  bool withinNoise = true;
  double leastHeadroom = INFINITY;
  for (unsigned channel = 0; channel < channels; ++channel) {
    if (peak[channel] == 0.0) continue;
    const NoiseAllowance& allowance = allowed[channel];
    const double belowSignal = EnergyRatioDb(residual[channel], signal[channel]);
    double headroom = -INFINITY;
    if (!allowance.BitExact()) {
      headroom = std::max(belowSignal - allowance.belowSignalDb, 20.0 * std::log10(allowance.floor / peak[channel]));
    }
    if (headroom < leastHeadroom) {
      leastHeadroom = headroom;
      result.channel = channel;
      result.largestDifference = peak[channel];
      result.belowSignalDb = belowSignal;
    }
    withinNoise = withinNoise && headroom >= 0.0;
  }

  // Sum of squared differences against the reference moved by `offset` frames.
  auto moved = [&](long offset) {
    const double* other = theirs + offset * static_cast<long>(channels);
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i) sum += (ours[i] - other[i]) * (ours[i] - other[i]);
    return sum;
  };
  const long earliest = -std::min<long>(kLargestSearchedOffset, static_cast<long>(blockStart));
  const long latest =
      std::min<long>(kLargestSearchedOffset, static_cast<long>(reference.Frames() - blockStart - blockFrames));
  const double inTime = moved(0);
  double best = inTime;
  for (long offset = earliest; offset <= latest; ++offset) {
    if (offset == 0) continue;
    const double sum = moved(offset);
    if (sum < best) {
      best = sum;
      result.bestOffset = static_cast<int>(offset);
    }
  }
  if (result.bestOffset != 0 && best < kShiftEvidence * inTime) {
    const int shift = std::abs(result.bestOffset);
    return Wrong(result, "it matches the in-order audio best " + std::to_string(shift) + " sample" +
                             (shift == 1 ? "" : "s") + (result.bestOffset > 0 ? " later" : " earlier"));
  }
  result.bestOffset = 0;
  if (!withinNoise) {
    return Wrong(result, allowed[result.channel].BitExact() ? "its decoder is bit-exact, so it must be identical"
                                                            : "it differs by more than decoder noise");
  }
  return result;
}

std::string LevelText(double fullScale) {
  if (fullScale <= 0.0) return "none";
  char text[64];
  std::snprintf(text, sizeof(text), "%.1f dBFS (%.1f bits below full scale)", 20.0 * std::log10(fullScale),
                -std::log2(fullScale));
  return text;
}
