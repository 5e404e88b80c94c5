// The host's setting of what a file may reach besides itself, and the
// demuxer whitelist FFmpeg enforces from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "InputAllowance.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
}

namespace {

using velmora::InputAllowance;

TEST(InputAllowanceTest, SettingTextNamesProtocolsAndDemuxers) {
  const struct {
    const char* text;
    bool wellFormed;
    std::vector<std::string> protocols;
    std::vector<std::string> demuxers;
    bool anyProtocol;
    bool anyDemuxer;
    const char* problem;  // a part of what is said about the text, or ""
  } cases[] = {
      {nullptr, true, {}, {}, false, false, ""},
      {"  ", true, {}, {}, false, false, ""},
      {"protocols=http,tcp", true, {"http", "tcp"}, {}, false, false, ""},
      {"protocols=http,tcp demuxers=hls", true, {"http", "tcp"}, {"hls"}, false, false, ""},
      {"demuxers=hls,concat;protocols=*", true, {}, {"hls", "concat"}, true, false, ""},
      {" demuxers=* ", true, {}, {}, false, true, ""},
      {"protocols=http,nosuch demuxers=hls,nosuch", true, {"http"}, {"hls"}, false, false, "named 'nosuch'"},
      {"protocols=http bogus", false, {}, {}, false, false, "'bogus' is neither"},
      {"protocols = http", false, {}, {}, false, false, "is neither"},
      {"formats=hls", false, {}, {}, false, false, "'formats=hls' is neither"},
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
    EXPECT_EQ(allowance.AllowsNestedOpens(), c.anyDemuxer || !c.demuxers.empty());
    if (c.problem[0] == '\0') {
      EXPECT_EQ(problems, "");
    } else {
      EXPECT_NE(problems.find(c.problem), std::string::npos) << problems;
    }
  }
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
