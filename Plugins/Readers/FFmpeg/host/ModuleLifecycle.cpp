/*
 * Runs the module's load and unload steps: the settings loaders run in a fixed order, and the
 * network layer is started at most once. The caller's flag lets cleanup stop the network only
 * after a start that returned 0.
 */
#include "host/ModuleLifecycle.h"

#include "budgets/DecoderThreads.h"
#include "budgets/IdleReaderSetting.h"
#include "budgets/InputAllowance.h"
#include "host/FFmpegLogLevel.h"

namespace velmora {

void RunModuleInit(bool& needsNetworkCleanUp, NetworkCall networkInit) {
  // Codec and format registration is automatic in current FFmpeg.
  if (needsNetworkCleanUp || networkInit == nullptr) return;
  // A non-zero return leaves the flag false, so cleanup never calls deinit after a failed start.
  if (networkInit() == 0) needsNetworkCleanUp = true;
}

void LoadModuleSettings() {
  LoadDecoderThreadSetting();
  LoadInputAllowance();
  LoadIdleReaderSetting();
  LoadLogLevelSetting();
}

void RunModuleCleanUp(bool& needsNetworkCleanUp, NetworkCall networkDeinit) {
  if (!needsNetworkCleanUp) return;
  // The flag is cleared before deinit, so a second cleanup call does nothing.
  needsNetworkCleanUp = false;
  if (networkDeinit != nullptr) networkDeinit();
}

}  // namespace velmora
