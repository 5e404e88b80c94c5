// Host API records and enumerations shared in memory between the host
// application and the reader module. Field order and widths are a layout
// contract: the static_asserts below pin them.
#pragma once

#include <cstddef>
#include <cstdint>

// Symbols the module offers to the host. Everything else is hidden.
#if defined(__GNUC__)
#define KV_EXPORT __attribute__((visibility("default")))
#else
#define KV_EXPORT
#endif

// ---------------------------------------------------------------------------
// Status codes of reader operations: 0 is success.
using QXResult = uint32_t;

// The host compares these values as they stand, so none may change; kResultNotSupported is also
// what IReader's optional overrides return by default.
constexpr QXResult kResultOK = 0;
constexpr QXResult kResultNotSupported = 0x0B;
constexpr QXResult kResultBadTrack = 0x37;
constexpr QXResult kResultFailed = 0x48;
constexpr QXResult kResultOpenFailed = 0x80010000u;
constexpr QXResult kResultEndOfData = 0x800D0005u;
constexpr QXResult kResultEndOfVideo = 0x800D0006u;
constexpr QXResult kResultParseFailed = 0x800D0009u;
constexpr QXResult kResultFormatNotSupported = 0x800D0027u;

// ---------------------------------------------------------------------------
// Image record.

enum EColorFormats : int32_t {
  kColorFormatInvalid = -1,  // no host equivalent
  // Values are the host's numbering; changing or reordering one changes what the host receives.
  kColorFormatRGB24 = 0,
  kColorFormatARGB32 = 1,
  kColorFormatBGR24 = 2,
  kColorFormatBGRA32 = 3,
  kColorFormatRGB565 = 4,
  kColorFormatRGB555 = 5,
  kColorFormatYUV420P = 6,
  kColorFormatPacked32a = 7,
  kColorFormatPacked32b = 8,
  kColorFormatYUV422 = 9,
  kColorFormatPacked8 = 10,
  kColorFormatUYVY = 11,
  kColorFormatPacked32c = 12,
  kColorFormatYUV444P = 13,
  kColorFormatPlanar8 = 14,
  kColorFormatYUV422P = 15,
  kColorFormatYUV411P = 16,
  kColorFormatOpaque = 17,
  kColorFormatARGB10 = 18,
  kColorFormatARGB12 = 19,
  kColorFormatARGB16 = 20,
  kColorFormatBGRA10 = 21,
  kColorFormatBGRA12 = 22,
  kColorFormatBGRA16 = 23,
  kColorFormatYUV444P10 = 24,
  kColorFormatYUV444P12 = 25,
  kColorFormatYUV444P16 = 26,
  kColorFormatPlanar10 = 27,
  kColorFormatPlanar12 = 28,
  kColorFormatPlanar16 = 29,
  kColorFormatV210 = 30,
  kColorFormatYUV420P10 = 31,
  kColorFormatYUV422P10 = 32,
};

// One more than the highest value, kColorFormatYUV420P10 = 32; kColorFormatInvalid is not counted.
constexpr int kNumColorFormats = 33;

// A host object that travels with a picture. The library only ever calls
// Clone, which hands the caller a new copy it owns.
class IKVImageAttachment {
 public:
  // Virtual so that a copy from Clone can be deleted through this base pointer.
  virtual ~IKVImageAttachment() = default;
  virtual IKVImageAttachment* Clone() const = 0;
};

// One picture as the host lays it out: up to four planes, each with its own row stride in rowBytes
// at the same index.
struct KVImage_t {
  EColorFormats format;
  uint32_t hostParam;
  int32_t width;
  int32_t height;
  uint32_t flipped;
  uint32_t rowBytes[4];
  uint8_t* planes[4];
  // A time in seconds is time / timeScale; at a scale of 30000, a time of 375375 is 12.5125 s.
  int64_t time;
  int64_t timeScale;
  int64_t auxTime;
  int64_t auxTimeScale;
  uint32_t hostParam2;
  uint32_t hostTag;
  IKVImageAttachment* attachment;
};

// These enums are stored in 4-byte fields, so their underlying type must stay 32-bit.
static_assert(sizeof(EColorFormats) == 4, "EColorFormats is 32-bit");
static_assert(offsetof(KVImage_t, format) == 0, "KVImage_t layout");
static_assert(offsetof(KVImage_t, hostParam) == 4, "KVImage_t layout");
static_assert(offsetof(KVImage_t, width) == 8, "KVImage_t layout");
static_assert(offsetof(KVImage_t, height) == 12, "KVImage_t layout");
static_assert(offsetof(KVImage_t, flipped) == 16, "KVImage_t layout");
static_assert(offsetof(KVImage_t, rowBytes) == 20, "KVImage_t layout");
// planes starts at 40, not 36: the 8-byte pointers need 4 bytes of padding after rowBytes, which
// ends at 36.
static_assert(offsetof(KVImage_t, planes) == 40, "KVImage_t layout");
static_assert(offsetof(KVImage_t, time) == 72, "KVImage_t layout");
static_assert(offsetof(KVImage_t, timeScale) == 80, "KVImage_t layout");
static_assert(offsetof(KVImage_t, auxTime) == 88, "KVImage_t layout");
static_assert(offsetof(KVImage_t, auxTimeScale) == 96, "KVImage_t layout");
static_assert(offsetof(KVImage_t, hostParam2) == 104, "KVImage_t layout");
static_assert(offsetof(KVImage_t, hostTag) == 108, "KVImage_t layout");
static_assert(offsetof(KVImage_t, attachment) == 112, "KVImage_t layout");
// Four 8-byte plane pointers and a final 8-byte attachment make 120 bytes, so these asserts only
// hold where pointers are 8 bytes.
static_assert(sizeof(KVImage_t) == 120, "KVImage_t layout");

// ---------------------------------------------------------------------------
// Audio record.

enum EAudioFormatType : int32_t {
  kAudioFormatInvalid = -1,
  // Each planar format is its interleaved one plus 6, kAudioFormatUInt8 0 to
  // kAudioFormatUInt8Planar 6; BytesPerSample gives both the same size.
  kAudioFormatUInt8 = 0,
  kAudioFormatInt16Alt = 1,
  kAudioFormatInt16 = 2,
  kAudioFormatInt24 = 3,
  kAudioFormatInt32 = 4,
  kAudioFormatFloat32 = 5,
  kAudioFormatUInt8Planar = 6,
  kAudioFormatInt16AltPlanar = 7,
  kAudioFormatInt16Planar = 8,
  kAudioFormatInt24Planar = 9,
  kAudioFormatInt32Planar = 10,
  kAudioFormatFloat32Planar = 11,
  // Has no fixed sample size: BytesPerSample gives 0 and CalcFrameSize returns 0 for it.
  kAudioFormatUnsized = 12,
};

enum EChannelMode : int32_t {
  // kChannelModes in KVAudio.cpp is indexed by these values, so a new mode needs a row there in
  // the same position.
  kChannelModeUndefined = 0,
  kChannelModeMono = 1,
  kChannelModeStereo = 2,
  kChannelModeJointStereo = 3,
  kChannelModeDualChannel = 4,
  kChannelMode4_1 = 5,
  kChannelMode5_1 = 6,
  kChannelMode6_1 = 7,
  kChannelMode7_1 = 8,
  kChannelMode2_1 = 9,
  kChannelModeQuad = 10,
  kChannelMode2Channel = 11,
  kChannelMode4Channel = 12,
  kChannelMode6Channel = 13,
  kChannelMode8Channel = 14,
};

// One block of audio whose bytes in use are numChannels * numSamples * BytesPerSample(format), so
// numSamples counts samples per channel: stereo Int16 with 1024 samples uses 4096 bytes.
struct KVAudio_t {
  uint64_t time;
  uint64_t timeScale;
  uint64_t duration;
  EAudioFormatType format;
  uint16_t numChannels;
  uint16_t bitsPerSample;
  uint32_t sampleRate;
  uint32_t numSamples;
  // bufferSize is the byte length of buffer; KVPadAudioBufferWithSilence zeroes the part beyond
  // the bytes in use.
  uint32_t bufferSize;
  // Keeps buffer at offset 48 with no implicit padding.
  uint32_t reserved;
  uint8_t* buffer;
};

static_assert(sizeof(EAudioFormatType) == 4, "EAudioFormatType is 32-bit");
static_assert(sizeof(EChannelMode) == 4, "EChannelMode is 32-bit");
static_assert(offsetof(KVAudio_t, time) == 0, "KVAudio_t layout");
static_assert(offsetof(KVAudio_t, timeScale) == 8, "KVAudio_t layout");
static_assert(offsetof(KVAudio_t, duration) == 16, "KVAudio_t layout");
static_assert(offsetof(KVAudio_t, format) == 24, "KVAudio_t layout");
static_assert(offsetof(KVAudio_t, numChannels) == 28, "KVAudio_t layout");
static_assert(offsetof(KVAudio_t, bitsPerSample) == 30, "KVAudio_t layout");
static_assert(offsetof(KVAudio_t, sampleRate) == 32, "KVAudio_t layout");
static_assert(offsetof(KVAudio_t, numSamples) == 36, "KVAudio_t layout");
static_assert(offsetof(KVAudio_t, bufferSize) == 40, "KVAudio_t layout");
static_assert(offsetof(KVAudio_t, reserved) == 44, "KVAudio_t layout");
static_assert(offsetof(KVAudio_t, buffer) == 48, "KVAudio_t layout");
static_assert(sizeof(KVAudio_t) == 56, "KVAudio_t layout");
