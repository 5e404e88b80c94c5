// The process-wide budgets: the setting that names them, the least recently
// used readers beyond the active budget going to sleep, and decoder threads
// given out to one reader at a time from the total.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "budgets/DecoderThreads.h"
#include "host/FFmpegReader.h"
#include "budgets/IdleReaders.h"
#include "OpenDescriptors.h"
#include "video/VideoStream.h"
#include "VideoTestSupport.h"

namespace {

using velmora::IdleReaderBudgets;

// The budgets for what a test opens, and back afterwards.
class Budgets {
 public:
  explicit Budgets(const IdleReaderBudgets& budgets, int threadSetting = velmora::kAutomaticDecoderThreads)
      : m_Saved(velmora::IdleReaderSetting()), m_SavedThreads(velmora::DecoderThreadCount()) {
    velmora::OverrideIdleReaderSetting(budgets);
    velmora::OverrideDecoderThreadSetting(threadSetting);
  }
  ~Budgets() {
    velmora::OverrideIdleReaderSetting(m_Saved);
    velmora::OverrideDecoderThreadSetting(m_SavedThreads);
  }
  Budgets(const Budgets&) = delete;
  Budgets& operator=(const Budgets&) = delete;

 private:
  IdleReaderBudgets m_Saved;
  int m_SavedThreads;
};

using testsupport::OpenDescriptors;

TEST(IdleReaderSetting, NamesTheBudgetsOrKeepsTheDefaults) {
  struct Case {
    const char* text;
    bool valid;
    int active;
    double idle;
    int threads;
  };
  const IdleReaderBudgets d;
  const Case cases[] = {
      {nullptr, true, d.activeReaders, d.idleSeconds, d.decoderThreads},
      {"", true, d.activeReaders, d.idleSeconds, d.decoderThreads},
      {"active=64", true, 64, d.idleSeconds, d.decoderThreads},
      {"idle=0", true, d.activeReaders, 0.0, d.decoderThreads},
      {"idle=2.5", true, d.activeReaders, 2.5, d.decoderThreads},
      {"idle=2.5s", true, d.activeReaders, 2.5, d.decoderThreads},
      {"idle=250ms", true, d.activeReaders, 0.25, d.decoderThreads},
      {"active=4 idle=30;threads=8", true, 4, 30.0, 8},
      {"  threads=1  ", true, d.activeReaders, d.idleSeconds, 1},
      {"active=0", false, d.activeReaders, d.idleSeconds, d.decoderThreads},
      {"active=-3", false, d.activeReaders, d.idleSeconds, d.decoderThreads},
      {"active=1000001", false, d.activeReaders, d.idleSeconds, d.decoderThreads},
      {"threads=0", false, d.activeReaders, d.idleSeconds, d.decoderThreads},
      {"idle=-1", false, d.activeReaders, d.idleSeconds, d.decoderThreads},
      {"idle=1e3", false, d.activeReaders, d.idleSeconds, d.decoderThreads},
      {"idle=nan", false, d.activeReaders, d.idleSeconds, d.decoderThreads},
      {"idle=100000", false, d.activeReaders, d.idleSeconds, d.decoderThreads},
      {"active=4 sleep=3", false, d.activeReaders, d.idleSeconds, d.decoderThreads},
      {"active", false, d.activeReaders, d.idleSeconds, d.decoderThreads},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(unset)");
    IdleReaderBudgets budgets;
    budgets.activeReaders = 7;  // overwritten either way
    std::string problems;
    EXPECT_EQ(velmora::ParseIdleReaderBudgets(c.text, budgets, problems), c.valid);
    EXPECT_EQ(problems.empty(), c.valid);
    EXPECT_EQ(budgets.activeReaders, c.active);
    EXPECT_DOUBLE_EQ(budgets.idleSeconds, c.idle);
    EXPECT_EQ(budgets.decoderThreads, c.threads);
  }
  // A clause given twice: the last holds, and that is said.
  IdleReaderBudgets budgets;
  std::string problems;
  EXPECT_TRUE(velmora::ParseIdleReaderBudgets("idle=5 active=3 idle=0", budgets, problems));
  EXPECT_DOUBLE_EQ(budgets.idleSeconds, 0.0);
  EXPECT_NE(problems.find("idle is given more than once; the last, 'idle=0', holds"), std::string::npos) << problems;
}

// A picture request at frame `n` of a 25 fps clip.
std::string FrameMd5(IReader& reader, int n) {
  unsigned width = 0, height = 0;
  reader.GetVideoDimension(width, height);
  videotest::HostPicture picture(AV_PIX_FMT_YUV420P, static_cast<int>(width), static_cast<int>(height));
  IReader::TTime position{}, end{};
  const int64_t timeBase = reader.GetVideoTimeBase();
  if (reader.GetVideoFrame(picture.Record(n * timeBase / 25, timeBase), position, end) != kResultOK) return {};
  return picture.Md5();
}

std::unique_ptr<FFmpegReaderNew> OpenReader(const std::string& clip) {
  auto reader = std::make_unique<FFmpegReaderNew>();
  if (reader->Open(videotest::MediaPath(clip).c_str(), false, false) != kResultOK ||
      reader->SetOverrideVideoColorFormat(kColorFormatYUV420P) != kResultOK) {
    return nullptr;
  }
  return reader;
}

TEST(IdleReaders, BeyondTheActiveBudgetTheLeastRecentlyUsedSleepWithoutTheirFile) {
  IdleReaderBudgets budgets;
  budgets.activeReaders = 2;
  budgets.idleSeconds = 3600;
  const Budgets set(budgets);
  const char* clip = "av_offset.mov";  // video and audio
  const int descriptorsBefore = OpenDescriptors();
  std::vector<std::unique_ptr<FFmpegReaderNew>> readers;
  std::vector<std::string> first;
  for (int i = 0; i < 5; ++i) {
    readers.push_back(OpenReader(clip));
    ASSERT_TRUE(readers.back());
    first.push_back(FrameMd5(*readers.back(), 10 + i));
    ASSERT_FALSE(first.back().empty());
  }
  EXPECT_EQ(velmora::AwakeReaders(), 2);
  EXPECT_EQ(OpenDescriptors() - descriptorsBefore, 2);

  // The oldest, asleep: what it reports costs nothing, and its next frame is
  // the one a reader that never slept delivers.
  IReader::TTime duration{};
  readers[0]->GetVideoDuration(duration);
  EXPECT_GT(duration.value, 0);
  EXPECT_EQ(readers[0]->GetNumberAudioTracks(), 1u);
  EXPECT_EQ(velmora::AwakeReaders(), 2);
  EXPECT_EQ(OpenDescriptors() - descriptorsBefore, 2);
  const std::string woken = FrameMd5(*readers[0], 11);
  std::unique_ptr<FFmpegReaderNew> awake = OpenReader(clip);
  ASSERT_TRUE(awake);
  ASSERT_EQ(FrameMd5(*awake, 10), first[0]);
  EXPECT_EQ(woken, FrameMd5(*awake, 11));
  EXPECT_EQ(velmora::AwakeReaders(), 2);
  readers.clear();
  awake.reset();
  EXPECT_EQ(velmora::AwakeReaders(), 0);
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

// HD streams whose threads the module chooses: the total goes to one reader
// at a time; a sleeping one gives its threads back, and one that has not read
// for a second gives them up, asleep, to a reader that wants them.
TEST(DecoderThreadBudget, ThreadsGoToTheReadersDecodingUpToTheTotal) {
  IdleReaderBudgets budgets;
  budgets.idleSeconds = 3600;
  budgets.decoderThreads = 2;
  const Budgets set(budgets);
  const char* clip = "bench_h264_720p.mp4";
  VideoStream first;
  VideoStream second;
  ASSERT_TRUE(first.Open(videotest::MediaPath(clip), 0));
  ASSERT_TRUE(second.Open(videotest::MediaPath(clip), 0));
  EXPECT_EQ(first.GetLeasedDecoderThreads(), 2);
  EXPECT_EQ(second.GetLeasedDecoderThreads(), 0);
  EXPECT_EQ(velmora::DecoderThreadsInUse(), 2);
  first.Hibernate();
  EXPECT_EQ(velmora::DecoderThreadsInUse(), 0);
  // Woken with nothing free it decodes on the calling thread, and pictures
  // are the ones the ffmpeg program decodes either way.
  const videotest::FrameOracle oracle = videotest::LoadOracle(clip);
  videotest::HostPicture picture(AV_PIX_FMT_YUV420P, first.m_Width, first.m_Height);
  ASSERT_EQ(first.SetOverrideVideoColorFormat(AV_PIX_FMT_YUV420P), kResultOK);
  IReader::TTime position{}, end{};
  ASSERT_EQ(first.GetVideoFrame(picture.Record(oracle.pts[120] - oracle.pts[0], first.m_Duration.timeScale), position, end),
            kResultOK);
  EXPECT_EQ(picture.Md5(), oracle.md5[120]);
  EXPECT_EQ(first.GetLeasedDecoderThreads() + second.GetLeasedDecoderThreads(), velmora::DecoderThreadsInUse());
  EXPECT_LE(velmora::DecoderThreadsInUse(), 2);
  first.Close();
  second.Close();
  EXPECT_EQ(velmora::DecoderThreadsInUse(), 0);

  // Readers: the one holding threads, unused for a second, sleeps for another.
  std::unique_ptr<FFmpegReaderNew> holder = OpenReader(clip);
  ASSERT_TRUE(holder);
  EXPECT_EQ(velmora::DecoderThreadsInUse(), 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  std::unique_ptr<FFmpegReaderNew> taker = OpenReader(clip);
  ASSERT_TRUE(taker);
  EXPECT_EQ(velmora::AwakeReaders(), 1);
  EXPECT_EQ(velmora::DecoderThreadsInUse(), 2);
}

}  // namespace
