/*
 * Decides whether the host can convert one colour format to another by testing a fixed list of
 * rules in order. The others answer from the same helpers. Anonymous helpers group formats into
 * ARGB and BGRA families and a high-depth RGB range. KVAreColorFormatsCompatible adds identity to
 * the conversion rules. The swap and resolution predicates compare pairs through KVIsARGBFormat
 * and KVGetBitResolution.
 */
#include "Toolbox/KVColorRules.h"

#include <initializer_list>

#include "Toolbox/KVImage.h"

namespace {

// Linear scan of a short list; an empty list answers false.
bool IsOneOf(EColorFormats format, std::initializer_list<EColorFormats> set) {
  for (EColorFormats f : set) {
    if (f == format) return true;
  }
  return false;
}

// A range test on the enum values, so it holds only while ARGB10 through BGRA16 stay contiguous;
// any format placed between them joins this family.
bool IsHighDepthRgb(EColorFormats f) { return f >= kColorFormatARGB10 && f <= kColorFormatBGRA16; }

bool IsArgbFamily(EColorFormats f) {
  return IsOneOf(f, {kColorFormatARGB32, kColorFormatARGB10, kColorFormatARGB12, kColorFormatARGB16});
}

bool IsBgraFamily(EColorFormats f) {
  return IsOneOf(f, {kColorFormatBGRA32, kColorFormatBGRA10, kColorFormatBGRA12, kColorFormatBGRA16});
}

bool IsArgbOrBgra32(EColorFormats f) { return f == kColorFormatARGB32 || f == kColorFormatBGRA32; }

}  // namespace

// The rules are ordered: the first one that applies decides, so the order of
// the tests below is part of the behaviour (rule 8 refuses high-depth RGB to
// 24-bit RGB before the general RGB rule could allow it).
bool KVCanDoColorConversion(EColorFormats source, EColorFormats target) {
  if ((target == kColorFormatYUV422 || target == kColorFormatUYVY) &&
      (IsArgbOrBgra32(source) || IsHighDepthRgb(source)))
    return true;
  if (source == kColorFormatUYVY && IsArgbOrBgra32(target)) return true;
  if (target == kColorFormatYUV444P && IsArgbOrBgra32(source)) return true;
  // YUV420P is listed as its own source, so this rule allows the identity pair as well.
  if (target == kColorFormatYUV420P && (IsOneOf(source, {kColorFormatRGB24, kColorFormatARGB32, kColorFormatBGR24,
                                                         kColorFormatBGRA32, kColorFormatYUV420P, kColorFormatPacked32b,
                                                         kColorFormatYUV422, kColorFormatUYVY, kColorFormatV210}) ||
                                        IsHighDepthRgb(source)))
    return true;
  if (IsOneOf(target, {kColorFormatYUV444P10, kColorFormatV210, kColorFormatYUV420P10, kColorFormatYUV422P10}) &&
      IsHighDepthRgb(source))
    return true;
  // The reverse direction is narrower than the rule above: YUV420P reaches only these eight
  // targets, and never a high-depth format.
  if (source == kColorFormatYUV420P &&
      IsOneOf(target, {kColorFormatRGB24, kColorFormatARGB32, kColorFormatBGR24, kColorFormatBGRA32,
                       kColorFormatPacked32b, kColorFormatYUV422, kColorFormatPacked8, kColorFormatUYVY}))
    return true;
  if (source == kColorFormatYUV444P && IsArgbOrBgra32(target)) return true;
  if ((target == kColorFormatRGB24 || target == kColorFormatBGR24) && IsHighDepthRgb(source)) return false;
  if ((source == kColorFormatARGB32 && target == kColorFormatBGRA32) ||
      (source == kColorFormatBGRA32 && target == kColorFormatARGB32))
    return true;
  // Among formats KVIsARGBFormat accepts, the conversion is allowed only when it keeps or lowers
  // the bit resolution; raising it falls through to false.
  if (KVIsARGBFormat(source) && KVIsARGBFormat(target)) return KVGetBitResolution(source) >= KVGetBitResolution(target);
  return false;
}

bool KVAreColorFormatsCompatible(EColorFormats source, EColorFormats target) {
  // Identity is accepted even for formats no conversion rule mentions.
  return source == target || KVCanDoColorConversion(source, target);
}

bool KVAreComponentsSwapped(EColorFormats source, EColorFormats target) {
  // Only the ARGB test and equal resolution are compared, so a format paired with itself also
  // answers true.
  return KVIsARGBFormat(source) && KVIsARGBFormat(target) && KVGetBitResolution(source) == KVGetBitResolution(target);
}

bool KVGetChangeBitResolutionSwapComponentOrder(EColorFormats source, EColorFormats target) {
  // Depth is not compared: ARGB32 to BGRA16 answers true, ARGB32 to ARGB16 false.
  return (IsArgbFamily(source) && IsBgraFamily(target)) || (IsBgraFamily(source) && IsArgbFamily(target));
}
