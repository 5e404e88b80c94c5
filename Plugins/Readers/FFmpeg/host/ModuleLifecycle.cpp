#include "host/ModuleLifecycle.h"

namespace velmora {

void RunModuleInit(bool& needsNetworkCleanUp, NetworkCall networkInit) {
  // Codec and format registration is automatic in current FFmpeg.
  if (needsNetworkCleanUp || networkInit == nullptr) return;
  if (networkInit() == 0) needsNetworkCleanUp = true;
}

void RunModuleCleanUp(bool& needsNetworkCleanUp, NetworkCall networkDeinit) {
  if (!needsNetworkCleanUp) return;
  needsNetworkCleanUp = false;
  if (networkDeinit != nullptr) networkDeinit();
}

}  // namespace velmora
