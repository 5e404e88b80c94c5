// minimal-host FILE OUT: opens FILE through the installed module, reads its
// first frame as YUV420P and writes the picture's bytes to OUT.
#include <dlfcn.h>

#include <cstdio>
#include <vector>

#include "QXAPI/IReader.h"
#include "Toolbox/KVImage.h"

// Exit code 2 means wrong arguments and 1 any other failure; only a frame written out in full and
// closed without error returns 0.
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  void* module = dlopen(MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  auto info = reinterpret_cast<QXGetReaderInfoFn>(dlsym(module, "QXGetReaderInfo"));
  auto create = reinterpret_cast<CreateReaderFn>(dlsym(module, "CreateReader"));
  if (info == nullptr || create == nullptr) return 1;
  uint32_t maker = 0, code = 0, third = 0;
  // Reader entry 0 supplies the maker and reader codes that CreateReader needs; the third value is
  // not used here.
  info(0, &maker, &code, &third);
  IReader* reader = create(maker, code);
  if (reader == nullptr || reader->Open(argv[1], false, false) != kResultOK ||
      reader->SetOverrideVideoColorFormat(kColorFormatYUV420P) != kResultOK) {
    return 1;
  }
  unsigned int width = 0, height = 0;
  reader->GetVideoDimension(width, height);
  // The reader's row stride feeds both the buffer size and InitKVImage, so the planes the reader
  // fills line up with the bytes written out.
  const int rowBytes = reader->GetVideoRowBytes();
  // Sizes and plane layout from the utility library the module exports.
  std::vector<unsigned char> picture(CalcFrameSize(kColorFormatYUV420P, width, height, rowBytes, false));
  KVImage_t image{};
  InitKVImage(image, 0, picture.data(), kColorFormatYUV420P, false, rowBytes, static_cast<int>(width),
              static_cast<int>(height), false, 0, static_cast<uint64_t>(reader->GetVideoTimeBase()));
  // A position of 0 in a time base of 1 asks for the frame at time zero.
  IReader::TTime position{0, 1}, end{0, 1};
  const QXResult status = reader->GetVideoFrame(&image, position, end);
  // The picture lives in the host's vector, so it can still be written after the reader is
  // released.
  reader->Release();
  if (status != kResultOK) return 1;
  FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr || std::fwrite(picture.data(), 1, picture.size(), out) != picture.size()) return 1;
  std::printf("frame 0: %ux%u, %zu bytes\n", width, height, picture.size());
  return std::fclose(out) == 0 ? 0 : 1;
}
