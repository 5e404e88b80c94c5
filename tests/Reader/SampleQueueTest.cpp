// The queue that owns an audio track's place: the file sample at its head
// moves exactly with what is taken, dropped or cleared, and silence before
// the samples (a track that starts late) costs no memory until taken.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio/SampleQueue.h"

namespace {

using velmora::SampleQueue;

// Mono 16-bit samples whose value is their file sample, from `first` on.
std::vector<int16_t> Ramp(int first, int count) {
  std::vector<int16_t> samples(count);
  for (int i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(first + i);
  return samples;
}

const uint8_t* Bytes(const std::vector<int16_t>& samples) { return reinterpret_cast<const uint8_t*>(samples.data()); }

TEST(SampleQueue, TheHeadMovesWithWhatIsTakenAndDropped) {
  SampleQueue queue;
  queue.Configure(AV_SAMPLE_FMT_S16, 1, 4);
  queue.ClearAt(100);
  queue.Append(Bytes(Ramp(100, 10)), 10);  // grows past the room reserved
  EXPECT_EQ(queue.Head(), 100);
  EXPECT_EQ(queue.End(), 110);

  std::vector<int16_t> out(8, -1);
  ASSERT_EQ(queue.Take(reinterpret_cast<uint8_t*>(out.data()), 3), 3);
  EXPECT_EQ(out[0], 100);
  EXPECT_EQ(out[2], 102);
  EXPECT_EQ(queue.Head(), 103);

  queue.DropTo(106);
  ASSERT_EQ(queue.Take(reinterpret_cast<uint8_t*>(out.data()), 8), 4);
  EXPECT_EQ(out[0], 106);
  EXPECT_EQ(out[3], 109);
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(queue.Head(), 110);

  // Dropping beyond what waits places the head there; nothing waits.
  queue.Append(Bytes(Ramp(110, 2)), 2);
  queue.DropTo(200);
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(queue.Head(), 200);
}

TEST(SampleQueue, SamplesPassStraightThroughOnlyWhileNothingWaits) {
  SampleQueue queue;
  queue.Configure(AV_SAMPLE_FMT_S16, 1, 16);
  std::vector<int16_t> host(4, -1);
  const std::vector<int16_t> frame = Ramp(0, 6);
  // Four fit the host, two wait; the head counts the four.
  EXPECT_EQ(queue.PassThrough(Bytes(frame), 6, reinterpret_cast<uint8_t*>(host.data()), 4), 4);
  EXPECT_EQ(host[3], 3);
  EXPECT_EQ(queue.Head(), 4);
  EXPECT_EQ(queue.End(), 6);
  // With samples waiting, the next frame queues behind them.
  EXPECT_EQ(queue.PassThrough(Bytes(Ramp(6, 2)), 2, reinterpret_cast<uint8_t*>(host.data()), 4), 0);
  ASSERT_EQ(queue.Take(reinterpret_cast<uint8_t*>(host.data()), 4), 4);
  EXPECT_EQ(host[0], 4);
  EXPECT_EQ(host[3], 7);
}

TEST(SampleQueue, SilenceBeforeTheSamplesIsTakenAsSilenceThenTheSamples) {
  SampleQueue queue;
  queue.Configure(AV_SAMPLE_FMT_U8, 1, 4);  // unsigned 8-bit silence is 0x80
  queue.Append(reinterpret_cast<const uint8_t*>("\x10\x11\x12"), 3);
  queue.PrependSilence(5);
  EXPECT_EQ(queue.Head(), -5);
  EXPECT_EQ(queue.End(), 3);
  queue.DropTo(-2);
  std::vector<uint8_t> out(8, 0);
  ASSERT_EQ(queue.Take(out.data(), 8), 5);
  EXPECT_EQ(out, (std::vector<uint8_t>{0x80, 0x80, 0x10, 0x11, 0x12, 0, 0, 0}));
  EXPECT_EQ(queue.Head(), 3);
  EXPECT_TRUE(queue.Empty());
}

}  // namespace
