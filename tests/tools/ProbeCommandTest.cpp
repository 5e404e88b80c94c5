#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "ToolRunner.h"

namespace {

using nlohmann::json;

double Rate(const std::string& fraction) {
  const size_t slash = fraction.find('/');
  const double num = std::atof(fraction.substr(0, slash).c_str());
  const double den = slash == std::string::npos ? 1.0 : std::atof(fraction.substr(slash + 1).c_str());
  return den != 0.0 ? num / den : 0.0;
}

double Number(const json& value) {
  return value.is_string() ? std::atof(value.get<std::string>().c_str()) : value.get<double>();
}

// ffprobe's duration of a stream as the reader counts it: from the common
// start of all audio and video streams.
double DurationFromCommonStart(const json& ffprobe, const json& stream) {
  double commonStart = 0.0;
  for (const json& other : ffprobe["streams"]) {
    const std::string type = other["codec_type"];
    if ((type == "video" || type == "audio") && other.contains("start_time")) {
      commonStart = std::max(commonStart, Number(other["start_time"]));
    }
  }
  const double start = stream.contains("start_time") ? Number(stream["start_time"]) : 0.0;
  // Matroska keeps no duration per stream; the container's serves then.
  const double duration = stream.contains("duration") ? Number(stream["duration"]) : Number(ffprobe["format"]["duration"]);
  return duration - std::max(0.0, commonStart - start);
}

TEST(ProbeCommandTest, JsonAgreesWithFfprobe) {
  for (const char* clip : {"h264_bframes.mp4", "three_mono.mkv", "av_offset.mov", "mono_s16_48k.wav"}) {
    SCOPED_TRACE(clip);
    const ToolResult result = RunTool({"probe", MediaPath(clip), "--json"});
    ASSERT_EQ(result.exitCode, kToolOK) << result.err;
    const json probe = json::parse(result.out);
    const json ffprobe = json::parse(ReadFileBytes(MediaPath(std::string(clip) + ".json")));
    EXPECT_EQ(probe["file"], MediaPath(clip));

    std::vector<json> audioStreams;
    const json* videoStream = nullptr;
    for (const json& stream : ffprobe["streams"]) {
      if (stream["codec_type"] == "audio") audioStreams.push_back(stream);
      if (stream["codec_type"] == "video" && videoStream == nullptr) videoStream = &stream;
    }
    if (videoStream == nullptr) {
      EXPECT_TRUE(probe["video"].is_null());
    } else {
      const json& video = probe["video"];
      ASSERT_TRUE(video.is_object());
      EXPECT_EQ(video["width"], (*videoStream)["width"]);
      EXPECT_EQ(video["height"], (*videoStream)["height"]);
      const double fps = Rate((*videoStream)["avg_frame_rate"]);
      EXPECT_NEAR(video["frameRate"].get<double>(), fps, 0.01);
      EXPECT_NEAR(video["duration"]["seconds"].get<double>(), DurationFromCommonStart(ffprobe, *videoStream),
                  1.0 / fps);
      EXPECT_EQ(video["duration"]["frames"],
                std::lround(DurationFromCommonStart(ffprobe, *videoStream) * fps));
      EXPECT_FALSE(video["colorFormats"].empty());
    }
    ASSERT_EQ(probe["audioTracks"].size(), audioStreams.size());
    for (size_t track = 0; track < audioStreams.size(); ++track) {
      SCOPED_TRACE(track);
      const json& ours = probe["audioTracks"][track];
      EXPECT_EQ(ours["channels"], audioStreams[track]["channels"]);
      EXPECT_EQ(ours["sampleRate"], std::atoi(audioStreams[track]["sample_rate"].get<std::string>().c_str()));
      EXPECT_EQ(ours["format"], "s16");
      EXPECT_EQ(ours["bitsPerSample"], 16);
    }
    if (!audioStreams.empty()) {
      EXPECT_NEAR(probe["selectedAudio"]["duration"]["seconds"].get<double>(),
                  DurationFromCommonStart(ffprobe, audioStreams[0]), 0.001);
    }
    const json tags = ffprobe["format"].value("tags", json::object());
    for (const auto& tag : tags.items()) {
      SCOPED_TRACE(tag.key());
      ASSERT_TRUE(probe["metadata"].contains(tag.key()));
      EXPECT_EQ(probe["metadata"][tag.key()], tag.value());
    }
  }
}

TEST(ProbeCommandTest, SeveralMonoTracksAreSelectedTogether) {
  const ToolResult result = RunTool({"probe", MediaPath("three_mono.mkv"), "--json"});
  ASSERT_EQ(result.exitCode, kToolOK) << result.err;
  const json probe = json::parse(result.out);
  EXPECT_EQ(probe["selectedAudio"]["tracks"], json::array({0, 1, 2}));
  EXPECT_EQ(probe["selectedAudio"]["channels"], 3);
  EXPECT_EQ(probe["metadata"]["title"], "three mono");

  // Asking each track's format must not change what the reader delivers by default.
  const ToolResult stereo = RunTool({"probe", MediaPath("stereo_mono.mkv"), "--json"});
  ASSERT_EQ(stereo.exitCode, kToolOK) << stereo.err;
  EXPECT_EQ(json::parse(stereo.out)["selectedAudio"]["tracks"], json::array({0}));
}

TEST(ProbeCommandTest, TextNamesEveryTrack) {
  const ToolResult result = RunTool({"probe", MediaPath("av_offset.mov")});
  // FFmpeg's own warnings are for --verbose runs only.
  ASSERT_EQ(result.exitCode, kToolOK) << result.err;
  EXPECT_TRUE(Contains(result.out, "Video     160x120, 25 fps"));
  EXPECT_TRUE(Contains(result.out, "colour formats BGRA32"));
  EXPECT_TRUE(Contains(result.out, "Audio 0   1 ch, 48000 Hz, 16 bit, s16"));
  EXPECT_TRUE(Contains(result.out, "Selected  audio tracks 0, delivered as 1 ch, 48000 Hz, s16"));
  EXPECT_TRUE(result.err.empty()) << result.err;
}

}  // namespace
