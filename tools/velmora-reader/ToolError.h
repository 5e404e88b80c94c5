// Failures inside the tool travel as one exception type that carries the exit
// code; main prints the message on stderr and exits with the code. Nothing of
// this crosses the module boundary: the module only ever returns statuses.
#pragma once

#include <stdexcept>
#include <string>

// Exit codes: each kind of failure has its own, so scripts can tell them apart.
enum ToolExitCode : int {
  kExitOK = 0,
  kExitMismatch = 1,  // verify found frames or audio blocks that differ
  kExitUsage = 2,     // bad command line
  kExitMedia = 3,     // the file cannot be opened or read as asked
  kExitOutput = 4,    // an output file cannot be written (or exists without --force)
  kExitModule = 5,    // the reader module cannot be loaded
};

class ToolError : public std::runtime_error {
 public:
  ToolError(ToolExitCode code, const std::string& message) : std::runtime_error(message), m_Code(code) {}
  ToolExitCode Code() const { return m_Code; }

 private:
  ToolExitCode m_Code;
};

inline ToolError UsageError(const std::string& message) { return ToolError(kExitUsage, message); }
inline ToolError MediaError(const std::string& message) { return ToolError(kExitMedia, message); }
inline ToolError OutputError(const std::string& message) { return ToolError(kExitOutput, message); }
