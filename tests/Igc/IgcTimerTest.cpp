/*
 * Checks the conversion of counter ticks to seconds and nanoseconds, the forward movement of the
 * timer, and the sum, order and text of time values. The conversion ignores the sign of the ticks
 * and saturates where the seconds no longer fit an int.
 */
#include "Igc/IgcTimer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <sstream>

namespace {

TEST(IgcTimerTest, TicksToSecondsAndNanoseconds) {
  struct Case {
    std::int64_t ticks;
    std::int64_t ticksPerMs;
    int seconds;
    int nanoseconds;
  };
  // At 10000 ticks per ms a tick is 100 ns, so -25000001 ticks give 2 seconds with 5000001 ticks
  // left over, or 500000100 ns. INT64_MIN has no positive counterpart in 64 bits, so its sign
  // cannot simply be flipped. Saturation sets the nanoseconds to 999999999 as well.
  const Case cases[] = {
      {3, 1000000, 0, 3},
      {-3, 1000000, 0, 3},
      {0, 1000000, 0, 0},
      {1999999999, 1000000, 1, 999999999},
      {-1000000000, 1000000, 1, 0},
      // Past 2^63 / 10^6 nanoseconds (about 2.56 hours) the 64-bit product overflowed.
      {10800LL * 1000000000, 1000000, 10800, 0},
      {9223372036854LL * 1000 + 775, 1000000, 9223372, 36854775},
      {86400LL * 365 * 1000000000 + 5, 1000000, 31536000, 5},
      // A 10 MHz tick.
      {3, 10000, 0, 300},
      {-25000001, 10000, 2, 500000100},
      // Seconds beyond the int range saturate.
      {INT64_MAX, 1000000, INT_MAX, 999999999},
      {INT64_MIN, 1000000, INT_MAX, 999999999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    IgcTimeValue v = IgcTimerTicksToSecNano(c.ticks, c.ticksPerMs);
    EXPECT_EQ(v.seconds, c.seconds);
    EXPECT_EQ(v.nanoseconds, c.nanoseconds);
  }
}

TEST(IgcTimerTest, NegativeTicksGiveTheSameValueAsPositiveOnesAtTheCountersRate) {
  IgcTimer t;
  t.start();
  EXPECT_EQ(IgcTimer::ticksPerMs(), IgcTimer::ticksPerSecond() / 1000);
  EXPECT_EQ(IgcTimerTicksToSecNano(-3), IgcTimerTicksToSecNano(3));
  EXPECT_EQ(IgcTimerTicksToSecNano(-3 * IgcTimer::ticksPerSecond()).seconds, 3);
}

TEST(IgcTimerTest, TimerAndOriginMoveForward) {
  std::int64_t before = 0;
  IgcQueryCounter(before);
  IgcTimer t;
  t.start();
  // The readings before and after bracket the start. Equality is allowed because two readings can
  // fall on the same tick.
  EXPECT_GE(t.startTicks(), before);
  EXPECT_GE(t.startTicks(), IgcTimer::originTicks());
  std::int64_t after = 0;
  IgcQueryCounter(after);
  EXPECT_GE(after, t.startTicks());
  EXPECT_GE(t.elapsedMs(), 0);
  EXPECT_GE(IgcTimerSinceOriginMs(), t.elapsedMs());
}

TEST(IgcTimerTest, TimeValueSumCarriesAndDumps) {
  IgcTimeValue a{1, 600000000};
  IgcTimeValue b{2, 700000000};
  // 600000000 + 700000000 is 1300000000 ns, so one second carries over and 300000000 remain: 1 + 2
  // + 1 = 4 seconds.
  IgcTimeValue sum = a + b;
  EXPECT_EQ(sum, (IgcTimeValue{4, 300000000}));
  EXPECT_TRUE(a < b);
  // With equal seconds the nanoseconds decide.
  EXPECT_TRUE((IgcTimeValue{1, 5}) < (IgcTimeValue{1, 6}));
  EXPECT_FALSE(b < a);

  struct Case {
    IgcTimeValue v;
    const char* text;
  };
  // 3723 seconds are 1 h, 2 min and 3 s. Milliseconds are cut off, not rounded, so 999999999 ns
  // prints .999, and hours do not wrap at 24.
  const Case cases[] = {
      {{3723, 4000000}, "1:02:03.004"},
      {{0, 999999999}, "0:00:00.999"},
      {{36000 * 3 + 59, 0}, "30:00:59.000"},
  };
  for (const Case& c : cases) {
    std::ostringstream os;
    c.v.dump(os);
    EXPECT_EQ(os.str(), c.text);
  }
}

}  // namespace
