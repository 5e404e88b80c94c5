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

}  // namespace velmora
