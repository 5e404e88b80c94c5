/*
 * Runs the tool's probe command in text and `--json` form and checks the JSON against ffprobe
 * output stored beside each clip as `<clip>.json`. Rate and Number read ffprobe's fractions and
 * its numbers written as strings. DurationFromCommonStart turns a stream's duration into the span
 * measured from the latest audio or video start. ExpectSameText and ExpectSameNumber require each
 * field to match ffprobe's where ffprobe has one and to be null where it has none. Other tests pin
 * down text formatting, escaping, write failure, timecode sources, reserved metadata keys and
 * joined recordings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "ToolRunner.h"

namespace {

using nlohmann::json;

// Parses ffprobe's "num/den" form, e.g. "30000/1001" gives about 29.97. Without a slash, substr(0,
// npos) takes the whole string and the denominator is 1. A zero denominator gives 0 instead of
// dividing by zero, so "0/0" yields 0.
double Rate(const std::string& fraction) {
  const size_t slash = fraction.find('/');
  const double num = std::atof(fraction.substr(0, slash).c_str());
  const double den = slash == std::string::npos ? 1.0 : std::atof(fraction.substr(slash + 1).c_str());
  return den != 0.0 ? num / den : 0.0;
}

// ffprobe writes start times, durations and similar fields as JSON strings, so both strings and
// numbers are accepted.
double Number(const json& value) {
  return value.is_string() ? std::atof(value.get<std::string>().c_str()) : value.get<double>();
}

// ffprobe's duration of a stream as the reader counts it: from the common
// start of all audio and video streams.
double DurationFromCommonStart(const json& ffprobe, const json& stream) {
  // commonStart is the latest start_time among audio and video streams, and never less than 0;
  // other stream types are ignored. For example, with video starting at 0.0 and lasting 10.0 s,
  // and audio starting at 0.5, the video counts as 10.0 − 0.5 = 9.5 s and the audio loses nothing.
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
  // The max keeps a stream that starts after commonStart from being lengthened.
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
    // Only the first video stream is compared, while every audio stream is kept in file order to
    // pair with the tool's audioTracks by index.
    for (const json& stream : ffprobe["streams"]) {
      if (stream["codec_type"] == "audio") audioStreams.push_back(stream);
      if (stream["codec_type"] == "video" && videoStream == nullptr) videoStream = &stream;
    }
    if (videoStream == nullptr) {
      // A clip without video, such as the WAV, must report video as null.
      EXPECT_TRUE(probe["video"].is_null());
    } else {
      const json& video = probe["video"];
      ASSERT_TRUE(video.is_object());
      EXPECT_EQ(video["width"], (*videoStream)["width"]);
      EXPECT_EQ(video["height"], (*videoStream)["height"]);
      const double fps = Rate((*videoStream)["avg_frame_rate"]);
      EXPECT_NEAR(video["frameRateValue"].get<double>(), fps, 0.01);
      EXPECT_EQ(video["frameRate"], (*videoStream)["avg_frame_rate"]);
      EXPECT_NEAR(video["duration"]["seconds"].get<double>(), DurationFromCommonStart(ffprobe, *videoStream),
                  1.0 / fps);
      EXPECT_EQ(video["duration"]["frames"],
                std::lround(DurationFromCommonStart(ffprobe, *videoStream) * fps));
      EXPECT_FALSE(video["duration"]["framesEstimated"].get<bool>());
      EXPECT_FALSE(video["colorFormats"].empty());
    }
    ASSERT_EQ(probe["audioTracks"].size(), audioStreams.size());
    for (size_t track = 0; track < audioStreams.size(); ++track) {
      SCOPED_TRACE(track);
      const json& ours = probe["audioTracks"][track];
      EXPECT_EQ(ours["channels"], audioStreams[track]["channels"]);
      EXPECT_EQ(ours["sampleRate"], std::atoi(audioStreams[track]["sample_rate"].get<std::string>().c_str()));
      // Whatever the source's sample format, every track is expected to be delivered as 16-bit
      // s16.
      EXPECT_EQ(ours["format"], "s16");
      EXPECT_EQ(ours["bitsPerSample"], 16);
    }
    if (!audioStreams.empty()) {
      EXPECT_NEAR(probe["selectedAudio"]["duration"]["seconds"].get<double>(),
                  DurationFromCommonStart(ffprobe, audioStreams[0]), 0.001);
    }
    // Every container tag ffprobe reports must appear with the same value in the tool's metadata.
    // A clip without tags checks nothing.
    const json tags = ffprobe["format"].value("tags", json::object());
    for (const auto& tag : tags.items()) {
      SCOPED_TRACE(tag.key());
      ASSERT_TRUE(probe["metadata"].contains(tag.key()));
      EXPECT_EQ(probe["metadata"][tag.key()], tag.value());
    }
  }
}

// 100 frames at a nominal 25 fps with a one-second gap: duration times rate
// would say 125, so the count says it is an estimate.
TEST(ProbeCommandTest, AFrameCountFromAGappedStreamIsMarkedAsAnEstimate) {
  // The local is named json, which hides the alias in this scope, so the type is written as
  // nlohmann::json below.
  const ToolResult json = RunTool({"probe", MediaPath("field_irregular.mp4"), "--json"});
  ASSERT_EQ(json.exitCode, kToolOK) << json.err;
  const nlohmann::json video = nlohmann::json::parse(json.out)["video"];
  EXPECT_DOUBLE_EQ(video["frameRateValue"].get<double>(), 25.0);
  EXPECT_TRUE(video["duration"]["framesEstimated"].get<bool>());
  const ToolResult text = RunTool({"probe", MediaPath("field_irregular.mp4")});
  ASSERT_EQ(text.exitCode, kToolOK) << text.err;
  // 100 frames at 25 fps cover 4 s; with the 1 s gap the duration is 5 s, and 5 × 25 = 125 is the
  // estimate shown as "about".
  EXPECT_NE(text.out.find("about 125 frames"), std::string::npos) << text.out;
}

TEST(ProbeCommandTest, SeveralMonoTracksAreSelectedTogether) {
  const ToolResult result = RunTool({"probe", MediaPath("three_mono.mkv"), "--json"});
  ASSERT_EQ(result.exitCode, kToolOK) << result.err;
  const json probe = json::parse(result.out);
  // The three mono tracks are selected as one three-channel delivery.
  EXPECT_EQ(probe["selectedAudio"]["tracks"], json::array({0, 1, 2}));
  EXPECT_EQ(probe["selectedAudio"]["channels"], 3);
  EXPECT_EQ(probe["metadata"]["title"], "three mono");

  // Asking each track's format must not change what the reader delivers by default.
  const ToolResult stereo = RunTool({"probe", MediaPath("stereo_mono.mkv"), "--json"});
  ASSERT_EQ(stereo.exitCode, kToolOK) << stereo.err;
  // For stereo_mono.mkv, only track 0 must stay selected after the probe has inspected every
  // track's format.
  EXPECT_EQ(json::parse(stereo.out)["selectedAudio"]["tracks"], json::array({0}));
}

TEST(ProbeCommandTest, TextNamesEveryTrack) {
  const ToolResult result = RunTool({"probe", MediaPath("av_offset.mov")});
  // FFmpeg's own warnings are for --verbose runs only.
  ASSERT_EQ(result.exitCode, kToolOK) << result.err;
  EXPECT_TRUE(Contains(result.out, "Video     160x120, 25 fps (25/1)"));
  EXPECT_TRUE(Contains(result.out, "colour formats BGRA32"));
  EXPECT_TRUE(Contains(result.out, "Audio 0   pcm_s16le, 1 ch (mono), 48000 Hz, 16 bit, s16, 3 s"));
  EXPECT_TRUE(Contains(result.out, "Selected  audio tracks 0, delivered as 1 ch, 48000 Hz, s16"));
  // stderr must stay empty on a non-verbose run.
  EXPECT_TRUE(result.err.empty()) << result.err;
}

TEST(ProbeCommandTest, TextShowsWhatAFileSaysWithoutLettingItSteerTheTerminal) {
  const ToolResult result = RunTool({"probe", MediaPath("tool_control_tag.mkv")});
  ASSERT_EQ(result.exitCode, kToolOK) << result.err;
  // One line, escapes spelt out.
  EXPECT_TRUE(Contains(result.out, "Metadata  COMMENT = one\\ntwo\\x1b[31mred\\xc2\\x9bx\n"));
  EXPECT_FALSE(Contains(result.out, "\033"));
  // No layout repeated as "(1 channels)"; no stated language is "und", as ffprobe says.
  EXPECT_TRUE(Contains(result.out, "Audio 0   pcm_s16le, 1 ch, 8000 Hz, 16 bit, s16, 1 s (00:00:01.000), 128 kb/s, "
                                   "language und\n"));
  const ToolResult still = RunTool({"probe", MediaPath("field_still.jpg")});
  // A single still is reported as one frame lasting 0.040 s.
  EXPECT_TRUE(Contains(still.out, "duration 0.040 s (00:00:00.040, 00:00:00:01, 1 frame), time base"));
  // The JSON form escapes as JSON does, and keeps null for no language.
  const json probe = json::parse(RunTool({"probe", MediaPath("tool_control_tag.mkv"), "--json"}).out);
  // The JSON form keeps the original bytes, escaped only as JSON requires.
  EXPECT_EQ(probe["metadata"]["COMMENT"], "one\ntwo\033[31mred\302\233x");
  EXPECT_TRUE(probe["audioTracks"][0]["language"].is_null());
}

TEST(ProbeCommandTest, OutputThatCannotBeWrittenIsAnError) {
  TempFolder folder;
  // Writing to /dev/full fails with ENOSPC. The tool must notice that its standard output cannot
  // be written and exit with kToolOutput.
  const std::string command = Quoted(VELMORA_TOOL_PATH) + " probe " + Quoted(MediaPath("three_mono.mkv")) +
                              " >/dev/full 2>" + Quoted(folder / "stderr");
  const int status = std::system(command.c_str());
  // WIFEXITED rules out the tool ending on a signal; only then is the exit status meaningful.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kToolOutput);
  EXPECT_EQ(ReadFileBytes(folder / "stderr"), "velmora-reader: cannot write to standard output: No space left on device\n");
}

// ffprobe's first stream of a type, or null.
const json* FirstStream(const json& ffprobe, const std::string& type) {
  for (const json& stream : ffprobe["streams"]) {
    if (stream["codec_type"] == type) return &stream;
  }
  return nullptr;
}

// Our field equals ffprobe's where ffprobe has one, and is absent where it has none.
void ExpectSameText(const json& ours, const json& theirs, const char* ourName, const char* theirName) {
  SCOPED_TRACE(ourName);
  // ffprobe's "unknown" counts as no value, so the tool's field must then be null.
  const bool known = theirs.contains(theirName) && theirs[theirName] != "unknown";
  if (known) {
    EXPECT_EQ(ours[ourName], theirs[theirName]);
  } else {
    EXPECT_TRUE(ours[ourName].is_null()) << ours[ourName];
  }
}

void ExpectSameNumber(const json& ours, const json& theirs, const char* ourName, const char* theirName) {
  SCOPED_TRACE(ourName);
  if (theirs.contains(theirName)) {
    // ffprobe writes numbers such as bit_rate as strings, so the value is parsed with atoll before
    // comparing.
    EXPECT_EQ(ours[ourName], std::atoll(theirs[theirName].get<std::string>().c_str()));
  } else {
    EXPECT_TRUE(ours[ourName].is_null()) << ours[ourName];
  }
}

TEST(ProbeCommandTest, StreamDescriptionAgreesWithFfprobe) {
  for (const char* clip : {"tool_described.mov", "tool_aac.mp4", "tool_ac3.mkv", "tool_mp2.mpg", "tool_opus.mkv",
                           "h264_bframes.mp4"}) {
    SCOPED_TRACE(clip);
    const ToolResult result = RunTool({"probe", MediaPath(clip), "--json"});
    ASSERT_EQ(result.exitCode, kToolOK) << result.err;
    const json probe = json::parse(result.out);
    const json ffprobe = json::parse(ReadFileBytes(MediaPath(std::string(clip) + ".json")));
    ExpectSameNumber(probe, ffprobe["format"], "bitRate", "bit_rate");
    // The container name must equal ffprobe's format_name string exactly.
    EXPECT_EQ(probe["container"], ffprobe["format"]["format_name"]);

    const json& video = probe["video"];
    const json& stream = *FirstStream(ffprobe, "video");
    for (const auto& [ours, theirs] : std::vector<std::pair<const char*, const char*>>{
             {"codec", "codec_name"}, {"profile", "profile"}, {"pixelFormat", "pix_fmt"}, {"fieldOrder", "field_order"},
             {"colorMatrix", "color_space"}, {"colorPrimaries", "color_primaries"},
             {"colorTransfer", "color_transfer"}, {"colorRange", "color_range"}, {"frameRate", "avg_frame_rate"},
             {"streamTimeBase", "time_base"}}) {
      ExpectSameText(video, stream, ours, theirs);
    }
    ExpectSameNumber(video, stream, "bitRate", "bit_rate");
    // Rotation is taken from the first side-data entry only, and must be null when that entry has
    // none.
    if (stream.contains("side_data_list") && stream["side_data_list"][0].contains("rotation")) {
      EXPECT_EQ(video["rotation"], stream["side_data_list"][0]["rotation"]);
    } else {
      EXPECT_TRUE(video["rotation"].is_null());
    }
    // Among these clips, only yuv422p10le counts as 10-bit; every other pixel format is expected
    // to be 8-bit.
    EXPECT_EQ(video["bitDepth"], stream["pix_fmt"] == "yuv422p10le" ? 10 : 8);
    // timeBase is "1/N", where N is the rounded reciprocal of ffprobe's time_base, e.g. "1/12800"
    // gives 1/(1/12800) = 12800. A zero rate gives "1/0".
    EXPECT_EQ(video["timeBase"], "1/" + std::to_string(Rate(stream["time_base"].get<std::string>()) > 0
                                                            ? std::lround(1.0 / Rate(stream["time_base"]))
                                                            : 0));

    // ffprobe's audio streams are paired with the tool's audioTracks in order. The check after the
    // loop ensures the tool lists no extra tracks.
    size_t track = 0;
    for (const json& audio : ffprobe["streams"]) {
      if (audio["codec_type"] != "audio") continue;
      SCOPED_TRACE(track);
      ASSERT_LT(track, probe["audioTracks"].size());
      const json& ours = probe["audioTracks"][track++];
      for (const auto& [name, theirs] : std::vector<std::pair<const char*, const char*>>{
               {"codec", "codec_name"}, {"profile", "profile"}, {"sourceSampleFormat", "sample_fmt"},
               {"channelLayout", "channel_layout"}, {"streamTimeBase", "time_base"}}) {
        ExpectSameText(ours, audio, name, theirs);
      }
      ExpectSameNumber(ours, audio, "bitRate", "bit_rate");
    }
    EXPECT_EQ(track, probe["audioTracks"].size());
  }
  // Rotation, interlacing, 10-bit and BT.709 as the text shows them.
  const ToolResult text = RunTool({"probe", MediaPath("tool_described.mov")});
  EXPECT_TRUE(Contains(text.out, "h264 (High 4:2:2), yuv422p10le 10-bit, tt, matrix bt709, primaries bt709, "
                                 "transfer bt709, range tv, rotation 90"));
  EXPECT_TRUE(Contains(text.out, "Audio 1   ac3, 1 ch (mono), 44100 Hz"));
}

TEST(ProbeCommandTest, AudioTrackDurationsInSecondsAgreeWithFfprobe) {
  // Clips whose audio time base is the sample rate, or without video.
  for (const char* clip : {"tool_described.mov", "tool_aac.mp4", "three_mono.mkv", "mono_s16_48k.wav"}) {
    SCOPED_TRACE(clip);
    const ToolResult result = RunTool({"probe", MediaPath(clip), "--json"});
    ASSERT_EQ(result.exitCode, kToolOK) << result.err;
    const json probe = json::parse(result.out);
    const json ffprobe = json::parse(ReadFileBytes(MediaPath(std::string(clip) + ".json")));
    size_t track = 0;
    for (const json& audio : ffprobe["streams"]) {
      if (audio["codec_type"] != "audio") continue;
      SCOPED_TRACE(track);
      const json& duration = probe["audioTracks"][track++]["duration"];
      EXPECT_NEAR(duration["seconds"].get<double>(), DurationFromCommonStart(ffprobe, audio), 0.001);
      // seconds must equal value / timeScale exactly, not just within the ffprobe tolerance.
      EXPECT_DOUBLE_EQ(duration["seconds"].get<double>(),
                       duration["value"].get<double>() / duration["timeScale"].get<double>());
    }
  }
}

TEST(ProbeCommandTest, SourceTimecodeFromEveryPlaceItIsKept) {
  struct Case {
    const char* clip;
    const char* start;  // null: the file has none
    bool dropFrame;
    const char* source;
  };
  // A dropFrame of true goes with the ';' separator in these start strings. tool_planted_tag.mov
  // carries a container tag named velmora:timecode, yet must report no timecode at all.
  const Case cases[] = {
      {"tool_timecode.mov", "01:00:00:00", false, "timecode track"},
      {"tool_timecode.mxf", "10:00:00:00", false, "container"},
      {"tool_dropframe.mov", "00:00:59;28", true, "timecode track"},
      {"tool_gop_timecode.ts", "01:00:00;00", true, "GOP header"},
      {"h264_bframes.mp4", nullptr, false, nullptr},
      {"tool_planted_tag.mov", nullptr, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    const ToolResult result = RunTool({"probe", MediaPath(c.clip), "--json"});
    ASSERT_EQ(result.exitCode, kToolOK) << result.err;
    const json probe = json::parse(result.out);
    const ToolResult text = RunTool({"probe", MediaPath(c.clip)});
    // Without a timecode, there must be no timecode object, no velmora:timecode metadata key and
    // no Timecode line in the text.
    if (c.start == nullptr) {
      EXPECT_TRUE(probe["timecode"].is_null());
      EXPECT_FALSE(probe["metadata"].contains("velmora:timecode"));
      EXPECT_FALSE(Contains(text.out, "Timecode"));
      continue;
    }
    EXPECT_EQ(probe["timecode"]["start"], c.start);
    EXPECT_EQ(probe["timecode"]["dropFrame"], c.dropFrame);
    EXPECT_EQ(probe["timecode"]["source"], c.source);
    // The start is also mirrored under the metadata key velmora:timecode.
    EXPECT_EQ(probe["metadata"]["velmora:timecode"], c.start);
    EXPECT_TRUE(Contains(text.out, std::string("Timecode  ") + c.start + " (from the " + c.source + ")"));
  }
}

TEST(ProbeCommandTest, ContainerTagsCannotPassForTheReadersKeys) {
  const ToolResult result = RunTool({"probe", MediaPath("tool_planted_tag.mov"), "--json"});
  ASSERT_EQ(result.exitCode, kToolOK) << result.err;
  const json probe = json::parse(result.out);
  // The clip's tags "velmora:timecode" and "VELMORA:video.codec" are gone; the reader's own keys remain.
  for (const auto& entry : probe["metadata"].items()) {
    std::string lower = entry.key();
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // rfind(prefix, 0) == 0 tests "starts with". Any key that begins with velmora: in any mix of
    // case must begin with it in lower case, so an upper-case tag planted by the container cannot
    // survive.
    if (lower.rfind("velmora:", 0) == 0) {
      EXPECT_EQ(entry.key().rfind("velmora:", 0), 0u) << entry.key();
    }
  }
  // The reader's own key must still be present and agree with the video codec field.
  EXPECT_EQ(probe["metadata"]["velmora:video.codec"], "h264");
  EXPECT_EQ(probe["video"]["codec"], "h264");
}

}  // namespace

// Recordings joined end to end: where the later one begins on the timeline
// (right after the earlier one's last frame) and in the file.
TEST(ProbeCommandTest, JoinedRecordingsAreNamedWithTheirPlace) {
  struct Case {
    const char* clip;
    double seconds;  // -1: no join
  };
  // -1 marks a clip expected to have no join. Both joined clips join at 4.0 s, which is why the
  // text line checked below is fixed.
  const Case cases[] = {{"field_join_restart.ts", 4.0}, {"field_join_gap.ts", 4.0}, {"field_wrap.ts", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    const ToolResult result = RunTool({"probe", MediaPath(c.clip), "--json"});
    ASSERT_EQ(result.exitCode, kToolOK) << result.err;
    const json probe = json::parse(result.out);
    const ToolResult text = RunTool({"probe", MediaPath(c.clip)});
    if (c.seconds < 0) {
      EXPECT_TRUE(probe["joins"].empty());
      EXPECT_FALSE(Contains(text.out, "Join"));
      continue;
    }
    // Exactly one join, within 1 ms of its expected time and at a positive byte offset. The joined
    // video must count 200 frames in all.
    ASSERT_EQ(probe["joins"].size(), 1u);
    EXPECT_NEAR(probe["joins"][0]["seconds"].get<double>(), c.seconds, 0.001);
    EXPECT_GT(probe["joins"][0]["byte"].get<long long>(), 0);
    EXPECT_TRUE(Contains(text.out, "Join      at 4.000 s (00:00:04.000), byte ")) << text.out;
    EXPECT_EQ(probe["video"]["duration"]["frames"], 200);
  }
}
