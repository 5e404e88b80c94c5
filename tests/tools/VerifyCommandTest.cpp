#include <gtest/gtest.h>

#include <fstream>

#include "ToolRunner.h"

namespace {

TEST(VerifyCommandTest, PassesOnEveryClip) {
  struct Case {
    const char* clip;
    bool video;
    bool audio;
  };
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
    ASSERT_EQ(result.exitCode, kToolOK) << result.out;
    // Noise substitution and dither make most blocks after a seek differ a little.
    EXPECT_TRUE(Contains(result.out, "is in time within decoder noise: largest difference -"));
    EXPECT_TRUE(Contains(result.out, c.judgement));
    EXPECT_TRUE(Contains(result.out, "in time within decoder noise)"));
    EXPECT_FALSE(Contains(result.out, "result: passed, 24 checks exact, 0 in time"));

    const ToolResult strict = RunTool({"verify", MediaPath(clip), "--samples", "12", "--strict"});
    EXPECT_EQ(strict.exitCode, kToolMismatch) << strict.out;
    EXPECT_TRUE(Contains(strict.out, "which --strict counts as mismatches"));
    EXPECT_TRUE(Contains(strict.out, "result: FAILED"));
  }
}

TEST(VerifyCommandTest, AnAudioBlockOneSampleLateIsWrongWhateverTheCodec) {
  // The shifting module is the real reader, except that the first block
  // after an audio seek starts one sample late.
  for (const char* clip : {"tool_aac.mp4", "tool_ac3.mkv", "tool_mp2.mpg", "tool_opus.mkv", "three_mono.mkv",
                           "tool_noise_aac.mp4", "tool_noise_aac64.mp4", "tool_noise_ac3.mkv",
                           "tool_noise_mbaff_ac3.ts", "tool_noise_mp2.mpg", "tool_noise_opus.mkv",
                           "tool_noise_vorbis.mkv"}) {
    SCOPED_TRACE(clip);
    const ToolResult result =
        RunTool({"--module", VELMORA_SHIFTING_MODULE_PATH, "verify", MediaPath(clip), "--samples", "6"});
    EXPECT_EQ(result.exitCode, kToolMismatch) << result.out;
    EXPECT_TRUE(Contains(result.out, "after a seek is wrong: it matches the in-order audio best 1 sample later"));
    EXPECT_TRUE(Contains(result.out, "result: FAILED, 6 mismatches"));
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
    const ToolResult result = RunTool({"verify", MediaPath(c.clip), "--samples", "4", "--format", "YUV420P",
                                       "--expect", MediaPath(c.checksums)});
    EXPECT_EQ(result.exitCode, kToolOK) << result.out << result.err;
    EXPECT_TRUE(Contains(result.out, "result: passed"));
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
    if (!line.empty() && line[0] != '#' && frame++ == 100) line = line.substr(0, line.rfind(',')) + ", 00000000000000000000000000000000";
    wrong << line << "\n";
  }
  wrong.close();
  ASSERT_GT(frame, 100);
  const ToolResult result = RunTool({"verify", MediaPath("h264_bframes.mp4"), "--samples", "4", "--format", "YUV420P",
                                     "--expect", folder / "wrong.framemd5"});
  EXPECT_EQ(result.exitCode, kToolMismatch);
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
  const ToolResult again = RunTool({"verify", MediaPath("h264_bframes.mp4"), "--samples", "2", "--expect", hashes});
  EXPECT_EQ(again.exitCode, kToolOK) << again.out;
  EXPECT_TRUE(Contains(again.out, "frame accuracy: 100.00% (254 of 254 checks match)"));
  // The checksums depend on the colour format: another one must not match.
  const ToolResult otherFormat = RunTool(
      {"verify", MediaPath("h264_bframes.mp4"), "--samples", "2", "--format", "RGB24", "--expect", hashes});
  EXPECT_EQ(otherFormat.exitCode, kToolMismatch);
  EXPECT_EQ(RunTool({"verify", MediaPath("h264_bframes.mp4"), "--samples", "0", "--save-hashes", hashes}).exitCode,
            kToolOutput);
}

}  // namespace
