// reader_log_child FILE [LEVEL]: a host that, when LEVEL is given, sets
// FFmpeg's log level itself before it loads the module, then opens FILE
// through the module and pulls its first picture in BGRA. What FFmpeg writes
// goes to stderr; the test reads it.
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "ReaderHost.h"
#include "Toolbox/KVImage.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: reader_log_child FILE [LEVEL]\n");
    return 2;
  }
  if (argc == 3) av_log_set_level(std::atoi(argv[2]));
  ReaderHost host;
  if (!host.Loaded()) return 3;
  auto reader = host.NewReader();
  if (!reader || reader->Open(argv[1], false, false) != kResultOK) return 0;
  unsigned int width = 0, height = 0;
  if (reader->HasVideo() && reader->GetVideoDimension(width, height) == kResultOK &&
      reader->SetOverrideVideoColorFormat(kColorFormatBGRA32) == kResultOK) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    KVImage_t image{};
    InitKVImage(image, 0, pixels.data(), kColorFormatBGRA32, false, static_cast<int>(width), static_cast<int>(height),
                false);
    image.timeScale = reader->GetVideoTimeBase();
    IReader::TTime position{}, end{};
    reader->GetVideoFrame(&image, position, end);
  }
  std::printf("level=%d\n", av_log_get_level());
  return 0;
}
