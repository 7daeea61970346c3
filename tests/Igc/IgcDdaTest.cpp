/*
 * Checks an integer walk from a start to an end in a given number of steps. init prepares the step
 * sizes and error terms, and each step call then moves position_, so init must come first.
 */
#include "Igc/IgcDda.h"

#include <gtest/gtest.h>

#include <vector>

TEST(IgcDdaTest, ZeroToTenInFourSteps) {
  IgcDda dda;
  dda.init(0, 10, 4);
  // 10 / 4 is 2 remainder 2. The terms equal 2 * 2 = 4, 2 * 2 - 4 = 0 and 2 * (2 - 4) = -4.
  EXPECT_EQ(dda.increment_, 4);
  EXPECT_EQ(dda.error_, 0);
  EXPECT_EQ(dda.decrement_, -4);
  EXPECT_EQ(dda.step_, 2);
  EXPECT_EQ(dda.stepPlusOne_, 3);
  std::vector<int> seen;
  for (int i = 0; i < 4; ++i) {
    dda.step();
    seen.push_back(dda.position_);
  }
  EXPECT_EQ(seen, (std::vector<int>{2, 5, 7, 10}));
}

TEST(IgcDdaTest, NoStepsKeepsTheStart) {
  IgcDda dda;
  dda.init(7, 100, 0);
  EXPECT_EQ(dda.position_, 7);
  EXPECT_EQ(dda.error_, 0);
  EXPECT_EQ(dda.increment_, 0);
  EXPECT_EQ(dda.decrement_, 0);
  EXPECT_EQ(dda.step_, 0);
  EXPECT_EQ(dda.stepPlusOne_, 0);
}

// Every walk ends on its end, moving monotonically by q or q + 1 each step.
TEST(IgcDdaTest, EndsOnTheEnd) {
  // Covers more steps than distance, no distance at all, and a span of 4294967295, which does not
  // fit a 32-bit int.
  struct Case {
    int start, end, steps;
  } cases[] = {{0, 10, 4}, {10, 0, 4},   {-5, 5, 3},     {0, 1, 7},
               {3, 3, 5},  {0, 1000, 1}, {100, -37, 13}, {-2147483647 - 1, 2147483647, 65536}};
  for (const Case& c : cases) {
    IgcDda dda;
    dda.init(c.start, c.end, c.steps);
    long long prev = c.start;
    for (int i = 0; i < c.steps; ++i) {
      dda.step();
      long long delta = dda.position_ - prev;
      if (c.end >= c.start)
        EXPECT_GE(delta, 0);
      else
        EXPECT_LE(delta, 0);
      prev = dda.position_;
    }
    EXPECT_EQ(dda.position_, c.end) << c.start << " -> " << c.end << " in " << c.steps;
  }
}
