/*
 * Describes how each colour format lays out its pixels and lays a KVImage_t record over a buffer
 * the caller supplies. GetBytesPerPixel, KVGetBitResolution and the two format tests answer
 * questions about a single format. CalcFrameSize gives the bytes a buffer must hold, counting
 * planes in the same order LayOutPlanes places them. Every InitKVImage overload ends in the
 * nine-argument base form, which resets most of the record and points its planes into the buffer.
 * The overloads call the base form first and then overwrite the time and host fields they were
 * given, because the base form would otherwise reset those fields.
 */
#include "Toolbox/KVImage.h"

namespace {

// Row length used when the caller passes rowBytes 0. Packed formats use width times their bytes
// per pixel, and the 10-bit planar forms use two bytes per luma sample. Any format not listed gets
// one byte per pixel.
int DefaultRowBytes(unsigned int format, int width) {
  switch (format) {
    case kColorFormatRGB24:
    case kColorFormatBGR24:
      return 3 * width;
    case kColorFormatARGB32:
    case kColorFormatBGRA32:
      return 4 * width;
    case kColorFormatYUV422:
    case kColorFormatUYVY:
    case kColorFormatYUV444P10:
    case kColorFormatYUV420P10:
    case kColorFormatYUV422P10:
      return 2 * width;
    case kColorFormatARGB10:
    case kColorFormatARGB12:
    case kColorFormatARGB16:
    case kColorFormatBGRA10:
    case kColorFormatBGRA12:
    case kColorFormatBGRA16:
      return 8 * width;
    case kColorFormatV210:
      // V210 packs 48 pixels into 128 bytes and rounds up to whole groups. For width 1920, (1920 +
      // 47) / 48 = 40 groups, so 5120 bytes.
      return 128 * ((width + 47) / 48);
    default:
      return width;
  }
}

// Plane 0 is always the buffer start with row length rb. The later planes follow one after another
// in the buffer. Formats not listed here keep planes 1 to 3 null and their rowBytes 0, as
// InitKVImage reset them.
void LayOutPlanes(KVImage_t& image, unsigned char* buffer, unsigned int format, int rb, int h, bool withAlpha) {
  image.planes[0] = buffer;
  image.rowBytes[0] = static_cast<uint32_t>(rb);
  switch (format) {
    case kColorFormatYUV420P:
    case kColorFormatYUV420P10:
      // 4:2:0 sets only rowBytes[1]; plane 2 takes its row length from it.
      image.planes[1] = buffer + static_cast<ptrdiff_t>(h) * rb;
      // The second chroma plane follows h/2 rows of half length. For h 1080 and rb 1920, plane 1
      // starts at 2073600 and plane 2 starts 518400 bytes later.
      image.planes[2] = image.planes[1] + static_cast<ptrdiff_t>(h / 2) * (rb / 2);
      image.rowBytes[1] = static_cast<uint32_t>(rb / 2);
      if (format == kColorFormatYUV420P && withAlpha) {
        // h*rb/2 covers both quarter-size chroma planes together, so alpha starts after them. It
        // is a full-size plane, the same extra size CalcFrameSize adds for withAlpha.
        image.planes[3] = image.planes[1] + (static_cast<ptrdiff_t>(h) * rb) / 2;
        image.rowBytes[3] = static_cast<uint32_t>(rb);
      }
      break;
    case kColorFormatYUV422P10:
      image.planes[1] = buffer + static_cast<ptrdiff_t>(h) * rb;
      // 4:2:2 chroma keeps the full height but half the row length, so each chroma plane is h *
      // rb/2 bytes.
      image.planes[2] = image.planes[1] + static_cast<ptrdiff_t>(h) * (rb / 2);
      image.rowBytes[1] = image.rowBytes[2] = static_cast<uint32_t>(rb / 2);
      break;
    case kColorFormatYUV444P:
    case kColorFormatYUV444P10:
      image.planes[1] = buffer + static_cast<ptrdiff_t>(h) * rb;
      // 4:4:4 holds three planes of equal size, each h * rb bytes.
      image.planes[2] = buffer + 2 * static_cast<ptrdiff_t>(h) * rb;
      image.rowBytes[1] = image.rowBytes[2] = static_cast<uint32_t>(rb);
      break;
    default:
      break;
  }
}

}  // namespace

// Bytes per pixel of plane 0, also used by CalcFrameSize when no row length is given. Formats not
// listed, ARGB32, BGRA32 and V210 among them, take the default of 4.
unsigned int GetBytesPerPixel(EColorFormats format) {
  switch (format) {
    case kColorFormatRGB24:
    case kColorFormatBGR24:
      return 3;
    case kColorFormatRGB565:
    case kColorFormatRGB555:
    case kColorFormatYUV422:
    case kColorFormatUYVY:
    case kColorFormatYUV444P10:
    case kColorFormatYUV420P10:
    case kColorFormatYUV422P10:
      return 2;
    case kColorFormatYUV420P:
    case kColorFormatPacked8:
    case kColorFormatYUV444P:
    case kColorFormatOpaque:
      return 1;
    case kColorFormatARGB10:
    case kColorFormatARGB12:
    case kColorFormatARGB16:
    case kColorFormatBGRA10:
    case kColorFormatBGRA12:
    case kColorFormatBGRA16:
      return 8;
    default:
      return 4;
  }
}

unsigned int KVGetBitResolution(EColorFormats format) {
  switch (format) {
    case kColorFormatARGB10:
    case kColorFormatBGRA10:
    case kColorFormatYUV444P10:
    case kColorFormatPlanar10:
    case kColorFormatV210:
    case kColorFormatYUV420P10:
    case kColorFormatYUV422P10:
      return 10;
    case kColorFormatARGB12:
    case kColorFormatBGRA12:
    case kColorFormatYUV444P12:
    case kColorFormatPlanar12:
      return 12;
    case kColorFormatARGB16:
    case kColorFormatBGRA16:
    case kColorFormatYUV444P16:
    case kColorFormatPlanar16:
      return 16;
    default:
      // Formats not listed get 8 when their value lies from 0 through kColorFormatYUV411P, and 0
      // when it lies beyond.
      return (format >= 0 && format <= kColorFormatYUV411P) ? 8 : 0;
  }
}

bool KVIsPlanarYuvFormat(EColorFormats format) {
  switch (format) {
    case kColorFormatYUV420P:
    case kColorFormatYUV444P:
    case kColorFormatPlanar8:
    case kColorFormatYUV422P:
    case kColorFormatYUV411P:
    case kColorFormatYUV444P10:
    case kColorFormatYUV444P12:
    case kColorFormatYUV444P16:
    case kColorFormatPlanar10:
    case kColorFormatPlanar12:
    case kColorFormatPlanar16:
    case kColorFormatYUV420P10:
    case kColorFormatYUV422P10:
      return true;
    default:
      return false;
  }
}

// Depends on the enum order: every value from kColorFormatRGB24 through kColorFormatRGB555 counts,
// and every value from kColorFormatARGB10 through kColorFormatBGRA16.
bool KVIsARGBFormat(EColorFormats format) {
  return (format >= kColorFormatRGB24 && format <= kColorFormatRGB555) ||
         (format >= kColorFormatARGB10 && format <= kColorFormatBGRA16);
}

unsigned int CalcFrameSize(EColorFormats format, unsigned int width, unsigned int height, unsigned int rowBytes,
                           bool withAlpha) {
  if (format == kColorFormatOpaque) return 0;
  // The fallback uses GetBytesPerPixel rather than DefaultRowBytes. For kColorFormatYUV420P10 at
  // width 1920 both give 3840.
  if (rowBytes == 0) rowBytes = width * GetBytesPerPixel(format);
  const unsigned int size = height * rowBytes;
  switch (format) {
    case kColorFormatYUV420P:
      // For 1920x1080 with rowBytes 1920: luma 2073600 plus chroma 1036800 gives 3110400, and an
      // alpha plane raises the total to 5184000.
      return size + size / 2 + (withAlpha ? size : 0);
    case kColorFormatYUV444P:
      return withAlpha ? 4 * size : 3 * size;
    case kColorFormatYUV444P10:
      return 3 * size;
    case kColorFormatV210:
      // V210 ignores rowBytes entirely. At 1920x1080 this is 1080 * 128 * 40 = 5529600.
      return (height * 128) * ((width + 47) / 48);
    case kColorFormatYUV420P10:
      return size + size / 2;
    case kColorFormatYUV422P10:
      // Two half-length chroma planes together equal one luma plane, so the frame is twice the
      // luma size.
      return 2 * size;
    default:
      return size;
  }
}

// Sizes from rowBytes[0], the row length InitKVImage stored. Whether alpha is counted is the
// caller's choice, not read from the record.
unsigned int CalcFrameSize(const KVImage_t& image, bool withAlpha) {
  return CalcFrameSize(image.format, static_cast<unsigned int>(image.width), static_cast<unsigned int>(image.height),
                       image.rowBytes[0], withAlpha);
}

// Clears all four planes and rowBytes so no pointer from an earlier use of the record survives.
// hostParam is set to 1, time to 0 and timeScale to 1. auxTime, auxTimeScale and hostParam2 are
// left as they were.
void InitKVImage(KVImage_t& image, unsigned int hostTag, unsigned char* buffer, unsigned int format, bool flipped,
                 int rowBytes, int width, int height, bool withAlpha) {
  // A rowBytes of 0 means the format's default row length for this width.
  const int rb = rowBytes != 0 ? rowBytes : DefaultRowBytes(format, width);
  image.hostTag = hostTag;
  for (int i = 0; i < 4; ++i) {
    image.rowBytes[i] = 0;
    image.planes[i] = nullptr;
  }
  image.attachment = nullptr;
  image.flipped = flipped ? 1 : 0;
  image.format = static_cast<EColorFormats>(format);
  image.hostParam = 1;
  image.width = width;
  image.height = height;
  image.time = 0;
  image.timeScale = 1;
  // Runs last because it needs rb and overwrites the plane 0 entries that the reset cleared.
  LayOutPlanes(image, buffer, format, rb, height, withAlpha);
}

void InitKVImage(KVImage_t& image, unsigned int hostTag, unsigned char* buffer, unsigned int format, bool flipped,
                 int width, int height, bool withAlpha) {
  InitKVImage(image, hostTag, buffer, format, flipped, 0, width, height, withAlpha);
}

void InitKVImage(KVImage_t& image, unsigned int hostTag, unsigned char* buffer, unsigned int format, bool flipped,
                 int rowBytes, int width, int height, bool withAlpha, unsigned long long time,
                 unsigned long long timeScale, unsigned long long auxTime, unsigned long long auxTimeScale,
                 unsigned int hostParam2) {
  // Only the forms that take full times write auxTime, auxTimeScale and hostParam2.
  InitKVImage(image, hostTag, buffer, format, flipped, rowBytes, width, height, withAlpha);
  image.time = static_cast<int64_t>(time);
  image.timeScale = static_cast<int64_t>(timeScale);
  image.auxTime = static_cast<int64_t>(auxTime);
  image.auxTimeScale = static_cast<int64_t>(auxTimeScale);
  image.hostParam2 = hostParam2;
}

void InitKVImage(KVImage_t& image, unsigned int hostTag, unsigned char* buffer, unsigned int format, bool flipped,
                 int rowBytes, int width, int height, bool withAlpha, uint64_t time, uint64_t timeScale) {
  // With no second time given, auxTime becomes 0 over a scale of 1 and hostParam2 becomes 0.
  InitKVImage(image, hostTag, buffer, format, flipped, rowBytes, width, height, withAlpha,
              static_cast<unsigned long long>(time), static_cast<unsigned long long>(timeScale), 0ULL, 1ULL, 0U);
}

void InitKVImage(KVImage_t& image, unsigned int hostTag, unsigned char* buffer, unsigned int format,
                 unsigned int hostParam, bool flipped, int rowBytes, int width, int height, bool withAlpha,
                 uint64_t time, uint64_t timeScale) {
  InitKVImage(image, hostTag, buffer, format, flipped, rowBytes, width, height, withAlpha, time, timeScale);
  // Must follow the delegated call, since the base form sets hostParam to 1.
  image.hostParam = hostParam;
}

void InitKVImage(KVImage_t& image, unsigned int hostTag, unsigned char* buffer, unsigned int format,
                 unsigned int hostParam, bool flipped, int rowBytes, int width, int height, bool withAlpha,
                 unsigned long long time, unsigned long long timeScale, unsigned long long auxTime,
                 unsigned long long auxTimeScale, unsigned int hostParam2) {
  InitKVImage(image, hostTag, buffer, format, flipped, rowBytes, width, height, withAlpha, time, timeScale, auxTime,
              auxTimeScale, hostParam2);
  // Set after the delegated call for the same reason: the base form writes hostParam as 1.
  image.hostParam = hostParam;
}

void InitKVImage(KVImage_t& image, unsigned int hostTag, unsigned char* buffer, unsigned int format, bool flipped,
                 int width, int height, bool withAlpha, unsigned long long time, unsigned long long timeScale,
                 unsigned long long auxTime, unsigned long long auxTimeScale, unsigned int hostParam2) {
  // Passing rowBytes 0 selects DefaultRowBytes for the format.
  InitKVImage(image, hostTag, buffer, format, flipped, 0, width, height, withAlpha, time, timeScale, auxTime,
              auxTimeScale, hostParam2);
}

void InitKVImage(KVImage_t& image, unsigned int hostTag, unsigned char* buffer, unsigned int format, bool flipped,
                 int width, int height, bool withAlpha, uint64_t time, uint64_t timeScale) {
  InitKVImage(image, hostTag, buffer, format, flipped, 0, width, height, withAlpha,
              static_cast<unsigned long long>(time), static_cast<unsigned long long>(timeScale), 0ULL, 1ULL, 0U);
}
