// The status box's progress arithmetic: clamping, the overall percent and a bar's fill end.
#include "ui/progress.h"

#include <gtest/gtest.h>

#include <limits>

namespace velmora {
namespace {

TEST(ClampPercent, BoundsToZeroAndHundred) {
  EXPECT_EQ(ClampPercent(-5), 0);
  EXPECT_EQ(ClampPercent(0), 0);
  EXPECT_EQ(ClampPercent(42), 42);
  EXPECT_EQ(ClampPercent(100), 100);
  EXPECT_EQ(ClampPercent(199), 100);
  EXPECT_EQ(ClampPercent(std::numeric_limits<std::int32_t>::min()), 0);
}

TEST(OverallPercentOf, RoundsToNearestWithHalvesUp) {
  struct Case {
    std::int32_t done, total, p, expected;
  };
  const Case cases[] = {
      {1, 3, 0, 33},
      {2, 3, 0, 67},
      {1, 4, 0, 25},
      {1, 2, 99, 100},
      {3, 7, 50, 50},
      {0, 1, 0, 0},
      {0, 1, 100, 100},
      {0, 2, 1, 1},
      {0, 8, 4, 1},
      {0, 8, 3, 0},
      {3, 2, 0, 150},   // more files done than announced: not
                        // clamped here
      {0, 3, 100, 33},  // (0 + 1 + 100) / 3
  };
  for (const Case& c : cases) {
    std::int32_t out = -999;
    ASSERT_TRUE(OverallPercentOf(c.done, c.total, c.p, &out));
    EXPECT_EQ(out, c.expected) << c.done << "/" << c.total << " p=" << c.p;
  }
}

TEST(OverallPercentOf, HalfTermIsAnArithmeticShift) {
  // -3 >> 1 is -2 where -3 / 2 would be -1: (0 - 2 + 0) / -3 = 0, (0 - 2 + 5) / -3 = -1.
  std::int32_t out = 7;
  ASSERT_TRUE(OverallPercentOf(0, -3, 0, &out));
  EXPECT_EQ(out, 0);
  ASSERT_TRUE(OverallPercentOf(0, -3, 5, &out));
  EXPECT_EQ(out, -1);
}

TEST(OverallPercentOf, ZeroTotalGivesNoValue) {
  std::int32_t out = 12;
  EXPECT_FALSE(OverallPercentOf(0, 0, 50, &out));
  EXPECT_FALSE(OverallPercentOf(5, 0, 0, &out));
  EXPECT_EQ(out, 12);
}

TEST(OverallPercentOf, ExtremeCountsDoNotTrap) {
  std::int32_t out = 0;
  // Wraps as 32-bit arithmetic does instead of overflowing.
  EXPECT_TRUE(OverallPercentOf(std::numeric_limits<std::int32_t>::max(), 1, 100, &out));
  EXPECT_TRUE(OverallPercentOf(0, -1, 0, &out));
  EXPECT_EQ(out, 1);  // (0 + (-1 >> 1) + 0) / -1
  // -1 total with the smallest numerator would trap as a division.
  // done*100 + (-1 >> 1) + p = min: done = 0, p = min + 1.
  EXPECT_TRUE(OverallPercentOf(0, -1, std::numeric_limits<std::int32_t>::min() + 1, &out));
  EXPECT_EQ(out, std::numeric_limits<std::int32_t>::min());
}

TEST(FillEnd, TruncatesWidthTimesPercent) {
  EXPECT_EQ(FillEnd(256, 0), 0);
  EXPECT_EQ(FillEnd(256, 100), 256);
  EXPECT_EQ(FillEnd(256, 50), 128);
  EXPECT_EQ(FillEnd(257, 33), 84);  // 84.81 truncated
  EXPECT_EQ(FillEnd(0, 70), 0);
}

}  // namespace
}  // namespace velmora
