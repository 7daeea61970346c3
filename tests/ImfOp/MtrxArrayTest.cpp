// The strided arrays: sub-views re-indexed from zero, transposition, the
// element and block walks, the int storage, and the raster adapters (pad
// skipped, BGR-like 8-bit layouts read red first, the access and the buffer
// kept for as long as an array refers to them).

#include "ImfOp/MtrxArray.h"

#include <gtest/gtest.h>

#include <vector>

#include "ImfOp/MtrxIrsArray.h"
#include "ImfOp/MtrxRange.h"
#include "ImfOp/Support/ImfOpTestRas.h"
#include "Irs/Irs_Grab.h"

namespace {

using Mtrx::Index3;
using Mtrx::Range;
using Mtrx::Range3;

// Collects the elements in iterator order, index 0 running fastest and index 2 slowest, so a whole
// walk can be compared with a literal list.
std::vector<int> walk(const Mtrx::Array<int>& a) {
  std::vector<int> out;
  for (Mtrx::ArrayIter<int> it(a); !it.done(); ++it) out.push_back(*it);
  return out;
}

// An int array of extents (e0, e1, e2) whose element (i0, i1, i2) holds
// i0 + 10 i1 + 100 i2.
Mtrx::Array<int> numbered(int e0, int e1, int e2) {
  // The constructor takes its extents slowest index first, the reverse of the argument order of
  // at().
  Mtrx::Array<int> a(Index3(e2, e1, e0));
  for (int k = 0; k < e2; ++k)
    for (int j = 0; j < e1; ++j)
      for (int i = 0; i < e0; ++i) *a.at(i, j, k) = i + 10 * j + 100 * k;
  return a;
}

TEST(MtrxArrayTest, EmptyArraysHoldNothingAndWalkNothing) {
  // One zero extent, in whichever place, is enough to leave the array without a buffer.
  for (const Index3& e : {Index3(0, 4, 5), Index3(3, 0, 5), Index3(3, 4, 0)}) {
    Mtrx::Array<int> a(e);
    EXPECT_EQ(a.count(), 0);
    EXPECT_TRUE(a.isEmpty());
    EXPECT_EQ(a.buffer(), nullptr);
    EXPECT_EQ(a.base(), nullptr);
    EXPECT_TRUE(walk(a).empty());
  }
  Mtrx::Array<int> full(Index3(2, 3, 4));
  EXPECT_EQ(full.count(), 24);
  EXPECT_FALSE(full.isEmpty());
  EXPECT_TRUE(full.buffer()->isValid());
  EXPECT_FALSE(full.buffer()->isShared());
  // Copying an array shares its buffer instead of duplicating the elements, which is what turns
  // isShared() true.
  Mtrx::Array<int> copy(full);
  EXPECT_TRUE(full.buffer()->isShared());
  // The extents (2, 3, 4) put 4 on index 0, so index 1 steps by 4 and index 2 by 4 * 3 = 12. A
  // dimension that does not exist has stride 0.
  EXPECT_EQ(full.stride(0), 1);
  EXPECT_EQ(full.stride(1), 4);
  EXPECT_EQ(full.stride(2), 12);
  EXPECT_EQ(full.stride(7), 0);
}

TEST(MtrxArrayTest, SubViewsTranspositionAndCorners) {
  // Absolute ranges [10, 20) x [5, 8) x [0, 3) over numbered storage.
  const Mtrx::Array<int> store = numbered(10, 3, 3);
  // Made without a base or strides, the view only takes its ranges and a reference to the storage;
  // it can be read once setStrides has run.
  Mtrx::Array<int> v(Range3(Range(10, 20), Range(5, 8), Range(0, 3)), nullptr, 0, 0, 0,
                     IgcSmartPointer<Mtrx::Buffer>(store.buffer()));
  // The pointer belongs to the low corner of the ranges, (10, 5, 0), not to index zero. Strides go
  // slowest first, here 30, 10, 1, so (19, 7, 2) lies 9 + 20 + 60 elements on and holds 229.
  v.setStrides(store.at(0, 0, 0), store.stride(2), store.stride(1), store.stride(0));
  EXPECT_EQ(*v.at(10, 5, 0), 0);
  EXPECT_EQ(*v.at(19, 7, 2), 9 + 20 + 200);
  // The ranges given to sub are absolute in v, but the result counts from zero: (12, 6, 0) in v
  // becomes (0, 0, 0) in s and holds 12.
  const Mtrx::Array<int> s = v.sub(Range3(Range(12, 15), Range(6, 7), Range(0, 3)));
  EXPECT_EQ(s.range(), Range3(Range(0, 3), Range(0, 1), Range(0, 3)));
  EXPECT_EQ(s.at(0, 0, 0), v.at(12, 6, 0));
  EXPECT_EQ(walk(s), (std::vector<int>{12, 13, 14, 112, 113, 114, 212, 213, 214}));
  // Last means the final valid index, one below the range's end: (10, 7, 0) holds 20 and (19, 5,
  // 2) holds 209.
  EXPECT_EQ(*v.corner(Mtrx::first, Mtrx::last, Mtrx::first), 20);
  EXPECT_EQ(*v.corner(Mtrx::last, Mtrx::first, Mtrx::last), 209);
  EXPECT_EQ(v.whole(Mtrx::all).at(0, 0, 0), v.at(10, 5, 0));
  EXPECT_EQ(v.restrict(1, Range(6, 8)).range(), Range3(Range(0, 10), Range(0, 2), Range(0, 3)));
  // Unlike sub, whole and restrict, transposition keeps the absolute ranges and only swaps the two
  // dimensions, so applying it twice restores the view.
  const Mtrx::Array<int> t = v.transposed(0, 1);
  EXPECT_EQ(t.range(0), Range(5, 8));
  EXPECT_EQ(t.at(6, 13, 1), v.at(13, 6, 1));
  const Mtrx::Array<int> tt = t.transposed(0, 1);
  EXPECT_EQ(tt.range(), v.range());
  EXPECT_EQ(tt.at(13, 6, 2), v.at(13, 6, 2));
  // A walk of the transposed view goes down the columns first.
  EXPECT_EQ(walk(numbered(2, 2, 1).transposed(0, 1)), (std::vector<int>{0, 10, 1, 11}));
}

TEST(MtrxArrayTest, BlockWalksVisitLinesInOrderAndNothingWhenTooLarge) {
  const Mtrx::Array<int> a = numbered(4, 2, 2);
  std::vector<int> starts;
  for (Mtrx::BlockIter<int> it(a, Range3(Range(0, 4), Range(0, 1), Range(0, 1))); !it.done(); ++it) {
    EXPECT_EQ(it.block().range(), Range3(Range(0, 4), Range(0, 1), Range(0, 1)));
    starts.push_back(*it.block().at(0, 0, 0));
  }
  EXPECT_EQ(starts, (std::vector<int>{0, 10, 100, 110}));
  std::vector<int> twoByTwo;
  // The block slides by one element, not by its own size, so neighbouring blocks overlap: 3
  // positions along index 0, 1 along index 1 and 2 along index 2 give six.
  for (Mtrx::BlockIter<int> it(a, Range3(Range(0, 2), Range(0, 2), Range(0, 1))); !it.done(); ++it)
    twoByTwo.push_back(*it.block().at(1, 1, 0));
  EXPECT_EQ(twoByTwo, (std::vector<int>{11, 12, 13, 111, 112, 113}));
  // A block longer than the array in a single dimension, 5 against 4 here and 3 against 2 below,
  // has no position, so the iterator starts out done.
  EXPECT_TRUE(Mtrx::BlockIter<int>(a, Range3(Range(0, 5), Range(0, 1), Range(0, 1))).done());
  EXPECT_TRUE(Mtrx::BlockIter<int>(a, Range3(Range(0, 1), Range(0, 1), Range(0, 3))).done());
}

TEST(MtrxArrayTest, IndexAndRangeAlgebra) {
  const Index3 i(3, -4, 7);
  EXPECT_EQ(i.rotateQuarter(-1), i.rotateQuarter(3));
  // A quarter turn maps (x, y) to (-y, x) and leaves the third component alone; the count is taken
  // modulo 4.
  EXPECT_EQ(i.rotateQuarter(1), Index3(4, 3, 7));
  EXPECT_EQ(i.rotateQuarter(2), Index3(-3, 4, 7));
  EXPECT_EQ(i.rotateQuarter(4), i);
  EXPECT_EQ(i.dot(Index3(1, 2, 3)), 3 - 8 + 21);
  EXPECT_EQ(i.squaredLength(), 74);
  EXPECT_EQ(i.abs(), Index3(3, 4, 7));
  // The comparison works per component: 2 is below 3 and 7 but not below -4, so any() holds and
  // all() does not.
  EXPECT_TRUE((2 < i).any());
  EXPECT_FALSE((2 < i).all());
  const Range3 r(Range(0, 4), Range(2, 6), Range(0, 1));
  // The arguments run slowest index first: 0 is tested against [0, 1), 5 against [2, 6) and 3
  // against [0, 4). Ends are exclusive, so 6 fails below.
  EXPECT_TRUE(r.contains(0, 5, 3));
  EXPECT_FALSE(r.contains(0, 6, 3));
  // The empty range [3, 3) still counts as contained, as its bounds lie within [2, 6).
  EXPECT_TRUE(r.contains(Range3(Range(1, 2), Range(3, 3), Range(0, 1))));
  EXPECT_FALSE(r.contains(Range3(Range(1, 5), Range(3, 4), Range(0, 1))));
  // The amounts follow the order of the ranges, and each one moves both ends: 2 turns [2, 6) into
  // [0, 8).
  EXPECT_EQ(r.grown(Index3(1, 2, 0)), Range3(Range(-1, 5), Range(0, 8), Range(0, 1)));
  EXPECT_EQ(r.shape(), Range3(Range(0, 4), Range(0, 4), Range(0, 1)));
  EXPECT_EQ(r.intersection(Range3(Range(2, 9), Range(0, 3), Range(0, 1))), Range3(Range(2, 4), Range(2, 3), Range(0, 1)));
  EXPECT_EQ(r.unionWith(Range3(Range(2, 9), Range(0, 3), Range(0, 1))), Range3(Range(0, 9), Range(0, 6), Range(0, 1)));
  EXPECT_FALSE(Range3(Range(3, 2), Range(0, 1), Range(0, 1)).isValid());
}

// Only the raster adapters need Irs held; the plain array tests above run without a fixture.
class MtrxIrsArrayTest : public ::testing::Test {
 protected:
  void SetUp() override { Irs_Grab(); }
  void TearDown() override { Irs_Release(); }
};

TEST_F(MtrxIrsArrayTest, AdaptersIndexByPositionWithRedFirstForBgrLayouts) {
  const IgcRect rect(5, -3, 9, 1);
  const struct {
    PixelTypeId type;
    // For 8-bit BGR-like types this is where red is stored, and the extent of 3 leaves out the
    // pad. BGR16 keeps its stored order, hence 0.
    int red;  // stored index of element (x, y, 0)
    int extent;
  } cases[] = {{Irs::RGB, 0, 3}, {Irs::BGR, 2, 3}, {Irs::xRGB, 1, 3}, {Irs::xBGR, 3, 3},
               {Irs::BGRx, 2, 3}, {Irs::CMYK, 0, 4}, {Irs::BGR16, 0, 3}, {Irs::BW, 0, 1}};
  for (const auto& c : cases) {
    IrsRas ras = ImfOpTest::randomRas(c.type, rect, 4);
    const std::vector<int> s = ImfOpTest::samples(ras);
    const int n = IrsPixelType(c.type).numComponents();
    auto check = [&](const auto& a) {
      EXPECT_EQ(a.range(2), Range(0, c.extent)) << IrsPixelType(c.type).name();
      EXPECT_EQ(a.range(0), Range(5, 9));
      EXPECT_EQ(a.range(1), Range(-3, 1));
      // Position (7, -1) is column 2, row 2 of a rectangle 4 wide, so pixel 10; for xBGR the
      // expected sample is 10 * 4 + 3 = 43.
      EXPECT_EQ(int(*a.at(7, -1, 0)), s[((2 * 4) + 2) * n + c.red]) << IrsPixelType(c.type).name();
    };
    if (IrsPixelType(c.type).dataType() == IgcDtBit16Id) {
      check(MtrxIrsArrayConst<unsigned short>(ras));
      check(MtrxIrsArray<unsigned short>(ras));
    } else {
      check(MtrxIrsArrayConst<unsigned char>(ras));
      check(MtrxIrsArray<unsigned char>(ras));
    }
  }
}

TEST_F(MtrxIrsArrayTest, AnArrayKeepsItsRasterAlive) {
  Mtrx::Array<unsigned char> a;
  {
    IrsRas ras = ImfOpTest::randomRas(Irs::RGB, IgcRect(0, 0, 64, 64), 8);
    // Both the adapter and ras end with this block, so from there on a alone keeps the samples
    // reachable.
    a = MtrxIrsArray<unsigned char>(ras);
    *a.at(3, 3, 1) = 77;
  }
  // The raster view is gone; the array still reads and writes its samples.
  EXPECT_EQ(*a.at(3, 3, 1), 77);
  *a.at(63, 63, 2) = 5;
  EXPECT_TRUE(a.buffer()->isValid());
}

}  // namespace
