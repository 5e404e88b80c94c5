// Answering frame requests and copying the current picture into the host's
// image record.
#include <algorithm>
#include <cstdint>

#include "base/EnumField.h"
#include "base/VelmoraFFmpegUtils.h"
#include "video/VideoStream.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

bool IsAlphaInFirstChannel(AVPixelFormat format) { return format == AV_PIX_FMT_ARGB; }

namespace {

bool IsRgbFormat(AVPixelFormat format) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  return desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0;
}

bool IsYuvFormat(AVPixelFormat format) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  return desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_RGB) == 0 && desc->nb_components >= 3;
}

// The deprecated full-range formats say their range by name, not by field.
bool IsFullRangeFormat(AVPixelFormat format) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
      return true;
    default:
      return false;
  }
}

int PlaneRows(const AVFrame* picture, int plane) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture->format));
  if (desc == nullptr) return 0;
  if (plane == 1 || plane == 2) return AV_CEIL_RSHIFT(picture->height, desc->log2_chroma_h);
  return picture->height;
}

}  // namespace

void VideoStream::ApplyColorDetails(AVColorSpace colorSpace, AVColorRange colorRange, AVPixelFormat sourceFormat) {
  m_Conversion.colorSpace = colorSpace;
  m_Conversion.colorRange = colorRange;
  // libswscale assumes BT.601 limited range unless told otherwise, which
  // shifts the colours of HD and full-range pictures converted to RGB.
  if (!m_SwsContext || !IsYuvFormat(sourceFormat) || !IsRgbFormat(m_OutputFormat)) return;
  int* inverseTable = nullptr;
  int* table = nullptr;
  int sourceFull = 0;
  int destinationFull = 0;
  int brightness = 0;
  int contrast = 0;
  int saturation = 0;
  if (sws_getColorspaceDetails(m_SwsContext.get(), &inverseTable, &sourceFull, &table, &destinationFull,
                               &brightness, &contrast, &saturation) < 0) {
    return;
  }
  const int* coefficients = sws_getCoefficients(colorSpace);
  sourceFull = colorRange == AVCOL_RANGE_JPEG || IsFullRangeFormat(sourceFormat) ? 1 : 0;
  sws_setColorspaceDetails(m_SwsContext.get(), coefficients, sourceFull, coefficients, destinationFull,
                           brightness, contrast, saturation);
}

bool VideoStream::EnsureConversion(int sourceWidth, int sourceHeight, AVPixelFormat sourceFormat) {
  if (m_SwsContext && sourceWidth == m_Conversion.sourceWidth && sourceHeight == m_Conversion.sourceHeight &&
      sourceFormat == m_Conversion.sourceFormat) {
    return true;
  }
  // Pictures of another size than at open are scaled to it: the host laid out
  // its record for that size.
  SwsContext* context = sws_getCachedContext(m_SwsContext.release(), sourceWidth, sourceHeight, sourceFormat,
                                             m_Width, m_Height, m_OutputFormat, SWS_BILINEAR, nullptr, nullptr,
                                             nullptr);
  m_SwsContext.reset(context);
  if (context == nullptr) {
    m_Conversion.sourceFormat = AV_PIX_FMT_NONE;
    return false;
  }
  m_Conversion.sourceWidth = sourceWidth;
  m_Conversion.sourceHeight = sourceHeight;
  m_Conversion.sourceFormat = sourceFormat;
  ApplyColorDetails(StreamColorSpace(), StreamColorRange(), sourceFormat);
  return true;
}

const AVFrame* VideoStream::PreparePictureForDelivery() {
  const AVFrame* decoded = m_DecodedFrame.get();
  if (decoded == nullptr || decoded->data[0] == nullptr) return nullptr;
  const auto sourceFormat = static_cast<AVPixelFormat>(decoded->format);
  const bool sameSize = decoded->width == m_Width && decoded->height == m_Height;
  if (sourceFormat == m_OutputFormat && sameSize) return decoded;

  if (!EnsureConvertedFrame() || !EnsureConversion(decoded->width, decoded->height, sourceFormat)) {
    // No way to convert: deliver the native picture, which the row and stride
    // limits of the copy keep inside the host's planes.
    m_OutputFormat = sourceFormat;
    return decoded;
  }

  FollowPictureColorDetails(decoded);
  sws_scale(m_SwsContext.get(), decoded->data, decoded->linesize, 0, decoded->height, m_ConvertedFrame->data,
            m_ConvertedFrame->linesize);
  return m_ConvertedFrame.get();
}

AVColorSpace VideoStream::StreamColorSpace() const {
  return velmora::KnownColorSpace(m_CodecContext->colorspace);
}

AVColorRange VideoStream::StreamColorRange() const {
  return velmora::KnownColorRange(m_CodecContext->color_range);
}

void VideoStream::FollowPictureColorDetails(const AVFrame* decoded) {
  const AVColorSpace pictureSpace = velmora::KnownColorSpace(decoded->colorspace);
  const AVColorRange pictureRange = velmora::KnownColorRange(decoded->color_range);
  const AVColorSpace colorSpace = pictureSpace != AVCOL_SPC_UNSPECIFIED ? pictureSpace : StreamColorSpace();
  const AVColorRange colorRange = pictureRange != AVCOL_RANGE_UNSPECIFIED ? pictureRange : StreamColorRange();
  if (colorSpace != m_Conversion.colorSpace || colorRange != m_Conversion.colorRange) {
    ApplyColorDetails(colorSpace, colorRange, static_cast<AVPixelFormat>(decoded->format));
  }
}

bool VideoStream::ConvertIntoHostRecord(KVImage_t* image) {
  const AVFrame* decoded = m_DecodedFrame.get();
  if (decoded == nullptr || decoded->data[0] == nullptr || image->planes[0] == nullptr) return false;
  const auto sourceFormat = static_cast<AVPixelFormat>(decoded->format);
  if (sourceFormat == m_OutputFormat && decoded->width == m_Width && decoded->height == m_Height) return false;
  const AVPixFmtDescriptor* output = av_pix_fmt_desc_get(m_OutputFormat);
  if (output == nullptr || (output->flags & (AV_PIX_FMT_FLAG_PLANAR | AV_PIX_FMT_FLAG_PAL)) != 0 ||
      IsAlphaInFirstChannel(m_OutputFormat)) {
    return false;
  }
  // libswscale's vector converters write whole groups of pixels: only rows
  // whose width is a multiple of the group end exactly where the host's do.
  constexpr int kPixelGroup = 16;
  const int rowBytes = GetVideoRowBytes();
  if (m_Width % kPixelGroup != 0 || rowBytes <= 0 || image->rowBytes[0] < static_cast<uint32_t>(rowBytes) ||
      image->rowBytes[0] > static_cast<uint32_t>(INT32_MAX)) {
    return false;
  }
  if (!EnsureConversion(decoded->width, decoded->height, sourceFormat)) return false;
  FollowPictureColorDetails(decoded);
  uint8_t* const planes[4] = {image->planes[0], nullptr, nullptr, nullptr};
  const int strides[4] = {static_cast<int>(image->rowBytes[0]), 0, 0, 0};
  return sws_scale(m_SwsContext.get(), decoded->data, decoded->linesize, 0, decoded->height, planes, strides) > 0;
}

int VideoStream::GetComponentHeight(int component) const {
  if (component == 0 || component == 3) return m_Height;
  int horizontalShift = 0;
  int verticalShift = 0;
  if (av_pix_fmt_get_chroma_sub_sample(m_OutputFormat, &horizontalShift, &verticalShift) < 0) return 0;
  return m_Height / (1 << verticalShift);
}

QXResult VideoStream::DecodeCurrentFrame(KVImage_t* image, IReader::TTime& position, IReader::TTime& end) {
  // Converting straight into the host's record spares a copy of every picture.
  const AVFrame* picture = ConvertIntoHostRecord(image) ? nullptr : PreparePictureForDelivery();
  // The record says what its bytes are: the format delivered, which is the
  // one chosen unless the picture could not be converted to it.
  image->format = convertPixelFormat(picture != nullptr ? static_cast<AVPixelFormat>(picture->format) : m_OutputFormat);
  if (picture != nullptr) {
    const int first = IsAlphaInFirstChannel(static_cast<AVPixelFormat>(picture->format)) ? 1 : 0;
    for (int k = 0; k < 4; ++k) {
      const int s = (first + k) % 4;
      // The host's 4:2:0 layout gives both chroma planes the stride of plane 1.
      const unsigned int destinationStride = k == 0 ? image->rowBytes[0] : k < 3 ? image->rowBytes[1] : image->rowBytes[3];
      const int rows = std::min(GetComponentHeight(s), PlaneRows(picture, s));
      copyComponent(picture->data[s], picture->linesize[s], rows, image->planes[k], destinationStride);
    }
  }

  const int64_t pictureTime = PictureTime(m_DecodedFrame.get());
  m_Cursor.nextTime = pictureTime + m_Cursor.frameDuration;
  const int64_t relative = pictureTime - m_Facts.clock.TicksOfUnits(StreamStart());
  position.value = relative;
  image->time = relative;
  position.timeScale = m_Facts.timeScale;
  image->timeScale = m_Facts.timeScale;
  end.timeScale = m_Facts.timeScale;
  end.value = position.value + m_Cursor.frameDuration;
  return kResultOK;
}

QXResult VideoStream::GetVideoFrame(KVImage_t* image, IReader::TTime& position, IReader::TTime& end) {
  if (image == nullptr || !m_HasVideo) return kResultFailed;
  if (m_Hibernated && !Wake()) return kResultFailed;
  const int64_t request = image->time;

  const int64_t target = TargetOf(request);
  // Woken from sleep: back to the picture it stood on first, unless the
  // request is served as a seek, which comes back only where it would not
  // land anyway. Coming back decodes the pictures around it again, which can
  // change what the decision says.
  if (m_History.returnPending && !ServedAsSeek(target, &request)) ReturnWhereItStood();
  if (ServedAsSeek(target, &request)) {
    IReader::TTime seekTime{request, image->timeScale};
    SeekTo(target, seekTime);
  } else {
    if (ApproachTo(target, &request) == Approach::kReadOn) {
      // Read forward until a picture answers the target.
      const QXResult status = DecodeUntil(target);
      if (status != kResultOK) return status;
    } else if (m_Cursor.currentTime == 0 && m_DecodedFrame->width == 0) {
      const QXResult status = DecodeUntil(kNextPicture);
      if (status != kResultOK) return status;
    }
  }

  m_History.lastRequestTime = request;
  const QXResult status = DecodeCurrentFrame(image, position, end);
  FollowRequestPattern();
  end.value = request + (end.value - position.value);
  image->time = request;
  position.value = request;
  return status;
}

void VideoStream::GetVideoPosition(IReader::TTime& t) const {
  t.value = m_Cursor.currentTime - StreamStart();
  t.timeScale = m_Facts.timeScale;
}
