// velmora-reader: a host for the reader module, for trying it on any file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "Commands.h"
#include "FFmpegMessages.h"
#include "Interruption.h"
#include "PrintableText.h"
#include "ReaderModule.h"
#include "ToolError.h"

namespace {

int Run(int argc, char** argv) {
  ToolCommandLine line;
  const int parsed = ParseCommandLine(argc, argv, line);
  if (parsed >= 0) return parsed;

  ReaderModule module;
  if (!module.Load(line.modulePath)) throw ToolError(kExitModule, module.Error());
  // After loading: the module sets FFmpeg's level for hosts when it loads.
  SetFFmpegVerbosity(line.verbose);
  switch (line.command) {
    case ToolCommand::kProbe: return RunProbe(module, line.probe);
    case ToolCommand::kFrames: return RunFrames(module, line.frames);
    case ToolCommand::kAudio: return RunAudio(module, line.audio);
    case ToolCommand::kThumbs: return RunThumbs(module, line.thumbs);
    case ToolCommand::kVerify: return RunVerify(module, line.verify);
    case ToolCommand::kReaders: return RunReaders(module);
  }
  return kExitUsage;
}

// Output lost on a full disk or a closed file is a failure, not a success.
void FinishStandardOutput() {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return;
  // The write that failed is long past; one more byte learns why.
  std::clearerr(stdout);
  errno = 0;
  const bool failedAgain = std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0;
  throw OutputError(std::string("cannot write to standard output: ") +
                    (failedAgain && errno != 0 ? std::strerror(errno) : "a write failed"));
}

}  // namespace

int main(int argc, char** argv) {
  // Each line out as it is printed, so that a pipe or a log sees findings
  // as they come, and an interrupted run keeps what it printed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  InstallInterruptHandlers();
  try {
    const int code = Run(argc, argv);
    FinishStandardOutput();
    return code;
  } catch (const ToolError& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "velmora-reader: %s\n", Printable(error.what()).c_str());
    return error.Code();
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "velmora-reader: %s\n", Printable(error.what()).c_str());
    return kExitOutput;
  }
}
