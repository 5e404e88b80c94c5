/*
 * Checks the start and clean-up pair with counting functions: a start returning 0 sets the shared
 * needsCleanUp flag, a later init with the flag set starts nothing, and clean-up stops once and
 * clears it, while a failed start leaves nothing to stop.
 */
#include <gtest/gtest.h>

#include "host/ModuleLifecycle.h"

namespace {

int g_StartCalls = 0;
int g_StopCalls = 0;
// The comma operator counts the call, then returns the status: 0 for a successful start, -1 for a
// failed one.
int StartSucceeds() { return ++g_StartCalls, 0; }
int StartFails() { return ++g_StartCalls, -1; }
int Stop() { return ++g_StopCalls, 0; }

class ModuleLifecycleTest : public ::testing::Test {
 protected:
  // Resets the global counters so each test counts its own calls from zero.
  void SetUp() override { g_StartCalls = g_StopCalls = 0; }
};

TEST_F(ModuleLifecycleTest, StartedNetworkIsStoppedOnceAtUnload) {
  bool needsCleanUp = false;
  velmora::RunModuleInit(needsCleanUp, StartSucceeds);
  EXPECT_TRUE(needsCleanUp);
  velmora::RunModuleInit(needsCleanUp, StartSucceeds);  // already started: no second start
  EXPECT_EQ(g_StartCalls, 1);

  velmora::RunModuleCleanUp(needsCleanUp, Stop);
  velmora::RunModuleCleanUp(needsCleanUp, Stop);
  EXPECT_FALSE(needsCleanUp);
  EXPECT_EQ(g_StopCalls, 1);
}

TEST_F(ModuleLifecycleTest, FailedStartIsNeverStopped) {
  bool needsCleanUp = false;
  velmora::RunModuleInit(needsCleanUp, StartFails);
  EXPECT_FALSE(needsCleanUp);
  velmora::RunModuleCleanUp(needsCleanUp, Stop);
  EXPECT_EQ(g_StartCalls, 1);
  EXPECT_EQ(g_StopCalls, 0);
}

}  // namespace
