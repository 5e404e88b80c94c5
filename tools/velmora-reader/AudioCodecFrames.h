// How many samples a codec's frame holds: the grain in which an audio
// track's stated duration and what its decoder delivers may differ (encoder
// priming and padding, a last frame filled out, durations stated in the
// container's coarse ticks).
#pragma once

#include <cstdint>
#include <string>

// Samples per channel of the codec's largest usual frame at `sampleRate`;
// `profile` tells AAC with spectral band replication (HE-AAC, twice the
// samples) from plain AAC. Codecs without frames (PCM) get a millisecond.
uint32_t CodecFrameSamples(const std::string& codec, const std::string& profile, uint32_t sampleRate);
