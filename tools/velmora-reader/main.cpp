// velmora-reader: a host for the reader module, for trying it on any file.
#include <cstdio>
#include <exception>
#include <string>

#include <CLI/CLI.hpp>

extern "C" {
#include <libavutil/log.h>
}

#include "Commands.h"
#include "ReaderModule.h"
#include "ToolError.h"

namespace {

int Run(int argc, char** argv) {
  CLI::App app{"velmora-reader: opens media files through the FFmpeg reader module, as a host application does"};
  app.footer(
      "Exit codes: 0 success, 1 verify found mismatches, 2 usage error, 3 media error, "
      "4 output file error, 5 module error.\n\n"
      "Examples:\n"
      "  velmora-reader probe clip.mov\n"
      "  velmora-reader verify clip.mov");
  std::string modulePath = ReaderModule::DefaultPath();
  app.add_option("--module", modulePath, "path of the reader module to load");
  bool verbose = false;
  app.add_flag("-v,--verbose", verbose, "show FFmpeg's warnings too");
  app.require_subcommand(1);

  ProbeOptions probeOptions;
  FramesOptions framesOptions;
  AudioOptions audioOptions;
  ThumbsOptions thumbsOptions;
  VerifyOptions verifyOptions;
  CLI::App* probe = AddProbeCommand(app, probeOptions);
  CLI::App* frames = AddFramesCommand(app, framesOptions);
  CLI::App* audio = AddAudioCommand(app, audioOptions);
  CLI::App* thumbs = AddThumbsCommand(app, thumbsOptions);
  CLI::App* verify = AddVerifyCommand(app, verifyOptions);
  CLI::App* readers = AddReadersCommand(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Help and version are not errors; every real parse error shares one code.
    return app.exit(error) == 0 ? kExitOK : kExitUsage;
  }

  // The module and the tool share one FFmpeg; its warnings would drown the tool's output.
  av_log_set_level(verbose ? AV_LOG_WARNING : AV_LOG_ERROR);

  ReaderModule module;
  if (!module.Load(modulePath)) throw ToolError(kExitModule, module.Error());
  if (probe->parsed()) return RunProbe(module, probeOptions);
  if (frames->parsed()) return RunFrames(module, framesOptions);
  if (audio->parsed()) return RunAudio(module, audioOptions);
  if (thumbs->parsed()) return RunThumbs(module, thumbsOptions);
  if (verify->parsed()) return RunVerify(module, verifyOptions);
  if (readers->parsed()) return RunReaders(module);
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const ToolError& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "velmora-reader: %s\n", error.what());
    return error.Code();
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "velmora-reader: %s\n", error.what());
    return kExitOutput;
  }
}
