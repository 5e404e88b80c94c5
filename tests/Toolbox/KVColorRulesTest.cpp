/*
 * Checks the color-format rules for every pair of enumeration values from 0 to 33 against
 * expectations written out by hand. ConversionTable lists, per group of source formats, the set of
 * targets they convert to, and TargetsOf looks a source up there, returning an empty set for any
 * value not listed. Each test derives its expected answer for a pair from such sets and compares
 * it with the rule function, with SCOPED_TRACE naming the pair on failure.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Toolbox/KVColorRules.h"

namespace {

// Casts plain ints so that values outside the enumeration, such as 33 and 40, can be passed too.
EColorFormats F(int v) { return static_cast<EColorFormats>(v); }

// The supported conversions written out by source, independently of the
// ordered rules that produce them.
struct SourceRow {
  std::vector<int> sources;
  std::set<int> targets;
};

// Built once on first call and returned by reference; each row's targets apply to every source in
// that row.
const std::vector<SourceRow>& ConversionTable() {
  static const std::vector<SourceRow> table = {
      {{0, 2}, {0, 1, 2, 3, 4, 5, 6}},
      {{1, 3}, {0, 1, 2, 3, 4, 5, 6, 9, 11, 13}},
      {{4, 5}, {0, 1, 2, 3, 4, 5}},
      {{6}, {0, 1, 2, 3, 6, 8, 9, 10, 11}},
      {{8, 9, 30}, {6}},
      {{11}, {1, 3, 6}},
      {{13}, {1, 3}},
      {{18, 21}, {1, 3, 4, 5, 6, 9, 11, 18, 21, 24, 30, 31, 32}},
      {{19, 22}, {1, 3, 4, 5, 6, 9, 11, 18, 19, 21, 22, 24, 30, 31, 32}},
      {{20, 23}, {1, 3, 4, 5, 6, 9, 11, 18, 19, 20, 21, 22, 23, 24, 30, 31, 32}},
  };
  return table;
}

std::set<int> TargetsOf(int source) {
  for (const SourceRow& row : ConversionTable()) {
    for (int s : row.sources) {
      // No source appears in more than one row, so the first match is the answer.
      if (s == source) return row.targets;
    }
  }
  return {};  // 7, 10, 12, 14 to 17, 24 to 29, 31, 32 and out-of-range values
}

TEST(KVColorRulesTest, ConversionTableOverAllPairs) {
  // 33 and 40 stand for values outside the enumeration: they convert to and
  // from nothing, yet each is compatible with itself.
  for (int s = 0; s <= 33; ++s) {
    const std::set<int> targets = TargetsOf(s);
    for (int t = 0; t <= 33; ++t) {
      SCOPED_TRACE("source " + std::to_string(s) + " target " + std::to_string(t));
      const bool expected = targets.count(t) != 0;
      EXPECT_EQ(KVCanDoColorConversion(F(s), F(t)), expected);
      // Compatibility is conversion or identity: a format with no conversions at all, such as 7,
      // is still compatible with itself.
      EXPECT_EQ(KVAreColorFormatsCompatible(F(s), F(t)), expected || s == t);
    }
  }
  EXPECT_TRUE(KVAreColorFormatsCompatible(F(40), F(40)));
  EXPECT_FALSE(KVCanDoColorConversion(F(40), F(40)));
}

TEST(KVColorRulesTest, ComponentsSwappedMeansSameDepthRgb) {
  const std::set<int> rgb8 = {0, 1, 2, 3, 4, 5};
  // Any two of 0 to 5 count as swapped, a format with itself included; each deeper pair, such as
  // 18 and 21, matches only within itself.
  const std::vector<std::set<int>> sameDepthGroups = {rgb8, {18, 21}, {19, 22}, {20, 23}};
  for (int s = 0; s <= 33; ++s) {
    for (int t = 0; t <= 33; ++t) {
      SCOPED_TRACE("source " + std::to_string(s) + " target " + std::to_string(t));
      bool expected = false;
      for (const std::set<int>& group : sameDepthGroups) {
        expected = expected || (group.count(s) && group.count(t));
      }
      EXPECT_EQ(KVAreComponentsSwapped(F(s), F(t)), expected);
    }
  }
}

TEST(KVColorRulesTest, SwapComponentOrderAcrossArgbAndBgraFamilies) {
  const std::set<int> argb = {1, 18, 19, 20};
  const std::set<int> bgra = {3, 21, 22, 23};
  for (int s = 0; s <= 33; ++s) {
    for (int t = 0; t <= 33; ++t) {
      SCOPED_TRACE("source " + std::to_string(s) + " target " + std::to_string(t));
      // Only a crossing between the two families counts; a pair inside one family, the same format
      // included, is false.
      const bool expected = (argb.count(s) && bgra.count(t)) || (bgra.count(s) && argb.count(t));
      EXPECT_EQ(KVGetChangeBitResolutionSwapComponentOrder(F(s), F(t)), expected);
    }
  }
}

}  // namespace
