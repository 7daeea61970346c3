/*
 * Checks date conversions between 100 ns file times, calendar fields in UTC, milliseconds from the
 * start of 1970 and local tm fields. Most cases compare against fixed numbers, while the current
 * time is bracketed by two clock readings. The fixture saves TZ before a test and restores it
 * afterwards, because the tests of local fields switch the zone of the whole process through
 * useZone.
 */
#include "Igc/IgcDate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "Igc/IgcException.h"

namespace {

// Runs the test under a fixed time zone and puts the old one back.
class IgcDateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Kept apart from the text so that an unset TZ is later removed again, not set to an empty
    // string.
    hadTz_ = tz != nullptr;
    // Copied, because a later setenv may invalidate the pointer from getenv.
    if (tz) oldTz_ = tz;
  }
  void TearDown() override {
    if (hadTz_)
      setenv("TZ", oldTz_.c_str(), 1);
    else
      unsetenv("TZ");
    // The C library keeps its own zone state, so changing the variable must be followed by tzset.
    tzset();
  }
  static void useZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  bool hadTz_ = false;
  std::string oldTz_;
};

IgcSystemTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0) {
  // Zeroed first, so a field not assigned below does not hold garbage.
  IgcSystemTime t{};
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.millisecond = ms;
  return t;
}

}  // namespace

TEST_F(IgcDateTest, EpochFileTimeIsZeroAndBack) {
  IgcDate zero(IgcFileTime{116444736000000000ull});
  EXPECT_EQ(zero.milliseconds(), 0);
  EXPECT_EQ(IgcDate::fromMilliseconds(0).toFileTime().time100ns, 116444736000000000ull);
  // Truncation toward zero, as the signed division gives it.
  EXPECT_EQ(IgcDate(IgcFileTime{116444736000000000ull + 19999}).milliseconds(), 1);
  EXPECT_EQ(IgcDate(IgcFileTime{116444736000000000ull - 19999}).milliseconds(), -1);
  // Tick 0 is the start of 1601: 116444736000000000 / 10000 gives 11644473600000 ms before 1970.
  EXPECT_EQ(IgcDate(IgcFileTime{0}).milliseconds(), -11644473600000);
}

TEST_F(IgcDateTest, SystemTimesConvert) {
  // One day is 86400000 ms, so 2 January plus 1 ms gives 86400001. The last millisecond of 1969
  // must give -1, not 0.
  struct Case {
    IgcSystemTime t;
    std::int64_t ms;
  } cases[] = {
      {utc(1970, 1, 1), 0},
      {utc(1970, 1, 2, 0, 0, 0, 1), 86400001},
      {utc(2000, 3, 1, 12), 951912000000},
      {utc(1969, 12, 31, 23, 59, 59, 999), -1},
      {utc(1601, 1, 1), -11644473600000},
      {utc(2024, 2, 29, 23, 59, 59), 1709251199000},
  };
  for (const Case& c : cases) EXPECT_EQ(IgcDate(c.t).milliseconds(), c.ms) << c.t.year << "-" << c.t.month;
}

TEST_F(IgcDateTest, InvalidSystemTimeRaisesSystemError) {
  // In turn: 29 February in a common year, month 13, the last day before 1601, hour 24 and
  // millisecond 1000.
  const IgcSystemTime bad[] = {utc(2023, 2, 29), utc(2000, 13, 1), utc(1600, 12, 31), utc(2000, 1, 1, 24),
                               utc(2000, 1, 1, 0, 0, 0, 1000)};
  for (const IgcSystemTime& t : bad) {
    try {
      IgcDate d(t);
      ADD_FAILURE() << "no raise for " << t.year << "-" << t.month << "-" << t.day;
    } catch (IgcException* e) {
      // The exception is thrown by pointer, so the handler takes a reference to it. That also
      // releases it when ASSERT_NE leaves the function early.
      IgcExceptionPtr hold(e);
      auto* sys = dynamic_cast<IgcEx_System*>(e);
      ASSERT_NE(sys, nullptr);
      EXPECT_EQ(sys->code(), 87);
      EXPECT_STREQ(e->where()->file(), "IgcDate");
    }
  }
}

TEST_F(IgcDateTest, NowIsTheSystemTime) {
  // The fine system clock: time() reads a coarse one, which can lag it by a tick.
  const auto msNow = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  std::int64_t before = msNow();
  IgcDate now;
  std::int64_t after = msNow();
  // Both bounds are inclusive, since all three readings can fall in the same millisecond.
  EXPECT_GE(now.milliseconds(), before);
  EXPECT_LE(now.milliseconds(), after);
}

// The day of the year counts from 1, with the leap day from March on.
TEST_F(IgcDateTest, LocalTmFieldsAndDayOfYearFromOne) {
  useZone("UTC0");
  // The C library's tm_yday starts at 0, so these values are one higher. 1 March gives 31 + 29 + 1
  // = 61 in 2000, but 31 + 28 + 1 = 60 in 1900, which was no leap year.
  struct Case {
    IgcSystemTime t;
    int yday;
    int wday;
  } cases[] = {
      {utc(2000, 3, 1, 12), 61, 3}, {utc(2000, 1, 1, 12), 1, 6}, {utc(1999, 3, 1), 60, 1},
      {utc(1900, 3, 1), 60, 4},     {utc(2000, 12, 31), 366, 0}, {utc(2001, 12, 31), 365, 1},
  };
  for (const Case& c : cases) {
    std::tm tm = IgcDate(c.t).toLocalTm();
    EXPECT_EQ(tm.tm_yday, c.yday) << c.t.year << "-" << c.t.month;
    EXPECT_EQ(tm.tm_wday, c.wday) << c.t.year << "-" << c.t.month;
    EXPECT_EQ(tm.tm_year, c.t.year - 1900);
    EXPECT_EQ(tm.tm_mon, c.t.month - 1);
    EXPECT_EQ(tm.tm_mday, c.t.day);
    // In C a negative tm_isdst means that daylight saving is unknown.
    EXPECT_EQ(tm.tm_isdst, -1);
  }
  std::tm tm = IgcDate(utc(2000, 3, 1, 12, 34, 56)).toLocalTm();
  EXPECT_EQ(tm.tm_hour, 12);
  EXPECT_EQ(tm.tm_min, 34);
  EXPECT_EQ(tm.tm_sec, 56);
}

TEST_F(IgcDateTest, LocalTmUsesTheLocalZone) {
  useZone("EST5");
  // 03:00 UTC on 1 March 2000 is 22:00 on 29 February in a zone 5 hours behind.
  std::tm tm = IgcDate(utc(2000, 3, 1, 3)).toLocalTm();
  EXPECT_EQ(tm.tm_hour, 22);
  EXPECT_EQ(tm.tm_mday, 29);
  EXPECT_EQ(tm.tm_mon, 1);
  EXPECT_EQ(tm.tm_yday, 60);
}

TEST_F(IgcDateTest, UnconvertibleDateGivesZeroFields) {
  // One millisecond below file time 0, so the tick count would be negative.
  std::tm tm = IgcDate::fromMilliseconds(-11644473600001).toLocalTm();  // before 1601
  EXPECT_EQ(tm.tm_year, 0);
  EXPECT_EQ(tm.tm_mday, 0);
  EXPECT_EQ(tm.tm_yday, 0);
  EXPECT_EQ(tm.tm_isdst, -1);
}
