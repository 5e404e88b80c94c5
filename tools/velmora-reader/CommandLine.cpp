// The command line: the tool's and every command's options, help and
// examples. The one file that includes the command line library, which is
// slow to compile.
#include <CLI/CLI.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "Commands.h"
#include "ToolError.h"

namespace {

// The FILE argument: a media file, never an empty name (which the reader
// would take for "the file already open"). `help` says what happens without it.
CLI::Option* AddFileArgument(CLI::App* command, std::string& file, const std::string& help) {
  // CLI11 validators return an empty string to accept a value and a message to refuse it. An
  // explicit "" is refused here, but leaving FILE out keeps `file` empty, which FileOrDemoClip
  // turns into the demo clip.
  const CLI::Validator notEmpty([](std::string& value) { return value.empty() ? std::string("FILE is empty") : ""; },
                                "", "not empty");
  // The option is returned so that a command can chain more rules, as the audio command does with
  // required().
  return command->add_option("FILE", file, help)->check(notEmpty);
}

// Ends the command's --help with these example lines.
void SetExamples(CLI::App* command, const std::string& examples) { command->footer("Examples:\n" + examples); }

}  // namespace

static CLI::App* AddProbeCommand(CLI::App& app, ProbeOptions& options) {
  CLI::App* command = app.add_subcommand("probe", "show everything the reader reports about a file");
  AddFileArgument(command, options.file, "media file (default: the demo clip)");
  command->add_flag("--json", options.json, "print JSON instead of text (fields: see the README)");
  SetExamples(command,
              "  velmora-reader probe clip.mov\n"
              "  velmora-reader probe clip.mov --json");
  return command;
}

static CLI::App* AddFramesCommand(CLI::App& app, FramesOptions& options) {
  CLI::App* command = app.add_subcommand("frames", "write the frames at the given times as PNG or JPEG files");
  AddFileArgument(command, options.file, "media file (default: the demo clip)");
  // required() makes the parser refuse a frames line without --at, with a usage error, before
  // RunFrames runs.
  command->add_option("--at", options.at,
                      "times: seconds from the start (12.5 or 00:00:12.5), timecode (00:00:12:12, the file's "
                      "source timecode when it has one), frames (#300), comma-separated")
      ->required();
  command->add_option("-o,--output", options.pattern,
                      "output file, .png or .jpg; %d or %04d stands for the frame number")
      ->required();
  command->add_option("--format", options.format, "colour format to ask the reader for: RGB24, BGR24, BGRA32, ARGB32, BGRA16");
  command->add_flag("--no-autorotate", options.noAutorotate,
                    "leave pictures as decoded, not turned as the file asks for display");
  command->add_flag("--force", options.force, "overwrite existing regular files");
  SetExamples(command,
              "  velmora-reader frames clip.mov --at 12.5 -o still.png\n"
              "  velmora-reader frames clip.mov --at 01:00:05:00,#300 -o still_%04d.jpg\n"
              "  velmora-reader frames phone.mp4 --at 00:01:02.5 -o upright.png");
  return command;
}

static CLI::App* AddAudioCommand(CLI::App& app, AudioOptions& options) {
  CLI::App* command = app.add_subcommand("audio", "write audio tracks as one WAV file");
  // FILE is required here, so the audio command never falls back to the demo clip as the others
  // do.
  AddFileArgument(command, options.file, "media file")->required();
  command->add_option("-o,--output", options.output, "WAV file to write")->required();
  command->add_option("--tracks", options.tracks,
                      "audio tracks, their channels in this order; a track may repeat (default: the reader's choice)");
  command->add_option("--from", options.from, "start: seconds (12.5 or 00:00:12.5), timecode or #frame (default 0)");
  command->add_option("--duration", options.duration,
                      "length, more than 0: seconds (2.5 or 00:00:02.5), timecode or #frames (default: to the end)");
  command->add_flag("--force", options.force, "overwrite an existing regular file");
  SetExamples(command,
              "  velmora-reader audio clip.mov -o all.wav\n"
              "  velmora-reader audio clip.mov -o part.wav --tracks 0,2 --from 10 --duration 2.5");
  return command;
}

static CLI::App* AddThumbsCommand(CLI::App& app, ThumbsOptions& options) {
  CLI::App* command = app.add_subcommand("thumbs", "write a contact sheet of evenly spaced frames with timecodes");
  AddFileArgument(command, options.file, "media file (default: the demo clip)");
  command->add_option("-o,--output", options.output, "picture to write, .png or .jpg")->required();
  // capture_default_str puts the defaults from ThumbsOptions ("4x4", 160) into --help.
  command->add_option("--grid", options.grid, "COLUMNSxROWS")->capture_default_str();
  // Widths outside 16 to 1024, both ends included, are refused before the command runs.
  command->add_option("--width", options.width, "width of one picture in pixels")->capture_default_str()->check(CLI::Range(16, 1024));
  command->add_flag("--no-autorotate", options.noAutorotate,
                    "leave pictures as decoded, not turned as the file asks for display");
  command->add_flag("--force", options.force, "overwrite an existing regular file");
  SetExamples(command,
              "  velmora-reader thumbs clip.mov -o sheet.png\n"
              "  velmora-reader thumbs clip.mov -o sheet.jpg --grid 6x4 --width 240");
  return command;
}

static CLI::App* AddVerifyCommand(CLI::App& app, VerifyOptions& options) {
  CLI::App* command = app.add_subcommand("verify", "check that a file is safe for frame-accurate work");
  AddFileArgument(command, options.file, "media file (default: the demo clip)");
  // The default of 32 comes from VerifyOptions; 0 is accepted.
  command->add_option("--samples", options.samples, "random requests and seeks to check")
      ->capture_default_str()
      ->check(CLI::Range(0, 1000000));
  // The check runs on the raw text before conversion. It accepts at most 20 digits and no sign, so
  // "-1" and "+5" are refused.
  command->add_option("--seed", options.seed, "seed of the random choices, 0 or more")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& value) {
            // Unsigned parsing would wrap "-1" round to the largest seed.
            const bool digits = !value.empty() && value.size() <= 20 && value.find_first_not_of("0123456789") == std::string::npos;
            return digits ? std::string() : "the seed is a whole number from 0 to 18446744073709551615";
          },
          "", "seed"));
  command->add_option("--format", options.format, "colour format to verify in (default: the reader's first)");
  command->add_option("--expect", options.expect, "expected frame checksums (framemd5 form, stream 0)");
  command->add_option("--save-hashes", options.saveHashes, "write the frame checksums decoded in order");
  command->add_flag("--strict", options.strict, "count audio that differs only by decoder noise as a mismatch");
  command->add_option("--tracks", options.tracks, "audio tracks to check together, e.g. 0,2 (default: the reader's choice)");
  command->add_flag("--json", options.json, "print one JSON document at the end instead of text (fields: see the README)");
  command->add_flag("--force", options.force, "overwrite the checksum file");
  SetExamples(command,
              "  velmora-reader verify clip.mp4 --samples 100 --seed 7\n"
              "  velmora-reader verify clip.mov --tracks 0,2 --json\n"
              "  ffmpeg -noautorotate -i clip.mp4 -map 0:v:0 -pix_fmt yuv420p -sws_flags bilinear -f framemd5 clip.md5\n"
              "  velmora-reader verify clip.mp4 --format YUV420P --expect clip.md5");
  return command;
}

// This command has no FILE and no options of its own. --module is the tool's option and is
// accepted after the command because of fallthrough().
static CLI::App* AddReadersCommand(CLI::App& app) {
  CLI::App* command = app.add_subcommand("readers", "list the readers the module offers");
  SetExamples(command,
              "  velmora-reader readers\n"
              "  velmora-reader readers --module /usr/lib/velmora/VelmoraFFmpegReader.so");
  return command;
}

namespace {

std::string VersionText() {
  // FFmpeg library versions pack major, minor and micro into bits 16 and up, 8 to 15 and 0 to 7.
  // For example, (61 << 16) | (3 << 8) | 100 prints as "61.3.100".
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
  // The scan starts at 1, skipping the program name.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // --module takes the next word as its value, so that path is skipped rather than taken for a
    // command. The form "--module=PATH" starts with '-' and is skipped by the next check.
    if (word == "--module") {
      ++i;
      continue;
    }
    // Options and empty words are passed over; the tool's other options take no value, so only
    // --module needs its value skipped.
    if (word.empty() || word[0] == '-') continue;
    // An empty filter returns every subcommand.
    for (const CLI::App* command : app.get_subcommands({})) {
      if (command->get_name() == word) return "";
    }
    // Only the first non-option word is judged. "velmora-reader clip.mov" returns "clip.mov",
    // while "velmora-reader probe clip.mov" stops at "probe" and returns "", leaving the rest to
    // the parser.
    return word;
  }
  return "";
}

}  // namespace

int ParseCommandLine(int argc, char** argv, ToolCommandLine& line) {
  CLI::App app{"velmora-reader: opens media files through the FFmpeg reader module, as a host application does"};
  app.footer(
      "Exit codes: 0 success, 1 verify found mismatches, 2 usage error, 3 media error, "
      "4 output file error, 5 module error.\n\n"
      "Examples:\n"
      "  velmora-reader probe clip.mov\n"
      "  velmora-reader verify clip.mov");
  // The default path is set before the option is added, so it stays when --module is absent.
  line.modulePath = ReaderModule::DefaultPath();
  app.add_option("--module", line.modulePath, "path of the reader module to load");
  app.add_flag("-v,--verbose", line.verbose,
               "show FFmpeg's own errors and warnings (-vv: and its notes, -vvv: and its debugging)");
  app.set_version_flag("--version", VersionText, "show the versions of the tool and of the FFmpeg it uses");
  // Exactly one command must be given, so no more than one entry of `commands` can match after
  // parsing.
  app.require_subcommand(1);
  // The tool's own options work after the command too: `readers --module PATH`.
  app.fallthrough();

  // Each subcommand is paired with its enum value so the one that was parsed can be mapped to
  // line.command.
  const std::pair<CLI::App*, ToolCommand> commands[] = {
      {AddProbeCommand(app, line.probe), ToolCommand::kProbe},
      {AddFramesCommand(app, line.frames), ToolCommand::kFrames},
      {AddAudioCommand(app, line.audio), ToolCommand::kAudio},
      {AddThumbsCommand(app, line.thumbs), ToolCommand::kThumbs},
      {AddVerifyCommand(app, line.verify), ToolCommand::kVerify},
      {AddReadersCommand(app), ToolCommand::kReaders},
  };
  // The check runs before parse so the message can name the word, and it throws a UsageError
  // instead of returning a code as parse errors do.
  const std::string unknown = UnknownCommand(app, argc, argv);
  if (!unknown.empty()) {
    throw UsageError("unknown command \"" + unknown + "\"; the commands are probe, frames, audio, thumbs, verify and "
                     "readers (velmora-reader --help)");
  }
  try {
    // --help and --version also arrive as ParseError. app.exit prints the help, version or message
    // and returns 0 only for the first two.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Help and version are not errors; every real parse error shares one code.
    return app.exit(error) == 0 ? kExitOK : kExitUsage;
  }
  // Only the command given on the line reports parsed(), so this sets line.command once.
  for (const auto& [command, which] : commands) {
    if (command->parsed()) line.command = which;
  }
  // -1 tells the caller that parsing succeeded and line.command should be run.
  return -1;
}
