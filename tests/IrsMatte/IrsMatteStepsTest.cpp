// How kernels walk their operands: packed fields and the bytes around them,
// steps of any sign with the carry of whole bytes, offsets outside the usual
// range, exact-size and unaligned buffers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "IrsMatte/IrsMatteMulTable.h"
#include "IrsMatte/IrsMatteTableA.h"
#include "IrsMatte/Support/IrsMatteOracle.h"

namespace {

// dst Raster, srcA One, matte1 Raster, srcB Zero, weight One: stores matte1's
// sample (1 - (1 - m1) computed exactly in the integer maps): a copy.
IrsMatteKernel copyKernel(int map) { return IrsMatteTableA(IrsMatteSlotA(0, 1, 1, 0, 0, map)); }

struct StepCase {
  const char* what;
  int map;
  int dstOffset, xStep, rowSkip, width, height;
  // dst bytes before and after (source: matte1 all zero bits)
  std::vector<uint8_t> before, after;
  int startByte;  // dst ptr = before.data() + startByte
};

TEST(IrsMatteSteps, PackedFieldsAndCarries) {
  const StepCase cases[] = {
      // Negative step from offset 0 continues at the last field of the byte before.
      {"N1 offset 0 step -1", 0, 0, -1, 0, 2, 1, {0xff, 0xff}, {0xfe, 0x7f}, 1},
      {"N2 offset 0 step -1", 1, 0, -1, 0, 2, 1, {0xff, 0xff}, {0xfc, 0x3f}, 1},
      {"N4 offset 0 step -1", 2, 0, -1, 0, 2, 1, {0xff, 0xff}, {0xf0, 0x0f}, 1},
      // Positive carries.
      {"N4 offset 4 step 1", 2, 4, 1, 0, 2, 1, {0xff, 0xff}, {0xf0, 0x0f}, 0},
      {"N2 offset 6 step 1", 1, 6, 1, 0, 2, 1, {0xff, 0xff}, {0xfc, 0x3f}, 0},
      {"N1 offset 3 step 9", 0, 3, 9, 0, 2, 1, {0xff, 0xff}, {0xef, 0xf7}, 0},
      // One field: only its bits change.
      {"N1 offset 3 in 0xFF", 0, 3, 1, 0, 1, 1, {0xff}, {0xef}, 0},
      {"N1 offset 0 in 0xFF", 0, 0, 1, 0, 1, 1, {0xff}, {0x7f}, 0},
      {"N4 offset 4: low nibble", 2, 4, 1, 0, 1, 1, {0xff}, {0xf0}, 0},
      {"N4 offset 0: high nibble", 2, 0, 1, 0, 1, 1, {0xff}, {0x0f}, 0},
      {"N2 offset 6: bits 1-0", 1, 6, 1, 0, 1, 1, {0xff}, {0xfc}, 0},
      {"N2 offset 0: bits 7-6", 1, 0, 1, 0, 1, 1, {0xff}, {0x3f}, 0},
      // Width 3, unit steps, end-of-row step 5: the second row starts at bit 8.
      {"N1 rows", 0, 0, 1, 5, 3, 2, {0xff, 0xff}, {0x1f, 0x1f}, 0},
      // Step 0: every pixel on one field.
      {"N2 step 0", 1, 2, 0, 0, 4, 1, {0xff}, {0xcf}, 0},
      {"N8 step -1", 3, 0, -1, 0, 3, 1, {9, 9, 9, 9}, {9, 0, 0, 0}, 3},
  };
  for (const StepCase& c : cases) {
    std::vector<uint8_t> dst = c.before;
    std::vector<uint8_t> zeros(16, 0);
    IrsMatteKernelParams p;
    p.rect = IgcRect(0, 0, c.width, c.height);
    p.dst.ptr = dst.data() + c.startByte;
    p.dst.bitOffset = c.dstOffset;
    p.dst.xStep = c.xStep;
    p.dst.rowSkip = c.rowSkip;
    p.matte1.ptr = zeros.data() + 8;
    p.matte1.xStep = 0;
    copyKernel(c.map)(&p);
    EXPECT_EQ(dst, c.after) << c.what;
  }
}

// dst at step 0: the last pixel's result remains.
TEST(IrsMatteSteps, StepZeroKeepsTheLastPixel) {
  const uint8_t src[4] = {10, 20, 30, 40};
  uint8_t dst = 0;
  IrsMatteKernelParams p;
  p.rect = IgcRect(0, 0, 4, 1);
  p.dst.ptr = &dst;
  p.matte1.ptr = const_cast<uint8_t*>(src);
  p.matte1.xStep = 1;
  copyKernel(3)(&p);
  EXPECT_EQ(dst, 40);
}

// Bit offsets outside 0..7 carry like steps; offsets that are not a multiple
// of the sample width stay inside their byte. Both without undefined
// behaviour (run under UBSan).
TEST(IrsMatteSteps, UnusualBitOffsetsAreHarmless) {
  for (int map : {0, 1, 2}) {
    const int bits = 1 << map;
    for (int offset : {8, 9, 15, -1, -8}) {
      if (offset % bits) continue;
      std::vector<uint8_t> a(4, 0xff), b(4, 0xff);
      std::vector<uint8_t> zeros(4, 0);
      IrsMatteKernelParams p;
      p.rect = IgcRect(0, 0, 1, 1);
      p.matte1.ptr = zeros.data();
      p.dst.ptr = a.data() + 1;
      p.dst.bitOffset = offset;
      copyKernel(map)(&p);
      // The same field addressed with a carried byte pointer.
      const int byte = offset >= 0 ? offset / 8 : -((-offset + 7) / 8);
      p.dst.ptr = b.data() + 1 + byte;
      p.dst.bitOffset = offset - 8 * byte;
      copyKernel(map)(&p);
      EXPECT_EQ(a, b) << "map " << map << " offset " << offset;
    }
  }
  for (int map : {1, 2}) {
    const int bits = 1 << map;
    for (int offset = 1; offset < 8; ++offset) {
      if (offset % bits == 0) continue;
      std::vector<uint8_t> d(3, 0xff), zeros(2, 0);
      IrsMatteKernelParams p;
      p.rect = IgcRect(0, 0, 1, 1);
      p.dst.ptr = d.data() + 1;
      p.dst.bitOffset = offset;
      p.matte1.ptr = zeros.data();
      p.matte1.bitOffset = offset;
      copyKernel(map)(&p);
      EXPECT_EQ(d[0], 0xff);
      EXPECT_EQ(d[2], 0xff);
      EXPECT_NE(d[1], 0xff) << "map " << map << " offset " << offset;
    }
  }
}

// Buffers of exactly the samples a record addresses, walked backwards, with
// end-of-row steps far outside: nothing outside is read or written (ASan),
// and positions past the ends are never formed as addresses.
TEST(IrsMatteSteps, ExactBuffersWithNegativeAndHugeSteps) {
  for (int map : {0, 1, 2, 3, 4, 6}) {
    const IrsMatteKeys k = IrsMatteKeys::ofSlot(IrsMatteSlotA(1, 3, 5, 3, 2, map));
    const IrsMatteKernel kernel = IrsMatteTableA(k.slot());
    ASSERT_NE(kernel, nullptr);
    const int bits = k.bits();
    const int width = 5;
    const size_t bytes = bits >= 8 ? size_t(width) * size_t(bits / 8) : size_t((width * bits + 7) / 8);
    std::vector<std::vector<uint8_t>> planes(6);
    IrsMatteKernelParams p;
    p.rect = IgcRect(0, 0, width, 1);
    IrsMatteOperand* ops[6] = {&p.dst, &p.srcA, &p.matte1, &p.matte2, &p.srcB, &p.weight};
    for (int i = 0; i < 6; ++i) {
      planes[size_t(i)].assign(bytes, uint8_t(0x35 + i));
      if (map == 6)
        for (size_t j = 0; j < bytes; j += 8) {
          const double v = 0.25 * double(i + 1) / 6;
          std::memcpy(&planes[size_t(i)][j], &v, 8);
        }
      // Start at the last sample and walk back.
      const int last = width - 1;
      ops[i]->ptr = planes[size_t(i)].data() + (bits >= 8 ? last * (bits / 8) : last * bits / 8);
      ops[i]->bitOffset = bits >= 8 ? 0 : last * bits % 8;
      ops[i]->xStep = -1;
      ops[i]->rowStep = std::numeric_limits<int32_t>::min();
      ops[i]->rowSkip = std::numeric_limits<int32_t>::min();
    }
    auto ref = planes;
    IrsMatteKernelParams q = p;
    IrsMatteOperand* refOps[6] = {&q.dst, &q.srcA, &q.matte1, &q.matte2, &q.srcB, &q.weight};
    for (int i = 0; i < 6; ++i)
      refOps[i]->ptr = ref[size_t(i)].data() + (static_cast<uint8_t*>(ops[i]->ptr) - planes[size_t(i)].data());
    kernel(&p);
    IrsMatteOracleRun(k, q);
    EXPECT_EQ(planes, ref) << k.text();
  }
}

// 16-bit and double samples need no alignment (UBSan checks alignment).
TEST(IrsMatteSteps, UnalignedWideSamples) {
  for (int map : {4, 6}) {
    const IrsMatteKeys k = IrsMatteKeys::ofSlot(IrsMatteSlotA(0, 3, 5, 3, 2, map));
    const int size = k.bits() / 8;
    for (int shift = 1; shift < size; ++shift) {
      std::vector<uint8_t> planes[6], ref[6];
      IrsMatteKernelParams p, q;
      p.rect = q.rect = IgcRect(0, 0, 40, 2);
      IrsMatteOperand* ops[6] = {&p.dst, &p.srcA, &p.matte1, &p.matte2, &p.srcB, &p.weight};
      IrsMatteOperand* refOps[6] = {&q.dst, &q.srcA, &q.matte1, &q.matte2, &q.srcB, &q.weight};
      std::mt19937 rng(static_cast<unsigned>(shift));
      for (int i = 0; i < 6; ++i) {
        planes[i].resize(size_t(80 * size + 16));
        for (size_t j = 0; j + 8 <= planes[i].size(); j += 8) {
          const double v = double(rng() % 100) / 99.0;
          if (map == 6)
            std::memcpy(&planes[i][j], &v, 8);
          else
            for (size_t b = 0; b < 8; ++b) planes[i][j + b] = uint8_t(rng());
        }
        ref[i] = planes[i];
        ops[i]->ptr = planes[i].data() + shift;
        refOps[i]->ptr = ref[i].data() + shift;
        ops[i]->xStep = refOps[i]->xStep = 1;
        ops[i]->rowSkip = refOps[i]->rowSkip = 0;
      }
      IrsMatteTableA(k.slot())(&p);
      IrsMatteOracleRun(k, q);
      for (int i = 0; i < 6; ++i) EXPECT_EQ(planes[i], ref[i]) << k.text() << " shift " << shift;
    }
  }
}

// The product tables are compile-time data: no first-use build, no lock.
static_assert(IrsMatteMul::T8[255 * 256 + 7] == 7 && IrsMatteMul::T8[0 * 256 + 9] == 0);
static_assert(IrsMatteMul::T4[8 * 16 + 8] == 4 && IrsMatteMul::T2[2 * 4 + 2] == 1);
static_assert(IrsMatteMul::mul16(65535, 65535) == 65535 && IrsMatteMul::mul16(32768, 32768) == 16384);

// MapDouble: a RasterInv dst holds the complement computed term by term, so
// it adds up with the Raster dst to 1 only within rounding; the integer maps
// add up to F exactly (the cross-family test).
TEST(IrsMatteSteps, DoubleComplementsAddUpToOneWithinRounding) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int inexact = 0, pairs = 0;
  for (int s = 6; s < 2304; s += 8) {
    if (!IrsMatteTableA(s) || !IrsMatteTableA(s + 2304)) continue;
    ++pairs;
    const IrsMatteKeys k = IrsMatteKeys::ofSlot(s), inv = IrsMatteKeys::ofSlot(s + 2304);
    for (int rep = 0; rep < 200; ++rep) {
      double in[5];
      for (double& v : in) v = unit(rng);
      double out[2];
      for (int which = 0; which < 2; ++which) {
        IrsMatteKernelParams p;
        p.rect = IgcRect(0, 0, 1, 1);
        p.dst.ptr = &out[which];
        IrsMatteOperand* ops[5] = {&p.srcA, &p.matte1, &p.matte2, &p.srcB, &p.weight};
        for (int i = 0; i < 5; ++i) ops[i]->ptr = &in[i];
        IrsMatteTableA(which ? inv.slot() : k.slot())(&p);
      }
      const double sum = out[0] + out[1];
      EXPECT_NEAR(sum, 1.0, 1e-15) << k.text();
      inexact += sum != 1.0;
    }
  }
  EXPECT_EQ(pairs, 115);
  EXPECT_GT(inexact, 0);
}

}  // namespace
