/*
 * Checks image copying, flipping, plane replacement and b64a packing on small images laid out in
 * real buffers. Picture owns a buffer sized by CalcFrameSize plus 64 spare bytes, all set to a
 * fill value, and sets up a KVImage_t over it; Pattern writes a byte per position that encodes
 * plane, row and column, and Row finds a row's start. CountingAttachment counts clones through a
 * counter the test owns. The tests compare rows of source and destination, expecting reversed
 * order when the flipped flags differ, and check that bytes outside the copied area keep the fill.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Toolbox/KVImage.h"
#include "Toolbox/KVImageCopy.h"

namespace {

// A record over its own buffer; every byte of a fresh source says which plane,
// row and column it is, so a misplaced row shows where it came from.
struct Picture {
  std::vector<uint8_t> buffer;
  KVImage_t image{};

  Picture(EColorFormats format, int width, int height, int rowBytes, bool flipped, bool withAlpha = false,
          uint8_t fill = 0xEE) {
    // The 64 spare bytes leave room past the last row, so bytes beyond the copied area can be
    // checked.
    buffer.assign(CalcFrameSize(format, width, height, rowBytes, withAlpha) + 64, fill);
    InitKVImage(image, 7, buffer.data(), format, flipped, rowBytes, width, height, withAlpha, 0, 1, 0, 1, 0);
  }
  void Pattern(int plane, int rows, uint32_t rowLength) {
    for (int r = 0; r < rows; ++r)
      for (uint32_t c = 0; c < rowLength; ++c)
        image.planes[plane][r * image.rowBytes[plane == 2 ? 1 : plane] + c] =
            static_cast<uint8_t>(plane * 64 + r * 8 + c % 8);
  }
  uint8_t* Row(int plane, int row) { return image.planes[plane] + row * image.rowBytes[plane == 2 ? 1 : plane]; }
};

class CountingAttachment : public IKVImageAttachment {
 public:
  explicit CountingAttachment(int* clones) : m_Clones(clones) {}
  // Each clone bumps the shared counter and is a new object the caller must delete.
  IKVImageAttachment* Clone() const override {
    ++*m_Clones;
    return new CountingAttachment(m_Clones);
  }

 private:
  int* m_Clones;
};

TEST(KVImageCopyTest, PackedRowsHonourOrientationAndShorterRow) {
  struct Case {
    bool sourceFlipped, destFlipped, reversed;
  };
  // Equal flipped flags keep row order; differing flags reverse it.
  for (const Case& c :
       {Case{false, false, false}, Case{true, true, false}, Case{false, true, true}, Case{true, false, true}}) {
    SCOPED_TRACE(std::to_string(c.sourceFlipped) + "/" + std::to_string(c.destFlipped));
    Picture source(kColorFormatRGB24, 100, 4, 300, c.sourceFlipped);
    // Destination rows are 320 bytes but only 300 are copied, so bytes 300 to 319 keep 0xEE.
    Picture dest(kColorFormatRGB24, 100, 4, 320, c.destFlipped);
    source.Pattern(0, 4, 300);
    CopyKVImage(source.image, dest.image, false);
    for (int r = 0; r < 4; ++r) {
      const int from = c.reversed ? 3 - r : r;
      EXPECT_EQ(std::memcmp(dest.Row(0, r), source.Row(0, from), 300), 0) << "row " << r;
      for (int tail = 300; tail < 320; ++tail) EXPECT_EQ(dest.Row(0, r)[tail], 0xEE);
    }
  }
}

TEST(KVImageCopyTest, MismatchStillCarriesAuxTimeOnly) {
  Picture source(kColorFormatRGB24, 4, 2, 0, false);
  // Widths 4 and 5 differ: no pixels move and the attachment is not carried, but auxTime and
  // auxTimeScale are.
  Picture dest(kColorFormatRGB24, 5, 2, 0, false);
  source.Pattern(0, 2, 12);
  source.image.auxTime = 1234;
  source.image.auxTimeScale = 90000;
  int clones = 0;
  CountingAttachment attachment(&clones);
  source.image.attachment = &attachment;
  const std::vector<uint8_t> before = dest.buffer;
  CopyKVImage(source.image, dest.image, false);
  EXPECT_EQ(dest.image.auxTime, 1234);
  EXPECT_EQ(dest.image.auxTimeScale, 90000);
  EXPECT_EQ(dest.image.attachment, nullptr);
  EXPECT_EQ(dest.buffer, before);
}

TEST(KVImageCopyTest, FormatsWithoutCopyRuleMoveNoPixels) {
  // YUV422P10 has no copy rule: pixels stay, while auxTime and the attachment pointer still pass
  // over.
  Picture source(kColorFormatYUV422P10, 8, 4, 0, false);
  Picture dest(kColorFormatYUV422P10, 8, 4, 0, false);
  std::memset(source.buffer.data(), 0x11, source.buffer.size());
  source.image.auxTime = 5;
  int clones = 0;
  CountingAttachment attachment(&clones);
  source.image.attachment = &attachment;
  const std::vector<uint8_t> before = dest.buffer;
  CopyKVImage(source.image, dest.image, false);
  EXPECT_EQ(dest.buffer, before);
  EXPECT_EQ(dest.image.auxTime, 5);
  EXPECT_EQ(dest.image.attachment, &attachment);
}

TEST(KVImageCopyTest, NullPlaneGuardAppliesOnlyWithRows) {
  KVImage_t source{}, dest{};
  source.format = dest.format = kColorFormatRGB24;
  source.auxTime = 9;
  source.width = dest.width = 4;
  source.height = dest.height = 0;
  CopyKVImage(source, dest, false);  // height 0: no plane needed, no row copied
  EXPECT_EQ(dest.auxTime, 9);

  source.height = dest.height = 2;
  source.auxTime = 10;
  CopyKVImage(source, dest, false);
  EXPECT_EQ(dest.auxTime, 9) << "a null plane stops the copy before anything changes";
}

TEST(KVImageCopyTest, AttachmentIsClonedSharedOrKept) {
  int clones = 0;
  CountingAttachment sourceAttachment(&clones), destAttachment(&clones);
  struct Case {
    bool clone;
    bool sourceHasOne;
  };
  for (const Case& c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
    SCOPED_TRACE(std::to_string(c.clone) + "/" + std::to_string(c.sourceHasOne));
    Picture source(kColorFormatARGB32, 2, 2, 0, false);
    Picture dest(kColorFormatARGB32, 2, 2, 0, false);
    source.image.attachment = c.sourceHasOne ? &sourceAttachment : nullptr;
    dest.image.attachment = &destAttachment;
    clones = 0;
    CopyKVImage(source.image, dest.image, c.clone);
    // With cloning and a source attachment the destination gets a fresh clone; cloning without one
    // keeps the destination's own; without cloning it takes the source pointer, null included.
    if (c.clone && c.sourceHasOne) {
      EXPECT_EQ(clones, 1);
      EXPECT_NE(dest.image.attachment, &sourceAttachment);
      EXPECT_NE(dest.image.attachment, &destAttachment);
      delete dest.image.attachment;  // the caller owns the clone
    } else if (c.clone) {
      EXPECT_EQ(dest.image.attachment, &destAttachment);
    } else {
      EXPECT_EQ(clones, 0);
      EXPECT_EQ(dest.image.attachment, source.image.attachment);
    }
  }
}

TEST(KVImageCopyTest, Yuv420CopiesLumaAlphaAndHalfHeightChroma) {
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed);
    Picture source(kColorFormatYUV420P, 8, 5, 0, false, true);
    Picture dest(kColorFormatYUV420P, 8, 5, 0, reversed, true, 0xEE);
    source.Pattern(0, 5, 8);
    source.Pattern(3, 5, 8);
    // Chroma planes are half width and, for height 5, two rows, since 5 / 2 rounds down.
    source.Pattern(1, 2, 4);
    source.Pattern(2, 2, 4);
    // Row 2 of each chroma plane lies beyond the two rows copied.
    source.Row(1, 2)[0] = 0x55;
    CopyKVImage(source.image, dest.image, false);
    for (int r = 0; r < 5; ++r) {
      const int from = reversed ? 4 - r : r;
      EXPECT_EQ(std::memcmp(dest.Row(0, r), source.Row(0, from), 8), 0) << "luma row " << r;
      EXPECT_EQ(std::memcmp(dest.Row(3, r), source.Row(3, from), 8), 0) << "alpha row " << r;
    }
    for (int plane : {1, 2}) {
      for (int r = 0; r < 2; ++r) {
        const int from = reversed ? 1 - r : r;
        EXPECT_EQ(std::memcmp(dest.Row(plane, r), source.Row(plane, from), 4), 0) << "plane " << plane << " row " << r;
      }
    }
    EXPECT_EQ(dest.Row(2, 2)[0], 0xEE) << "only height / 2 chroma rows";
  }
}

TEST(KVImageCopyTest, FlipMirrorsAndTwiceRestores) {
  Picture source(kColorFormatBGRA32, 3, 2, 0, false);
  Picture once(kColorFormatBGRA32, 3, 2, 0, false);
  Picture twice(kColorFormatBGRA32, 3, 2, 0, true);
  source.Pattern(0, 2, 12);
  FlipKVImage(source.image, once.image);
  // Flipping reverses the rows and gives the destination the opposite flag; flipping back restores
  // both bytes and flag 0.
  EXPECT_EQ(once.image.flipped, 1u);
  EXPECT_EQ(std::memcmp(once.Row(0, 1), source.Row(0, 0), 12), 0);
  EXPECT_EQ(std::memcmp(once.Row(0, 0), source.Row(0, 1), 12), 0);
  FlipKVImage(once.image, twice.image);
  EXPECT_EQ(twice.image.flipped, 0u);
  EXPECT_EQ(std::memcmp(twice.buffer.data(), source.buffer.data(), 24), 0);

  // A destination of another height is left as it was, flag included.
  Picture other(kColorFormatBGRA32, 3, 3, 0, true);
  FlipKVImage(source.image, other.image);
  EXPECT_EQ(other.image.flipped, 1u) << "a size mismatch changes nothing";
}

TEST(KVImageCopyTest, ReplaceYuvMeasuresEveryPlaneWithChromaRow) {
  uint8_t buffer[8];
  uint8_t* const b = buffer;
  uint8_t sentinel = 0;
  struct Case {
    EColorFormats format;
    bool alpha;
    ptrdiff_t p1, p2, p3;  // offsets from the new buffer; -1 unchanged, -2 null
  };
  // height 5, rowBytes[1] 10 in every case.
  const Case cases[] = {
      {kColorFormatYUV420P, false, 50, 70, -2},    {kColorFormatYUV420P, true, 50, 70, 90},
      {kColorFormatYUV420P10, false, 50, 70, -1},  {kColorFormatYUV444P, false, 50, 100, -1},
      {kColorFormatYUV422P, false, 50, 100, -1},   {kColorFormatYUV444P10, false, 50, 100, -1},
      {kColorFormatYUV422P10, false, 50, 100, -1}, {kColorFormatRGB24, false, -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    KVImage_t image{};
    image.format = c.format;
    image.height = 5;
    image.rowBytes[0] = 20;
    image.rowBytes[1] = 10;
    for (uint8_t*& p : image.planes) p = &sentinel;
    // A null plane 3 stays null after the call, while a present one is moved into the new buffer.
    if (c.format == kColorFormatYUV420P && !c.alpha) image.planes[3] = nullptr;
    // Every offset is counted in rowBytes[1]: plane 1 at 10 * 5 = 50; for 4:2:0 plane 2 after two
    // chroma rows at 70 and alpha after two more at 90; for 4:4:4 and 4:2:2 plane 2 at 100; RGB24
    // and rowBytes[0] are left alone.
    ReplaceYUVImage(image, b);
    EXPECT_EQ(image.planes[0], c.p1 == -1 ? &sentinel : b);
    const ptrdiff_t expected[3] = {c.p1, c.p2, c.p3};
    for (int plane = 1; plane < 4; ++plane) {
      const ptrdiff_t e = expected[plane - 1];
      if (e == -1) {
        EXPECT_EQ(image.planes[plane], &sentinel) << "plane " << plane;
      } else if (e == -2) {
        EXPECT_EQ(image.planes[plane], nullptr) << "plane " << plane;
      } else {
        EXPECT_EQ(image.planes[plane] - b, e) << "plane " << plane;
      }
    }
    EXPECT_EQ(image.rowBytes[0], 20u);
  }
}

TEST(KVImageCopyTest, B64aPackingSwapsWholePairsOnly) {
  for (bool flipped : {false, true}) {
    SCOPED_TRACE(flipped);
    // Width 3: one pair per row, the third pixel stays as it was.
    Picture source(kColorFormatARGB16, 3, 2, 25, false);  // odd row length steps 24
    Picture dest(kColorFormatARGB16, 3, 2, 0, flipped, false, 0xEE);
    for (int r = 0; r < 2; ++r)
      for (int w = 0; w < 12; ++w) {
        source.buffer[r * 24 + 2 * w] = 0x34;
        source.buffer[r * 24 + 2 * w + 1] = static_cast<uint8_t>(0x10 + r);
      }
    // Width 3 holds one pixel pair, so only its 16 bytes per row are packed, each 16-bit word
    // swapping its bytes: 0x34, 0x10 + r becomes 0x10 + r, 0x34.
    ProResb64aPacking(&source.image, &dest.image);
    for (int r = 0; r < 2; ++r) {
      const int from = flipped ? 1 - r : r;
      for (int w = 0; w < 8; ++w) {
        EXPECT_EQ(dest.Row(0, r)[2 * w], 0x10 + from) << "row " << r << " word " << w;
        EXPECT_EQ(dest.Row(0, r)[2 * w + 1], 0x34);
      }
      // Bytes 16 to 23, the unpaired third pixel, keep 0xEE.
      for (int b = 16; b < 24; ++b) EXPECT_EQ(dest.Row(0, r)[b], 0xEE);
    }
  }
}

TEST(KVImageCopyTest, RowRoutineFormsAgree) {
  std::vector<uint8_t> source(16 * 9);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 37 + 11);
  // pairs runs from 0, which must write nothing, to 9.
  for (int pairs = 0; pairs <= 9; ++pairs) {
    SCOPED_TRACE(pairs);
    std::vector<uint8_t> fast(source.size() + 16, 0xEE), portable(source.size() + 16, 0xEE);
    ProResb64aPackingAsm(source.data(), fast.data(), pairs);
    KVImageCopyDetail::ProResb64aPackingPortable(source.data(), portable.data(), pairs);
    // The fast and portable routines must produce identical output for every count.
    EXPECT_EQ(fast, portable);
    // Each output byte is its neighbour within the 16-bit word: index i reads source[i ^ 1].
    for (int i = 0; i < 16 * pairs; ++i) ASSERT_EQ(fast[i], source[i ^ 1]);
    // The byte right after the last pair is untouched.
    EXPECT_EQ(fast[16 * pairs], 0xEE);
    std::vector<uint8_t> inPlace(source);
    // The routine also works with source and destination the same buffer.
    ProResb64aPackingAsm(inPlace.data(), inPlace.data(), pairs);
    EXPECT_TRUE(std::equal(inPlace.begin(), inPlace.begin() + 16 * pairs, fast.begin()));
  }
}

}  // namespace
