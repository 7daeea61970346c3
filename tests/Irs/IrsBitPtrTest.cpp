#include "Irs/IrsBitPtr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// The row as a stream of bits, most significant bit of each byte first.
int bitAt(const std::vector<uint8_t>& row, int k) { return (row[k / 8] >> (7 - k % 8)) & 1; }
void setBitAt(std::vector<uint8_t>& row, int k, int b) {
  const uint8_t m = uint8_t(0x80 >> (k % 8));
  row[k / 8] = uint8_t(b ? row[k / 8] | m : row[k / 8] & ~m);
}
// Sample i of width n: bits i*n .. i*n + n - 1 of the stream, first one highest.
unsigned refRead(const std::vector<uint8_t>& row, int n, int i) {
  unsigned v = 0;
  for (int j = 0; j < n; ++j) v = (v << 1) | unsigned(bitAt(row, i * n + j));
  return v;
}
void refWrite(std::vector<uint8_t>& row, int n, int i, unsigned v) {
  for (int j = 0; j < n; ++j) setBitAt(row, i * n + j, (v >> (n - 1 - j)) & 1);
}

TEST(IrsBitPtr, ConstructorCarriesOffsetsOutsideTheByte) {
  uint8_t row[4] = {};
  IrsBitPtr<1> p(row + 1, 9);
  EXPECT_EQ(p.bytePtr(), row + 2);
  EXPECT_EQ(p.bitOffset(), 1);  // bit 6 of the next byte
  *p = 1;
  EXPECT_EQ(row[2], 0x40);

  IrsBitPtr<1> q(row + 2, -1);
  EXPECT_EQ(q.bytePtr(), row + 1);
  EXPECT_EQ(q.bitOffset(), 7);  // bit 0 of the previous byte
  *q = 1;
  EXPECT_EQ(row[1], 0x01);

  IrsBitPtr<4> r(row + 2, -12);
  EXPECT_EQ(r.bytePtr(), row);
  EXPECT_EQ(r.bitOffset(), 4);
}

TEST(IrsBitPtr, ReadOnlyPointerKeepsItsOffsetUntilStepped) {
  uint8_t row[3] = {0x00, 0x40, 0x00};
  IrsBitPtrConst<1> p(row, 9);
  EXPECT_EQ(p.bytePtr(), row);
  EXPECT_EQ(p.bitOffset(), 9);
  EXPECT_EQ(*p, 1u);  // reads bit 6 of row[1]
  EXPECT_EQ(p[0], 1u);
  IrsBitPtrConst<1> n = p;
  n.normalize();
  EXPECT_EQ(n.bytePtr(), row + 1);
  EXPECT_EQ(n.bitOffset(), 1);
  ++p;
  EXPECT_EQ(p.bytePtr(), row + 1);
  EXPECT_EQ(p.bitOffset(), 2);
}

TEST(IrsBitPtr, TwoBitSamplesAreReadFromTheTop) {
  const uint8_t byte = 0b11100100;
  IrsBitPtrConst<2> p(&byte, 0);
  EXPECT_EQ(p[0], 3u);
  EXPECT_EQ(p[1], 2u);
  EXPECT_EQ(p[2], 1u);
  EXPECT_EQ(p[3], 0u);
  for (int off : {0, 2, 4, 6}) EXPECT_EQ(*IrsBitPtrConst<2>(&byte, off), unsigned(3 - off / 2));
}

// Every position of a 7-byte row, read and written through every way of
// reaching it, against the plain bit-stream reference.
template <int N>
void checkEveryPosition() {
  SCOPED_TRACE(N);
  constexpr int kBytes = 7;
  constexpr int kSamples = kBytes * 8 / N;
  std::mt19937 rng(1234 + N);
  std::vector<uint8_t> row(kBytes);
  for (auto& b : row) b = uint8_t(rng());

  const IrsBitPtrConst<N> base(row.data(), 0);
  const IrsBitPtrConst<N> mid(row.data() + 3, 0);  // sample 24 / N
  for (int i = 0; i < kSamples; ++i) {
    const unsigned want = refRead(row, N, i);
    EXPECT_EQ(base[i], want) << i;
    EXPECT_EQ(*(base + i), want) << i;
    EXPECT_EQ(mid[i - 24 / N], want) << i;
    EXPECT_EQ(*IrsBitPtr<N>(row.data(), i * N), want) << i;
    EXPECT_EQ(*IrsBitPtr<N>(row.data() + kBytes, (i - kSamples) * N), want) << i;
  }

  // Forward stepping visits every sample in order, backward in reverse.
  IrsBitPtrConst<N> f = base;
  for (int i = 0; i < kSamples; ++i, ++f) EXPECT_EQ(*f, refRead(row, N, i));
  EXPECT_EQ(f.bytePtr(), row.data() + kBytes);
  EXPECT_EQ(f.bitOffset(), 0);
  IrsBitPtr<N> b(row.data() + kBytes, 0);
  for (int i = kSamples - 1; i >= 0; --i) {
    --b;
    EXPECT_EQ(*b, refRead(row, N, i));
  }
  EXPECT_EQ(b.bytePtr(), row.data());
  EXPECT_EQ(b.bitOffset(), 0);
  b += kSamples - 1;
  b -= kSamples - 2;
  EXPECT_EQ(*b, refRead(row, N, 1));

  // Writes through a pointer in the middle, at negative and positive indexes.
  std::vector<uint8_t> ref = row;
  const IrsBitPtr<N> w(row.data() + 3, 0);
  for (int i = 0; i < kSamples; ++i) {
    const unsigned v = unsigned(rng());
    w[i - 24 / N] = int(v);  // only the low N bits are stored
    refWrite(ref, N, i, v & ((1u << N) - 1));
    ASSERT_EQ(row, ref) << "after writing sample " << i;
  }
}

TEST(IrsBitPtr, EveryPositionOfAMultiByteRow) {
  checkEveryPosition<1>();
  checkEveryPosition<2>();
  checkEveryPosition<4>();
}

TEST(IrsBitPtr, ReferenceAssignmentCopiesTheValue) {
  uint8_t row[2] = {0xf0, 0x00};
  IrsBitPtr<4> p(row, 0);
  IrsBitRef<4> a = p[0];
  IrsBitRef<4> b = p[3];
  b = a;  // stores 15 into sample 3; b still refers to sample 3
  EXPECT_EQ(row[1], 0x0f);
  EXPECT_EQ(b.bytePtr(), row + 1);
  p[2] = IrsBitPtrConst<4>(row, 0)[1];  // sample 1 (0) into sample 2
  EXPECT_EQ(row[1], 0x0f);
  p[1] = 0x1a;  // masked to 0xa
  EXPECT_EQ(row[0], 0xfa);
}

TEST(IrsBitPtr, FieldThatWouldCrossItsByteStaysInside) {
  // A 2-bit pointer at offset 7 and a 4-bit one at offset 6 are not sample
  // boundaries; they read and write only the bits inside their byte.
  uint8_t row[2] = {0x01, 0xff};
  EXPECT_EQ(*IrsBitPtrConst<2>(row, 7), 2u);
  EXPECT_EQ(*IrsBitPtrConst<4>(row, 6), 4u);
  IrsBitPtr<2> p(row, 7);
  *p = 0;
  EXPECT_EQ(row[0], 0x00);
  EXPECT_EQ(row[1], 0xff);
  IrsBitPtr<4> q(row, 6);
  *q = 0xf;
  EXPECT_EQ(row[0], 0x03);
  EXPECT_EQ(row[1], 0xff);
}

}  // namespace
