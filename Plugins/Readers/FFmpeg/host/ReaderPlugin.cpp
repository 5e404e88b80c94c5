// The module's entry points and its initialiser and terminator.
#include <cstdint>
#include <new>

#include "host/BoundaryGuard.h"
#include "host/FFmpegReader.h"
#include "host/ModuleLifecycle.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// Shared by the constructor and destructor below; RunModuleInit sets it only when
// avformat_network_init returned 0.
bool needsNetworkCleanUp = false;

// Runs when the shared library is loaded, before any entry point is called; settings are read
// before the network starts.
__attribute__((constructor)) void DylibInit() {
  velmora::LoadModuleSettings();
  velmora::RunModuleInit(needsNetworkCleanUp, avformat_network_init);
}

__attribute__((destructor)) void DylibCleanUp() {
  velmora::RunModuleCleanUp(needsNetworkCleanUp, avformat_network_deinit);
}

}  // namespace

extern "C" {

KV_EXPORT uint32_t QXGetNumberReaders() { return 1; }

// Any index but 0 reports zeros. Each out-pointer may be null and is then skipped.
KV_EXPORT void QXGetReaderInfo(uint32_t index, uint32_t* makerCode, uint32_t* readerCode, uint32_t* third) {
  const bool known = index == 0;
  if (makerCode != nullptr) *makerCode = known ? kVelmoraMakerCode : 0;
  if (readerCode != nullptr) *readerCode = known ? kFFmpegReaderCode : 0;
  if (third != nullptr) *third = known ? 1 : 0;
}

KV_EXPORT IReader* CreateReader(uint32_t makerCode, uint32_t readerCode) {
  // Only the one maker and reader pair is built; any other pair gets null.
  if (makerCode != kVelmoraMakerCode || readerCode != kFFmpegReaderCode) return nullptr;
  // nothrow new gives null on allocation failure instead of throwing through the C entry point.
  return velmora::Guarded<IReader*>(nullptr, [] { return new (std::nothrow) FFmpegReaderNew(); });
}

}  // extern "C"
