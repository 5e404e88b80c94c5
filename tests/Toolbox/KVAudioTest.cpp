/*
 * Checks the audio toolbox helpers against fixed tables: the sample size of each format, the frame
 * size of a buffer and its padding with silence, the channel count and name of each channel mode,
 * and the usual mode for a channel count. Each test builds its input directly and compares it with
 * a hard-coded expectation, so the order of the tables matches the numeric values of the enums.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Toolbox/KVAudio.h"

namespace {

TEST(KVAudioTest, BytesPerSampleOfEveryFormat) {
  // Formats 12 and 13 have no sample size, like the invalid format.
  const unsigned int expected[] = {1, 2, 2, 3, 4, 4, 1, 2, 2, 3, 4, 4, 0, 0};
  for (int format = 0; format < 14; ++format) {
    SCOPED_TRACE(format);
    EXPECT_EQ(BytesPerSample(static_cast<EAudioFormatType>(format)), expected[format]);
  }
  EXPECT_EQ(BytesPerSample(kAudioFormatInvalid), 0u);
}

struct PadCase {
  EAudioFormatType format;
  uint16_t channels;
  uint32_t samples;
  uint32_t expectedSize;
  uint32_t firstZeroed;  // bufferSize when nothing may be touched
};

TEST(KVAudioTest, FrameSizeAndPaddingWithSilence) {
  const uint32_t kBufferSize = 8192;
  // Frame size is bytes per sample times channels times samples, e.g. Int16 stereo: 2 x 2 x 1000 =
  // 4000, so bytes 4000 to 8191 become zero.
  const PadCase cases[] = {
      {kAudioFormatInt16, 2, 1000, 4000, 4000},
      {kAudioFormatUnsized, 2, 1000, 0, kBufferSize},  // never padded
      {kAudioFormatInvalid, 2, 1000, 0, 0},            // no sample size: whole buffer is tail
      {kAudioFormatFloat32, 2, 2000, 16000, kBufferSize},  // overfull: untouched
      {kAudioFormatUInt8, 1, 100, 100, 100},           // zero bytes even for unsigned 8-bit
  };
  for (const PadCase& c : cases) {
    SCOPED_TRACE(c.format);
    std::vector<uint8_t> memory(kBufferSize, 0xAB);
    KVAudio_t audio{};
    audio.format = c.format;
    audio.numChannels = c.channels;
    audio.numSamples = c.samples;
    audio.bufferSize = kBufferSize;
    audio.buffer = memory.data();
    EXPECT_EQ(CalcFrameSize(audio), c.expectedSize);
    KVPadAudioBufferWithSilence(audio);
    for (uint32_t i = 0; i < kBufferSize; ++i) {
      // Bytes before firstZeroed keep the 0xAB fill and the rest must be zero; only the first
      // wrong byte is reported.
      if (memory[i] != (i < c.firstZeroed ? 0xAB : 0x00)) {
        ADD_FAILURE() << "byte " << i << " is " << int(memory[i]);
        break;
      }
    }
  }
}

TEST(KVAudioTest, ChannelModesRoundTripByNameAndCount) {
  const int counts[] = {0, 1, 2, 2, 2, 5, 6, 7, 8, 3, 4, 2, 4, 6, 8};
  for (int mode = 1; mode <= 14; ++mode) {
    SCOPED_TRACE(mode);
    const auto m = static_cast<EChannelMode>(mode);
    EXPECT_EQ(KVGetNumberChannels(m), counts[mode]);
    EXPECT_EQ(KVGetChannelMode(KVGetChannelModeName(m)), m);
  }
  for (int outside : {0, 15, -1}) {
    SCOPED_TRACE(outside);
    EXPECT_STREQ(KVGetChannelModeName(static_cast<EChannelMode>(outside)), "undefined");
    EXPECT_EQ(KVGetNumberChannels(static_cast<EChannelMode>(outside)), 0);
  }
  EXPECT_STREQ(KVGetChannelModeName(kChannelModeJointStereo), "Joint Stereo");
  // Name lookup is exact: lower case or a trailing space finds no mode, and neither does null.
  EXPECT_EQ(KVGetChannelMode("mono"), kChannelModeUndefined);
  EXPECT_EQ(KVGetChannelMode("Mono "), kChannelModeUndefined);
  EXPECT_EQ(KVGetChannelMode("undefined"), kChannelModeUndefined);
  EXPECT_EQ(KVGetChannelMode(static_cast<const char*>(nullptr)), kChannelModeUndefined);
}

TEST(KVAudioTest, UsualLayoutForChannelCount) {
  const EChannelMode expected[] = {kChannelModeUndefined, kChannelModeMono, kChannelModeStereo, kChannelMode2_1,
                                   kChannelModeQuad,      kChannelMode4_1,  kChannelMode5_1,    kChannelMode6_1,
                                   kChannelMode7_1,       kChannelModeUndefined};
  // Nine channels has no usual mode, nor do zero or negative counts.
  for (int channels = 0; channels <= 9; ++channels) {
    SCOPED_TRACE(channels);
    EXPECT_EQ(KVGetChannelMode(channels), expected[channels]);
  }
  EXPECT_EQ(KVGetChannelMode(-2), kChannelModeUndefined);
}

}  // namespace
