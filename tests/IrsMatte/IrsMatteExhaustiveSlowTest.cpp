// Exhaustive and grid checks of the integer kernels and their products: every
// combination of the operands a packed kernel reads, every pair of operand
// values for Normal8, boundary grids for Normal16.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "IrsMatte/IrsMatteMulTable.h"
#include "IrsMatte/IrsMatteTableA.h"
#include "IrsMatte/Support/IrsMatteOracle.h"

namespace {

#ifdef PICTAVO_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Operand order: srcA, matte1, matte2, srcB, weight.
std::vector<int> namedOperands(const IrsMatteKeys& k) {
  // The indices ascend and match the subscripts of Row's values and of the offsets array.
  std::vector<int> ops;
  if (k.readsA()) ops.push_back(0);
  if (k.hasM1()) ops.push_back(1);
  if (k.hasM2()) ops.push_back(2);
  if (k.readsB()) ops.push_back(3);
  if (k.hasW()) ops.push_back(4);
  return ops;
}

// One long row: operand i's sample at pixel n is values[i][n]. Packed
// operands start at the given bit offsets (dst at dstOffset).
class Row {
 public:
  // Every operand starts as n zeros, named or not, because run and checkRow read all five columns
  // whatever the keys name.
  Row(const IrsMatteKeys& k, size_t n) : k_(k), n_(n) {
    for (auto& v : values) v.assign(n, 0);
  }

  // Runs the kernel; returns the stored samples.
  std::vector<uint32_t> run(IrsMatteKernel kernel, int dstOffset, const int offsets[5], uint8_t fill) {
    const int bits = k_.bits();
    const size_t bytes = (n_ * size_t(bits) + 16) / 8 + 2;
    std::vector<uint8_t> store[6];
    IrsMatteKernelParams p;
    p.rect = IgcRect(0, 0, int(n_), 1);
    IrsMatteOperand* ops[6] = {&p.dst, &p.srcA, &p.matte1, &p.matte2, &p.srcB, &p.weight};
    for (int i = 0; i < 6; ++i) {
      store[i].assign(bytes, fill);
      const int off = i == 0 ? dstOffset : offsets[i - 1];
      if (i > 0) {
        const std::vector<uint32_t>& v = values[i - 1];
        for (size_t x = 0; x < n_; ++x) put(store[i], off, x, v[x]);
      }
      ops[i]->ptr = store[i].data();
      ops[i]->bitOffset = bits < 8 ? off : 0;
      ops[i]->xStep = 1;
    }
    const std::vector<int> named = namedOperands(k_);
    // Operands the keys do not name lose their buffer, so a kernel that read one would go through
    // a null pointer instead of quietly seeing plausible samples.
    for (int i = 0; i < 5; ++i)
      if (std::find(named.begin(), named.end(), i) == named.end()) ops[i + 1]->ptr = nullptr;
    const std::vector<uint8_t> before = store[0];
    kernel(&p);
    std::vector<uint32_t> out(n_);
    for (size_t x = 0; x < n_; ++x) out[x] = get(store[0], dstOffset, x);
    // Bits outside the written fields are unchanged.
    if (bits < 8) {
      // Zeroing the sample fields in both copies leaves just the surrounding bits to compare. This
      // needs the copy in before to be taken ahead of the kernel call.
      std::vector<uint8_t> cleared = store[0], original = before;
      for (size_t x = 0; x < n_; ++x) {
        put(cleared, dstOffset, x, 0);
        put(original, dstOffset, x, 0);
      }
      EXPECT_EQ(cleared, original) << k_.text();
    }
    return out;
  }

  std::vector<uint32_t> values[5];

 private:
  void put(std::vector<uint8_t>& b, int off, size_t x, uint32_t v) const {
    const int bits = k_.bits();
    if (bits == 16) {
      b[2 * x] = uint8_t(v);
      b[2 * x + 1] = uint8_t(v >> 8);
    } else if (bits == 8) {
      b[x] = uint8_t(v);
    } else {
      // The first pixel sits in the high bits of a byte. With 2-bit samples, off 6 and x 1, pos is
      // 8, so the sample goes to byte 1 with shift 6. Offsets must be multiples of the sample
      // width: a 4-bit field at bit 6 would give shift -2.
      const size_t pos = size_t(off) + x * size_t(bits);
      const int shift = 8 - bits - int(pos % 8);
      const unsigned mask = (1u << bits) - 1u;
      b[pos / 8] = uint8_t((b[pos / 8] & ~(mask << shift)) | ((v & mask) << shift));
    }
  }
  uint32_t get(const std::vector<uint8_t>& b, int off, size_t x) const {
    const int bits = k_.bits();
    if (bits == 16) return b[2 * x] | uint32_t(b[2 * x + 1]) << 8;
    if (bits == 8) return b[x];
    const size_t pos = size_t(off) + x * size_t(bits);
    return (b[pos / 8] >> (8 - bits - int(pos % 8))) & ((1u << bits) - 1u);
  }

  IrsMatteKeys k_;
  size_t n_;
};

void checkRow(const IrsMatteKeys& k, IrsMatteKernel kernel, Row& row, size_t n, std::mt19937_64& rng) {
  const int bits = k.bits();
  const uint32_t mask = bits == 16 ? 0xffffu : (1u << bits) - 1u;
  // A packed start offset is a whole number of samples, for 2-bit samples one of 0, 2, 4 or 6.
  // Wider samples use 0 because put ignores the offset for them.
  auto offset = [&] { return bits < 8 ? int(rng() % unsigned(8 / bits)) * bits : 0; };
  int offsets[5];
  for (int& o : offsets) o = offset();
  const std::vector<uint32_t> got = row.run(kernel, offset(), offsets, uint8_t(rng()));
  for (size_t x = 0; x < n; ++x) {
    const int64_t want = IrsMatteOracleInt(k, row.values[0][x], row.values[1][x], row.values[2][x],
                                           row.values[3][x], row.values[4][x]);
    // The reference is an int64_t and is reduced modulo 2 to the power of the sample width, so -1
    // in an 8-bit map counts as 255.
    if (got[x] != (uint32_t(want) & mask)) {
      // FAIL returns from checkRow alone, so the loops over kernels look at HasFatalFailure to
      // stop.
      FAIL() << k.text() << " a " << row.values[0][x] << " m1 " << row.values[1][x] << " m2 " << row.values[2][x]
             << " b " << row.values[3][x] << " w " << row.values[4][x] << ": " << got[x] << " vs "
             << (uint32_t(want) & mask);
    }
  }
  // A Zero srcA ignores the weight: other weight samples, same result.
  if (k.a == 0 && k.hasW()) {
    // The complement stays in range and differs from the old weight at every pixel. It overwrites
    // the row, so it has to come after the comparison with the reference.
    for (auto& v : row.values[4]) v = ~v & mask;
    EXPECT_EQ(row.run(kernel, 0, offsets, 0), got) << k.text();
  }
}

TEST(IrsMatteExhaustive, PackedKernelsOverEveryOperandCombination) {
  std::mt19937_64 rng(1);
  int kernels = 0;
  for (int s = 0; s < kIrsMatteTableASize; ++s) {
    const IrsMatteKeys k = IrsMatteKeys::ofSlot(s);
    if (k.m > 2 || !IrsMatteTableA(s)) continue;
    ++kernels;
    const std::vector<int> named = namedOperands(k);
    const uint32_t levels = 1u << k.bits();
    size_t n = 1;
    // n becomes levels to the power of the operand count: 16^5 = 1048576 for five 4-bit operands,
    // 1 when no operand is named.
    for (size_t i = 0; i < named.size(); ++i) n *= levels;
    // Under the sanitizers the 4-bit kernels with five operands take a sample.
    const bool sample = kSanitized && n > 65536;
    const size_t count = sample ? 65536 : n;
    Row row(k, count);
    for (size_t x = 0; x < count; ++x) {
      // The code is read as a number in base levels, with the first operand as its lowest digit.
      // For 4-bit samples 53 gives 5 to the first operand and 3 to the second, so counting up to n
      // meets each combination once.
      size_t code = sample ? size_t(rng() % n) : x;
      for (int op : named) {
        row.values[op][x] = uint32_t(code % levels);
        code /= levels;
      }
    }
    checkRow(k, IrsMatteTableA(s), row, count, rng);
    if (HasFatalFailure()) return;
  }
  // Empty slots are skipped above, so without this count a table that lost kernels would still
  // pass.
  EXPECT_EQ(kernels, 3 * 241);
}

TEST(IrsMatteExhaustive, Normal8KernelsOverEveryPairOfOperandValues) {
  std::mt19937_64 rng(2);
  static const uint32_t grid[] = {0, 1, 127, 128, 254, 255};
  // The map is the lowest part of the slot number, with eight slots per combination, so starting
  // at 3 and stepping by 8 stays on Normal8.
  for (int s = 3; s < kIrsMatteTableASize; s += 8) {
    const IrsMatteKeys k = IrsMatteKeys::ofSlot(s);
    if (!IrsMatteTableA(s)) continue;
    const std::vector<int> named = namedOperands(k);
    // Five operands would need 256^5 pixels for every combination, so each pair is swept in full
    // while the other operands draw from the grid.
    for (size_t i = 0; i < named.size(); ++i) {
      for (size_t j = i + 1; j < named.size(); ++j) {
        if (kSanitized && rng() % 4) continue;
        Row row(k, 65536);
        for (size_t x = 0; x < 65536; ++x) {
          // The grid goes to every named operand first and the swept pair is then overwritten; the
          // reverse order would destroy the sweep. Pixel 0x1234 gives 0x34 to operand i and 0x12
          // to operand j.
          for (int op : named) row.values[op][x] = grid[rng() % 6];
          row.values[named[i]][x] = uint32_t(x & 255);
          row.values[named[j]][x] = uint32_t(x >> 8);
        }
        checkRow(k, IrsMatteTableA(s), row, 65536, rng);
        if (HasFatalFailure()) return;
      }
    }
    if (named.size() == 1) {  // one operand: all of its values
      Row row(k, 256);
      for (size_t x = 0; x < 256; ++x) row.values[named[0]][x] = uint32_t(x);
      checkRow(k, IrsMatteTableA(s), row, 256, rng);
    }
  }
}

TEST(IrsMatteExhaustive, Normal16KernelsOnTheBoundaryGridAndRandomValues) {
  std::mt19937_64 rng(3);
  static const uint32_t grid[] = {0, 1, 32767, 32768, 65534, 65535};
  for (int s = 4; s < kIrsMatteTableASize; s += 8) {
    const IrsMatteKeys k = IrsMatteKeys::ofSlot(s);
    if (!IrsMatteTableA(s)) continue;
    const std::vector<int> named = namedOperands(k);
    size_t n = 1;
    for (size_t i = 0; i < named.size(); ++i) n *= 6;
    const size_t random = 20000;
    Row row(k, n + random);
    for (size_t x = 0; x < n; ++x) {
      // Pixel 13 is 21 in base 6, so the first operand gets grid[1] = 1 and the second grid[2] =
      // 32767.
      size_t code = x;
      for (int op : named) {
        row.values[op][x] = grid[code % 6];
        code /= 6;
      }
    }
    for (size_t x = n; x < n + random; ++x)
      for (int op : named) row.values[op][x] = uint32_t(rng() & 0xffff);
    checkRow(k, IrsMatteTableA(s), row, n + random, rng);
    if (HasFatalFailure()) return;
  }
}

// P(P(c, W), A) and P(c, P(W, A)) differ for c = W = 32768 exactly when A is
// 1 modulo 4; the kernels nest as the former.
TEST(IrsMatteExhaustive, Normal16NestingOfTheWeightedSourceTerm) {
  IrsMatteKeys k;
  k.d = 1;
  k.a = 2;
  k.o = 2;
  k.b = 2;
  k.w = 1;
  k.m = 4;
  Row row(k, 65536);
  for (size_t x = 0; x < 65536; ++x) {
    // A equals the pixel index, so got can be indexed by A below. With srcB at 0 the kB term
    // vanishes.
    row.values[0][x] = uint32_t(x);
    row.values[1][x] = 32768;
    row.values[3][x] = 0;
    row.values[4][x] = 32768;
  }
  const int offsets[5] = {};
  const std::vector<uint32_t> got = row.run(IrsMatteTableA(k.slot()), 0, offsets, 0);
  // The largest sum, 65535 * 65535 + 32767 = 4294868992, still fits in 32 bits.
  auto P = [](uint32_t x, uint32_t y) { return (x * y + 32767u) / 65535u; };
  int differ = 0;
  for (uint32_t A = 0; A < 65536; ++A) {
    // s = tA - kB + kWA with tA = F - A.
    const uint32_t nested = (65535u - A + P(P(32768, 32768), A)) & 0xffffu;
    // For A = 1 the kernel's nesting adds P(16384, 1) = 0 and gives 65534, while this one adds
    // P(32768, 1) = 1 and gives 65535.
    const uint32_t other = (65535u - A + P(32768, P(32768, A))) & 0xffffu;
    ASSERT_EQ(got[A], nested) << A;
    if (nested != other) {
      ++differ;
      EXPECT_EQ(A % 4, 1u);
    }
  }
  EXPECT_EQ(differ, 16384);
}

TEST(IrsMatteMulTable, TablesHoldTheRoundedProducts) {
  // Adding half of F, rounded down, before dividing rounds to nearest, and F is odd, so there are
  // no ties. For 2-bit samples 2 * 2 gives (4 + 1) / 3 = 1.
  for (unsigned x = 0; x < 4; ++x)
    for (unsigned y = 0; y < 4; ++y) ASSERT_EQ(IrsMatteMul::T2[x * 4 + y], (x * y + 1) / 3);
  for (unsigned x = 0; x < 16; ++x)
    for (unsigned y = 0; y < 16; ++y) ASSERT_EQ(IrsMatteMul::T4[x * 16 + y], (x * y + 7) / 15);
  for (unsigned x = 0; x < 256; ++x)
    for (unsigned y = 0; y < 256; ++y) {
      ASSERT_EQ(IrsMatteMul::T8[x * 256 + y], (x * y + 127) / 255);
      ASSERT_EQ(IrsMatteMul::mul8(x, y), (x * y + 127) / 255);
    }
  // Worked values.
  EXPECT_EQ(IrsMatteMul::T2[2 * 4 + 2], 1);
  EXPECT_EQ(IrsMatteMul::T2[3 * 4 + 3], 3);
  EXPECT_EQ(IrsMatteMul::T4[8 * 16 + 8], 4);
  EXPECT_EQ(IrsMatteMul::T8[128 * 256 + 128], 64);
  EXPECT_EQ(IrsMatteMul::mul16(32768, 32768), 16384u);
  EXPECT_EQ(IrsMatteMul::mul16(65535, 65535), 65535u);
  // These two products sit on either side of a rounding step: 32767 + 32767 = 65534 divides to 0,
  // and 32768 + 32767 = 65535 to 1.
  EXPECT_EQ(IrsMatteMul::mul16(1, 32767), 0u);
  EXPECT_EQ(IrsMatteMul::mul16(1, 32768), 1u);
}

TEST(IrsMatteMulTable, SixteenBitProductWithoutDivisionIsExact) {
  // Every x against a spread of y (all y under the release build's budget
  // would be 2^32 pairs; the boundaries and a stride cover the carries).
  const uint32_t stride = kSanitized ? 4099 : 257;
  for (uint32_t y = 0; y < 65536; y += (y < 64 || y > 65472) ? 1 : stride)
    for (uint32_t x = 0; x < 65536; ++x) ASSERT_EQ(IrsMatteMul::mul16(x, y), (x * y + 32767u) / 65535u) << x << " " << y;
}

}  // namespace
