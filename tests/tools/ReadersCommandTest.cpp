/*
 * Runs the built tool's readers command through RunTool and checks the listing from the default
 * module. When --module names a missing file or a library without the reader entry points, the
 * command must end with exit code 5, give the reason on standard error and print nothing on
 * standard output.
 */
#include <gtest/gtest.h>

#include "ToolRunner.h"

namespace {

TEST(ReadersCommandTest, ListsTheOneReader) {
  const ToolResult result = RunTool({"readers"});
  EXPECT_EQ(result.exitCode, kToolOK) << result.err;
  EXPECT_TRUE(Contains(result.out, "'KVX ' 0x4B565820"));
  EXPECT_TRUE(Contains(result.out, "'FFMP' 0x46464D50"));
  EXPECT_TRUE(Contains(result.out, "FFmpeg Reader"));
}

TEST(ReadersCommandTest, ModuleThatCannotServeIsItsOwnError) {
  struct Case {
    const char* module;
    const char* message;
  };
  // Any shared library without the entry points will do: the C library's math part.
  const Case cases[] = {
      {"/nonexistent/module.so", "reader module not found: /nonexistent/module.so"},
      {"/lib/x86_64-linux-gnu/libm.so.6", "does not export QXGetNumberReaders"},
  };
  // Exit code 5 matches none of the kTool constants in ToolRunner.h, so this failure stays apart
  // from usage, media and output errors.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    // Before the command or after it, as the README writes it.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--module", c.module, "readers"}, std::vector<std::string>{"readers", "--module", c.module}}) {
      const ToolResult result = RunTool(arguments);
      EXPECT_EQ(result.exitCode, 5);
      EXPECT_TRUE(Contains(result.err, c.message));
      EXPECT_TRUE(result.out.empty()) << result.out;
    }
  }
  // A good module placed after the command still serves, so the placement alone is not what failed
  // above.
  const ToolResult after = RunTool({"readers", "--module", VELMORA_MODULE_PATH});
  EXPECT_EQ(after.exitCode, kToolOK) << after.err;
  EXPECT_TRUE(Contains(after.out, "FFmpeg Reader"));
}

}  // namespace
