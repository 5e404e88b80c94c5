/*
 * Runs the verify command end to end on test clips and reads its report. Healthy clips must pass,
 * and decoder noise after audio seeks counts against a run only with --strict. Seek and length
 * errors are provoked through VELMORA_FAULTY_MODULE_PATH. Further tests cover expected checksums
 * given with --expect or saved with --save-hashes, the JSON report, track choice, and how the tool
 * ends on a closed pipe or a signal. RunTool serves runs that finish, while StartTool forks the
 * tool so a test can read its first line and then interrupt it.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ToolRunner.h"

namespace {

TEST(VerifyCommandTest, PassesOnEveryClip) {
  struct Case {
    const char* clip;
    bool video;
    bool audio;
  };
  // video and audio choose which accuracy line the report must carry; a clip without that kind of
  // track must report none instead.
  const Case cases[] = {
      {"h264_bframes.mp4", true, false}, {"h264_gop10.mkv", true, false},   {"mpeg2_ntsc.ts", true, false},
      {"mpeg4.avi", true, false},        {"h264_10bit.mkv", true, false},   {"h264_open_gop.ts", true, false},
      {"mpeg2_program.mpg", true, false}, {"av_offset.mov", true, true},    {"two_video.mkv", true, false},
      {"three_mono.mkv", false, true},   {"mono_s16_48k.wav", false, true}, {"stereo_mono.mkv", false, true},
      {"audio_s16_44k.wav", false, true}, {"audio_flac_44k.flac", false, true},
      // Lossy decoders whose state carries over from packet to packet.
      {"tool_aac.mp4", true, true}, {"tool_aac.ts", true, true}, {"tool_hevc_aac.mp4", true, true},
      {"tool_ac3.mkv", true, true}, {"tool_mp2.mpg", true, true}, {"tool_opus.mkv", true, true},
      // Noise-like sound, where the difference after a seek comes close to the signal's level.
      {"tool_noise_aac.mp4", true, true}, {"tool_noise_aac64.mp4", true, true}, {"tool_noise_ac3.mkv", true, true},
      {"tool_noise_mbaff_ac3.ts", true, true}, {"tool_noise_mp2.mpg", true, true},
      {"tool_noise_opus.mkv", true, true}, {"tool_noise_vorbis.mkv", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    const ToolResult result = RunTool({"verify", MediaPath(c.clip), "--samples", "12"});
    EXPECT_EQ(result.exitCode, kToolOK) << result.out << result.err;
    EXPECT_TRUE(Contains(result.out, "result: passed"));
    EXPECT_FALSE(Contains(result.out, "mismatch"));
    // With --samples 12 the report counts 24 frame checks and 12 audio checks.
    EXPECT_TRUE(Contains(result.out, c.video ? "frame accuracy: 100.00% (24 of 24 checks match)" : "video: none"));
    EXPECT_TRUE(Contains(result.out, c.audio ? "audio accuracy: 100.00% (12 of 12 checks match" : "audio: none"));
  }
}

TEST(VerifyCommandTest, DecoderNoiseIsReportedWithItsLevelAndFailsOnlyWhenStrict) {
  struct Case {
    const char* clip;
    const char* judgement;
  };
  const Case cases[] = {
      {"tool_aac.mp4", " dB below the signal; wide-band sound, judged by time: correlation 0."},
      {"tool_ac3.mkv", " dB below the signal; wide-band sound, judged by time: correlation 0."},
      // One block of it holds too little of the in-order sound to place it.
      {"tool_noise_aac64.mp4", " samples after the seek)"},
  };
  for (const Case& c : cases) {
    const char* clip = c.clip;
    SCOPED_TRACE(clip);
    const ToolResult result = RunTool({"verify", MediaPath(clip), "--samples", "12"});
    // These clips pass without --strict, but the report must state how far below the signal the
    // difference after a seek lies.
    ASSERT_EQ(result.exitCode, kToolOK) << result.out;
    // Noise substitution and dither make most blocks after a seek differ a little.
    EXPECT_TRUE(Contains(result.out, "is in time within decoder noise: largest difference -"));
    EXPECT_TRUE(Contains(result.out, c.judgement));
    EXPECT_TRUE(Contains(result.out, "in time within decoder noise)"));
    // An all-exact pass would mean the noise went unnoticed.
    EXPECT_FALSE(Contains(result.out, "result: passed, 24 checks exact, 0 in time"));

    const ToolResult strict = RunTool({"verify", MediaPath(clip), "--samples", "12", "--strict"});
    // The same findings under --strict make the run fail with exit code 1.
    EXPECT_EQ(strict.exitCode, kToolMismatch) << strict.out;
    EXPECT_TRUE(Contains(strict.out, "which --strict counts as mismatches"));
    EXPECT_TRUE(Contains(strict.out, "result: FAILED"));
  }
}

TEST(VerifyCommandTest, AnAudioBlockOneSampleLateIsWrongWhateverTheCodec) {
  // The faulty module is the real reader, except that the first block
  // after an audio seek starts one sample late.
  for (const char* clip : {"tool_aac.mp4", "tool_ac3.mkv", "tool_mp2.mpg", "tool_opus.mkv", "three_mono.mkv",
                           "tool_noise_aac.mp4", "tool_noise_aac64.mp4", "tool_noise_ac3.mkv",
                           "tool_noise_mbaff_ac3.ts", "tool_noise_mp2.mpg", "tool_noise_opus.mkv",
                           "tool_noise_vorbis.mkv"}) {
    SCOPED_TRACE(clip);
    const ToolResult result =
        RunTool({"--module", VELMORA_FAULTY_MODULE_PATH, "verify", MediaPath(clip), "--samples", "6"});
    EXPECT_EQ(result.exitCode, kToolMismatch) << result.out;
    // Whatever the codec, the late block must be placed exactly one sample off, with one mismatch
    // per sample.
    EXPECT_TRUE(Contains(result.out, "after a seek is wrong: it matches the in-order audio best 1 sample later"));
    EXPECT_TRUE(Contains(result.out, "result: FAILED, 6 mismatches"));
    // No noise line shows the late block was not taken for decoder noise.
    EXPECT_FALSE(Contains(result.out, "noise: "));
  }
}

TEST(VerifyCommandTest, FramesInOrderMatchTheOraclesChecksums) {
  struct Case {
    const char* clip;
    const char* checksums;
  };
  const Case cases[] = {
      {"h264_bframes.mp4", "h264_bframes.framemd5"}, {"h264_gop10.mkv", "h264_gop10.framemd5"},
      {"mpeg2_ntsc.ts", "mpeg2_ntsc.framemd5"},       {"mpeg4.avi", "mpeg4.framemd5"},
      {"h264_open_gop.ts", "h264_open_gop.framemd5"}, {"mpeg2_program.mpg", "mpeg2_program.framemd5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    // --format YUV420P is passed so the reader's pictures are hashed in the same format as the
    // framemd5 file given to --expect.
    const ToolResult result = RunTool({"verify", MediaPath(c.clip), "--samples", "4", "--format", "YUV420P",
                                       "--expect", MediaPath(c.checksums)});
    EXPECT_EQ(result.exitCode, kToolOK) << result.out << result.err;
    EXPECT_TRUE(Contains(result.out, "result: passed"));
  }
}

// Replaces every `from` in `text` by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains from is not
  // replaced again: Replaced("a", "a", "aa") gives "aa".
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(VerifyCommandTest, TheHelpsRecipeForExpectationsHoldsForSourcesThatAreNot420) {
  // The recipe exactly as verify --help gives it, run on 4:2:2 MPEG-2 in MXF
  // and 10-bit 4:2:2 H.264 with a display rotation: the ffmpeg program must
  // convert as the reader does, and leave the pictures unturned as it does.
  const ToolResult help = RunTool({"verify", "--help"});
  const size_t start = help.out.find("  ffmpeg -noautorotate -i clip.mp4 ");
  ASSERT_NE(start, std::string::npos) << help.out;
  // start + 2 drops the two-space indent, and the recipe runs to the end of its line.
  const std::string recipe = help.out.substr(start + 2, help.out.find('\n', start) - start - 2);
  const size_t verifyStart = help.out.find("  velmora-reader verify clip.mp4 --format", start);
  ASSERT_NE(verifyStart, std::string::npos);
  std::string verifyLine = help.out.substr(verifyStart + 2, help.out.find('\n', verifyStart) - verifyStart - 2);
  for (const char* clip : {"tool_timecode.mxf", "tool_described.mov"}) {
    SCOPED_TRACE(clip);
    TempFolder folder;
    const std::string command = Replaced(Replaced(recipe, "clip.mp4", Quoted(MediaPath(clip))), "clip.md5",
                                         Quoted(folder / "clip.md5"));
    // The command runs from /tmp with -nostdin and -v error appended, so ffmpeg neither reads the
    // test's input nor prints progress.
    ASSERT_EQ(std::system(("cd /tmp && " + command + " -nostdin -v error").c_str()), 0) << command;
    std::vector<std::string> arguments;
    std::istringstream words(Replaced(verifyLine, "velmora-reader ", ""));
    // The verify line is split on white space, so clip.mp4 and clip.md5 are replaced only where
    // they stand as whole words.
    for (std::string word; words >> word;) {
      arguments.push_back(word == "clip.mp4" ? MediaPath(clip) : word == "clip.md5" ? folder / "clip.md5" : word);
    }
    arguments.insert(arguments.end(), {"--samples", "2"});
    // Of the clip's two audio tracks of different rates, the first alone.
    if (std::string(clip) == "tool_described.mov") arguments.insert(arguments.end(), {"--tracks", "0"});
    const ToolResult result = RunTool(arguments);
    EXPECT_EQ(result.exitCode, kToolOK) << result.out;
    EXPECT_TRUE(Contains(result.out, "frame accuracy: 100.00%"));
  }
}

TEST(VerifyCommandTest, AWrongExpectationFailsAndNamesTheFrame) {
  TempFolder folder;
  // The oracle's checksums with frame 100's replaced.
  std::ifstream oracle(MediaPath("h264_bframes.framemd5"));
  std::ofstream wrong(folder / "wrong.framemd5");
  std::string line;
  int frame = 0;
  while (std::getline(oracle, line)) {
    // frame counts only checksum lines, skipping those starting with #, so the 101st such line,
    // frame 100, keeps its other fields and gets a checksum of zeros.
    if (!line.empty() && line[0] != '#' && frame++ == 100) line = line.substr(0, line.rfind(',')) + ", 00000000000000000000000000000000";
    wrong << line << "\n";
  }
  wrong.close();
  // Guards against an oracle too short to hold frame 100, where nothing would have changed.
  ASSERT_GT(frame, 100);
  const ToolResult result = RunTool({"verify", MediaPath("h264_bframes.mp4"), "--samples", "4", "--format", "YUV420P",
                                     "--expect", folder / "wrong.framemd5"});
  EXPECT_EQ(result.exitCode, kToolMismatch);
  // The timecode 00:00:04:00 is frame 100 at 25 fps.
  EXPECT_TRUE(Contains(result.out, "mismatch: frame #100 (00:00:04:00) differs from"));
  EXPECT_TRUE(Contains(result.out, "result: FAILED, 1 mismatch"));
}

TEST(VerifyCommandTest, SavedChecksumsServeAsTheNextExpectation) {
  TempFolder folder;
  const std::string hashes = folder / "bframes.md5";
  const ToolResult save =
      RunTool({"verify", MediaPath("h264_bframes.mp4"), "--samples", "2", "--seed", "7", "--save-hashes", hashes});
  ASSERT_EQ(save.exitCode, kToolOK) << save.out << save.err;
  EXPECT_TRUE(Contains(save.out, "seed 7\n"));
  // Without --seed this run uses a seed other than 7 (the JSON test reports 1), yet the saved
  // checksums still serve as the expectation.
  const ToolResult again = RunTool({"verify", MediaPath("h264_bframes.mp4"), "--samples", "2", "--expect", hashes});
  EXPECT_EQ(again.exitCode, kToolOK) << again.out;
  EXPECT_TRUE(Contains(again.out, "frame accuracy: 100.00% (254 of 254 checks match)"));
  // The checksums depend on the colour format: another one must not match.
  const ToolResult otherFormat = RunTool(
      {"verify", MediaPath("h264_bframes.mp4"), "--samples", "2", "--format", "RGB24", "--expect", hashes});
  // Checksums saved without --format must not match RGB24 pictures.
  EXPECT_EQ(otherFormat.exitCode, kToolMismatch);
  // With the checksum file now present from the first run, this --save-hashes run must end with
  // the output error code.
  EXPECT_EQ(RunTool({"verify", MediaPath("h264_bframes.mp4"), "--samples", "0", "--save-hashes", hashes}).exitCode,
            kToolOutput);
}

TEST(VerifyCommandTest, TheAudioLengthMustBeWhatTheReaderStates) {
  // The in-order audio of healthy clips lies within a codec frame of the
  // stated duration (AAC's last frame, Opus's pre-skip).
  for (const char* clip : {"tool_aac.mp4", "tool_opus.mkv", "three_mono.mkv", "audio_flac_44k.flac"}) {
    SCOPED_TRACE(clip);
    // Healthy clips must report their in-order audio length as the reader states it.
    const ToolResult healthy = RunTool({"verify", MediaPath(clip), "--samples", "2"});
    EXPECT_EQ(healthy.exitCode, kToolOK) << healthy.out;
    EXPECT_TRUE(Contains(healthy.out, "audio: length as stated: "));
  }
  // The faulty module states the duration a tenth off.
  for (const char* fault : {"longer-audio", "shorter-audio"}) {
    SCOPED_TRACE(fault);
    const ToolResult result = RunTool({"--module", VELMORA_FAULTY_MODULE_PATH, "verify", MediaPath("tool_aac.mp4"),
                                       "--samples", "2"},
                                      std::string("VELMORA_TEST_READER_FAULT=") + fault);
    EXPECT_EQ(result.exitCode, kToolMismatch) << result.out;
    EXPECT_TRUE(Contains(result.out, "mismatch: audio length: 192512 samples (4.011 s) decoded in order, the reader "
                                     "states "));
    // A reader that states longer audio leaves the decoded audio short of it, and the other way
    // round.
    EXPECT_TRUE(Contains(result.out, fault[0] == 'l' ? "samples short, more than a frame of aac (1024)"
                                                     : "samples over, more than a frame of aac (1024)"));
    EXPECT_TRUE(Contains(result.out, "result: FAILED, 1 mismatch\n"));
  }
}

TEST(VerifyCommandTest, JsonGivesEveryCountAndFinding) {
  const ToolResult result =
      RunTool({"--module", VELMORA_FAULTY_MODULE_PATH, "verify", MediaPath("tool_aac.mp4"), "--samples", "14", "--json"});
  ASSERT_EQ(result.exitCode, kToolMismatch) << result.out << result.err;
  const nlohmann::json report = nlohmann::json::parse(result.out);  // nothing but the document
  EXPECT_EQ(report["file"], MediaPath("tool_aac.mp4"));
  EXPECT_EQ(report["seed"], 1);
  EXPECT_EQ(report["video"]["frames"], 100);
  // Two frame checks for each of the 14 samples: 28 exact.
  EXPECT_EQ(report["video"]["checks"]["exact"], 28);
  EXPECT_EQ(report["audio"]["tracks"], nlohmann::json::array({0}));
  EXPECT_EQ(report["audio"]["samples"], 192512);
  EXPECT_EQ(report["audio"]["checks"]["mismatches"], 14);
  EXPECT_EQ(report["result"], "failed");
  EXPECT_EQ(report["mismatches"], 14);
  // Every finding, not only the first ten the text shows.
  ASSERT_EQ(report["findings"].size(), 14u);
  for (const auto& finding : report["findings"]) {
    EXPECT_EQ(finding["check"], "audio");
    EXPECT_EQ(finding["verdict"], "mismatch");
    EXPECT_TRUE(Contains(finding["message"].get<std::string>(), "best 1 sample later"));
  }
  const ToolResult text = RunTool({"--module", VELMORA_FAULTY_MODULE_PATH, "verify", MediaPath("tool_aac.mp4"),
                                   "--samples", "14"});
  EXPECT_TRUE(Contains(text.out, "... and 4 more mismatches not shown (--json lists them all)\n"));
  const ToolResult passed = RunTool({"verify", MediaPath("three_mono.mkv"), "--samples", "3", "--json"});
  EXPECT_EQ(passed.exitCode, kToolOK);
  const nlohmann::json clean = nlohmann::json::parse(passed.out);
  EXPECT_TRUE(clean["video"].is_null());
  EXPECT_EQ(clean["audio"]["channels"], 3);
  EXPECT_EQ(clean["findings"].size(), 0u);
  EXPECT_EQ(clean["result"], "passed");
}

TEST(VerifyCommandTest, TracksChooseTheAudioChecked) {
  const ToolResult one = RunTool({"verify", MediaPath("three_mono.mkv"), "--samples", "4", "--tracks", "2"});
  EXPECT_EQ(one.exitCode, kToolOK) << one.out << one.err;
  EXPECT_TRUE(Contains(one.out, "decoded in order, 1 channel at 48000 Hz (track 2)"));
  const ToolResult two = RunTool({"verify", MediaPath("three_mono.mkv"), "--samples", "4", "--tracks", "2,0,2"});
  EXPECT_EQ(two.exitCode, kToolOK) << two.out << two.err;
  // The repeated track 2 is dropped and the first-given order kept: tracks 2 and 0, two channels.
  EXPECT_TRUE(Contains(two.out, "2 channels at 48000 Hz (tracks 2,0)"));
  // three_mono.mkv has tracks 0 to 2, so 3 and a non-number are usage errors, while two_video.mkv
  // has no audio, so any track there is a media error.
  EXPECT_EQ(RunTool({"verify", MediaPath("three_mono.mkv"), "--tracks", "3"}).exitCode, kToolUsage);
  EXPECT_EQ(RunTool({"verify", MediaPath("three_mono.mkv"), "--tracks", "x"}).exitCode, kToolUsage);
  EXPECT_EQ(RunTool({"verify", MediaPath("two_video.mkv"), "--tracks", "0"}).exitCode, kToolMedia);
}

TEST(VerifyCommandTest, ABadChecksumPathFailsBeforeAnyDecoding) {
  TempFolder folder;
  const ToolResult result =
      RunTool({"verify", MediaPath("bench_h264_720p.mp4"), "--save-hashes", folder / "missing/x.md5"});
  EXPECT_EQ(result.exitCode, kToolOutput);
  // The missing folder makes the checksum path unwritable, and the error must come before the
  // report starts.
  EXPECT_TRUE(Contains(result.err, folder / "missing/x.md5: cannot write: No such file or directory"));
  // Nothing was decoded: not even the first line of the report.
  EXPECT_EQ(result.out, "");
}

// Starts the tool with its stdout on a pipe, as `verify f | cat` does.
struct RunningTool {
  // pid stays -1 when pipe or fork fails; out reads the tool's standard output, and errPath
  // receives its standard error.
  pid_t pid = -1;
  FILE* out = nullptr;
  std::string errPath;
};

RunningTool StartTool(const std::vector<std::string>& arguments, const std::string& errPath) {
  int pipeEnds[2];
  RunningTool tool;
  tool.errPath = errPath;
  if (pipe(pipeEnds) != 0) return tool;
  tool.pid = fork();
  // In the child, standard output goes to the pipe's write end and standard error to errPath if
  // that opens; both pipe ends are then closed, since the duplicates remain.
  if (tool.pid == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    FILE* err = std::fopen(errPath.c_str(), "w");
    if (err != nullptr) dup2(fileno(err), STDERR_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    std::vector<char*> argv{const_cast<char*>(VELMORA_TOOL_PATH)};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(VELMORA_TOOL_PATH, argv.data());
    // _exit rather than exit, so a failed execv does not run the test process's exit handlers or
    // flush its buffers a second time.
    _exit(127);
  }
  // The parent closes its write end so that fgets sees end of file once the tool exits.
  close(pipeEnds[1]);
  tool.out = fdopen(pipeEnds[0], "r");
  return tool;
}

TEST(VerifyCommandTest, LinesReachAPipeAsTheyComeAndAnInterruptionKeepsThem) {
  TempFolder folder;
  // SIGPIPE: the reader of the output goes away (`verify f | head -1`).
  for (int signal : {SIGINT, SIGTERM, SIGPIPE}) {
    SCOPED_TRACE(signal);
    const std::string hashes = folder / ("hashes" + std::to_string(signal) + ".md5");
    // Each signal gets its own checksum file, so leftovers from one run cannot hide another's.
    RunningTool tool = StartTool({"verify", MediaPath("bench_h264_720p.mp4"), "--save-hashes", hashes},
                                 folder / "stderr");
    ASSERT_GT(tool.pid, 0);
    ASSERT_NE(tool.out, nullptr);
    // The first line arrives while the frames are still being decoded...
    char line[4096] = {};
    ASSERT_NE(std::fgets(line, sizeof line, tool.out), nullptr);
    // The first report line names the file; reading it while decoding is under way shows output is
    // not held back until the end.
    EXPECT_EQ(std::string(line), "verify " + MediaPath("bench_h264_720p.mp4") + "\n");
    // ...so the signal finds the tool at work.
    std::string rest;
    if (signal == SIGPIPE) {
      // Closing the read end makes the tool's next write to the pipe raise SIGPIPE.
      std::fclose(tool.out);
    } else {
      kill(tool.pid, signal);
      while (std::fgets(line, sizeof line, tool.out) != nullptr) rest += line;
      std::fclose(tool.out);
    }
    int status = 0;
    waitpid(tool.pid, &status, 0);
    // The tool must end by the signal itself, not by exiting with a code.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status) << ":\n" << rest;
    EXPECT_EQ(WTERMSIG(status), signal);  // a shell reports 130 or 143
    // A closed pipe ends the run silently, as it ends any command.
    EXPECT_EQ(static_cast<bool>(Contains(ReadFileBytes(folder / "stderr"), "velmora-reader: interrupted (SIG")),
              signal != SIGPIPE);
    // Neither the checksum file nor its hidden partial file is left.
    EXPECT_FALSE(FileExists(hashes));
    // ls -A lists hidden files too, so a leftover partial file is found even when its name starts
    // with a dot.
    EXPECT_NE(std::system(("ls -A " + Quoted(folder.Path()) + " | grep -q partial").c_str()), 0);
  }
}

}  // namespace
