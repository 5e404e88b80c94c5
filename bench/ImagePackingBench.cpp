// Throughput of the b64a row routine against a plain memcpy of the same rows,
// measured in the same run: the ratio, not the absolute figure, is the result.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "Toolbox/KVImage.h"
#include "Toolbox/KVImageCopy.h"

namespace {

// One 16-bit ARGB frame of the given width and height, source and destination.
// Both buffers start on a page, as frame buffers from an aligned allocator do:
// with the two a few bytes apart modulo 4 KiB, the C library's memcpy on some
// CPUs falls to half speed and would make a misleading baseline.
struct Frames {
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  using Buffer = std::unique_ptr<uint8_t[], Free>;

  size_t size;
  Buffer source, dest;
  KVImage_t sourceImage{}, destImage{};

  static Buffer Allocate(size_t bytes) {
    const size_t rounded = (bytes + 4095) / 4096 * 4096;
    return Buffer(static_cast<uint8_t*>(std::aligned_alloc(4096, rounded)));
  }

  Frames(int width, int height)
      : size(CalcFrameSize(kColorFormatARGB16, width, height, 0, false)), source(Allocate(size)), dest(Allocate(size)) {
    for (size_t i = 0; i < size; ++i) source[i] = static_cast<uint8_t>(i * 131 + 7);
    std::memset(dest.get(), 0, size);
    InitKVImage(sourceImage, 0, source.get(), kColorFormatARGB16, false, width, height, false, 0, 1);
    InitKVImage(destImage, 0, dest.get(), kColorFormatARGB16, false, width, height, false, 0, 1);
  }
};

void SetBytes(benchmark::State& state, const Frames& f) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.size));
}

void BM_MemcpyRows(benchmark::State& state) {
  Frames f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const uint32_t row = f.sourceImage.rowBytes[0];
  for (auto _ : state) {
    for (int r = 0; r < f.sourceImage.height; ++r)
      std::memcpy(f.destImage.planes[0] + r * row, f.sourceImage.planes[0] + r * row, row);
    benchmark::DoNotOptimize(f.dest.get());
    benchmark::ClobberMemory();
  }
  SetBytes(state, f);
}

void BM_ProResb64aPacking(benchmark::State& state) {
  Frames f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    ProResb64aPacking(&f.sourceImage, &f.destImage);
    benchmark::DoNotOptimize(f.dest.get());
    benchmark::ClobberMemory();
  }
  SetBytes(state, f);
}

void BM_ProResb64aPackingPortableRows(benchmark::State& state) {
  Frames f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const uint32_t row = f.sourceImage.rowBytes[0];
  const int pairs = f.sourceImage.width / 2;
  for (auto _ : state) {
    for (int r = 0; r < f.sourceImage.height; ++r)
      KVImageCopyDetail::ProResb64aPackingPortable(f.sourceImage.planes[0] + r * row, f.destImage.planes[0] + r * row,
                                                   pairs);
    benchmark::DoNotOptimize(f.dest.get());
    benchmark::ClobberMemory();
  }
  SetBytes(state, f);
}

// 1080p fits no cache level (16.6 MB a frame); the small frame stays in L2.
#define FRAME_SIZES Args({1920, 1080})->Args({256, 64})
BENCHMARK(BM_MemcpyRows)->FRAME_SIZES;
BENCHMARK(BM_ProResb64aPacking)->FRAME_SIZES;
BENCHMARK(BM_ProResb64aPackingPortableRows)->FRAME_SIZES;

}  // namespace
