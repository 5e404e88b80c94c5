// The demuxer's queues against a file whose streams are not all known at
// open: transport and program streams reveal a stream when its first packet
// comes, and a damaged header can do the same in any container.
#include <gtest/gtest.h>

#include <memory>

#include "AudioTestMedia.h"
#include "container/Demuxer.h"
#include "base/FFmpegHolders.h"

namespace {

TEST(DemuxerTest, AStreamFoundAfterOpenIsLeftUnreadAndTheOthersReadOn) {
  // field_join_restart.ts: video stream 0, audio stream 1.
  auto demuxer = velmora::Demuxer::Open(MediaPath("field_join_restart.ts"));
  ASSERT_NE(demuxer, nullptr);
  AVFormatContext* context = demuxer->Context();
  const unsigned known = context->nb_streams;
  ASSERT_EQ(known, 2u);
  // What the transport stream demuxer does when a new PID turns up.
  AVStream* late = avformat_new_stream(context, nullptr);
  ASSERT_NE(late, nullptr);
  late->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;

  demuxer->ReadOnly({0, 1, static_cast<int>(known)});
  EXPECT_EQ(late->discard, AVDISCARD_ALL);
  EXPECT_EQ(context->streams[0]->discard, AVDISCARD_DEFAULT);
  EXPECT_EQ(context->streams[1]->discard, AVDISCARD_DEFAULT);

  velmora::PacketPtr packet(av_packet_alloc());
  EXPECT_EQ(demuxer->ReadPacket(static_cast<int>(known), packet.get()), velmora::ReadStatus::kFailed);
  for (int stream : {1, 0, 1}) {
    ASSERT_EQ(demuxer->ReadPacket(stream, packet.get()), velmora::ReadStatus::kOk);
    EXPECT_EQ(packet->stream_index, stream);
    av_packet_unref(packet.get());
  }
}

}  // namespace
