/*
 * Checks the generator with multiplier 16807 and modulus 2147483647 against a 64-bit reference,
 * then the integer and real values mapped from its state. Reading a value leaves the state alone;
 * advance() moves it on. The unique seed tests share one process-wide counter, which one of them
 * sets directly.
 */
#include "Igc/IgcRandom.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <thread>
#include <vector>

namespace {

// The minimal standard generator computed directly in 64 bits.
int reference(int state) { return static_cast<int>(static_cast<std::int64_t>(state) * 16807 % 2147483647); }

}  // namespace

TEST(IgcRandomTest, AdvanceMatchesTheModularProduct) {
  EXPECT_EQ(IgcRandom::advance(1), 16807);
  // The 10000th state from seed 1 is the published check value.
  int s = 1;
  for (int i = 0; i < 10000; ++i) s = IgcRandom::advance(s);
  EXPECT_EQ(s, 1043618065);

  // 127773 and 2836 are the quotient and remainder of 2147483647 divided by 16807, so these seeds
  // sit around the points where a product split to stay within 32 bits changes its course. 16807 *
  // 127773 is 2147480811 and still fits an int.
  const int seeds[] = {1, 2, 127773, 127774, 2836, 1043618065, 2147483646, 2147483645, 16807 * 127773 / 7};
  for (int seed : seeds) {
    int a = seed, b = seed;
    for (int i = 0; i < 2000; ++i) {
      a = IgcRandom::advance(a);
      b = reference(b);
      ASSERT_EQ(a, b) << "seed " << seed << " step " << i;
      ASSERT_GE(a, 1);
      ASSERT_LE(a, 2147483646);
    }
  }
}

TEST(IgcRandomTest, ValidSeed) {
  struct Case {
    int in, out;
  } cases[] = {{2147483647, 2147483646}, {0, 1},  {-5, 1}, {-2147483647 - 1, 1}, {1, 1},
               {2147483646, 2147483646}, {42, 42}};
  for (const Case& c : cases) EXPECT_EQ(IgcRandom::validSeed(c.in), c.out) << c.in;
}

TEST(IgcRandomTest, IntValues) {
  IgcRandomInt dice(1, 1, 6);
  dice.setState(2147483646);
  // 2147483646 is a multiple of 6, so the highest state maps to the low end, 1. The second read
  // returns the same value because nothing advanced in between.
  EXPECT_EQ(dice.value(), 1 + 2147483646 % 6);
  EXPECT_EQ(dice.value(), 1);

  IgcRandomInt fixed(5, 7, 7);
  EXPECT_EQ(fixed.value(), 7);

  IgcRandomInt full(123, 0, 2147483647);
  EXPECT_EQ(full.value(), 123);

  // The widest range does not overflow.
  IgcRandomInt wide(99, -2147483647 - 1, 2147483647);
  // This range holds 2^32 values, more than there are states, so state 99 is simply the offset
  // from the low end.
  EXPECT_EQ(wide.value(), -2147483647 - 1 + 99);

  // Read, then advance: the values follow the states.
  IgcRandomInt r(17, -3, 3);
  int state = 17;
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(r.value(), -3 + state % 7);
    r.advance();
    state = reference(state);
  }
  r.reset();
  EXPECT_EQ(r.state(), 17);
}

TEST(IgcRandomTest, RealValues) {
  IgcRandomReal r(2147483646, -1.0, 1.0);
  EXPECT_DOUBLE_EQ(r.value(), -1.0 + 2.0 * 2147483646 / 2147483647);
  r.setState(1);
  EXPECT_DOUBLE_EQ(r.value(), -1.0 + 2.0 / 2147483647);
}

TEST(IgcRandomTest, UniqueSeedsFromManyThreadsAreDistinct) {
  constexpr int kThreads = 4, kEach = 5000;
  std::vector<std::vector<int>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&got, t] {
      for (int i = 0; i < kEach; ++i) got[t].push_back(IgcRandom::uniqueSeed());
    });
  for (auto& th : threads) th.join();
  std::set<int> all;
  for (auto& v : got) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  // A further seed is larger than the earlier ones as long as the counter does not wrap during the
  // test.
  int next = IgcRandom::uniqueSeed();
  EXPECT_GT(next, *all.rbegin());
}

TEST(IgcRandomTest, UniqueSeedCounterWrapsFromTheLastValidSeedToOne) {
  // The counter holds the last seed handed out. The wrap therefore goes from 2147483646 straight
  // to 1, skipping 2147483647 and 0, which are not valid states.
  IgcRandom::setSeedCounterForTest(2147483645);
  EXPECT_EQ(IgcRandom::uniqueSeed(), 2147483646);
  EXPECT_EQ(IgcRandom::uniqueSeed(), 1);
  EXPECT_EQ(IgcRandom::uniqueSeed(), 2);
  // A counter left anywhere out of range comes back to 1 as well.
  IgcRandom::setSeedCounterForTest(2147483647);
  EXPECT_EQ(IgcRandom::uniqueSeed(), 1);
}

TEST(IgcRandomTest, TimeSeedIsValid) {
  int s = IgcRandom::timeSeed();
  EXPECT_GE(s, 1);
  EXPECT_LE(s, 2147483646);
}
