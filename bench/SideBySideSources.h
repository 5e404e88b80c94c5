// The three ways of reading a clip that the side-by-side benchmark compares:
// the module's reader through IReader, plain libavcodec (+ libswscale and
// libswresample) decoding, and FFMS2. Each delivers into host memory, so
// every side pays for the same copy or conversion into the caller's buffer.
#pragma once

#include <ffms.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/FFmpegHolders.h"
#include "host/FFmpegReader.h"

namespace bench {

enum class Output { kNative, kBgra };

// A clip of the test media by name, or the file an absolute path names.
std::string MediaPath(const std::string& name);
double NowMs();

// One host picture record, in 4:2:0 planes or as BGRA.
struct HostPicture {
  HostPicture(int width, int height, Output output);
  std::vector<uint8_t> buffer;
  KVImage_t image{};
  int width;
  int height;
  Output output;
};

// --- plain libraries ---
class PlainVideo {
 public:
  PlainVideo(const std::string& path, Output output);
  bool IsOpen() const { return static_cast<bool>(m_Codec); }
  // Every picture in order into the host record; the count, or -1.
  int64_t DeliverAll();
  // Frame `n` (at n / frame rate) into the host record by the plain way to
  // random access: a seek to the key frame at or before it (further back
  // while the landing lies past it), then every picture decoded up to it.
  bool DeliverFrame(int64_t n);
  // Pictures the decoder gave out since the reader was made.
  int64_t DecodedPictures() const { return m_Decoded; }

 private:
  void Deliver(const AVFrame* frame);
  // Decodes from the current demuxer position: 1 with the picture at or past
  // `target` delivered, 0 when the first key picture lies past it, -1 on failure.
  int DecodeForwardTo(int64_t target, int64_t halfFrame);
  velmora::FormatContextPtr m_Format;
  velmora::CodecContextPtr m_Codec;
  velmora::SwsContextPtr m_Sws;
  velmora::PacketPtr m_Packet{av_packet_alloc()};
  velmora::FramePtr m_Frame{av_frame_alloc()};
  std::unique_ptr<HostPicture> m_Host;
  Output m_Output;
  int m_Index = -1;
  int64_t m_Decoded = 0;
};

// Every audio stream of the file decoded and made interleaved, in 1024-sample
// pieces; the sample frames of the first stream, or -1.
int64_t PlainAudioDecodeAll(const std::string& path);

// --- the module's reader ---
class ModuleVideo {
 public:
  ModuleVideo(const std::string& path, Output output);
  bool IsOpen() const { return m_Open; }
  int64_t FrameCount() const { return m_Frames; }
  int64_t DeliverAll();
  // Delivers frame `n`; false on failure.
  bool Deliver(int64_t n);
  bool SeekTo(int64_t n);
  const HostPicture& Picture() const { return *m_Host; }
  const FFmpegReaderNew& Reader() const { return m_Reader; }

 private:
  int64_t TimeOf(int64_t n) const;
  FFmpegReaderNew m_Reader;
  std::unique_ptr<HostPicture> m_Host;
  IReader::TTime m_Duration{0, 1};
  double m_Rate = 0;
  int64_t m_Frames = 0;
  bool m_Open = false;
};

// Selects every audio track and reads 1024-sample blocks to the end; the
// sample frames delivered, or -1.
int64_t ModuleAudioDeliverAll(FFmpegReaderNew& reader);
bool ModuleAudioOpenAll(FFmpegReaderNew& reader, const std::string& path);

// --- FFMS2 ---
struct FfmsIndexFreer {
  void operator()(FFMS_Index* index) const { FFMS_DestroyIndex(index); }
};
struct FfmsVideoFreer {
  void operator()(FFMS_VideoSource* source) const { FFMS_DestroyVideoSource(source); }
};
struct FfmsAudioFreer {
  void operator()(FFMS_AudioSource* source) const { FFMS_DestroyAudioSource(source); }
};
using FfmsIndexPtr = std::unique_ptr<FFMS_Index, FfmsIndexFreer>;
using FfmsVideoPtr = std::unique_ptr<FFMS_VideoSource, FfmsVideoFreer>;
using FfmsAudioPtr = std::unique_ptr<FFMS_AudioSource, FfmsAudioFreer>;

// Indexes every video and audio track of the file.
FfmsIndexPtr FfmsMakeIndex(const std::string& path);

class FfmsVideo {
 public:
  FfmsVideo(const std::string& path, FFMS_Index* index, Output output);
  bool IsOpen() const { return static_cast<bool>(m_Source); }
  int64_t FrameCount() const { return m_Frames; }
  int64_t DeliverAll();
  bool Deliver(int64_t n);
  // Frame numbers of the key frames, in presentation order.
  std::vector<int64_t> KeyFrames() const;
  const HostPicture& Picture() const { return *m_Host; }

 private:
  FfmsVideoPtr m_Source;
  std::unique_ptr<HostPicture> m_Host;
  int64_t m_Frames = 0;
};

// Every audio track read in 1024-sample blocks; the sample frames of the
// first track, or -1.
int64_t FfmsAudioDeliverAll(const std::string& path, FFMS_Index* index);

}  // namespace bench
