// The host's reader interface. The host calls these operations by their slot
// in the virtual table, so their order never changes; the slot numbers are
// given beside each one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Common/VelmoraArray.h"
#include "QXAPI/VelmoraTypes.h"

// The host's packet interface; readers only name its packet type.
class IPacket {
 public:
  enum TPacketType : int32_t {
    kPacketTypeUnknown = 0,
    kPacketTypeVideo = 1,
    kPacketTypeAudio = 2,
    kPacketTypeCaptions = 3,
  };
};

struct TrackInfo_t {
  uint8_t index;
  int64_t timeScale;
  int64_t duration;
  uint16_t numChannels;
  uint16_t bitsPerSample;
  uint32_t sampleRate;
  uint32_t languageCode;
  CKVStr<char> name;
};

static_assert(offsetof(TrackInfo_t, index) == 0, "TrackInfo_t layout");
static_assert(offsetof(TrackInfo_t, timeScale) == 8, "TrackInfo_t layout");
static_assert(offsetof(TrackInfo_t, duration) == 16, "TrackInfo_t layout");
static_assert(offsetof(TrackInfo_t, numChannels) == 24, "TrackInfo_t layout");
static_assert(offsetof(TrackInfo_t, bitsPerSample) == 26, "TrackInfo_t layout");
static_assert(offsetof(TrackInfo_t, sampleRate) == 28, "TrackInfo_t layout");
static_assert(offsetof(TrackInfo_t, languageCode) == 32, "TrackInfo_t layout");
static_assert(offsetof(TrackInfo_t, name) == 40, "TrackInfo_t layout");
static_assert(sizeof(TrackInfo_t) == 56, "TrackInfo_t layout");

class IReader {
 public:
  struct TTime {
    int64_t value;
    int64_t timeScale;
  };

  /*  1 */ virtual IReader* CreateCopy() const = 0;
  /*  2 */ virtual QXResult Release() = 0;
  /*  3 */ virtual const char* GetName() const = 0;
  /*  4 */ virtual void GetReaderInfo(unsigned int& makerCode, unsigned int& readerCode) const = 0;
  /*  5 */ virtual QXResult Open(char const* path, bool flag1, bool flag2) = 0;
  /*  6 */ virtual QXResult Close() = 0;
  /*  7 */ virtual const char* GetFileName() const = 0;
  /*  8 */ virtual bool HasAudio() const = 0;
  /*  9 */ virtual bool HasVideo() const = 0;
  /* 10 */ virtual bool HasMetadata() const = 0;
  /* 11 */ virtual unsigned long GetMetadataSize() const = 0;
  /* 12 */ virtual const char* GetMetadataName(unsigned long index) const = 0;
  /* 13 */ virtual const char* GetMetadataValue(unsigned long index) const = 0;
  /* 14 */ virtual bool CanSeek() const = 0;
  /* 15 */ virtual bool Seek(TTime const& target, bool audioOnly) = 0;
  /* 16 */ virtual void GetVideoPosition(TTime& position) const = 0;
  /* 17 */ virtual void GetAudioPosition(TTime& position) const = 0;
  // Units per second of every video time: requests, positions, durations.
  /* 18 */ virtual int64_t GetVideoTimeBase() const = 0;
  /* 19 */ virtual int64_t GetAudioTimeBase() const = 0;
  /* 20 */ virtual unsigned long GetNumberVideoTracks() const = 0;
  /* 21 */ virtual unsigned long GetNumberAudioTracks() const = 0;
  /* 22 */ virtual unsigned long GetNumberCaptionsTracks() const = 0;
  /* 23 */ virtual bool GetVideoTrackInfo(unsigned long track, TrackInfo_t& info) const = 0;
  /* 24 */ virtual bool GetAudioTrackInfo(unsigned long track, TrackInfo_t& info) const = 0;
  /* 25 */ virtual bool GetCaptionsTrackInfo(unsigned long track, IPacket::TPacketType& type) const = 0;
  /* 26 */ virtual unsigned long GetSelectedVideoTrack() const = 0;
  /* 27 */ virtual std::vector<unsigned int> GetSelectedAudioTracks() const = 0;
  /* 28 */ virtual unsigned long GetSelectedCaptionsTrack() const = 0;
  /* 29 */ virtual QXResult SelectVideoTrack(unsigned long track) = 0;
  /* 30 */ virtual QXResult SelectAudioTracks(std::vector<unsigned int> tracks) = 0;
  /* 31 */ virtual QXResult SelectCaptionsTrack(unsigned long track) = 0;
  /* 32 */ virtual void GetVideoDuration(TTime& duration) const = 0;
  /* 33 */ virtual void GetAudioDuration(TTime& duration) const = 0;
  /* 34 */ virtual QXResult GetVideoDimension(unsigned int& width, unsigned int& height) const = 0;
  /* 35 */ virtual double GetVideoFrameRate() const = 0;
  /* 36 */ virtual double GetVideoPixelAspectRatio() const = 0;
  /* 37 */ virtual bool GetVideoBottomUp() const = 0;
  /* 38 */ virtual unsigned long GetSupportedColorFormats() const = 0;
  /* 39 */ virtual EColorFormats GetSupportedColorFormat(unsigned long index) const = 0;
  /* 40 */ virtual QXResult SetOverrideVideoColorFormat(EColorFormats format) = 0;
  /* 41 */ virtual QXResult SetOverrideVideoFrameRate(double framesPerSecond) = 0;
  // Delivers the frame that image->time names, counted in ticks of
  // GetVideoTimeBase() from the first frame: the frame whose start lies
  // within half a frame of it, so frame n of a constant-rate file is at
  // n * GetVideoTimeBase() / GetVideoFrameRate() (a time half-way between two
  // frames names the earlier one; 12.497 s at 29.97 fps names the frame that
  // starts at 12.5125 s). The host lays out
  // image's planes for the output format at GetVideoDimension()
  // (InitKVImage with GetVideoRowBytes()) and sets image->timeScale to
  // GetVideoTimeBase(). On kResultOK the planes hold the picture; position
  // and end are outputs only: the requested time, and it plus one frame, in
  // the same ticks. Requests may go anywhere: forward reads on, back seeks.
  /* 42 */ virtual QXResult GetVideoFrame(KVImage_t* image, TTime& position, TTime& end) = 0;
  /* 43 */ virtual int GetVideoRowBytes() const = 0;
  /* 44 */ virtual unsigned short GetAudioSampleSize() const = 0;
  /* 45 */ virtual unsigned short GetAudioChannels() const = 0;
  /* 46 */ virtual unsigned int GetAudioSampleRate() const = 0;
  /* 47 */ virtual QXResult GetAudioData(KVAudio_t* audio) = 0;
  /* 48 */ virtual EAudioFormatType GetAudioFormatType() const = 0;
  /* 49 */ virtual QXResult OverrideAudioFormat(EAudioFormatType) { return kResultNotSupported; }
  /* 50 */ virtual QXResult OverrideNumberOfChannels(unsigned short) { return kResultNotSupported; }
  /* 51 */ virtual QXResult OverrideSampleRate(unsigned int) { return kResultNotSupported; }
  /* 52 */ virtual void SetDeleteOverlappingAudio(bool) {}
  /* 53 */ virtual bool SupportsReadingMultipleAudioTracks() const { return false; }
  /* 54 */ virtual ~IReader() {}
};

// The three plain entry points of a reader module.
extern "C" {
typedef uint32_t (*QXGetNumberReadersFn)();
typedef void (*QXGetReaderInfoFn)(uint32_t index, uint32_t* makerCode, uint32_t* readerCode, uint32_t* third);
typedef IReader* (*CreateReaderFn)(uint32_t makerCode, uint32_t readerCode);
}
