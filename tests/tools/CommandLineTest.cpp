// What every command shares: help, usage errors, media errors and the demo clip.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "ToolRunner.h"

namespace {

using Arguments = std::vector<std::string>;

TEST(CommandLineTest, HelpForTheToolAndEveryCommand) {
  for (const char* command : {"", "probe", "frames", "audio", "thumbs", "verify", "readers"}) {
    SCOPED_TRACE(command);
    Arguments arguments;
    if (command[0] != '\0') arguments.push_back(command);
    arguments.push_back("--help");
    const ToolResult result = RunTool(arguments);
    EXPECT_EQ(result.exitCode, kToolOK);
    EXPECT_TRUE(Contains(result.out, "Usage:"));
    EXPECT_TRUE(Contains(result.out, std::string(command)));
  }
}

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
      {"verify", clip, "--expect", folder / "missing.framemd5"},
      {"audio", clip},
      {"audio", MediaPath("three_mono.mkv"), "-o", folder / "x.wav", "--tracks", "a"},
      {"audio", MediaPath("three_mono.mkv"), "-o", folder / "x.wav", "--tracks", "5"},
      {"audio", MediaPath("mono_s16_48k.wav"), "-o", folder / "x.wav", "--from", "#3"},
  };
  for (const Arguments& arguments : cases) {
    std::string line;
    for (const std::string& argument : arguments) line += argument + " ";
    SCOPED_TRACE(line);
    const ToolResult result = RunTool(arguments);
    EXPECT_EQ(result.exitCode, kToolUsage) << result.err;
    EXPECT_FALSE(result.err.empty());
    EXPECT_FALSE(FileExists(png));
  }
}

TEST(CommandLineTest, FilesTheReaderCannotOpenAreMediaErrorsNamingFileAndStatus) {
  TempFolder folder;
  for (const std::string& file :
       {std::string("/nonexistent/clip.mp4"), MediaPath("text_file.txt"), MediaPath("no_video_decoder.avi")}) {
    const Arguments cases[] = {
        {"probe", file},
        {"frames", file, "--at", "0", "-o", folder / "x.png"},
        {"thumbs", file, "-o", folder / "x.png"},
        {"verify", file},
        {"audio", file, "-o", folder / "x.wav"},
    };
    for (const Arguments& arguments : cases) {
      SCOPED_TRACE(arguments[0] + " " + file);
      const ToolResult result = RunTool(arguments);
      EXPECT_EQ(result.exitCode, kToolMedia);
      EXPECT_TRUE(Contains(result.err, file + ": open failed (0x80010000)"));
    }
  }
}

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
