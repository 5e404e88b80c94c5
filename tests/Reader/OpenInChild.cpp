// reader_open_child FILE: opens FILE through the built module as a host
// does, pulls its first picture and a second of audio, then prints what the
// process took at its peak:
//   status=0x80010000 peak_resident_kib=35000 peak_virtual_kib=420000
// A test runs it in a process of its own so that it measures one open only.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ReaderHost.h"
#include "Toolbox/KVImage.h"

namespace {

long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  }
  return -1;
}

// Within what the module admits, so that the host's own buffers stay small
// next to what is measured.
constexpr uint64_t kMostPixelsPulled = 8192ull * 8192ull;
constexpr unsigned kMostChannelsPulled = 128;

void Pull(IReader& reader) {
  unsigned int width = 0, height = 0;
  if (reader.HasVideo() && reader.GetVideoDimension(width, height) == kResultOK && width > 0 && height > 0 &&
      uint64_t{width} * height <= kMostPixelsPulled &&
      reader.SetOverrideVideoColorFormat(kColorFormatBGRA32) == kResultOK) {
    std::vector<uint8_t> pixels(uint64_t{width} * height * 4);
    KVImage_t image{};
    InitKVImage(image, 0, pixels.data(), kColorFormatBGRA32, false, static_cast<int>(width),
                static_cast<int>(height), false);
    image.timeScale = reader.GetVideoTimeBase();
    IReader::TTime position{}, end{};
    reader.GetVideoFrame(&image, position, end);
  }
  const unsigned channels = reader.GetAudioChannels();
  const unsigned rate = reader.GetAudioSampleRate();
  if (reader.HasAudio() && channels > 0 && channels <= kMostChannelsPulled && rate > 0 && rate <= 768000) {
    std::vector<uint8_t> samples(uint64_t{rate} * channels * 4);
    KVAudio_t audio{};
    audio.timeScale = static_cast<uint64_t>(reader.GetAudioTimeBase());
    audio.numSamples = rate;
    audio.buffer = samples.data();
    audio.bufferSize = static_cast<uint32_t>(samples.size());
    reader.GetAudioData(&audio);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: reader_open_child FILE\n");
    return 2;
  }
  QXResult status = kResultFailed;
  {
    ReaderHost host;
    if (!host.Loaded()) return 3;
    auto reader = host.NewReader();
    if (!reader) return 3;
    status = reader->Open(argv[1], false, false);
    if (status == kResultOK) Pull(*reader);
  }
  std::printf("status=0x%08x peak_resident_kib=%ld peak_virtual_kib=%ld\n", status, StatusKiB("VmHWM:"),
              StatusKiB("VmPeak:"));
  // Out before any exit-time checks of a sanitizer run.
  std::fflush(stdout);
  return 0;
}
