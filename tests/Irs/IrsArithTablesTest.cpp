// Pixel arithmetic tables against their formulas.

#include "Irs/IrsArithTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

using namespace Irs;

namespace {

// Nearest integer of m * v / d, ties up, computed independently.
int nearest(int64_t num, int64_t d) { return static_cast<int>((2 * num + d) / (2 * d)); }

}  // namespace

// The divisors 3, 15 and 255 are odd, so no product lies halfway between two integers and the way
// ties are broken can't affect these tables. For example 128 * 128 / 255 = 64.25 gives 64.
TEST(IrsArithTables, MultiplyTablesRoundToNearest) {
  const IrsMulTable2 m2;
  const IrsMulTable4 m4;
  const IrsMulTable8 m8;
  for (int a = 0; a < 4; ++a)
    for (int v = 0; v < 4; ++v) EXPECT_EQ(m2(a, v), nearest(a * v, 3)) << a << " " << v;
  for (int a = 0; a < 16; ++a)
    for (int v = 0; v < 16; ++v) EXPECT_EQ(m4(a, v), nearest(a * v, 15)) << a << " " << v;
  for (int a = 0; a < 256; ++a)
    for (int v = 0; v < 256; ++v) ASSERT_EQ(m8(a, v), nearest(a * v, 255)) << a << " " << v;
  EXPECT_EQ(m8(255, 77), 77);
  EXPECT_EQ(m8(0, 77), 0);
  EXPECT_EQ(m8(128, 128), 64);
}

// The first index is the divisor. A zero divisor gives the maximum, 255 here and 3 in the 2-bit
// table, where IrsUnpremultiplyOp gives 0 for zero alpha; a caller that wants 0 has to handle that
// case itself. In between, d8(2, 1) = (1 + 255) / 2 = 128.
TEST(IrsArithTables, DivideTables) {
  const IrsDivTable8 d8;
  for (int a = 0; a < 256; ++a)
    for (int v = 0; v < 256; ++v) ASSERT_EQ(d8(a, v), v < a ? (a / 2 + 255 * v) / a : 255) << a << " " << v;
  EXPECT_EQ(d8(0, 17), 255);
  EXPECT_EQ(d8(99, 99), 255);
  EXPECT_EQ(d8(2, 1), 128);
  EXPECT_EQ(d8(255, 254), 254);
  const IrsDivTable2 d2;
  EXPECT_EQ(d2(3, 1), 1);
  EXPECT_EQ(d2(3, 2), 2);
  EXPECT_EQ(d2(2, 1), 2);
  EXPECT_EQ(d2(1, 0), 0);
  EXPECT_EQ(d2(0, 0), 3);
  const IrsDivTable4 d4;
  for (int a = 0; a < 16; ++a)
    for (int v = 0; v < 16; ++v) EXPECT_EQ(d4(a, v), v < a ? (a / 2 + 15 * v) / a : 15);
}

// These tables scale the distance from 28, not the code itself: md(128, 228) is 128 * 200 / 255 +
// 28.5 = 128.89, cut to 128.
TEST(IrsArithTables, DS228Tables) {
  const IrsMulTableDS228 md;
  const IrsDivTableDS228 dd;
  const IrsProdTableDS228 pd;
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(md(255, c), c);
    EXPECT_EQ(md(0, c), 28);
    EXPECT_EQ(dd(0, c), 255);
    EXPECT_EQ(dd(255, c), c);
    EXPECT_EQ(pd(228, c), c);
    EXPECT_EQ(pd(28, c), 28);
  }
  EXPECT_EQ(md(128, 228), 128);
  EXPECT_EQ(dd(10, 228), 255);  // clamped
  EXPECT_EQ(dd(10, 0), 0);
  // Starts at 1 because the formula divides by a; the zero row is checked above.
  for (int a = 1; a < 256; ++a)
    for (int c = 0; c < 256; ++c) {
      // The floor is taken before the cast, since a cast alone would round negative values toward
      // zero. The quotient needs clamping at both ends: a = 10 with c = 0 comes to about -686,
      // with c = 228 to 5128.
      const double q = std::floor((c - 28) * 255.0 / a + 28.5);
      ASSERT_EQ(dd(a, c), q < 0 ? 0 : q > 255 ? 255 : static_cast<int>(q));
      // No clamp is needed here: at a = 255 the codes 0 and 255 give 0.5 and 255.5, which floor to
      // 0 and 255, and a smaller alpha only moves the result toward 28.
      ASSERT_EQ(md(a, c), static_cast<int>(std::floor(a * (c - 28) / 255.0 + 28.5)));
    }
}

TEST(IrsArithTables, DepthTables) {
  // Codes outside 28 to 228 clamp when they become 8-bit. Code 128 is the midpoint, 100 * 255 /
  // 200 = 127.5, and the tie goes up to 128.
  const auto* ds8 = IrsSampleLut<DS228, Normal8>::ensure();
  for (int s = 0; s <= 28; ++s) EXPECT_EQ(ds8[s], 0);
  for (int s = 228; s < 256; ++s) EXPECT_EQ(ds8[s], 255);
  EXPECT_EQ(ds8[128], 128);
  const auto* n8ds = IrsSampleLut<Normal8, DS228>::ensure();
  EXPECT_EQ(n8ds[0], 28);
  EXPECT_EQ(n8ds[255], 228);
  EXPECT_EQ(n8ds[128], 128);
  const auto* n2ds = IrsSampleLut<Normal2, DS228>::ensure();
  EXPECT_EQ(n2ds[0], 28);
  // 28 + 200 / 3 = 94.67 rounds to 95, and the next entry, 28 + 400 / 3 = 161.33, to 161.
  EXPECT_EQ(n2ds[1], 95);
  EXPECT_EQ(n2ds[2], 161);
  EXPECT_EQ(n2ds[3], 228);
  static_assert(sizeof(IrsSampleLut<Normal2, DS228>::Entry) == 1);
  // Integer narrowing tables against nearest rounding, widening by replication.
  const auto* n8n4 = IrsSampleLut<Normal8, Normal4>::ensure();
  const auto* n8n2 = IrsSampleLut<Normal8, Normal2>::ensure();
  const auto* n8n16 = IrsSampleLut<Normal8, Normal16>::ensure();
  for (int s = 0; s < 256; ++s) {
    EXPECT_EQ(n8n4[s], nearest(15 * s, 255));
    EXPECT_EQ(n8n2[s], nearest(3 * s, 255));
    // 257 * s repeats the byte in both halves, so 0xAB becomes 0xABAB and 255 reaches 65535
    // exactly.
    EXPECT_EQ(n8n16[s], 257 * s);
  }
  const auto* n4n2 = IrsSampleLut<Normal4, Normal2>::ensure();
  const auto* n4n8 = IrsSampleLut<Normal4, Normal8>::ensure();
  const auto* n2n16 = IrsSampleLut<Normal2, Normal16>::ensure();
  for (int s = 0; s < 16; ++s) {
    EXPECT_EQ(n4n2[s], nearest(3 * s, 15));
    EXPECT_EQ(n4n8[s], 17 * s);
  }
  EXPECT_EQ(n2n16[3], 65535);
  // The extra parentheses keep the comma of the template arguments from splitting the macro's
  // arguments.
  EXPECT_DOUBLE_EQ((IrsSampleLut<Normal8, MapDouble>::ensure()[255]), 255 * 0.00392156862745098);
  EXPECT_DOUBLE_EQ((IrsSampleLut<DS228, MapDouble>::ensure()[228]), 200 * 0.005);
  EXPECT_EQ((IrsSampleLut<DS228, Normal16>::ensure()[128]), (65535 * 100 + 100) / 200);
  // Reals to the last bit: one product by the stated constant.
  const double* dsd = IrsSampleLut<DS228, MapDouble>::ensure();
  const double* n8d = IrsSampleLut<Normal8, MapDouble>::ensure();
  const double* n4d = IrsSampleLut<Normal4, MapDouble>::ensure();
  const double* n2d = IrsSampleLut<Normal2, MapDouble>::ensure();
  for (int s = 0; s < 256; ++s) {
    // Compared exactly, so a table built by dividing by 200 could differ in the last bit and fail.
    // Codes below 28 stay negative here, as in -28 * 0.005 for code 0, while the 8-bit table
    // clamps them to 0.
    EXPECT_EQ(dsd[s], (s - 28) * 0.005) << s;
    EXPECT_EQ(n8d[s], s * 0.00392156862745098) << s;
  }
  for (int s = 0; s < 16; ++s) EXPECT_EQ(n4d[s], s * 0.06666666666666667) << s;
  for (int s = 0; s < 4; ++s) EXPECT_EQ(n2d[s], s * 0.3333333333333333) << s;
}

TEST(IrsArithTables, ConcurrentFirstUsersSeeOneFinishedTable) {
  // The product table is built by no other test of this executable first.
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own element and the vector needs no
  // lock.
  std::vector<const uint8_t*> seen(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      const IrsProdTableDS228 t;
      // The pointer is read after t is gone, but only its address is compared.
      seen[i] = t.table();
      for (int c = 0; c < 256; ++c) EXPECT_EQ(t(228, c), c);
    });
  // All writes to seen must be finished before the comparison below reads it.
  for (auto& t : threads) t.join();
  for (const uint8_t* p : seen) EXPECT_EQ(p, seen[0]);
}
