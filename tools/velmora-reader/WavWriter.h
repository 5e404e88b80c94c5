// WAV files through libavformat's WAV muxer, in the sample format the reader
// delivered (8-bit unsigned, 16- or 32-bit signed, 32-bit float). Data past
// 4 GiB, which a WAV header cannot count, makes the file RF64; anything the
// muxer warns about fails the write.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "MuxerLog.h"
#include "OutputFile.h"
#include "QXAPI/VelmoraTypes.h"

struct AVFormatContext;
struct AVIOContext;

class WavWriter {
 public:
  // Throws a media error for a sample format WAV cannot carry as delivered,
  // an output error when the file cannot be made. `layout`: the speakers of
  // the channels, as FFmpeg names a layout ("5.1(side)"); written into the
  // header when it names `channels` speakers in their standard order. Else
  // mono and stereo are written as such, and more channels (several tracks
  // side by side) without speaker positions.
  WavWriter(const std::string& path, bool force, EAudioFormatType format, int channels, int sampleRate,
            const std::string& layout = {});
  // Writes into `sink`, which stays the caller's, instead of a file.
  WavWriter(AVIOContext* sink, EAudioFormatType format, int channels, int sampleRate, const std::string& layout = {});
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Interleaved sample frames in the format given at construction.
  void Write(const uint8_t* samples, uint32_t sampleFrames);
  // Writes the trailer and puts the file in place.
  void Finish();

  int BytesPerSampleFrame() const { return m_BytesPerSampleFrame; }

 private:
  void Open(AVIOContext* sink, EAudioFormatType format, int channels, int sampleRate, const std::string& layout);
  // Throws an output error when the muxer failed or complained.
  void Check(int result, const char* doing);

  std::string m_Name;                     // for messages
  std::unique_ptr<OutputFile> m_Output;   // null when writing into a caller's sink
  AVFormatContext* m_Context = nullptr;
  std::unique_ptr<MuxerLog> m_Log;
  int m_BytesPerSampleFrame = 0;
  int64_t m_WrittenFrames = 0;
};
