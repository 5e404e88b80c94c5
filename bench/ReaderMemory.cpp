// Peak resident memory of one open reader, in a process of its own so that
// nothing else inflates the figure: opens CLIP with SIDE (module, plain or
// ffms2), delivers the first 25 frames as BGRA and prints the growth of the
// peak resident set in KiB.
//   reader_memory SIDE CLIP
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "SideBySideSources.h"

namespace {

long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

template <class Side>
bool DeliverSome(Side& side) {
  if (!side.IsOpen()) return false;
  for (int n = 0; n < 25; ++n) {
    if (!side.Deliver(n)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: reader_memory module|plain|ffms2 CLIP\n");
    return 2;
  }
  const std::string side = argv[1];
  const std::string path = argv[2];
  const long before = PeakResidentKiB();
  bool ok = false;
  if (side == "module") {
    bench::ModuleVideo module(path, bench::Output::kBgra);
    ok = DeliverSome(module);
  } else if (side == "plain") {
    bench::PlainVideo plain(path, bench::Output::kBgra);
    ok = plain.IsOpen() && plain.DeliverAll() > 0;
  } else if (side == "ffms2") {
    bench::FfmsIndexPtr index = bench::FfmsMakeIndex(path);
    bench::FfmsVideo ffms(path, index.get(), bench::Output::kBgra);
    ok = DeliverSome(ffms);
  }
  if (!ok) {
    std::fprintf(stderr, "%s: cannot read %s\n", side.c_str(), path.c_str());
    return 1;
  }
  std::printf("%ld\n", PeakResidentKiB() - before);
  return 0;
}
