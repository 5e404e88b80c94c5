// velmora-reader: a host for the reader module, for trying it on any file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include <CLI/CLI.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "Commands.h"
#include "FFmpegMessages.h"
#include "Interruption.h"
#include "PrintableText.h"
#include "ReaderModule.h"
#include "ToolError.h"

namespace {

std::string VersionText() {
  const auto library = [](const char* name, unsigned version) {
    return std::string(name) + " " + std::to_string(version >> 16) + "." + std::to_string((version >> 8) & 0xFF) + "." +
           std::to_string(version & 0xFF);
  };
  return std::string("velmora-reader ") + VELMORA_VERSION + "\nFFmpeg " + av_version_info() + " (" +
         library("libavformat", avformat_version()) + ", " + library("libavcodec", avcodec_version()) + ", " +
         library("libavutil", avutil_version()) + ", " + library("libswscale", swscale_version()) + ", " +
         library("libswresample", swresample_version()) + ")";
}

// The first word that is not an option of the tool's own, when it names no
// command; the command line parser would only say that a command is missing.
std::string UnknownCommand(const CLI::App& app, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--module") {
      ++i;
      continue;
    }
    if (word.empty() || word[0] == '-') continue;
    for (const CLI::App* command : app.get_subcommands({})) {
      if (command->get_name() == word) return "";
    }
    return word;
  }
  return "";
}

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
  int verbose = 0;
  app.add_flag("-v,--verbose", verbose,
               "show FFmpeg's own errors and warnings (-vv: and its notes, -vvv: and its debugging)");
  app.set_version_flag("--version", VersionText, "show the versions of the tool and of the FFmpeg it uses");
  app.require_subcommand(1);
  // The tool's own options work after the command too: `readers --module PATH`.
  app.fallthrough();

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

  const std::string unknown = UnknownCommand(app, argc, argv);
  if (!unknown.empty()) {
    throw UsageError("unknown command \"" + unknown + "\"; the commands are probe, frames, audio, thumbs, verify and "
                     "readers (velmora-reader --help)");
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Help and version are not errors; every real parse error shares one code.
    return app.exit(error) == 0 ? kExitOK : kExitUsage;
  }

  ReaderModule module;
  if (!module.Load(modulePath)) throw ToolError(kExitModule, module.Error());
  // After loading: the module sets FFmpeg's level for hosts when it loads.
  SetFFmpegVerbosity(verbose);
  if (probe->parsed()) return RunProbe(module, probeOptions);
  if (frames->parsed()) return RunFrames(module, framesOptions);
  if (audio->parsed()) return RunAudio(module, audioOptions);
  if (thumbs->parsed()) return RunThumbs(module, thumbsOptions);
  if (verify->parsed()) return RunVerify(module, verifyOptions);
  if (readers->parsed()) return RunReaders(module);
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
