// Fuzz target over the whole read path: the input becomes a file that a
// host opens through CreateReader and uses in every way it can.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "QXAPI/IReader.h"
#include "Toolbox/KVImage.h"

extern "C" {
#include <libavutil/log.h>
IReader* CreateReader(uint32_t makerCode, uint32_t readerCode);
}

namespace {

constexpr uint32_t kMaker = 0x4B565820;
constexpr uint32_t kReader = 0x46464D50;
// Pictures larger than this are not pulled: converting a mutated 4095x3840
// header's pictures into every format takes half a minute under the
// sanitizers, which the fuzzer reports as a hang although nothing hangs.
constexpr uint64_t kMaxPixels = 2048ull * 2048ull;

std::string WriteInput(const uint8_t* data, size_t size) {
  char path[] = "/tmp/velmora-fuzz-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  size_t written = 0;
  while (written < size) {
    const ssize_t n = write(fd, data + written, size - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  close(fd);
  return path;
}

// Host memory for pictures and samples, sized exactly so that the sanitizer
// sees any write past it, and left unset: zeroing megabytes for every input
// cost more than the reads that fill them.
std::unique_ptr<uint8_t[]> HostBuffer(size_t size) { return std::unique_ptr<uint8_t[]>(new uint8_t[size]); }

void PullFrame(IReader& reader, EColorFormats format, unsigned width, unsigned height, int64_t time,
               int64_t timeBase) {
  KVImage_t image{};
  const std::unique_ptr<uint8_t[]> pixels = HostBuffer(CalcFrameSize(format, width, height, 0, true) + 64);
  InitKVImage(image, 0, pixels.get(), format, false, static_cast<int>(width), static_cast<int>(height), false);
  image.time = time;
  image.timeScale = timeBase;
  IReader::TTime position{}, end{};
  reader.GetVideoFrame(&image, position, end);
}

// Requests forward, backward, far ahead and before the start decode and seek
// in the first format; every other format converts the picture last reached,
// since decoding the same pictures once per format found nothing new and took
// two thirds of the time.
void PullFrames(IReader& reader) {
  unsigned int width = 0, height = 0;
  reader.GetVideoDimension(width, height);
  if (width == 0 || height == 0 || static_cast<uint64_t>(width) * height > kMaxPixels) return;
  const int64_t timeBase = reader.GetVideoTimeBase() > 0 ? reader.GetVideoTimeBase() : 1;
  bool decoded = false;
  int64_t lastTime = 0;
  for (unsigned long f = 0; f < reader.GetSupportedColorFormats(); ++f) {
    const EColorFormats format = reader.GetSupportedColorFormat(f);
    if (reader.SetOverrideVideoColorFormat(format) != kResultOK) continue;
    if (decoded) {
      PullFrame(reader, format, width, height, lastTime, timeBase);
      continue;
    }
    for (int64_t tenths : {0, 3, 1, 25, -1}) {
      lastTime = tenths * timeBase / 10;
      PullFrame(reader, format, width, height, lastTime, timeBase);
    }
    decoded = true;
  }
}

void PullAudio(IReader& reader) {
  constexpr size_t kSampleBytes = 4096 * 8 * 64;
  const std::unique_ptr<uint8_t[]> samples = HostBuffer(kSampleBytes);
  const uint64_t timeBase = reader.GetAudioTimeBase() > 0 ? static_cast<uint64_t>(reader.GetAudioTimeBase()) : 1;
  auto pull = [&](uint32_t count) {
    const uint64_t frameBytes = static_cast<uint64_t>(reader.GetAudioChannels()) * 8;
    if (frameBytes == 0 || count * frameBytes > kSampleBytes) return;
    KVAudio_t audio{};
    audio.timeScale = timeBase;
    audio.numSamples = count;
    audio.buffer = samples.get();
    audio.bufferSize = static_cast<uint32_t>(kSampleBytes);
    reader.GetAudioData(&audio);
  };
  const unsigned long tracks = reader.GetNumberAudioTracks();
  for (unsigned int t = 0; t < tracks && t < 4; ++t) {
    reader.SelectAudioTracks({t});
    pull(1024);
    pull(1);
  }
  reader.SelectAudioTracks({});
  pull(1024);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = WriteInput(data, size);
  if (path.empty()) return 0;
  IReader* reader = CreateReader(kMaker, kReader);
  if (reader != nullptr) {
    if (reader->Open(path.c_str(), false, false) == kResultOK) {
      IReader::TTime time{};
      reader->GetVideoDuration(time);
      reader->GetAudioDuration(time);
      reader->GetVideoPosition(time);
      TrackInfo_t info;
      reader->GetVideoTrackInfo(0, info);
      for (unsigned long t = 0; t < reader->GetNumberAudioTracks(); ++t) reader->GetAudioTrackInfo(t, info);
      for (unsigned long m = 0; m < reader->GetMetadataSize(); ++m) {
        reader->GetMetadataName(m);
        reader->GetMetadataValue(m);
      }
      PullFrames(*reader);
      const int64_t timeBase = reader->GetVideoTimeBase() > 0 ? reader->GetVideoTimeBase() : 1;
      reader->Seek({timeBase / 2, timeBase}, false);
      PullAudio(*reader);
      reader->Seek({0, timeBase}, true);
      PullAudio(*reader);
    }
    reader->Release();
  }
  unlink(path.c_str());
  return 0;
}
