// Tells decoder noise from position and content faults when an audio block
// read after a seek differs from the same block read in order. Lossy decoders
// carry state from packet to packet (AAC noise substitution, AC-3 dither,
// rounding and filter state), so a block decoded after a seek may differ; a
// block at the wrong sample or with the wrong content differs in a way such
// noise does not. On wide-band sound (noise, applause, speech) the blocks'
// correlation has a sharp peak whose place tells the time whatever the level
// of the noise; on tonal sound the peak is broad, and the difference must
// stay as far below the signal as the codec's noise does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "AudioNoiseLevels.h"
#include "QXAPI/VelmoraTypes.h"

// Interleaved samples scaled so that full scale is 1.0.
struct AudioSamples {
  unsigned channels = 1;
  std::vector<double> values;
  size_t Frames() const { return channels > 0 ? values.size() / channels : 0; }
};

// False for a sample format the comparison cannot read.
bool ToFullScale(EAudioFormatType format, unsigned channels, const uint8_t* bytes, size_t frames, AudioSamples& out);

enum class AudioVerdict { kExact, kWithinNoise, kWrong };

struct AudioComparison {
  AudioVerdict verdict = AudioVerdict::kExact;
  // Of the channel reported (the wrong one, else the one whose difference
  // lies least far below its signal): its largest sample difference (full
  // scale 1.0), how far the difference's energy lies below the signal's
  // (dB), and its allowance.
  double largestDifference = 0.0;
  double belowSignalDb = 0.0;
  unsigned channel = 0;
  // Whether that channel was judged by the time of its correlation peak
  // (wide-band sound) rather than by the level of the difference (tonal
  // sound); then the correlation at the peak and the largest one at any
  // other offset.
  bool judgedByTime = false;
  double peakCorrelation = 0.0;
  double runnerUpCorrelation = 0.0;
  bool allJudgedByTime = false;  // every differing channel was
  bool judgedOverSpan = false;   // set by callers that judge a longer span than one block
  int bestOffset = 0;  // samples the delivered block lies later (+) or earlier (-) than it should
  std::string reason;  // why a wrong block is wrong
};

// Shifts of up to this many samples either way are looked for.
constexpr int kLargestSearchedOffset = 64;

// `reference` is the in-order decode around the block: the block starts at
// frame `blockStart` and has `blockFrames` frames; frames before and after
// it let the search try other offsets. `allowed` holds each channel's
// decoder noise allowance.
AudioComparison CompareAudioBlock(const AudioSamples& reference, size_t blockStart, size_t blockFrames,
                                  const AudioSamples& delivered, const std::vector<NoiseAllowance>& allowed);

// "-62.3 dBFS (10.3 bits below full scale)", or "none" for 0.
std::string LevelText(double fullScale);
