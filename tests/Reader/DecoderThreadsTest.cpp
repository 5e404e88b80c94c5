#include <gtest/gtest.h>

#include <cstdlib>

#include "DecoderThreads.h"

namespace {

TEST(DecoderThreadsTest, ParsesTheVariableOrFallsBack) {
  constexpr int kFallback = 7;
  struct Case {
    const char* text;
    int expected;
  };
  const Case cases[] = {
      {nullptr, kFallback},  // not set
      {"", kFallback},
      {"0", 0},
      {"1", 1},
      {"4", 4},
      {"64", 64},
      {"65", velmora::kMostDecoderThreads},
      {"99999999999999999999", velmora::kMostDecoderThreads},
      {"-1", kFallback},
      {"+2", kFallback},
      {" 2", kFallback},
      {"2 ", kFallback},
      {"2x", kFallback},
      {"auto", kFallback},
      {"0x10", kFallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(unset)");
    EXPECT_EQ(velmora::ParseDecoderThreads(c.text, kFallback), c.expected);
  }
}

// The suites run once without the variable and once with it set: either way
// a stream opened without the module's initialiser gets the setting.
TEST(DecoderThreadsTest, SettingComesFromTheEnvironment) {
  const int expected =
      velmora::ParseDecoderThreads(std::getenv(velmora::kDecoderThreadsVariable), velmora::kDefaultDecoderThreads);
  EXPECT_EQ(velmora::DecoderThreadCount(), expected);
}

}  // namespace
