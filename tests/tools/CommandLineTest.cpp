// What every command shares: help, usage errors, media errors and the demo clip.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ToolRunner.h"

namespace {

using Arguments = std::vector<std::string>;

// Runs --help once for the bare tool and once for each command, and requires exit kToolOK, a Usage
// line and the command's name in stdout, with the help's last section giving examples of that same
// command.
TEST(CommandLineTest, HelpForTheToolAndEveryCommand) {
  for (const char* command : {"", "probe", "frames", "audio", "thumbs", "verify", "readers"}) {
    SCOPED_TRACE(command);
    Arguments arguments;
    // An empty name adds no argument, so the first pass passes only --help and gets the tool's own
    // help.
    if (command[0] != '\0') arguments.push_back(command);
    arguments.push_back("--help");
    const ToolResult result = RunTool(arguments);
    EXPECT_EQ(result.exitCode, kToolOK);
    EXPECT_TRUE(Contains(result.out, "Usage:"));
    EXPECT_TRUE(Contains(result.out, std::string(command)));
    // Help ends with examples of the command itself.
    const size_t examples = result.out.rfind("Examples:\n  velmora-reader ");
    ASSERT_NE(examples, std::string::npos) << result.out;
    // For the bare tool the text searched for is already part of the heading found above, so only
    // the passes for named commands test anything here.
    EXPECT_TRUE(Contains(result.out.substr(examples), "velmora-reader " + std::string(command)));
  }
}

// Checks the version banner and FFmpeg's library versions on stdout, that an unknown command is a
// usage error whose entire stderr is one line listing the valid commands, and that -v is honoured
// after the command and file.
TEST(CommandLineTest, VersionAndUnknownCommands) {
  const ToolResult version = RunTool({"--version"});
  EXPECT_EQ(version.exitCode, kToolOK);
  // rfind with position 0 can only match at the start, so this is a starts-with test on the
  // version output.
  EXPECT_EQ(version.out.rfind("velmora-reader 0.1\nFFmpeg ", 0), 0u) << version.out;
  EXPECT_TRUE(Contains(version.out, "libavformat 59."));
  const ToolResult bogus = RunTool({"bogus", "clip.mp4"});
  EXPECT_EQ(bogus.exitCode, kToolUsage);
  EXPECT_EQ(bogus.err, "velmora-reader: unknown command \"bogus\"; the commands are probe, frames, audio, thumbs, "
                       "verify and readers (velmora-reader --help)\n");
  // The tool's own options after the command.
  const ToolResult verbose = RunTool({"probe", MediaPath("damaged_header.mp4"), "-v"});
  EXPECT_EQ(verbose.exitCode, kToolMedia);
  EXPECT_TRUE(Contains(verbose.err, "moov atom not found"));
}

// Each argument list breaks the command line in one way (missing output, bad or repeated values,
// unknown formats, bad grids, widths, seeds, tracks, start points or durations, empty file names);
// each must exit with kToolUsage, print a message and leave no PNG behind.
TEST(CommandLineTest, BadArgumentsAreUsageErrorsOnStderr) {
  TempFolder folder;
  const std::string clip = MediaPath("h264_bframes.mp4");
  const std::string png = folder / "x.png";
  const Arguments cases[] = {
      {},
      {"nonsense"},
      {"probe", clip, "--bogus"},
      {"frames", clip, "-o", png},
      {"frames", clip, "--at", "abc", "-o", png},
      {"frames", clip, "--at", "1,2", "-o", png},
      {"frames", clip, "--at", "1", "-o", folder / "x%s.png"},
      {"frames", clip, "--at", "1", "-o", png, "--format", "NoSuchFormat"},
      {"frames", clip, "--at", "1", "-o", png, "--format", "YUV420P"},
      {"thumbs", clip, "-o", png, "--grid", "0x3"},
      {"thumbs", clip, "-o", png, "--grid", "4"},
      {"thumbs", clip, "-o", png, "--width", "5"},
      {"verify", clip, "--samples", "-1"},
      {"verify", clip, "--seed", "-1"},
      {"verify", clip, "--seed", "1.5"},
      {"verify", ""},
      {"probe", ""},
      {"frames", "", "--at", "1", "-o", png},
      {"thumbs", clip, "-o", png, "--width", "-160"},
      {"verify", clip, "--expect", folder / "missing.framemd5"},
      {"audio", clip},
      {"audio", MediaPath("three_mono.mkv"), "-o", folder / "x.wav", "--tracks", "a"},
      {"audio", MediaPath("three_mono.mkv"), "-o", folder / "x.wav", "--tracks", "5"},
      {"audio", MediaPath("mono_s16_48k.wav"), "-o", folder / "x.wav", "--from", "#3"},
      {"audio", MediaPath("three_mono.mkv"), "-o", folder / "x.wav", "--duration", "0"},
      {"audio", MediaPath("tool_timecode.mov"), "-o", folder / "x.wav", "--duration", "00:00:00:00"},
      {"audio", MediaPath("tool_timecode.mov"), "-o", folder / "x.wav", "--duration", "#0"},
      {"audio", MediaPath("three_mono.mkv"), "-o", folder / "x.wav", "--duration", "0.000001"},
      {"audio", MediaPath("three_mono.mkv"), "-o", folder / "x.wav", "--from", "00:61:00"},
  };
  for (const Arguments& arguments : cases) {
    std::string line;
    // The arguments are joined with spaces only to label a failure in the trace.
    for (const std::string& argument : arguments) line += argument + " ";
    SCOPED_TRACE(line);
    const ToolResult result = RunTool(arguments);
    EXPECT_EQ(result.exitCode, kToolUsage) << result.err;
    EXPECT_FALSE(result.err.empty());
    // png is the -o target of most cases, so this shows usage errors are reported before any image
    // is written.
    EXPECT_FALSE(FileExists(png));
  }
}

// For each input that cannot be opened and each command, the error must be a media error naming
// the file, the open failure and a cause chosen by what the file is: missing, a folder, empty, or
// not readable media.
TEST(CommandLineTest, FilesTheReaderCannotOpenAreMediaErrorsNamingFileStatusAndCause) {
  TempFolder folder;
  struct Case {
    std::string file;
    const char* cause;
  };
  const Case files[] = {
      {"/nonexistent/clip.mp4", "No such file or directory"},
      {folder.Path(), "is a folder"},
      {MediaPath("zero_bytes.mp4"), "is empty"},
      {MediaPath("text_file.txt"), "not a media file the reader can read"},
      {MediaPath("no_video_decoder.avi"), "not a media file the reader can read"},
  };
  for (const Case& c : files) {
    // With -v too, where FFmpeg's own messages are shown.
    const Arguments cases[] = {
        {"probe", c.file},
        {"frames", c.file, "--at", "0", "-o", folder / "x.png"},
        {"-v", "thumbs", c.file, "-o", folder / "x.png"},
        {"-v", "verify", c.file},
        {"audio", c.file, "-o", folder / "x.wav"},
    };
    for (const Arguments& arguments : cases) {
      // Two of the argument lists start with -v, so their trace shows the flag rather than the
      // command name.
      SCOPED_TRACE(arguments[0] + " " + c.file);
      const ToolResult result = RunTool(arguments);
      EXPECT_EQ(result.exitCode, kToolMedia);
      EXPECT_TRUE(Contains(result.err, c.file + ": open failed (0x80010000): " + c.cause));
    }
  }
}

// Compares stderr from the same failing probe with and without -v, then does the same for a
// successful JPEG frame export, where the quiet run must print nothing at all.
TEST(CommandLineTest, FFmpegsOwnMessagesShowOnlyWithVerbose) {
  const std::string damaged = MediaPath("damaged_header.mp4");
  const ToolResult quiet = RunTool({"probe", damaged});
  EXPECT_EQ(quiet.exitCode, kToolMedia);
  // One line: the tool's own, saying how to see FFmpeg's.
  EXPECT_EQ(quiet.err, "velmora-reader: " + damaged + ": open failed (0x80010000): not a media file the reader can "
                       "read (unknown format or codec, or damaged); -v shows FFmpeg's messages\n");
  const ToolResult verbose = RunTool({"-v", "probe", damaged});
  EXPECT_EQ(verbose.exitCode, kToolMedia);
  EXPECT_TRUE(Contains(verbose.err, "moov atom not found"));
  // With -v the hint pointing to -v is left out, because the messages it offers are already shown.
  EXPECT_FALSE(Contains(verbose.err, "-v shows"));
  // The converter's warnings about a JPEG's pixel format, too.
  TempFolder folder;
  const Arguments still = {"frames", MediaPath("field_still.jpg"), "--at", "0", "-o", folder / "still.png"};
  const ToolResult plain = RunTool(still);
  EXPECT_EQ(plain.exitCode, kToolOK) << plain.err;
  EXPECT_EQ(plain.err, "");
  // The loud run puts -v in front, and --force lets it write over the still.png that the plain run
  // has just created.
  Arguments loud = still;
  loud.insert(loud.begin(), "-v");
  loud.push_back("--force");
  const ToolResult shown = RunTool(loud);
  EXPECT_EQ(shown.exitCode, kToolOK) << shown.err;
  EXPECT_TRUE(Contains(shown.err, "deprecated pixel format"));
}

// A FIFO and character devices must be rejected by both probe and verify as media errors naming
// the kind of file, and this must happen before anything tries to read from them.
TEST(CommandLineTest, PipesAndDevicesAreRefusedAsInputWithoutBeingOpened) {
  TempFolder folder;
  const std::string fifo = folder / "fifo";
  // Creates a named pipe that only the test user can use; if that fails the test stops before any
  // run.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Nothing ever writes to the FIFO: opening it would wait for ever.
  struct Case {
    std::string file;
    const char* kind;
  };
  const Case cases[] = {{fifo, "is a FIFO or pipe"}, {"/dev/stdin", "is a character device"}, {"/dev/zero", "is a character device"}};
  for (const Case& c : cases) {
    for (const char* command : {"probe", "verify"}) {
      SCOPED_TRACE(std::string(command) + " " + c.file);
      const ToolResult result = RunTool({command, c.file});
      EXPECT_EQ(result.exitCode, kToolMedia);
      // The message must give both the kind of file and that it is not a regular file.
      EXPECT_TRUE(Contains(result.err, c.file + ": " + c.kind + ", not a regular file"));
    }
  }
}

// Uses a FIFO, a character device, a link to a real file, a dangling link, a folder and a path in
// a missing folder as output for every writing command; each must fail with kToolOutput even with
// --force, and the existing files must be left as they were.
TEST(CommandLineTest, ForceNeverReplacesWhatIsNotARegularFile) {
  TempFolder folder;
  const std::string clip = MediaPath("h264_bframes.mp4");
  const std::string fifo = folder / "fifo.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string target = folder / "target.png";
  { std::ofstream(target) << "keep me"; }
  const std::string link = folder / "link.png";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const std::string dangling = folder / "dangling.png";
  // The dangling link points to a file that is never created, so the refusal must come from the
  // link itself and not from its target.
  ASSERT_EQ(symlink((folder / "missing.png").c_str(), dangling.c_str()), 0);
  struct Case {
    std::string output;
    const char* message;
  };
  const Case cases[] = {
      {fifo, "is not a regular file, which --force does not replace"},
      {"/dev/null", "is not a regular file, which --force does not replace"},
      {link, "is a symbolic link, which --force does not replace"},
      {dangling, "is a symbolic link, which --force does not replace"},
      {folder.Path(), "is a folder"},
      {folder / "no/such/folder.png", "cannot write: No such file or directory"},
  };
  for (const Case& c : cases) {
    for (const Arguments& arguments :
         {Arguments{"frames", clip, "--at", "2", "-o", c.output, "--force"},
          Arguments{"thumbs", clip, "-o", c.output, "--grid", "1x1", "--force"},
          Arguments{"audio", MediaPath("mono_s16_48k.wav"), "-o", c.output, "--force"},
          Arguments{"verify", clip, "--samples", "0", "--save-hashes", c.output, "--force"}}) {
      SCOPED_TRACE(arguments[0] + " -o " + c.output);
      const ToolResult result = RunTool(arguments);
      EXPECT_EQ(result.exitCode, kToolOutput);
      EXPECT_TRUE(Contains(result.err, c.output + ": " + c.message));
    }
  }
  // After all the runs, lstat, which does not follow links, shows the FIFO and the link are
  // unchanged, and the link's target still holds its text.
  struct stat info {};
  ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(ReadFileBytes(target), "keep me");
  ASSERT_EQ(stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// A file without the track a command needs is a media error naming the file, and the audio command
// must not leave a WAV behind.
TEST(CommandLineTest, TracksTheFileLacksAreMediaErrors) {
  TempFolder folder;
  const ToolResult noVideo = RunTool({"frames", MediaPath("mono_s16_48k.wav"), "--at", "0", "-o", folder / "x.png"});
  EXPECT_EQ(noVideo.exitCode, kToolMedia);
  EXPECT_TRUE(Contains(noVideo.err, "mono_s16_48k.wav: the file has no video track"));
  const ToolResult noAudio = RunTool({"audio", MediaPath("two_video.mkv"), "-o", folder / "x.wav"});
  EXPECT_EQ(noAudio.exitCode, kToolMedia);
  EXPECT_TRUE(Contains(noAudio.err, "two_video.mkv: the file has no audio track"));
  EXPECT_FALSE(FileExists(folder / "x.wav"));
}

// Points the cache at an empty temporary folder, so the first run without a file must create the
// demo clip there and probe it, and the second must reuse it.
TEST(CommandLineTest, WithoutFileTheDemoClipIsMadeOnceAndUsed) {
  TempFolder cache;
  const std::string environment = "XDG_CACHE_HOME=" + Quoted(cache.Path());
  const std::string clip = cache / "velmora-reader/velmora-demo.mov";

  const ToolResult first = RunTool({"probe", "--json"}, environment);
  EXPECT_TRUE(Contains(first.err, "making the demo clip " + clip));
  ASSERT_TRUE(FileExists(clip));
  ASSERT_EQ(first.exitCode, kToolOK) << first.err;
  const nlohmann::json probe = nlohmann::json::parse(first.out);
  EXPECT_EQ(probe["video"]["width"], 640);
  EXPECT_EQ(probe["video"]["height"], 360);
  ASSERT_EQ(probe["audioTracks"].size(), 2u);
  EXPECT_EQ(probe["audioTracks"][0]["channels"], 1);
  EXPECT_EQ(probe["audioTracks"][0]["language"], "eng");
  EXPECT_EQ(probe["audioTracks"][1]["language"], "fra");

  // The clip's modification time must be unchanged to the nanosecond after the second run, which
  // shows the clip was reused and not made again.
  struct stat before {};
  ASSERT_EQ(stat(clip.c_str(), &before), 0);
  TempFolder output;
  const ToolResult second = RunTool({"thumbs", "-o", output / "sheet.png"}, environment);
  EXPECT_EQ(second.exitCode, kToolOK) << second.err;
  EXPECT_TRUE(Contains(second.err, "using the demo clip " + clip));
  EXPECT_TRUE(FileExists(output / "sheet.png"));
  struct stat after {};
  ASSERT_EQ(stat(clip.c_str(), &after), 0);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

}  // namespace

namespace {

// Runs the tool on a terminal (script(1) gives it one), stdout and stderr together.
std::string RunOnTerminal(const std::vector<std::string>& arguments) {
  // The command is quoted twice: each argument for the inner shell, then the whole line for
  // script.
  std::string command = Quoted(VELMORA_TOOL_PATH);
  for (const std::string& argument : arguments) command += " " + Quoted(argument);
  // script -q runs the command on a pseudo-terminal without its banner, -e passes on the command's
  // exit status, /dev/null discards the typescript file, and stdin from /dev/null keeps script
  // from waiting for input.
  FILE* pipe = popen(("script -qec " + Quoted(command) + " /dev/null </dev/null").c_str(), "r");
  std::string output;
  // If popen fails, an empty string is returned, so the callers' Contains assertions fail.
  if (pipe == nullptr) return output;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0) output.append(chunk, got);
  pclose(pipe);
  return output;
}

// Runs verify on a terminal so progress bars are drawn, then requires that any other text
// following a bar on the same line starts by returning the cursor and erasing the line.
TEST(CommandLineTest, ProgressBarsAreWipedBeforeAnyOtherOutput) {
  const std::string output = RunOnTerminal({"verify", MediaPath("tool_aac.mp4"), "--samples", "4"});
  ASSERT_TRUE(Contains(output, "verify video ["));  // a bar was drawn
  ASSERT_TRUE(Contains(output, "result: passed"));
  std::istringstream lines(output);
  std::string line;
  int printedAfterBar = 0;
  while (std::getline(lines, line)) {
    // The last percent sign marks the end of the latest drawing of the bar; a line without "verify
    // " or a percent sign is not a bar line.
    const size_t bar = line.rfind("%");
    if (line.find("verify ") == std::string::npos || bar == std::string::npos) continue;
    // Whatever follows the last drawing of the bar starts with a wiped line.
    const std::string rest = line.substr(bar + 1);
    // A bare carriage return or nothing after the bar means the bar was only redrawn, with no
    // other output after it.
    if (rest == "\r" || rest.empty()) continue;
    // Carriage return followed by ESC [K moves to column 0 and erases the rest of the line, wiping
    // the bar.
    EXPECT_EQ(rest.rfind("\r\033[K", 0), 0u) << rest;
    ++printedAfterBar;
  }
  // At least one line must have had output after a bar; otherwise the loop checked nothing.
  EXPECT_GT(printedAfterBar, 0);
}

}  // namespace
