// The host's setting of what a file may reach besides itself, and the
// demuxer whitelist FFmpeg enforces from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "budgets/InputAllowance.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
}

namespace {

using velmora::InputAllowance;

TEST(InputAllowanceTest, SettingTextNamesProtocolsDemuxersAndMemory) {
  const struct {
    const char* text;
    bool wellFormed;
    std::vector<std::string> protocols;
    std::vector<std::string> demuxers;
    bool anyProtocol;
    bool anyDemuxer;
    int64_t memory;       // bytes, 0 for the default
    const char* problem;  // a part of what is said about the text, or ""
  } cases[] = {
      {nullptr, true, {}, {}, false, false, 0, ""},
      {"  ", true, {}, {}, false, false, 0, ""},
      {"protocols=http,tcp", true, {"http", "tcp"}, {}, false, false, 0, ""},
      {"protocols=http,tcp demuxers=hls", true, {"http", "tcp"}, {"hls"}, false, false, 0, ""},
      {"demuxers=hls,concat;protocols=*", true, {}, {"hls", "concat"}, true, false, 0, ""},
      {" demuxers=* ", true, {}, {}, false, true, 0, ""},
      {"protocols=http,nosuch demuxers=hls,nosuch", true, {"http"}, {"hls"}, false, false, 0, "named 'nosuch'"},
      // Demuxers that open what a file names, each for what it opens itself.
      {"demuxers=mov,mlv,image2", true, {}, {"mov", "mlv", "image2"}, false, false, 0, ""},
      // A demuxer that opens nothing besides its input has nothing to allow.
      {"demuxers=mpegts,hls", true, {}, {"hls"}, false, false, 0, "demuxer 'mpegts' opens nothing besides"},
      // Protocols that open files the reader cannot check are left out.
      {"protocols=concat,concatf,pipe", true, {"concat"}, {}, false, false, 0, "protocol 'concatf' opens files"},
      {"memory=512M", true, {}, {}, false, false, int64_t{512} << 20, ""},
      {"memory=3G demuxers=hls", true, {}, {"hls"}, false, false, int64_t{3} << 30, ""},
      {"memory=1048576", true, {}, {}, false, false, int64_t{1} << 20, ""},
      {"memory=512M memory=4G", true, {}, {}, false, false, int64_t{4} << 30, "the last, 'memory=4G', holds"},
      {"memory=12Q", false, {}, {}, false, false, 0, "is not memory=SIZE"},
      {"memory=0", false, {}, {}, false, false, 0, "is not memory=SIZE"},
      {"protocols=http bogus", false, {}, {}, false, false, 0, "'bogus' is none of"},
      {"protocols = http", false, {}, {}, false, false, 0, "is none of"},
      {"formats=hls", false, {}, {}, false, false, 0, "'formats=hls' is none of"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(no setting)");
    InputAllowance allowance;
    std::string problems;
    EXPECT_EQ(velmora::ParseInputAllowance(c.text, allowance, problems), c.wellFormed);
    EXPECT_EQ(allowance.protocols, c.protocols);
    EXPECT_EQ(allowance.demuxers, c.demuxers);
    EXPECT_EQ(allowance.anyProtocol, c.anyProtocol);
    EXPECT_EQ(allowance.anyDemuxer, c.anyDemuxer);
    EXPECT_EQ(allowance.memoryBytes, c.memory);
    EXPECT_EQ(allowance.MemoryBudget(), c.memory > 0 ? c.memory : velmora::kDefaultMemoryBudget);
    if (c.problem[0] == '\0') {
      EXPECT_EQ(problems, "");
    } else {
      EXPECT_NE(problems.find(c.problem), std::string::npos) << problems;
    }
  }
}

// Each name allows the opens of its own demuxer only.
TEST(InputAllowanceTest, ANamedDemuxerAloneOpensWhatItNames) {
  InputAllowance allowance;
  std::string problems;
  ASSERT_TRUE(velmora::ParseInputAllowance("demuxers=mov,hls", allowance, problems));
  EXPECT_TRUE(allowance.AllowsOpensBy("mov"));
  EXPECT_TRUE(allowance.AllowsOpensBy("hls"));
  for (const char* other : {"mlv", "image2", "concat", "mpegts", "dash"}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(allowance.AllowsOpensBy(other));
  }
  // FFmpeg names one demuxer for several formats: the mov demuxer is
  // "mov,mp4,m4a,3gp,3g2,mj2".
  const AVInputFormat* mov = av_find_input_format("mov");
  ASSERT_NE(mov, nullptr);
  EXPECT_TRUE(allowance.AllowsOpensBy(mov));
  ASSERT_TRUE(velmora::ParseInputAllowance("demuxers=*", allowance, problems));
  EXPECT_TRUE(allowance.AllowsOpensBy("mlv"));
}

// FFmpeg matches any of a demuxer's names against the whitelist, so no name
// a refused demuxer goes by may appear in it, and every other demuxer must.
TEST(InputAllowanceTest, WhitelistHoldsExactlyTheDemuxersThatReadOnlyTheirInput) {
  const char* whitelist = velmora::AllowedDemuxerList();  // this process has no setting
  ASSERT_NE(whitelist, nullptr);
  std::vector<std::string> refused;
  void* opaque = nullptr;
  while (const AVInputFormat* format = av_demuxer_iterate(&opaque)) {
    SCOPED_TRACE(format->name);
    const bool allowed = av_match_list(format->name, whitelist, ',') > 0;
    EXPECT_EQ(allowed, !velmora::OpensNamedResources(format));
    if (!allowed) refused.push_back(format->name);
  }
  // The audited demuxers that open what a file names, or their own sessions.
  for (const char* name : {"hls", "dash", "concat", "imf", "vobsub", "sdp", "rtsp", "rtp", "sap"}) {
    if (av_find_input_format(name) == nullptr) continue;  // not in this build
    EXPECT_NE(std::find(refused.begin(), refused.end(), name), refused.end()) << name;
  }
  for (const char* name : {"mov", "matroska", "mpegts", "avi", "wav", "image2", "mxf", "flv", "ogg"}) {
    EXPECT_EQ(std::find(refused.begin(), refused.end(), name), refused.end()) << name;
  }
}

}  // namespace
