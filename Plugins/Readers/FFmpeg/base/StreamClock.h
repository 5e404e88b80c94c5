// The time units of one stream and the conversions between them, by name.
// A stream's time stamps count time-base units (num/den s); the video keeps
// times as ticks of 1/den s (units times num), the host's scale for that
// stream; the audio counts samples from the first sample its decoder gives.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/rational.h>
}

namespace velmora {

struct StreamClock {
  AVRational timeBase{1, 1};
  // Audio: the time stamp (units) of sample 0 of the count, and the rate.
  int64_t anchorUnits = 0;
  int sampleRate = 0;

  int64_t TicksPerSecond() const { return timeBase.den; }
  int64_t TicksOfUnits(int64_t units) const { return units * timeBase.num; }
  int64_t UnitsOfTicks(int64_t ticks) const { return ticks / timeBase.num; }

  // A time in 1/scale s as ticks of this stream, rounded to the nearest.
  int64_t TicksOfTime(int64_t value, int64_t scale) const {
    return scale == timeBase.den || scale <= 0 ? value : av_rescale(value, timeBase.den, scale);
  }
  // The common start of all tracks (given in 1/scale s) in this stream's
  // time-base units, counted from the time base's denominator alone: the
  // numerator is not applied. Kept that way on purpose, since the reader
  // computes the common start the same way and the two must agree.
  int64_t UnitsOfCommonStart(int64_t value, int64_t scale) const {
    return scale == timeBase.den || scale <= 0 ? value : av_rescale(value, timeBase.den, scale);
  }

  int64_t SampleOfUnits(int64_t units) const {
    return av_rescale(units - anchorUnits, static_cast<int64_t>(sampleRate) * timeBase.num, timeBase.den);
  }
  int64_t UnitsOfSample(int64_t sample) const {
    return anchorUnits + av_rescale(sample, timeBase.den, static_cast<int64_t>(sampleRate) * timeBase.num);
  }
  // A host time in 1/scale s as samples, and back.
  int64_t SamplesOfTime(int64_t value, int64_t scale) const {
    if (scale == sampleRate) return value;
    return scale > 0 ? av_rescale(value, sampleRate, scale) : 0;
  }
  int64_t TimeOfSamples(int64_t samples, int64_t scale) const {
    return scale == sampleRate ? samples : av_rescale(samples, scale, sampleRate);
  }
  // Samples in half a time-base unit, rounded up; 0 when a unit is no longer
  // than a sample, so that a time stamp names its sample.
  int64_t HalfUnitSamples() const {
    const int64_t samplesPerUnitNum = static_cast<int64_t>(sampleRate) * timeBase.num;
    const int64_t den = timeBase.den;
    if (samplesPerUnitNum <= den) return 0;
    return (samplesPerUnitNum + 2 * den - 1) / (2 * den);
  }
};

}  // namespace velmora
