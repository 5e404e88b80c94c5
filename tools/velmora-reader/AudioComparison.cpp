#include "AudioComparison.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// A better match elsewhere must explain at least half of the difference to
// count as a shift; less than that is noise moving the minimum about.
constexpr double kShiftEvidence = 0.5;
// The correlation peak places the block in time when it stands out: it
// reaches this many times the spread of the correlation of unrelated sound
// of the block's length (1 / sqrt(length)), and stands above the correlation
// at every other offset by this many. Healthy blocks of wide-band sound
// after a seek peak far above that; a tone's peak is broad, its neighbours
// almost as high, narrow-band sound peaks again a period away, and unrelated
// sound stays near 0.
constexpr double kLeastPeakSpreads = 8.0;
constexpr double kPeakMarginSpreads = 4.0;
// Noise substitution and dither keep the energy of the bands they fill.
constexpr double kLargestEnergyChangeDb = 3.0;

template <class T>
T Load(const uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

double EnergyRatioDb(double residual, double signal) {
  if (residual <= 0.0) return INFINITY;
  if (signal <= 0.0) return -INFINITY;
  return 10.0 * std::log10(signal / residual);
}

// One channel of the delivered block and of the in-order audio around it.
class ChannelPair {
 public:
  ChannelPair(const AudioSamples& reference, size_t blockStart, const AudioSamples& delivered, unsigned channel,
              size_t frames)
      : m_Reference(reference.values.data() + blockStart * reference.channels + channel),
        m_Delivered(delivered.values.data() + channel),
        m_Stride(reference.channels),
        m_Frames(frames) {}

  double Ours(size_t i) const { return m_Delivered[i * m_Stride]; }
  // The in-order sample `i` of the block moved by `offset` frames.
  double Theirs(long offset, size_t i) const { return m_Reference[(offset + static_cast<long>(i)) * static_cast<long>(m_Stride)]; }
  size_t Frames() const { return m_Frames; }

  double SquaredDifference(long offset) const {
    double sum = 0.0;
    for (size_t i = 0; i < m_Frames; ++i) sum += (Ours(i) - Theirs(offset, i)) * (Ours(i) - Theirs(offset, i));
    return sum;
  }

  // Normalised correlation of the two after a first difference, which
  // whitens the usual falling spectrum of sound so that any wide-band
  // content gives a peak one sample wide.
  double Correlation(long offset) const {
    double product = 0.0, ours = 0.0, theirs = 0.0;
    for (size_t i = 1; i < m_Frames; ++i) {
      const double a = Ours(i) - Ours(i - 1);
      const double b = Theirs(offset, i) - Theirs(offset, i - 1);
      product += a * b;
      ours += a * a;
      theirs += b * b;
    }
    return ours > 0.0 && theirs > 0.0 ? product / std::sqrt(ours * theirs) : 0.0;
  }

 private:
  const double* m_Reference;
  const double* m_Delivered;
  unsigned m_Stride;
  size_t m_Frames;
};

struct ChannelJudgement {
  bool differs = false;
  double peak = 0.0;         // largest sample difference
  double belowSignalDb = 0.0;
  double energyChangeDb = 0.0;
  bool byTime = false;
  double peakCorrelation = 0.0;
  double runnerUpCorrelation = 0.0;
  int offset = 0;
};

ChannelJudgement JudgeChannel(const ChannelPair& pair, long earliest, long latest) {
  ChannelJudgement judgement;
  double residual = 0.0, signal = 0.0, delivered = 0.0;
  for (size_t i = 0; i < pair.Frames(); ++i) {
    const double difference = pair.Ours(i) - pair.Theirs(0, i);
    judgement.peak = std::max(judgement.peak, std::fabs(difference));
    residual += difference * difference;
    signal += pair.Theirs(0, i) * pair.Theirs(0, i);
    delivered += pair.Ours(i) * pair.Ours(i);
  }
  judgement.differs = judgement.peak > 0.0;
  if (!judgement.differs) return judgement;
  judgement.belowSignalDb = EnergyRatioDb(residual, signal);
  judgement.energyChangeDb = signal > 0.0 && delivered > 0.0 ? 10.0 * std::log10(delivered / signal) : INFINITY;

  std::vector<double> correlation(static_cast<size_t>(latest - earliest + 1), 0.0);
  long best = 0;
  for (long offset = earliest; offset <= latest; ++offset) {
    correlation[static_cast<size_t>(offset - earliest)] = pair.Correlation(offset);
    if (correlation[static_cast<size_t>(offset - earliest)] > correlation[static_cast<size_t>(best - earliest)]) {
      best = offset;
    }
  }
  const double peak = correlation[static_cast<size_t>(best - earliest)];
  double runnerUp = -1.0;
  for (long offset = earliest; offset <= latest; ++offset) {
    if (offset != best) runnerUp = std::max(runnerUp, correlation[static_cast<size_t>(offset - earliest)]);
  }
  judgement.peakCorrelation = peak;
  judgement.runnerUpCorrelation = runnerUp;
  const double spread = 1.0 / std::sqrt(static_cast<double>(pair.Frames() - 1));
  const double margin = kPeakMarginSpreads * spread;
  const bool strong = peak >= kLeastPeakSpreads * spread;
  judgement.byTime = strong && peak - runnerUp >= margin;
  // Even a broad peak that stands clearly above the correlation in time
  // shows a block out of place: decoder noise does not move the peak.
  const double inTimeCorrelation = correlation[static_cast<size_t>(-earliest)];
  const bool clearlyElsewhere = strong && peak - inTimeCorrelation >= margin;
  if (judgement.byTime || clearlyElsewhere) {
    judgement.offset = static_cast<int>(best);
    return judgement;
  }

  // A broad peak: the best match by the size of the difference, which needs
  // clear evidence before it counts as a shift.
  const double inTime = pair.SquaredDifference(0);
  double leastDifference = inTime;
  long closest = 0;
  for (long offset = earliest; offset <= latest; ++offset) {
    if (offset == 0) continue;
    const double sum = pair.SquaredDifference(offset);
    if (sum < leastDifference) {
      leastDifference = sum;
      closest = offset;
    }
  }
  if (closest != 0 && leastDifference < kShiftEvidence * inTime) judgement.offset = static_cast<int>(closest);
  return judgement;
}

// How far a level-judged channel's difference stays inside its allowance, in dB.
double Headroom(const ChannelJudgement& judgement, const NoiseAllowance& allowance) {
  if (allowance.BitExact()) return -INFINITY;
  return std::max(judgement.belowSignalDb - allowance.belowSignalDb, 20.0 * std::log10(allowance.floor / judgement.peak));
}

void Report(AudioComparison& result, unsigned channel, const ChannelJudgement& judgement) {
  result.channel = channel;
  result.largestDifference = judgement.peak;
  result.belowSignalDb = judgement.belowSignalDb;
  result.judgedByTime = judgement.byTime;
  result.peakCorrelation = judgement.peakCorrelation;
  result.runnerUpCorrelation = judgement.runnerUpCorrelation;
}

AudioComparison Wrong(AudioComparison result, const std::string& reason) {
  result.verdict = AudioVerdict::kWrong;
  result.reason = reason;
  return result;
}

std::string ShiftText(int offset) {
  const int shift = std::abs(offset);
  return "it matches the in-order audio best " + std::to_string(shift) + " sample" + (shift == 1 ? "" : "s") +
         (offset > 0 ? " later" : " earlier");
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
  if (delivered.Frames() != blockFrames || blockStart + blockFrames > reference.Frames() || blockFrames < 2) {
    return Wrong(result, std::to_string(delivered.Frames()) + " samples where the in-order decode has " +
                             std::to_string(blockFrames));
  }
  const long earliest = -std::min<long>(kLargestSearchedOffset, static_cast<long>(blockStart));
  const long latest =
      std::min<long>(kLargestSearchedOffset, static_cast<long>(reference.Frames() - blockStart - blockFrames));

  std::vector<ChannelJudgement> judgements;
  for (unsigned channel = 0; channel < channels; ++channel) {
    judgements.push_back(
        JudgeChannel(ChannelPair(reference, blockStart, delivered, channel, blockFrames), earliest, latest));
  }
  if (std::none_of(judgements.begin(), judgements.end(), [](const ChannelJudgement& j) { return j.differs; })) {
    return result;
  }
  result.verdict = AudioVerdict::kWithinNoise;
  // A difference that stays under the codec's rounding floor is noise
  // whatever the signal; where the sound itself is that quiet, neither its
  // time nor its level can be told.
  auto negligible = [&](unsigned channel) { return judgements[channel].peak < allowed[channel].floor; };
  result.allJudgedByTime = true;
  for (unsigned channel = 0; channel < channels; ++channel) {
    const ChannelJudgement& judgement = judgements[channel];
    if (judgement.differs && !judgement.byTime && !negligible(channel)) result.allJudgedByTime = false;
  }

  // Time first: a block in the wrong place is a position fault whatever its level.
  for (unsigned channel = 0; channel < channels; ++channel) {
    const ChannelJudgement& judgement = judgements[channel];
    if (!judgement.differs || judgement.offset == 0 || negligible(channel)) continue;
    Report(result, channel, judgement);
    result.bestOffset = judgement.offset;
    return Wrong(result, ShiftText(judgement.offset));
  }

  // Then content. Reported is the level-judged channel with the least
  // headroom, else the time-judged one whose difference lies least far down.
  double leastHeadroom = INFINITY;
  bool reportedByLevel = false;
  for (unsigned channel = 0; channel < channels; ++channel) {
    const ChannelJudgement& judgement = judgements[channel];
    if (!judgement.differs) continue;
    const NoiseAllowance& allowance = allowed[channel];
    if (allowance.BitExact()) {
      Report(result, channel, judgement);
      return Wrong(result, "its decoder is bit-exact, so it must be identical");
    }
    if (judgement.byTime) {
      // Placed by its sharp peak, the channel may carry noise of any level,
      // but noise keeps the energy of the sound it replaces.
      if (std::fabs(judgement.energyChangeDb) > kLargestEnergyChangeDb) {
        Report(result, channel, judgement);
        char change[96];
        std::snprintf(change, sizeof(change), "it is in time but %.1f dB %s than the in-order audio",
                      std::fabs(judgement.energyChangeDb), judgement.energyChangeDb > 0 ? "louder" : "quieter");
        return Wrong(result, change);
      }
      if (!reportedByLevel && judgement.belowSignalDb < leastHeadroom) {
        leastHeadroom = judgement.belowSignalDb;
        Report(result, channel, judgement);
      }
      continue;
    }
    const double headroom = Headroom(judgement, allowance);
    if (headroom < 0.0) {
      Report(result, channel, judgement);
      return Wrong(result, "it differs by more than decoder noise");
    }
    if (!reportedByLevel || headroom < leastHeadroom) {
      leastHeadroom = headroom;
      reportedByLevel = true;
      Report(result, channel, judgement);
    }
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
