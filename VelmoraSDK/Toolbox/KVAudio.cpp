/*
 * Sizes host audio records from their format, channel count and sample count, zero-fills the
 * unused tail of a buffer, and converts channel modes to channel counts and names and back. Every
 * mode lookup uses one table indexed by the mode value, with 0 and out-of-range values treated as
 * undefined.
 */
#include "Toolbox/KVAudio.h"

#include <cstring>

namespace {

struct ChannelModeInfo {
  int channels;
  const char* name;
};

// Indexed by EChannelMode value.
constexpr ChannelModeInfo kChannelModes[] = {
    {0, "undefined"},    {1, "Mono"},      {2, "Stereo"},    {2, "Joint Stereo"}, {2, "Dual Channel"},
    {5, "4.1"},          {6, "5.1"},       {7, "6.1"},       {8, "7.1"},          {3, "2.1"},
    {4, "Quad"},         {2, "2 Channel"}, {4, "4 Channel"}, {6, "6 Channel"},    {8, "8 Channel"},
};
constexpr int kNumChannelModes = sizeof(kChannelModes) / sizeof(kChannelModes[0]);

// Excludes 0 as well as out-of-range values, so KVGetNumberChannels gives 0 and
// KVGetChannelModeName gives "undefined" for them.
bool IsNamedMode(EChannelMode mode) { return mode >= 1 && mode < kNumChannelModes; }

uint32_t UsedBytes(const KVAudio_t& audio) {
  // A 32-bit product: 6 channels of 48000 Float32 samples come to 1152000 bytes.
  return static_cast<uint32_t>(audio.numChannels) * audio.numSamples * BytesPerSample(audio.format);
}

}  // namespace

unsigned int BytesPerSample(EAudioFormatType format) {
  switch (format) {
    case kAudioFormatUInt8:
    case kAudioFormatUInt8Planar:
      return 1;
    case kAudioFormatInt16Alt:
    case kAudioFormatInt16:
    case kAudioFormatInt16AltPlanar:
    case kAudioFormatInt16Planar:
      return 2;
    case kAudioFormatInt24:
    case kAudioFormatInt24Planar:
      return 3;
    case kAudioFormatInt32:
    case kAudioFormatFloat32:
    case kAudioFormatInt32Planar:
    case kAudioFormatFloat32Planar:
      return 4;
    default:
      return 0;
  }
}

uint32_t CalcFrameSize(const KVAudio_t& audio) {
  if (audio.format == kAudioFormatUnsized) return 0;
  return UsedBytes(audio);
}

void KVPadAudioBufferWithSilence(KVAudio_t& audio) {
  // An unsized block or a missing buffer is left as it is.
  if (audio.format == kAudioFormatUnsized || audio.buffer == nullptr) return;
  const uint32_t used = UsedBytes(audio);
  // Bytes from the end of the used data up to bufferSize become 0; a buffer that is already full
  // is untouched.
  if (used < audio.bufferSize) std::memset(audio.buffer + used, 0, audio.bufferSize - used);
}

int KVGetNumberChannels(EChannelMode mode) { return IsNamedMode(mode) ? kChannelModes[mode].channels : 0; }

const char* KVGetChannelModeName(EChannelMode mode) {
  return IsNamedMode(mode) ? kChannelModes[mode].name : kChannelModes[kChannelModeUndefined].name;
}

EChannelMode KVGetChannelMode(int channels) {
  // Several modes share a count, so 2 gives Stereo, never Joint Stereo or 2 Channel; counts
  // outside 1 to 8 are undefined.
  switch (channels) {
    case 1: return kChannelModeMono;
    case 2: return kChannelModeStereo;
    case 3: return kChannelMode2_1;
    case 4: return kChannelModeQuad;
    case 5: return kChannelMode4_1;
    case 6: return kChannelMode5_1;
    case 7: return kChannelMode6_1;
    case 8: return kChannelMode7_1;
    default: return kChannelModeUndefined;
  }
}

EChannelMode KVGetChannelMode(const char* name) {
  if (name == nullptr) return kChannelModeUndefined;
  // An exact, case-sensitive match against names from index 1 up, so "stereo" and "undefined" both
  // give kChannelModeUndefined.
  for (int mode = 1; mode < kNumChannelModes; ++mode) {
    if (std::strcmp(name, kChannelModes[mode].name) == 0) return static_cast<EChannelMode>(mode);
  }
  return kChannelModeUndefined;
}
