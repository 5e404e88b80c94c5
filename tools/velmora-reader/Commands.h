// The tool's commands, their options from the command line (CommandLine.cpp),
// each run against a loaded module; failures are thrown as ToolErrors.
#pragma once

#include <cstdint>
#include <string>

#include "DemoClip.h"
#include "ReaderModule.h"


struct ProbeOptions {
  std::string file;
  bool json = false;
};
int RunProbe(const ReaderModule& module, const ProbeOptions& options);

struct FramesOptions {
  std::string file;
  std::string at;
  std::string pattern;
  std::string format;
  bool noAutorotate = false;
  bool force = false;
};
int RunFrames(const ReaderModule& module, const FramesOptions& options);

struct AudioOptions {
  std::string file;
  std::string output;
  std::string tracks;
  std::string from;
  std::string duration;
  bool force = false;
};
int RunAudio(const ReaderModule& module, const AudioOptions& options);

struct ThumbsOptions {
  std::string file;
  std::string output;
  std::string grid = "4x4";
  int width = 160;
  bool noAutorotate = false;
  bool force = false;
};
int RunThumbs(const ReaderModule& module, const ThumbsOptions& options);

struct VerifyOptions {
  std::string file;
  int samples = 32;
  uint64_t seed = 1;
  std::string format;
  std::string expect;
  std::string saveHashes;
  std::string tracks;
  bool strict = false;
  bool json = false;
  bool force = false;
};
int RunVerify(const ReaderModule& module, const VerifyOptions& options);

int RunReaders(const ReaderModule& module);

enum class ToolCommand { kProbe, kFrames, kAudio, kThumbs, kVerify, kReaders };

// Everything the command line says.
struct ToolCommandLine {
  std::string modulePath;
  int verbose = 0;
  ToolCommand command = ToolCommand::kReaders;
  ProbeOptions probe;
  FramesOptions frames;
  AudioOptions audio;
  ThumbsOptions thumbs;
  VerifyOptions verify;
};

// Fills `line` and answers -1 to go on, or the exit code once help or the
// version is printed or the line is refused (with its message printed).
// Throws a usage error for a command the tool does not have.
int ParseCommandLine(int argc, char** argv, ToolCommandLine& line);
