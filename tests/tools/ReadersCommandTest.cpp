#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

struct CommandResult {
  int exitCode;
  std::string output;
};

CommandResult RunTool(const std::string& arguments) {
  const std::string command = std::string(VELMORA_TOOL_PATH) + " " + arguments + " 2>&1";
  CommandResult result{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0) result.output.append(chunk, got);
  const int status = pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(ReadersCommandTest, ListsTheOneReader) {
  const CommandResult result = RunTool("readers");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("'KVX ' 0x4B565820"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("'FFMP' 0x46464D50"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("FFmpeg Reader"), std::string::npos) << result.output;
}

TEST(ReadersCommandTest, MissingModuleIsAClearError) {
  const CommandResult result = RunTool("--module /nonexistent/module.so readers");
  EXPECT_NE(result.exitCode, 0);
  EXPECT_NE(result.output.find("reader module not found: /nonexistent/module.so"), std::string::npos)
      << result.output;
}

TEST(ReadersCommandTest, ModuleWithoutEntryPointsIsAClearError) {
  // Any shared library without the entry points will do: the C library's math part.
  const CommandResult result = RunTool("--module /lib/x86_64-linux-gnu/libm.so.6 readers");
  EXPECT_NE(result.exitCode, 0);
  EXPECT_NE(result.output.find("does not export QXGetNumberReaders"), std::string::npos) << result.output;
}

}  // namespace
