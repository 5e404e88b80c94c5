// MPEG-1/2 packet stamps: the place of a picture from its own headers, the
// stamps of a PES moved off the tail of a picture a seek cut, and the packets
// of other codecs left alone.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <memory>
#include <vector>

#include "base/FFmpegHolders.h"
#include "bitstream/MpegVideoStamps.h"

namespace {

using velmora::MpegPictureOrder;
using velmora::MpegVideoStamps;

constexpr int64_t kNoPts = AV_NOPTS_VALUE;

// Bytes of a packet: a sequence and a group header when `group`, a picture
// header with temporal reference `reference` (none when negative), then
// slice bytes.
std::vector<uint8_t> PictureBytes(int reference, bool group = false) {
  std::vector<uint8_t> bytes;
  if (group) bytes.insert(bytes.end(), {0, 0, 1, 0xB3, 0x14, 0x00, 0xF0, 0x13, 0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x40});
  if (reference >= 0) {
    bytes.insert(bytes.end(), {0, 0, 1, 0x00, static_cast<uint8_t>(reference >> 2),
                               static_cast<uint8_t>(((reference & 3) << 6) | 0x08), 0xFF, 0xF8});
  }
  bytes.insert(bytes.end(), {0, 0, 1, 0x01, 0x13, 0x57, 0x9B, 0xDF, 0x24, 0x68});
  return bytes;
}

struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketFreer>;

Packet MakePacket(const std::vector<uint8_t>& bytes, int64_t pts, int64_t dts, int64_t pos) {
  Packet packet(av_packet_alloc());
  av_new_packet(packet.get(), static_cast<int>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), packet->data);
  packet->pts = pts;
  packet->dts = dts;
  packet->pos = pos;
  return packet;
}

velmora::CodecParametersPtr Parameters(AVCodecID codec) {
  velmora::CodecParametersPtr parameters(avcodec_parameters_alloc());
  parameters->codec_type = AVMEDIA_TYPE_VIDEO;
  parameters->codec_id = codec;
  return parameters;
}

TEST(MpegPictureOrder, PlacesPicturesByGroupAndTemporalReference) {
  // Decode order of two groups with two B-pictures between references; the
  // second group is open (its first B-pictures are shown before its I).
  struct Row {
    int reference;
    bool group;
    int64_t place;
  };
  const Row rows[] = {
      {0, true, 0},  {3, false, 3},  {1, false, 1},  {2, false, 2},  {6, false, 6},  {4, false, 4},
      {5, false, 5}, {2, true, 9},   {0, false, 7},  {1, false, 8},  {5, false, 12}, {3, false, 10},
      {4, false, 11}, {-1, false, -1},
  };
  MpegPictureOrder order;
  const std::vector<uint8_t> early = PictureBytes(4);
  EXPECT_EQ(order.Place(early.data(), static_cast<int>(early.size())), -1) << "a picture before any group header";
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "reference " << row.reference << (row.group ? " after a group header" : ""));
    const std::vector<uint8_t> bytes = PictureBytes(row.reference, row.group);
    EXPECT_EQ(order.Place(bytes.data(), static_cast<int>(bytes.size())), row.place);
  }
  // A group whose leading pictures are missing (the file ends after its I):
  // the I keeps its place.
  const std::vector<uint8_t> lastKey = PictureBytes(2, true);
  EXPECT_EQ(order.Place(lastKey.data(), static_cast<int>(lastKey.size())), 15);

  order.Restart();
  const std::vector<uint8_t> first = PictureBytes(0, true);
  EXPECT_EQ(order.Place(first.data(), static_cast<int>(first.size())), 0);
}

TEST(MpegVideoStamps, StampsFromHeadersFromTheFirstGroupOn) {
  const velmora::CodecParametersPtr parameters = Parameters(AV_CODEC_ID_MPEG2VIDEO);
  MpegVideoStamps stamps;
  stamps.Configure(parameters.get());
  ASSERT_TRUE(stamps.StampFromHeaders(100, 2));
  const std::pair<int, bool> pictures[] = {{0, true}, {3, false}, {1, false}, {2, false}};
  const int64_t expected[] = {100, 106, 102, 104};
  for (int i = 0; i < 4; ++i) {
    Packet packet = MakePacket(PictureBytes(pictures[i].first, pictures[i].second), 7, 7, 0);
    stamps.Mend(*packet);
    EXPECT_EQ(packet->pts, expected[i]) << "picture " << i;
  }
  // Reading again from the first byte counts from the first group again.
  stamps.Reset(true);
  Packet again = MakePacket(PictureBytes(0, true), kNoPts, kNoPts, 0);
  stamps.Mend(*again);
  EXPECT_EQ(again->pts, 100);

  const velmora::CodecParametersPtr h264 = Parameters(AV_CODEC_ID_H264);
  stamps.Configure(h264.get());
  EXPECT_FALSE(stamps.StampFromHeaders(100, 2));
}

TEST(MpegVideoStamps, StampsOfATailGoToThePictureThatBeginsInItsPes) {
  struct Row {
    const char* what;
    AVCodecID codec;
    int64_t nextPos;  // the picture packet's own position, -1 inside the PES
    int64_t pts, dts, pos;  // what the picture packet ends with
  };
  const Row rows[] = {
      {"picture inside the tail's PES", AV_CODEC_ID_MPEG2VIDEO, -1, 3600, 0, 4096},
      {"picture starting a PES of its own", AV_CODEC_ID_MPEG2VIDEO, 8192, 10800, 7200, 8192},
      {"MPEG-1", AV_CODEC_ID_MPEG1VIDEO, -1, 3600, 0, 4096},
      {"another codec", AV_CODEC_ID_H264, -1, 10800, 7200, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const velmora::CodecParametersPtr parameters = Parameters(row.codec);
    MpegVideoStamps stamps;
    stamps.Configure(parameters.get());
    // The bytes before the first start code of a landing carry the PES's stamps.
    Packet tail = MakePacket({0x12, 0x34, 0x56, 0, 0, 1, 0x05, 0x77}, 3600, 0, 4096);
    stamps.Mend(*tail);
    Packet picture = MakePacket(PictureBytes(2, true), 10800, 7200, row.nextPos);
    stamps.Mend(*picture);
    EXPECT_EQ(picture->pts, row.pts);
    EXPECT_EQ(picture->dts, row.dts);
    EXPECT_EQ(picture->pos, row.pos);
    // Nothing carries over to the picture after.
    Packet after = MakePacket(PictureBytes(0), 14400, 10800, -1);
    stamps.Mend(*after);
    EXPECT_EQ(after->pts, 14400);
  }
}

}  // namespace
