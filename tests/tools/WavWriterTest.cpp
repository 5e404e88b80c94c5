// The WAV writer past 4 GiB, the most a WAV header can count: the muxer is
// given a sink that keeps only the file's first bytes and its size, so the
// file need not reach the disk.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/log.h>
#include <libavutil/version.h>
#include <libavutil/mem.h>
}

#include "MuxerLog.h"
#include "ToolError.h"
#include "WavWriter.h"

namespace {

class HeadKeepingSink {
 public:
  HeadKeepingSink() {
    constexpr int kBufferBytes = 1 << 20;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    m_Context = avio_alloc_context(buffer, kBufferBytes, 1, this, nullptr, &Write, &Seek);
  }
  ~HeadKeepingSink() {
    if (m_Context != nullptr) av_freep(&m_Context->buffer);
    avio_context_free(&m_Context);
  }
  AVIOContext* Context() const { return m_Context; }
  int64_t Size() const { return m_Size; }
  const std::string& Head() const { return m_Head; }
  uint32_t Le32(size_t at) const {
    uint32_t value = 0;
    std::memcpy(&value, m_Head.data() + at, 4);
    return value;
  }
  uint64_t Le64(size_t at) const {
    uint64_t value = 0;
    std::memcpy(&value, m_Head.data() + at, 8);
    return value;
  }

 private:
  static int Write(void* opaque, uint8_t* bytes, int size) {
    auto* sink = static_cast<HeadKeepingSink*>(opaque);
    for (int i = 0; i < size && sink->m_Position + i < static_cast<int64_t>(sink->m_Head.size()); ++i) {
      sink->m_Head[static_cast<size_t>(sink->m_Position + i)] = static_cast<char>(bytes[i]);
    }
    sink->m_Position += size;
    sink->m_Size = std::max(sink->m_Size, sink->m_Position);
    return size;
  }
  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* sink = static_cast<HeadKeepingSink*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE: return sink->m_Size;
      case SEEK_SET: sink->m_Position = offset; break;
      case SEEK_CUR: sink->m_Position += offset; break;
      case SEEK_END: sink->m_Position = sink->m_Size + offset; break;
      default: return -1;
    }
    return sink->m_Position;
  }

  AVIOContext* m_Context = nullptr;
  std::string m_Head = std::string(4096, '\0');
  int64_t m_Position = 0;
  int64_t m_Size = 0;
};

// Offset of a chunk's four-letter name in the head, or npos.
size_t Chunk(const std::string& head, const char* name) { return head.find(name, 12); }

TEST(WavWriterTest, AnOrdinaryFileIsPlainRiff) {
  HeadKeepingSink sink;
  WavWriter writer(sink.Context(), kAudioFormatInt16, 2, 48000);
  const std::vector<uint8_t> silence(4 * 1000, 0);
  writer.Write(silence.data(), 1000);
  writer.Finish();
  EXPECT_EQ(sink.Head().substr(0, 4), "RIFF");
  EXPECT_EQ(sink.Le32(4), sink.Size() - 8);
  const size_t data = Chunk(sink.Head(), "data");
  ASSERT_NE(data, std::string::npos);
  EXPECT_EQ(sink.Le32(data + 4), 4000u);
}

// The speakers of a track go into the header as its channel mask; a layout
// that does not fit the channels, or none, leaves more than two channels
// without positions (several tracks side by side).
TEST(WavWriterTest, TheSpeakersOfATrackAreTheChannelMask) {
  struct Case {
    const char* layout;
    int channels;
    uint32_t mask;
  };
  for (const Case& c : {Case{"5.1(side)", 6, 0x60F}, Case{"7.1", 8, 0x63F}, Case{"5.1(side)", 8, 0},
                        Case{"", 6, 0}, Case{"nonsense", 6, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.layout << ", " << c.channels << " channels");
    HeadKeepingSink sink;
    WavWriter writer(sink.Context(), kAudioFormatInt16, c.channels, 48000, c.layout);
    const std::vector<uint8_t> silence(2 * c.channels * 100, 0);
    writer.Write(silence.data(), 100);
    writer.Finish();
    const size_t fmt = Chunk(sink.Head(), "fmt ");
    ASSERT_NE(fmt, std::string::npos);
    // WAVE_FORMAT_EXTENSIBLE carries the mask after the valid bits, 20 bytes
    // in; plain PCM has none.
    const bool extensible = (sink.Le32(fmt + 8) & 0xFFFF) == 0xFFFE;
    EXPECT_EQ(extensible ? sink.Le32(fmt + 8 + 20) : 0u, c.mask);
  }
}

TEST(WavWriterTest, DataPast4GiBMakesRf64WithTheTrueSizes) {
  HeadKeepingSink sink;
  WavWriter writer(sink.Context(), kAudioFormatInt16, 2, 48000);
  // 4 GiB and 2 MiB of stereo 16-bit silence, in blocks of 1 MiB.
  constexpr uint32_t kBlockFrames = 1 << 18;
  constexpr uint64_t kBlocks = 4096 + 2;
  const std::vector<uint8_t> block(4 * kBlockFrames, 0);
  for (uint64_t i = 0; i < kBlocks; ++i) writer.Write(block.data(), kBlockFrames);
  // Without RF64 the muxer leaves 0xFFFFFFFF sizes and only warns that the
  // file will be broken; either way nothing may pass as success but RF64.
  ASSERT_NO_THROW(writer.Finish());
  const uint64_t dataBytes = kBlocks * block.size();
  EXPECT_EQ(sink.Head().substr(0, 4), "RF64");
  EXPECT_EQ(sink.Head().substr(8, 4), "WAVE");
  const size_t ds64 = Chunk(sink.Head(), "ds64");
  ASSERT_NE(ds64, std::string::npos);
  EXPECT_EQ(sink.Le64(ds64 + 8), static_cast<uint64_t>(sink.Size()) - 8);  // RIFF size
  EXPECT_EQ(sink.Le64(ds64 + 16), dataBytes);                             // data size
  EXPECT_EQ(sink.Le64(ds64 + 24), kBlocks * kBlockFrames);                 // sample frames
}

TEST(WavWriterTest, WhatTheMuxerWarnsIsKept) {
  // Log contexts start with their class, as every FFmpeg context does.
  static const AVClass kClass = [] {
    AVClass named{};
    named.class_name = "test";
    named.item_name = av_default_item_name;
    named.version = LIBAVUTIL_VERSION_INT;
    return named;
  }();
  struct Context {
    const AVClass* avClass = &kClass;
  } context, other;
  MuxerLog log(&context);
  av_log(&other, AV_LOG_ERROR, "someone else's trouble\n");
  av_log(&context, AV_LOG_INFO, "a note\n");
  EXPECT_EQ(log.Complaint(), "");
  av_log(&context, AV_LOG_ERROR, "Filesize %d invalid for wav, output file will be broken\n", 7);
  av_log(&context, AV_LOG_WARNING, "a second warning\n");
  EXPECT_EQ(log.Complaint(), "Filesize 7 invalid for wav, output file will be broken");
}

}  // namespace
