/*
 * Encodes an RgbPicture as JPEG: converts it to 8-bit RGB if needed, converts that to full-range
 * 4:4:4 YCbCr with libswscale, and hands both steps to the shared still-picture encoder.
 */
#include "JpegWriter.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <memory>

#include "StillPictureEncoder.h"
#include "ToolError.h"

namespace {

struct ScalerFree {
  void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};

// The encoder's quantiser scale: 2 of 1 to 31, what `ffmpeg -q:v 2` gives.
constexpr int kQuality = 2;

}  // namespace

std::string EncodeJpeg(const RgbPicture& picture) {
  // Pictures already 8-bit with three components are used as they are; others go through ToRgb8.
  const RgbPicture rgb = picture.bitsPerComponent == 8 && picture.components == 3 ? picture : ToRgb8(picture);
  auto configure = [&](AVCodecContext& context) {
    context.width = rgb.width;
    context.height = rgb.height;
    // JFIF: full-range BT.601 YCbCr.
    context.pix_fmt = AV_PIX_FMT_YUV444P;
    context.color_range = AVCOL_RANGE_JPEG;
    context.flags |= AV_CODEC_FLAG_QSCALE;
    // With AV_CODEC_FLAG_QSCALE set, the quantiser is fixed at FF_QP2LAMBDA times kQuality.
    context.global_quality = FF_QP2LAMBDA * kQuality;
  };
  auto fill = [&](AVFrame& frame) {
    // Same size on both sides, so the scaler only converts; it is freed when fill returns.
    std::unique_ptr<SwsContext, ScalerFree> scaler(sws_getContext(rgb.width, rgb.height, AV_PIX_FMT_RGB24, rgb.width,
                                                                  rgb.height, AV_PIX_FMT_YUV444P, SWS_BICUBIC,
                                                                  nullptr, nullptr, nullptr));
    if (!scaler) throw OutputError("cannot convert the picture for JPEG");
    const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
    // Full range on both sides with BT.601 matrices; brightness 0 and contrast and saturation of 1
    // << 16 are the neutral 16.16 values.
    sws_setColorspaceDetails(scaler.get(), bt601, 1, bt601, 1, 0, 1 << 16, 1 << 16);
    const uint8_t* source[1] = {rgb.bytes.data()};
    const int sourceStride[1] = {rgb.RowBytes()};
    sws_scale(scaler.get(), source, sourceStride, 0, rgb.height, frame.data, frame.linesize);
  };
  return EncodeStillPicture(AV_CODEC_ID_MJPEG, "JPEG", configure, fill);
}
