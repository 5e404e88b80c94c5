// How far a lossy decoder's output may drift when it starts after a seek
// instead of carrying its state over from the packets before. Noise
// substitution and dither scale with the signal, so the allowance is how far
// below the signal the difference must stay; rounding differences in quiet
// passages are accepted up to a small absolute floor.
#pragma once

#include <string>

struct NoiseAllowance {
  // Energy of the difference at least this many dB below the signal's; 0
  // means the decoder is bit-exact and any difference is a fault.
  double belowSignalDb = 0.0;
  // Differences whose largest sample stays below this (full scale 1.0) are
  // noise whatever the signal; 0 for bit-exact decoders.
  double floor = 0.0;
  std::string why;  // for messages, e.g. "aac (noise substitution)"

  bool BitExact() const { return belowSignalDb <= 0.0; }
};

// `codec` is FFmpeg's codec name as the reader reports it; an empty or
// unknown name gets no allowance.
NoiseAllowance AllowedDecoderNoise(const std::string& codec);
