/*
 * Checks the frame-rate helpers on tables of measured rates: KVFindNextStdFrameRate snaps a rate
 * onto a standard value, KVFindClosestStdFrameRate picks the nearest standard within a tolerance
 * and reports the signed difference, and KVCloseEnough compares two values in double and in float.
 * Each row carries its input and expected result, with SCOPED_TRACE naming the input when a row
 * fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Toolbox/KVFrameRate.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(KVFindNextStdFrameRate, SnapsMeasuredRatesOntoTheTable) {
  struct Row {
    double fps;
    double expected;
  };
  // Small deviations snap to the nearby value, 24.99 and 25.019 to 25, while 25.03 moves on to
  // 29.97 and 15.5 to 23.976; 241 comes back unchanged, and anything below 3, negatives included,
  // gives 3.
  const Row rows[] = {
      {30000.0 / 1001, 29.97}, {25, 25},     {24.99, 25},  {25.019, 25}, {25.03, 29.97},
      {30, 30},  // 30 - 29.97 is not below the slack
      {60000.0 / 1001, 59.94}, {240.01, 240}, {241, 241},  {1, 3},      {0.5, 3},
      {-4, 3},   {24000.0 / 1001, 23.976},    {119.89, 119.88}, {15.5, 23.976},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fps);
    EXPECT_DOUBLE_EQ(KVFindNextStdFrameRate(row.fps), row.expected);
  }
  // NaN passes through as NaN.
  EXPECT_TRUE(std::isnan(KVFindNextStdFrameRate(kNaN)));
}

TEST(KVFindClosestStdFrameRate, ReturnsTheNearestRateWithinToleranceAndTheDifference) {
  struct Row {
    double fps;
    double tolerance;
    double expected;
    double difference;
  };
  // The difference is standard minus measured, so a measured 27 taken to 25 gives -2.
  const Row rows[] = {
      {30000.0 / 1001, 0.01, 29.97, 29.97 - 30000.0 / 1001},
      {27, 5, 25, -2},
      {2, 1, 1, -1},   // tie between 1 and 3 keeps the lower
      {4, 1, 3, -1},   // tie between 3 and 5
      {100, 1, 0.0, 119.88 - 100},
      {500, 1000, 240, 240 - 500.0},
      {0, 1, 1, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fps);
    double difference = kNaN;
    EXPECT_DOUBLE_EQ(KVFindClosestStdFrameRate(row.fps, row.tolerance, &difference), row.expected);
    EXPECT_NEAR(difference, row.difference, 1e-9);
    // A null difference pointer is accepted and gives the same rate.
    EXPECT_DOUBLE_EQ(KVFindClosestStdFrameRate(row.fps, row.tolerance, nullptr), row.expected);
  }
  // A NaN rate or a NaN tolerance gives 0.0.
  EXPECT_EQ(KVFindClosestStdFrameRate(kNaN, 1000, nullptr), 0.0);
  EXPECT_EQ(KVFindClosestStdFrameRate(25, kNaN, nullptr), 0.0);
}

TEST(KVCloseEnough, ToleranceBoundIsInclusiveInBothPrecisions) {
  struct Row {
    double a;
    double b;
    double tolerance;
    bool expected;
  };
  // A distance equal to the tolerance counts as close, in either order and across zero; a NaN on
  // either side is never close.
  const Row rows[] = {
      {1.0, 1.5, 0.5, true}, {1.0, 1.5, 0.49, false}, {1.5, 1.0, 0.5, true}, {-2, 2, 4, true},
      {-2, 2, 3.99, false},  {kNaN, 1, 10, false},    {1, 1, kNaN, false},   {3, 3, 0, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.a << " " << row.b << " " << row.tolerance);
    EXPECT_EQ(KVCloseEnough(row.a, row.b, row.tolerance), row.expected);
    EXPECT_EQ(KVCloseEnough(static_cast<float>(row.a), static_cast<float>(row.b),
                            static_cast<float>(row.tolerance)),
              row.expected);
  }
  // Single precision cannot tell these apart; double can.
  EXPECT_TRUE(KVCloseEnough(1.0f, 1.0f + 1e-9f, 0.0f));
  EXPECT_FALSE(KVCloseEnough(1.0, 1.0 + 1e-9, 0.0));
}

}  // namespace
