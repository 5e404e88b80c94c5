// WAV files through libavformat's WAV muxer, in the sample format the reader
// delivered (8-bit unsigned, 16- or 32-bit signed, 32-bit float).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "OutputFile.h"
#include "QXAPI/VelmoraTypes.h"

struct AVFormatContext;

class WavWriter {
 public:
  // Throws a media error for a sample format WAV cannot carry as delivered,
  // an output error when the file cannot be made.
  WavWriter(const std::string& path, bool force, EAudioFormatType format, int channels, int sampleRate);
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Interleaved sample frames in the format given at construction.
  void Write(const uint8_t* samples, uint32_t sampleFrames);
  // Writes the trailer and puts the file in place.
  void Finish();

  int BytesPerSampleFrame() const { return m_BytesPerSampleFrame; }

 private:
  OutputFile m_Output;
  AVFormatContext* m_Context = nullptr;
  int m_BytesPerSampleFrame = 0;
  int64_t m_WrittenFrames = 0;
  bool m_HeaderWritten = false;
};
