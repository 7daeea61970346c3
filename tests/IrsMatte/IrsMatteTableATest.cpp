// Table A's slot set, its lookup, and every kernel against the run-time
// reference on random records.

#include "IrsMatte/IrsMatteTableA.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "Irs/IrsEnums.h"
#include "IrsMatte/Support/IrsMatteFixture.h"
#include "IrsMatte/Support/IrsMatteOracle.h"

namespace {

// The groups that have kernels, written out from the family's description:
// srcB Zero only with weight One; the weight One or srcB's case; no Zero
// srcA without a matte; no matte only with a raster weight; dst, srcA and srcB
// all Raster belong to table B.
bool expectedFilled(const IrsMatteKeys& k) {
  if (k.m == 5 || k.m == 7) return false;
  if (k.w == 1 && k.b != 2) return false;
  if (k.w == 2 && k.b != 3) return false;
  if (k.a == 0 && k.o == 0) return false;
  if (k.o == 0 && k.w == 0) return false;
  if (k.d == 0 && k.a == 2 && k.b == 2) return false;
  return true;
}

TEST(IrsMatteTableA, FilledExactlyWhereTheFamilyHasKernels) {
  int filled = 0;
  for (int s = 0; s < kIrsMatteTableASize; ++s) {
    const IrsMatteKeys k = IrsMatteKeys::ofSlot(s);
    EXPECT_EQ(IrsMatteTableA(s) != nullptr, expectedFilled(k)) << k.text();
    filled += IrsMatteTableA(s) != nullptr;
  }
  EXPECT_EQ(filled, 1446);
  EXPECT_EQ(IrsMatteTableA(-1), nullptr);
  EXPECT_EQ(IrsMatteTableA(4608), nullptr);
}

TEST(IrsMatteTableA, RowCountsPerFamily) {
  // dst Raster: 115 rows (30 + 32 + 21 + 32 by srcA); dst RasterInv with a
  // constant srcA: 62 rows; with a raster srcA: 64.
  int rows[2][4] = {};
  for (int s = 0; s < kIrsMatteTableASize; s += 8) {
    const IrsMatteKeys k = IrsMatteKeys::ofSlot(s);
    if (IrsMatteTableA(s)) ++rows[k.d][k.a];
  }
  EXPECT_EQ(rows[0][0], 30);
  EXPECT_EQ(rows[0][1], 32);
  EXPECT_EQ(rows[0][2], 21);
  EXPECT_EQ(rows[0][3], 32);
  EXPECT_EQ(rows[1][0] + rows[1][1], 62);
  EXPECT_EQ(rows[1][2] + rows[1][3], 64);
}

TEST(IrsMatteTableA, SlotsNamedByTheFamilies) {
  // Slots the families list by number (Normal1 member; +1..+4, +6 the rest).
  const int slots[] = {632, 664, 672, 856, 96, 184, 288, 376, 432, 440, 1240, 1248, 1320, 1432, 1440, 1720,
                       1784, 1816, 1824, 1912, 2016, 2200, 2208, 2296, 2936, 2968, 2400, 2488, 3072, 3160,
                       2592, 2680, 3264, 3352, 2784, 2872, 3360, 3448};
  for (int s : slots)
    for (int m : {0, 1, 2, 3, 4, 6}) EXPECT_NE(IrsMatteTableA(s + m), nullptr) << s + m;
  EXPECT_EQ(IrsMatteTableA(2936 + 5), nullptr);
  EXPECT_EQ(IrsMatteTableA(2936 + 7), nullptr);
  // The 64 rows of an inverted dst over a raster srcA, as the family's slot
  // table gives them (srcA Raster; srcA RasterInv is 576 further on), and
  // no other row of that dst and srcA.
  const int inverted[] = {3512, 3544, 3552, 3576, 3600, 3608, 3624, 3640, 3648, 3672, 3696,
                          3704, 3720, 3736, 3744, 3768, 3792, 3800, 3816, 3832, 3840, 3864,
                          3888, 3896, 3912, 3928, 3936, 3960, 3984, 3992, 4008, 4024};
  std::set<int> listed;
  for (int s : inverted)
    for (int base : {s, s + 576}) {
      listed.insert(base);
      for (int m : {0, 1, 2, 3, 4, 6}) EXPECT_NE(IrsMatteTableA(base + m), nullptr) << base + m;
      EXPECT_EQ(IrsMatteTableA(base + 5), nullptr);
      EXPECT_EQ(IrsMatteTableA(base + 7), nullptr);
    }
  EXPECT_EQ(listed.size(), 64u);
  for (int s = 2304 + 2 * 576; s < 4608; s += 8)
    if (!listed.count(s)) {
      EXPECT_EQ(IrsMatteTableA(s), nullptr) << s;
    }
}

TEST(IrsMatteTableA, KernelNames) {
  EXPECT_STREQ(IrsMatteKernelName(2936 + 3), "IrsMatteKernel_RasterInv_One_0_Raster_Raster_Normal8");
  EXPECT_STREQ(IrsMatteKernelName(2968 + 6), "IrsMatteKernel_RasterInv_One_0_RasterInv_RasterInv_MapDouble");
  EXPECT_STREQ(IrsMatteKernelName(432 + 4), "IrsMatteKernel_Raster_Zero_4_Raster_One_Normal16");
  EXPECT_STREQ(IrsMatteKernelName(432 + 5), "");
  EXPECT_STREQ(IrsMatteKernelName(-3), "");
  for (int s = 0; s < kIrsMatteTableASize; ++s)
    if (IrsMatteTableA(s)) {
      EXPECT_EQ(IrsMatteKernelName(s), IrsMatteKeys::ofSlot(s).text());
    }
}

struct LookupCase {
  const char* what;
  int32_t n, dst, a, o, b, w, map;
  int slot;  // -1: null
};

TEST(IrsMatteTableA, LookupRules) {
  using namespace Irs;
  const LookupCase cases[] = {
      {"filled group", 1, RasterInv, One, 0, Raster, Raster, Normal8, 2936 + 3},
      {"weight One", 1, Raster, Zero, 4, Raster, One, MapDouble, 432 + 6},
      {"weight as srcB", 1, Raster, Zero, 4, Raster, Raster, Normal1, 440},
      {"two components", 2, RasterInv, One, 0, Raster, Raster, Normal8, -1},
      {"zero components", 0, RasterInv, One, 0, Raster, Raster, Normal8, -1},
      {"DS228", 1, RasterInv, One, 0, Raster, Raster, DS228, -1},
      // Its key past the last map's would be the first map of the next slot group (440).
      {"DS228 before a filled group", 1, Raster, Zero, 4, Raster, One, DS228, -1},
      {"MapFloat: empty slot", 1, RasterInv, One, 0, Raster, Raster, MapFloat, -1},
      {"MapComplex: empty slot", 1, RasterInv, One, 0, Raster, Raster, MapComplex, -1},
      {"indexed map", 1, RasterInv, One, 0, Raster, Raster, MapInd8, -1},
      {"map out of range", 1, RasterInv, One, 0, Raster, Raster, 99, -1},
      {"weight Zero", 1, Raster, One, 1, Zero, Zero, Normal8, -1},
      {"weight not srcB's case", 1, Raster, One, 1, Raster, RasterInv, Normal8, -1},
      {"weight Solid", 1, Raster, One, 1, Raster, Solid, Normal8, -1},
      {"weight Encoded", 1, Raster, One, 1, Raster, Encoded, Normal8, -1},
      {"weight out of range", 1, Raster, One, 1, Raster, 17, Normal8, -1},
      {"srcA Solid", 1, Raster, Solid, 1, Raster, One, Normal8, -1},
      {"srcA Encoded", 1, Raster, Encoded, 1, Raster, One, Normal8, -1},
      {"srcB Solid", 1, Raster, One, 1, Solid, One, Normal8, -1},
      {"srcB Encoded", 1, Raster, One, 1, Encoded, One, Normal8, -1},
      {"srcA out of range", 1, Raster, -1, 1, Raster, One, Normal8, -1},
      {"dst Solid", 1, Solid, One, 1, Raster, One, Normal8, -1},
      {"dst Zero", 1, Zero, One, 1, Raster, One, Normal8, -1},
      {"dst One", 1, One, One, 1, Raster, One, Normal8, -1},
      {"dst Encoded", 1, Encoded, One, 1, Raster, One, Normal8, -1},
      {"combination 6", 1, Raster, One, 6, Raster, One, Normal8, -1},
      {"combination -1", 1, Raster, One, -1, Raster, One, Normal8, -1},
      {"all raster: table B", 1, Raster, Raster, 1, Raster, Raster, Normal8, -1},
      {"srcA Zero, no matte", 1, Raster, Zero, 0, Raster, Raster, Normal8, -1},
      {"no matte, weight One", 1, Raster, One, 0, Raster, One, Normal8, -1},
  };
  for (const LookupCase& c : cases) {
    const IrsMatteKernel want = c.slot < 0 ? nullptr : IrsMatteTableA(c.slot);
    if (c.slot >= 0) {
      ASSERT_NE(want, nullptr) << c.what;
    }
    EXPECT_EQ(IrsMatteLookupA(c.n, c.dst, c.a, c.o, c.b, c.w, c.map), want) << c.what;
  }
}

TEST(IrsMatteTableA, LookupReachesEverySlotAndNoOther) {
  const int32_t cases[] = {Irs::Zero, Irs::One, Irs::Raster, Irs::RasterInv};
  const int32_t weights[] = {Irs::One, Irs::Raster, Irs::RasterInv};
  const int32_t maps[] = {Irs::Normal1, Irs::Normal2, Irs::Normal4, Irs::Normal8, Irs::Normal16, Irs::MapFloat, Irs::MapDouble, Irs::MapComplex};
  std::set<IrsMatteKernel> seen;
  int found = 0;
  for (int s = 0; s < kIrsMatteTableASize; ++s) {
    const IrsMatteKeys k = IrsMatteKeys::ofSlot(s);
    const IrsMatteKernel got = IrsMatteLookupA(1, k.d ? Irs::RasterInv : Irs::Raster, cases[k.a], k.o, cases[k.b],
                                               weights[k.w], maps[k.m]);
    // A weight that is neither One nor srcB's case is refused before the table.
    const bool reachable = k.w == 0 || weights[k.w] == cases[k.b];
    EXPECT_EQ(got, reachable ? IrsMatteTableA(s) : nullptr) << k.text();
    found += got != nullptr;
  }
  EXPECT_EQ(found, 1446);
}

// Every kernel on random records against the reference: byte for byte,
// guards and the other samples of every touched byte included.
TEST(IrsMatteTableA, EveryKernelMatchesTheReferenceOnRandomRecords) {
  std::mt19937_64 rng(20261227);
  int kernels = 0;
  for (int s = 0; s < kIrsMatteTableASize; ++s) {
    const IrsMatteKernel kernel = IrsMatteTableA(s);
    if (!kernel) continue;
    ++kernels;
    const IrsMatteKeys k = IrsMatteKeys::ofSlot(s);
    for (int rep = 0; rep < 100; ++rep) {
      const IrsMatteCase c = IrsMatteRandomCase(k, rng);
      auto ours = c.bufs, ref = c.bufs;
      const IrsMatteKernelParams p = c.params(ours), q = c.params(ref);
      kernel(&p);
      IrsMatteOracleRun(k, q);
      const std::string diff = IrsMatteCompare(c, ours, ref);
      ASSERT_EQ(diff, "") << k.text() << " rep " << rep;
    }
  }
  EXPECT_EQ(kernels, 1446);
}

// Rows in which every operand has the same pixel step (unit steps run as
// vector code; gapless unit rows as one long row), against the reference.
TEST(IrsMatteTableA, UniformStepRowsMatchTheReference) {
  std::mt19937_64 rng(99);
  static const int steps[] = {1, 1, 1, -1, 2, -3, 0, 9};
  for (int s = 0; s < kIrsMatteTableASize; ++s) {
    const IrsMatteKernel kernel = IrsMatteTableA(s);
    if (!kernel) continue;
    const IrsMatteKeys k = IrsMatteKeys::ofSlot(s);
    for (int rep = 0; rep < 24; ++rep) {
      IrsMatteShape shape;
      shape.uniform = true;
      shape.step = steps[rep % 8];
      shape.maxWidth = 70;
      const IrsMatteCase c = IrsMatteRandomCase(k, rng, true, shape);
      auto ours = c.bufs, ref = c.bufs;
      const IrsMatteKernelParams p = c.params(ours), q = c.params(ref);
      kernel(&p);
      IrsMatteOracleRun(k, q);
      ASSERT_EQ(IrsMatteCompare(c, ours, ref), "") << k.text() << " step " << shape.step;
    }
  }
}

// Long rows walked towards lower addresses (the rows that touch lines ahead),
// against the reference.
TEST(IrsMatteTableA, LongDescendingRowsMatchTheReference) {
  std::mt19937_64 rng(1234);
  static const int steps[] = {-1, -2, -3};
  for (int s = 0; s < kIrsMatteTableASize; ++s) {
    const IrsMatteKernel kernel = IrsMatteTableA(s);
    if (!kernel) continue;
    const IrsMatteKeys k = IrsMatteKeys::ofSlot(s);
    if (k.bits() < 8) continue;
    for (int step : steps) {
      IrsMatteShape shape;
      shape.uniform = true;
      shape.step = step;
      shape.minWidth = 1030;
      shape.maxWidth = 1100;
      const IrsMatteCase c = IrsMatteRandomCase(k, rng, true, shape);
      auto ours = c.bufs, ref = c.bufs;
      const IrsMatteKernelParams p = c.params(ours), q = c.params(ref);
      kernel(&p);
      IrsMatteOracleRun(k, q);
      ASSERT_EQ(IrsMatteCompare(c, ours, ref), "") << k.text() << " step " << step;
    }
  }
}

// Integer maps: a RasterInv dst holds F minus what a Raster dst holds, for
// every group that exists with both.
TEST(IrsMatteTableA, InvertedDestinationIsTheComplementOfThePlainOne) {
  std::mt19937_64 rng(7);
  int pairs = 0;
  for (int s = 0; s < 2304; ++s) {
    const IrsMatteKeys k = IrsMatteKeys::ofSlot(s);
    if (k.m > 4 || !IrsMatteTableA(s) || !IrsMatteTableA(s + 2304)) continue;
    ++pairs;
    const int F = (1 << k.bits()) - 1;
    for (int rep = 0; rep < 20; ++rep) {
      const IrsMatteCase c = IrsMatteRandomCase(k, rng);
      auto plain = c.bufs, inv = c.bufs;
      const IrsMatteKernelParams p = c.params(plain), q = c.params(inv);
      // Read the dst sample of the first pixel back from each.
      IrsMatteTableA(s)(&p);
      IrsMatteTableA(s + 2304)(&q);
      // Compare through a one-pixel run so positions are simple.
      IrsMatteCase one = c;
      one.rect.x1 = one.rect.x0 + 1;
      one.rect.y1 = one.rect.y0 + 1;
      auto b1 = one.bufs, b2 = one.bufs;
      const IrsMatteKernelParams p1 = one.params(b1), p2 = one.params(b2);
      IrsMatteTableA(s)(&p1);
      IrsMatteTableA(s + 2304)(&p2);
      const IrsMatteOperandSpec& d = one.ops[0];
      auto sample = [&](const std::vector<std::vector<uint8_t>>& b) -> int {
        const uint8_t* at = b[size_t(d.buf)].data() + d.byteOff;
        if (k.bits() == 16) return at[0] | at[1] << 8;
        if (k.bits() == 8) return at[0];
        return (at[0] >> (8 - k.bits() - d.bitOffset)) & F;
      };
      EXPECT_EQ(sample(b2), (F - sample(b1)) & F) << k.text();
    }
  }
  EXPECT_EQ(pairs, 5 * 115 - 5 * 0);  // every dst Raster group has an inverted twin
}

TEST(IrsMatteTableA, EmptyRectanglesWriteNothing) {
  std::mt19937_64 rng(3);
  for (int s = 0; s < kIrsMatteTableASize; ++s) {
    const IrsMatteKernel kernel = IrsMatteTableA(s);
    if (!kernel) continue;
    IrsMatteCase c = IrsMatteRandomCase(IrsMatteKeys::ofSlot(s), rng);
    for (int e = 0; e < 4; ++e) {
      IrsMatteCase x = c;
      if (e == 0) x.rect.x1 = x.rect.x0;
      if (e == 1) x.rect.y1 = x.rect.y0;
      if (e == 2) x.rect.x1 = x.rect.x0 - 3;
      if (e == 3) x.rect.y1 = x.rect.y0 - 1;
      auto b = x.bufs;
      const IrsMatteKernelParams p = x.params(b);
      kernel(&p);
      ASSERT_EQ(b, x.bufs) << IrsMatteKeys::ofSlot(s).text() << " case " << e;
    }
  }
}

// Extreme corners: the width and height are formed without overflow.
TEST(IrsMatteTableA, ExtremeRectangleCornersAreEmpty) {
  IrsMatteKernelParams p;
  p.rect.x0 = INT32_MAX;
  p.rect.x1 = INT32_MIN;
  p.rect.y0 = 0;
  p.rect.y1 = 1;
  for (int s = 0; s < kIrsMatteTableASize; ++s)
    if (IrsMatteTableA(s)) IrsMatteTableA(s)(&p);  // null pointers: must not be touched
}

}  // namespace
