// The tool's commands. Each one adds its options to the command line
// (CommandLine.cpp) and runs against a loaded module; failures are thrown as
// ToolErrors.
#pragma once

#include <cstdint>
#include <string>

#include "DemoClip.h"
#include "ReaderModule.h"

namespace CLI {
class App;
}

struct ProbeOptions {
  std::string file;
  bool json = false;
};
CLI::App* AddProbeCommand(CLI::App& app, ProbeOptions& options);
int RunProbe(const ReaderModule& module, const ProbeOptions& options);

struct FramesOptions {
  std::string file;
  std::string at;
  std::string pattern;
  std::string format;
  bool noAutorotate = false;
  bool force = false;
};
CLI::App* AddFramesCommand(CLI::App& app, FramesOptions& options);
int RunFrames(const ReaderModule& module, const FramesOptions& options);

struct AudioOptions {
  std::string file;
  std::string output;
  std::string tracks;
  std::string from;
  std::string duration;
  bool force = false;
};
CLI::App* AddAudioCommand(CLI::App& app, AudioOptions& options);
int RunAudio(const ReaderModule& module, const AudioOptions& options);

struct ThumbsOptions {
  std::string file;
  std::string output;
  std::string grid = "4x4";
  int width = 160;
  bool noAutorotate = false;
  bool force = false;
};
CLI::App* AddThumbsCommand(CLI::App& app, ThumbsOptions& options);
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
CLI::App* AddVerifyCommand(CLI::App& app, VerifyOptions& options);
int RunVerify(const ReaderModule& module, const VerifyOptions& options);

CLI::App* AddReadersCommand(CLI::App& app);
int RunReaders(const ReaderModule& module);
