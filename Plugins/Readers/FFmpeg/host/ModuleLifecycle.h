// Bodies of the module initialiser and terminator. They take the network
// start and stop calls as parameters so they can be exercised without
// loading the module.
#pragma once

namespace velmora {

using NetworkCall = int (*)();

// Starts the network layer once; the flag records that it must be stopped.
void RunModuleInit(bool& needsNetworkCleanUp, NetworkCall networkInit);

// Stops the network layer only when the initialiser started it.
void RunModuleCleanUp(bool& needsNetworkCleanUp, NetworkCall networkDeinit);

// Reads the host's settings, the environment variables the module knows
// (decoder threads, what a file may reach and the memory budget, the budgets
// of idle readers, FFmpeg's log level), once, when the module is loaded:
// each says on stderr what it did not accept.
void LoadModuleSettings();

}  // namespace velmora
