// Runs the built velmora-reader as a user would, from a shell, and captures
// its exit code, standard output and standard error separately.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct ToolResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// A fresh folder removed with its contents at the end of the test.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/velmora-tool-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    m_Path = made != nullptr ? made : "";
  }
  ~TempFolder() {
    if (!m_Path.empty()) std::system(("rm -rf '" + m_Path + "'").c_str());
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return m_Path; }
  std::string operator/(const std::string& name) const { return m_Path + "/" + name; }

 private:
  std::string m_Path;
};

inline std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

inline bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// `arguments` are quoted one by one; `environment` is prepended as-is (VAR=value ...).
inline ToolResult RunTool(const std::vector<std::string>& arguments, const std::string& environment = "") {
  TempFolder scratch;
  const std::string errPath = scratch / "stderr";
  std::string command = environment.empty() ? "" : "env " + environment + " ";
  command += Quoted(VELMORA_TOOL_PATH);
  for (const std::string& argument : arguments) command += " " + Quoted(argument);
  command += " 2>" + Quoted(errPath) + " </dev/null";
  ToolResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0) result.out.append(chunk, got);
  const int status = pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.err = ReadFileBytes(errPath);
  return result;
}

inline std::string MediaPath(const std::string& name) { return std::string(VELMORA_TEST_MEDIA_DIR) + "/" + name; }

inline ::testing::AssertionResult Contains(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << part << "\" not found in:\n" << text;
}

// Exit codes, as the tool documents them in its --help.
constexpr int kToolOK = 0;
constexpr int kToolMismatch = 1;
constexpr int kToolUsage = 2;
constexpr int kToolMedia = 3;
constexpr int kToolOutput = 4;
