// FFmpeg's log level in a host that loads the module: errors only unless
// the host chose a level or VELMORA_FFMPEG_READER_LOG names one. Each load
// runs in a process of its own (reader_log_child), since the module reads
// the setting once, when it is loaded.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "host/FFmpegLogLevel.h"

namespace {

std::string MediaPath(const std::string& name) { return std::string(VELMORA_TEST_MEDIA_DIR) + "/" + name; }

struct ChildRun {
  std::string out;
  std::string err;
};

ChildRun RunChild(const std::string& environment, const std::string& file, const std::string& hostLevel = "") {
  char errPath[] = "/tmp/velmora-log-child-XXXXXX";
  const int descriptor = mkstemp(errPath);
  if (descriptor >= 0) close(descriptor);
  const std::string command = "env -u VELMORA_FFMPEG_READER_LOG " + environment + " '" + VELMORA_LOG_CHILD_PATH +
                              "' '" + file + "' " + hostLevel + " 2>'" + errPath + "'";
  ChildRun run;
  FILE* child = popen(command.c_str(), "r");
  if (child != nullptr) {
    char chunk[256];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, child)) > 0) run.out.append(chunk, got);
    pclose(child);
  }
  std::ifstream err(errPath);
  std::ostringstream text;
  text << err.rdbuf();
  run.err = text.str();
  std::remove(errPath);
  return run;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(FFmpegLogLevelTest, SettingsNameFFmpegsLevels) {
  struct Case {
    const char* setting;  // null: not set
    int current;
    int chosen;
    bool complaint;
  };
  const Case cases[] = {
      {nullptr, AV_LOG_INFO, AV_LOG_ERROR, false},       // FFmpeg's default is lowered
      {nullptr, AV_LOG_WARNING, AV_LOG_WARNING, false},  // a host's own level is kept
      {nullptr, AV_LOG_QUIET, AV_LOG_QUIET, false},
      {"warning", AV_LOG_INFO, AV_LOG_WARNING, false},   // the operator's setting wins
      {"quiet", AV_LOG_DEBUG, AV_LOG_QUIET, false},
      {"trace", AV_LOG_INFO, AV_LOG_TRACE, false},
      {"32", AV_LOG_ERROR, 32, false},
      {"loud", AV_LOG_INFO, AV_LOG_ERROR, true},
      {"", AV_LOG_INFO, AV_LOG_ERROR, true},
      {"-8", AV_LOG_INFO, AV_LOG_ERROR, true},
      {"Warning", AV_LOG_VERBOSE, AV_LOG_VERBOSE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting != nullptr ? c.setting : "(not set)");
    std::string complaint;
    EXPECT_EQ(velmora::ChooseLogLevel(c.setting, c.current, complaint), c.chosen);
    EXPECT_EQ(!complaint.empty(), c.complaint) << complaint;
  }
}

TEST(FFmpegLogLevelTest, AHostHearsFFmpegsErrorsButNotItsWarnings) {
  // The JPEG's decoder gives a pixel format the converter warns about at
  // every picture; the damaged MP4 makes the demuxer warn, then fail.
  const ChildRun still = RunChild("", MediaPath("field_still.jpg"));
  EXPECT_TRUE(Has(still.out, "level=16")) << still.out;
  EXPECT_FALSE(Has(still.err, "deprecated pixel format")) << still.err;
  const ChildRun damaged = RunChild("", MediaPath("damaged_header.mp4"));
  EXPECT_TRUE(Has(damaged.err, "moov atom not found")) << damaged.err;
  EXPECT_FALSE(Has(damaged.err, "misdetection possible")) << damaged.err;
}

TEST(FFmpegLogLevelTest, TheHostOrItsOperatorChoosesOtherwise) {
  const std::string still = MediaPath("field_still.jpg");
  const ChildRun asked = RunChild("VELMORA_FFMPEG_READER_LOG=warning", still);
  EXPECT_TRUE(Has(asked.err, "deprecated pixel format")) << asked.err;
  const ChildRun silenced = RunChild("VELMORA_FFMPEG_READER_LOG=quiet", MediaPath("damaged_header.mp4"));
  EXPECT_EQ(silenced.err, "");
  // The host set its own level before loading the module: it stays.
  const ChildRun hostChose = RunChild("", still, std::to_string(AV_LOG_VERBOSE));
  EXPECT_TRUE(Has(hostChose.out, "level=40")) << hostChose.out;
  EXPECT_TRUE(Has(hostChose.err, "deprecated pixel format")) << hostChose.err;
  const ChildRun wrong = RunChild("VELMORA_FFMPEG_READER_LOG=loud", still);
  EXPECT_TRUE(Has(wrong.err, "VelmoraFFmpegReader: VELMORA_FFMPEG_READER_LOG=loud names no log level")) << wrong.err;
  EXPECT_FALSE(Has(wrong.err, "deprecated pixel format")) << wrong.err;
}

}  // namespace
