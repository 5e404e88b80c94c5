/*
 * Turns the PNG and WAV files written by the tool into plain fields for tests to check. DecodePng
 * sends the whole file to FFmpeg's PNG decoder as one packet and copies the pixels row by row into
 * a flat sample list, but only for RGB and RGBA at 8 or 16 bits. DecodeWav walks the RIFF chunks
 * by hand with little-endian readers, keeping the format chunk's fields and the data chunk's
 * bytes. Each returns its struct with ok left false unless decoding got all the way through.
 */
#include "DecodedFiles.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include "ToolRunner.h"

DecodedPng DecodePng(const std::string& path) {
  DecodedPng png;
  const std::string bytes = ReadFileBytes(path);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // An allocation failure, an empty file, an open failure or a packet failure skips decoding; the
  // frees below accept null pointers, so cleanup runs on every path.
  if (context != nullptr && packet != nullptr && frame != nullptr && !bytes.empty() &&
      avcodec_open2(context, codec, nullptr) == 0 && av_new_packet(packet, static_cast<int>(bytes.size())) == 0) {
    std::memcpy(packet->data, bytes.data(), bytes.size());
    if (avcodec_send_packet(context, packet) == 0 && avcodec_receive_frame(context, frame) == 0) {
      const auto format = static_cast<AVPixelFormat>(frame->format);
      png.width = frame->width;
      png.height = frame->height;
      // RGB24 gives 3 components at 8 bits, RGB48BE 3 at 16, RGBA 4 at 8 and RGBA64BE 4 at 16.
      png.components = (format == AV_PIX_FMT_RGB24 || format == AV_PIX_FMT_RGB48BE) ? 3 : 4;
      png.bitsPerComponent = (format == AV_PIX_FMT_RGB48BE || format == AV_PIX_FMT_RGBA64BE) ? 16 : 8;
      const bool known = format == AV_PIX_FMT_RGB24 || format == AV_PIX_FMT_RGBA || format == AV_PIX_FMT_RGB48BE ||
                         format == AV_PIX_FMT_RGBA64BE;
      if (known) {
        for (int y = 0; y < png.height; ++y) {
          // Each row starts at its own linesize offset, because linesize can be larger than the
          // row's pixel bytes.
          const uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
          for (int i = 0; i < png.width * png.components; ++i) {
            // The 16-bit formats are big-endian, so sample i of a row is row[2i] as the high byte
            // and row[2i+1] as the low byte; for example, bytes 0x12 and 0x34 give 0x1234.
            png.samples.push_back(png.bitsPerComponent == 8 ? row[i]
                                                            : static_cast<uint16_t>(row[2 * i] << 8 | row[2 * i + 1]));
          }
        }
        png.ok = true;
      }
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return png;
}

namespace {

// Little-endian read with no bounds check, so the caller must have four bytes from at; for
// example, bytes 01 00 00 00 give 1.
uint32_t Le32(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}
uint16_t Le16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

}  // namespace

DecodedWav DecodeWav(const std::string& path) {
  DecodedWav wav;
  const std::string bytes = ReadFileBytes(path);
  // A file shorter than 12 bytes or without the RIFF and WAVE header returns with ok false.
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return wav;
  bool haveFormat = false;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const uint32_t size = Le32(bytes, at + 4);
    const size_t body = at + 8;
    if (id == "fmt " && size >= 16 && body + 16 <= bytes.size()) {
      wav.formatTag = Le16(bytes, body);
      wav.channels = Le16(bytes, body + 2);
      wav.sampleRate = Le32(bytes, body + 4);
      wav.bitsPerSample = Le16(bytes, body + 14);
      // The channel mask is read only for the extensible format tag 0xFFFE, from offset 20 of a
      // format chunk at least 24 bytes long.
      if (wav.formatTag == 0xFFFE && size >= 24 && body + 24 <= bytes.size()) wav.channelMask = Le32(bytes, body + 20);
      haveFormat = true;
    } else if (id == "data") {
      // A data size larger than the bytes left is cut to what is there, and ok is true only if a
      // format chunk came before the data chunk.
      wav.data = bytes.substr(body, std::min<size_t>(size, bytes.size() - body));
      wav.ok = haveFormat;
      return wav;
    }
    // Chunks are padded to an even length, so a 17-byte chunk moves at forward by 8 + 17 + 1 = 26
    // bytes.
    at = body + size + (size & 1);
  }
  return wav;
}
