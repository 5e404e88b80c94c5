/*
 * Encodes an RgbPicture as PNG bytes through the shared still-picture encoder, and writes those
 * bytes as one whole output file. EncodePng picks the pixel format from the picture's depth and
 * component count, then copies the picture's rows into the encoder's frame. WritePng encodes
 * first, so an encoder error throws before WriteWholeFile creates anything.
 */
#include "PngWriter.h"

#include <cstring>

#include "OutputFile.h"
#include "StillPictureEncoder.h"

namespace {

AVPixelFormat PngPixelFormat(const RgbPicture& picture) {
  // Four components select a format with alpha. A bitsPerComponent of 16 selects the big-endian
  // 16-bit formats, and any other depth selects the 8-bit ones.
  if (picture.bitsPerComponent == 16) return picture.components == 4 ? AV_PIX_FMT_RGBA64BE : AV_PIX_FMT_RGB48BE;
  return picture.components == 4 ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
}

}  // namespace

std::string EncodePng(const RgbPicture& picture) {
  auto configure = [&](AVCodecContext& context) {
    context.width = picture.width;
    context.height = picture.height;
    context.pix_fmt = PngPixelFormat(picture);
  };
  auto fill = [&](AVFrame& frame) {
    const int rowBytes = picture.RowBytes();
    for (int y = 0; y < picture.height; ++y) {
      // Rows are copied one at a time because frame.linesize may be padded beyond RowBytes, while
      // the picture's rows lie back to back.
      std::memcpy(frame.data[0] + static_cast<ptrdiff_t>(y) * frame.linesize[0],
                  picture.bytes.data() + static_cast<size_t>(y) * static_cast<size_t>(rowBytes),
                  static_cast<size_t>(rowBytes));
    }
  };
  return EncodeStillPicture(AV_CODEC_ID_PNG, "PNG", configure, fill);
}

void WritePng(const std::string& path, bool force, const RgbPicture& picture) {
  WriteWholeFile(path, force, EncodePng(picture));
}
