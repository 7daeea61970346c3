/*
 * Pins down small engine helpers: byte-count formatting, bit counting, machine queries, hex
 * tables, a base-2 logarithm, rounding and a power-of-two test. The tests share no fixture, but
 * some change process-wide state: the processor-count override, the Windows family switch, the log
 * level and the log ring. Those settings outlive a test, so each test that changes one sets it
 * again before it ends.
 */
#include "Igc/IgcMisc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Igc/IgcLogEvent.h"
#include "Igc/IgcLogRing.h"
#include "Platform/PlatMemory.h"
#include "Platform/PlatSystem.h"

// The unit steps up once a value passes 999 of the current one: 999 * 1024 = 1022976 stays "999k",
// while one byte more gives 1022977 / 1048576 = 0.976, shown as "0.98M". G is the largest unit, so
// -2^63 comes out as -2^33 G.
TEST(IgcMiscTest, FormatBytes) {
  struct Case {
    std::int64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "0.98k"},
      {1536, "1.5k"},
      {-2048, "-2k"},
      {1022976, "999k"},
      {1022977, "0.98M"},
      {1048576, "1M"},
      {1047527424, "999M"},
      {1047527425, "0.98G"},
      {1073741824, "1G"},
      {10LL * 1073741824 + 536870912, "10.5G"},
      {std::numeric_limits<std::int64_t>::min(), "-8589934592G"},
  };
  for (const Case& c : cases) {
    char buf[IgcFormatBytesSize];
    EXPECT_EQ(IgcFormatBytes(buf, c.value), buf);
    EXPECT_STREQ(buf, c.text) << c.value;
  }
}

TEST(IgcMiscTest, BitCount) {
  const unsigned char bytes[] = {0x00, 0xFF, 0x01, 0x80, 0x55, 0xF0};
  EXPECT_EQ(IgcBitCount(bytes, sizeof bytes), 0u + 8 + 1 + 1 + 4 + 4);
  EXPECT_EQ(IgcBitCount(bytes, 0), 0u);
}

TEST(IgcMiscTest, PlatformQueriesWrapThePlatform) {
  EXPECT_EQ(IgcCpuCount(), Plat::cpuCount());
  Plat::setCpuCountOverride(3);
  EXPECT_EQ(IgcCpuCount(), 3);  // read at every call
  Plat::setCpuCountOverride(0);

  IgcMemoryStatusKB first = IgcMemoryStatus();
  Plat::MemoryStatus sys = Plat::memoryStatus();
  EXPECT_EQ(first.totalPhys, static_cast<std::int64_t>(sys.totalPhys / 1024));
  EXPECT_EQ(first.totalPageFile, static_cast<std::int64_t>(sys.totalPageFile / 1024));
  // Available memory can move between the two readings above, so unlike the totals it is not
  // compared with sys.
  EXPECT_GT(first.availPhys, 0);
  // One snapshot: later calls give the same figures.
  IgcMemoryStatusKB again = IgcMemoryStatus();
  EXPECT_EQ(again.availPhys, first.availPhys);
  EXPECT_EQ(again.availPageFile, first.availPageFile);

  EXPECT_EQ(IgcPageSize(), Plat::pageSize());
}

TEST(IgcMiscTest, WindowsFamilyRoadIsNtWithATestSwitch) {
  EXPECT_TRUE(IgcIsWinNT());
  EXPECT_FALSE(IgcIsWin9x());
  IgcSetWin9xRoad(true);
  EXPECT_TRUE(IgcIsWin9x());
  EXPECT_FALSE(IgcIsWinNT());
  IgcSetWin9xRoad(false);
  EXPECT_FALSE(IgcIsWin9x());
  EXPECT_TRUE(IgcIsWinNT());
}

// A character that is no hex digit reads as 0, just like '0', so the tables cannot validate input.
// The second table serves the high digit: "7F" is 112 + 15 = 127.
TEST(IgcMiscTest, HexDigitTables) {
  IgcHexDigitTablesInit();
  for (int c = 0; c < 256; ++c) {
    int want = -1;
    if (c >= '0' && c <= '9') want = c - '0';
    if (c >= 'A' && c <= 'F') want = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') want = c - 'a' + 10;
    if (want < 0) want = 0;
    EXPECT_EQ(IgcHexDigitValue[c], want) << c;
    EXPECT_EQ(IgcHexDigitValue16[c], want * 16) << c;
  }
}

TEST(IgcMiscTest, Log2) {
  for (int e = -1074; e <= 1023; ++e) ASSERT_EQ(IgcLog2(std::ldexp(1.0, e)), e) << e;
  EXPECT_DOUBLE_EQ(IgcLog2(3.0), std::log2(3.0));
  EXPECT_DOUBLE_EQ(IgcLog2(0.75), std::log2(0.75));
  EXPECT_EQ(IgcLog2(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
  // std::log2 gives NaN here; this function returns negative infinity, though -1 still gives NaN.
  EXPECT_EQ(IgcLog2(-std::numeric_limits<double>::infinity()), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(IgcLog2(std::nan(""))));
  EXPECT_EQ(IgcLog2(0.0), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(IgcLog2(-1.0)));
}

// Ties go toward negative infinity, as in ceil(x - 0.5): 2.5 gives ceil(2.0) = 2, and -2.5 gives
// ceil(-3.0) = -3.
TEST(IgcMiscTest, RoundHalfDown) {
  struct Case {
    double x, r;
  } cases[] = {{0.5, 0}, {2.5, 2}, {-2.5, -3}, {2.5000001, 3}, {-0.5, -1}, {1.49, 1}, {-1.51, -2}, {7, 7}};
  for (const Case& c : cases) EXPECT_EQ(IgcRoundHalfDown(c.x), c.r) << c.x;
}

TEST(IgcMiscTest, IsPow2PortableLogsOnTheFirstCallOnly) {
  IgcLogSetLevel(2);
  IgcLogRefreshLevel();
  IgcLogRing::clear();
  int e = 99;
  EXPECT_TRUE(IgcIsPow2Portable_(8.0, &e));
  EXPECT_EQ(e, 3);
  EXPECT_TRUE(IgcIsPow2Portable_(0.125, &e));
  EXPECT_EQ(e, -3);
  // A sentinel: a refused value must leave the exponent unwritten.
  e = 99;
  EXPECT_FALSE(IgcIsPow2Portable_(6.0, &e));
  EXPECT_FALSE(IgcIsPow2Portable_(0.0, &e));
  EXPECT_FALSE(IgcIsPow2Portable_(-4.0, &e));
  EXPECT_EQ(e, 99);
  std::ostringstream os;
  IgcLogRing::dump(os);
  std::string log = os.str();
  std::size_t at = log.find("IgcIsPow2Portable_ was called");
  ASSERT_NE(at, std::string::npos) << log;
  // Searching from one past the first hit shows that five calls left a single message.
  EXPECT_EQ(log.find("IgcIsPow2Portable_ was called", at + 1), std::string::npos);
  EXPECT_NE(log.find("IgcPow2"), std::string::npos);
  IgcLogRing::clear();
  IgcLogSetLevel(0);
  IgcLogRefreshLevel();
}
