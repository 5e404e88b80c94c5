/*
 * Checks the image helpers against fixed expectations: the byte totals CalcFrameSize gives per
 * format, the per-format description tables, and the plane pointers, strides and header fields
 * that each InitKVImage overload writes into a KVImage_t. Each case table is walked in a loop with
 * SCOPED_TRACE naming the case, so a failure reports which format or plane disagreed. Images are
 * first filled with 0x5A bytes, so a field an initialiser leaves alone shows that pattern instead
 * of passing as a lucky zero.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Toolbox/KVImage.h"

namespace {

struct SizeCase {
  EColorFormats format;
  unsigned int width, height, rowBytes;
  bool withAlpha;
  unsigned int expected;
};

TEST(KVImageTest, CalcFrameSizeWorkedValues) {
  // Totals follow from plane sizes. YUV420P at 100x10 is 1000 luma bytes plus two 250-byte chroma
  // planes, 1500, and alpha adds 1000 more. At 101x11 the total is 1111*3/2 truncated to 1666.
  // V210 gives 384 bytes per row times 10 rows whatever row length is passed. BGRA32 with a
  // 512-byte row gives 512*10. The unknown value 40 falls back to 4 bytes per pixel.
  const SizeCase cases[] = {
      {kColorFormatYUV420P, 100, 10, 0, false, 1500},
      {kColorFormatYUV420P, 100, 10, 0, true, 2500},
      {kColorFormatYUV420P, 101, 11, 0, false, 1666},
      {kColorFormatV210, 100, 10, 500, false, 3840},  // the given row length is ignored
      {kColorFormatOpaque, 100, 10, 400, true, 0},
      {kColorFormatYUV444P, 100, 10, 0, true, 4000},
      {kColorFormatYUV444P, 100, 10, 0, false, 3000},
      {kColorFormatYUV444P10, 100, 10, 0, false, 6000},
      {kColorFormatYUV420P10, 100, 10, 0, false, 3000},
      {kColorFormatYUV422P10, 100, 10, 0, false, 4000},
      {kColorFormatBGRA32, 100, 10, 0, false, 4000},
      {kColorFormatBGRA32, 100, 10, 512, false, 5120},
      {kColorFormatRGB24, 100, 10, 0, false, 3000},
      {kColorFormatBGRA16, 100, 10, 0, false, 8000},
      {kColorFormatRGB565, 100, 10, 0, false, 2000},
      {static_cast<EColorFormats>(40), 100, 10, 0, false, 4000},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " " << c.width << "x" << c.height);
    EXPECT_EQ(CalcFrameSize(c.format, c.width, c.height, c.rowBytes, c.withAlpha), c.expected);
  }
}

TEST(KVImageTest, FormatDescriptionTables) {
  // The loop reads these arrays for every value below kNumColorFormats, so a new format needs an
  // entry in both arrays.
  const unsigned int bytes[] = {3, 4, 3, 4, 2, 2, 1, 4, 4, 2, 1, 2, 4, 1, 4, 4, 4,
                                1, 8, 8, 8, 8, 8, 8, 2, 4, 4, 4, 4, 4, 4, 2, 2};
  const unsigned int bits[] = {8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,
                               0,  10, 12, 16, 10, 12, 16, 10, 12, 16, 10, 12, 16, 10, 10, 10};
  for (int f = 0; f < kNumColorFormats; ++f) {
    SCOPED_TRACE(f);
    const auto format = static_cast<EColorFormats>(f);
    EXPECT_EQ(GetBytesPerPixel(format), bytes[f]);
    EXPECT_EQ(KVGetBitResolution(format), bits[f]);
    const bool planar = f == 6 || (f >= 13 && f <= 16) || (f >= 24 && f <= 29) || f == 31 || f == 32;
    EXPECT_EQ(KVIsPlanarYuvFormat(format), planar);
    EXPECT_EQ(KVIsARGBFormat(format), f <= 5 || (f >= 18 && f <= 23));
  }
  // Value 33, just past the tables, reports 4 bytes per pixel and a bit resolution of 0.
  EXPECT_EQ(GetBytesPerPixel(static_cast<EColorFormats>(33)), 4u);
  EXPECT_EQ(KVGetBitResolution(static_cast<EColorFormats>(33)), 0u);
}

struct LayoutCase {
  EColorFormats format;
  int rowBytes, width, height;
  bool withAlpha;
  uint32_t rb[4];
  ptrdiff_t offsets[4];  // -1: no plane
};

TEST(KVImageTest, InitKVImageLaysOutPlanes) {
  // Offsets are the running sum of plane sizes. YUV420P at 7x5 has a 35-byte luma plane and chroma
  // strides of 7/2=3 over 5/2=2 rows, so V starts at 35+6=41. The 10-bit forms double every
  // stride, and only the 8-bit 4:2:0 case gets a fourth, alpha plane.
  const LayoutCase cases[] = {
      {kColorFormatYUV420P, 0, 7, 5, false, {7, 3, 0, 0}, {0, 35, 41, -1}},
      {kColorFormatYUV420P, 0, 8, 4, true, {8, 4, 0, 8}, {0, 32, 40, 48}},
      {kColorFormatYUV420P10, 0, 8, 4, true, {16, 8, 0, 0}, {0, 64, 80, -1}},
      {kColorFormatYUV422P10, 0, 8, 4, false, {16, 8, 8, 0}, {0, 64, 96, -1}},
      {kColorFormatYUV444P, 0, 8, 4, true, {8, 8, 8, 0}, {0, 32, 64, -1}},
      {kColorFormatYUV444P10, 0, 8, 4, false, {16, 16, 16, 0}, {0, 64, 128, -1}},
      {kColorFormatV210, 0, 1920, 2, false, {5120, 0, 0, 0}, {0, -1, -1, -1}},
      {kColorFormatBGRA32, 40, 8, 4, false, {40, 0, 0, 0}, {0, -1, -1, -1}},
      {kColorFormatRGB565, 0, 8, 4, false, {8, 0, 0, 0}, {0, -1, -1, -1}},
  };
  uint8_t buffer[64 * 1024];
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format);
    KVImage_t image;
    std::memset(&image, 0x5A, sizeof(image));
    // 77 is the host tag and true the flipped flag; hostParam, time, timeScale and attachment are
    // not passed and must come out as the defaults checked below.
    InitKVImage(image, 77, buffer, c.format, true, c.rowBytes, c.width, c.height, c.withAlpha);
    EXPECT_EQ(image.hostTag, 77u);
    EXPECT_EQ(image.hostParam, 1u);
    EXPECT_EQ(image.flipped, 1u);
    EXPECT_EQ(image.format, c.format);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.time, 0);
    EXPECT_EQ(image.timeScale, 1);
    EXPECT_EQ(image.attachment, nullptr);
    for (int p = 0; p < 4; ++p) {
      SCOPED_TRACE(p);
      EXPECT_EQ(image.rowBytes[p], c.rb[p]);
      if (c.offsets[p] < 0) {
        EXPECT_EQ(image.planes[p], nullptr);
      } else {
        EXPECT_EQ(image.planes[p], buffer + c.offsets[p]);
      }
    }
  }
}

TEST(KVImageTest, InitialiserFormsSetTheirExtraFields) {
  uint8_t buffer[1024];
  KVImage_t image;
  std::memset(&image, 0x5A, sizeof(image));
  const int64_t untouched = image.auxTime;

  // With no stride the row length is computed, 4 pixels of 4 bytes giving 16, and this form leaves
  // auxTime at its fill value.
  InitKVImage(image, 1, buffer, kColorFormatBGRA32, false, 4, 2, false);  // no stride
  EXPECT_EQ(image.rowBytes[0], 16u);
  EXPECT_EQ(image.auxTime, untouched);

  // The form with time and scale also resets the auxiliary time to 0 over 1 and hostParam2 to 0.
  InitKVImage(image, 1, buffer, kColorFormatBGRA32, false, 0, 4, 2, false, uint64_t{90}, uint64_t{25});
  EXPECT_EQ(image.time, 90);
  EXPECT_EQ(image.timeScale, 25);
  EXPECT_EQ(image.auxTime, 0);
  EXPECT_EQ(image.auxTimeScale, 1);
  EXPECT_EQ(image.hostParam2, 0u);

  // The form that takes hostParam after the format sets both time pairs and hostParam2 from its
  // trailing arguments.
  InitKVImage(image, 1, buffer, kColorFormatBGRA32, 9u, false, 0, 4, 2, false, 5ULL, 6ULL, 7ULL, 8ULL, 3u);
  EXPECT_EQ(image.hostParam, 9u);
  EXPECT_EQ(image.time, 5);
  EXPECT_EQ(image.timeScale, 6);
  EXPECT_EQ(image.auxTime, 7);
  EXPECT_EQ(image.auxTimeScale, 8);
  EXPECT_EQ(image.hostParam2, 3u);

  InitKVImage(image, 1, buffer, kColorFormatBGRA32, 4u, false, 0, 4, 2, false, uint64_t{11}, uint64_t{12});
  EXPECT_EQ(image.hostParam, 4u);
  EXPECT_EQ(image.time, 11);
  EXPECT_EQ(image.auxTimeScale, 1);

  InitKVImage(image, 1, buffer, kColorFormatBGRA32, false, 4, 2, false, 1ULL, 2ULL, 3ULL, 4ULL, 5u);
  EXPECT_EQ(image.rowBytes[0], 16u);
  EXPECT_EQ(image.auxTime, 3);
  EXPECT_EQ(image.hostParam2, 5u);

  InitKVImage(image, 1, buffer, kColorFormatBGRA32, false, 4, 2, false, uint64_t{21}, uint64_t{22});
  EXPECT_EQ(image.time, 21);
  EXPECT_EQ(image.auxTime, 0);
}

}  // namespace
