/*
 * Checks the composition of the eight symmetry codes against two separate computations: the
 * coordinate maps written out below and the affine matrices. Further tests pin chosen products,
 * inverses, edit flips and text forms, along with what happens to codes outside 0 to 7.
 */
#include "Igc/IgcSymmetry.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Igc/IgcAffine.h"

namespace {

// The coordinate map of each code, written out on its own.
IgcXY mapOf(int code, IgcXY p) {
  const int x = p.x, y = p.y;
  switch (code) {
    case 0:
      return IgcXY(x, y);
    case 1:
      return IgcXY(-y, x);
    case 2:
      return IgcXY(-x, -y);
    case 3:
      return IgcXY(y, -x);
    case 4:
      return IgcXY(y, x);
    case 5:
      return IgcXY(x, -y);
    case 6:
      return IgcXY(-y, -x);
    case 7:
      return IgcXY(-x, y);
  }
  // A code outside 0 to 7 leaves the point as it is.
  return p;
}

// The maps are linear, so the images of (1, 0) and (0, 1) already tell any two codes apart.
const IgcXY kProbes[] = {IgcXY(1, 0), IgcXY(0, 1), IgcXY(2, 3), IgcXY(-5, 7)};

std::string text(IgcSymmetry s) {
  std::ostringstream os;
  os << s;
  return os.str();
}

}  // namespace

TEST(IgcSymmetry, WholeTableEqualsComposingTheMaps) {
  for (int s = 0; s < 8; ++s) {
    for (int a = 0; a < 8; ++a) {
      IgcSymmetry r(s);
      r.compose(a);
      ASSERT_GE(r.code(), 0);
      ASSERT_LT(r.code(), 8);
      // a first, then s
      for (IgcXY p : kProbes) EXPECT_EQ(mapOf(r, p), mapOf(s, mapOf(a, p))) << s << " " << a;
      // the same through the matrices
      IgcAffine ms, ma, mr;
      ms.setSymmetry(s, 0.0, 0.0);
      ma.setSymmetry(a, 0.0, 0.0);
      mr.setSymmetry(r, 0.0, 0.0);
      // The receiver plays opposite parts here: ma is the map applied first, while in r.compose(a)
      // the receiver is applied last. Swapping ma and ms would fail for pairs that do not commute,
      // such as 1 and 4.
      EXPECT_EQ(ma.compose(ms), mr) << s << " " << a;
      // operator*= is the same composition
      IgcSymmetry q(s);
      q *= a;
      EXPECT_EQ(q.code(), r.code());
    }
  }
}

TEST(IgcSymmetry, ComposeCases) {
  // For {1, 4, 7}, code 4 takes (2, 3) to (3, 2) and code 1 takes that to (-2, 3), which is code
  // 7. The last three rows show that a code out of range on either side leaves the receiver
  // unchanged.
  struct Case {
    int s, a, want;
  } cases[] = {{1, 1, 2}, {1, 3, 0}, {1, 4, 7}, {4, 1, 5}, {0, 6, 6}, {9, 1, 9}, {-1, 2, -1}, {1, 64, 1}};
  for (const Case& c : cases) {
    IgcSymmetry s(c.s);
    s.compose(c.a);
    EXPECT_EQ(s.code(), c.want) << c.s << " " << c.a;
  }
  // Each of the codes 4 to 7 is its own inverse.
  for (int f = 4; f < 8; ++f) EXPECT_EQ(IgcSymmetry(f).compose(f).code(), 0);
}

TEST(IgcSymmetry, InverseUndoesEveryCode) {
  // Only the quarter turns 1 and 3 trade places; the other codes undo themselves. An out-of-range
  // code has the identity as its inverse.
  const int want[8] = {0, 3, 2, 1, 4, 5, 6, 7};
  for (int s = 0; s < 8; ++s) {
    EXPECT_EQ(IgcSymmetry(s).inverse().code(), want[s]);
    IgcSymmetry r(s);
    EXPECT_EQ(r.compose(IgcSymmetry(s).inverse()).code(), 0);
  }
  EXPECT_EQ(IgcSymmetry(9).inverse().code(), 0);
  EXPECT_EQ(IgcSymmetry(-3).inverse().code(), 0);
}

TEST(IgcSymmetry, FlipComposesWithTheEditSymmetry) {
  struct Case {
    // The rows starting from 0 show the code each op stands for: 1 gives 7, 2 gives 5, 3 gives 4
    // and 4 gives 1. So {3, 4, 0} is code 3 composed with code 1. Ops 0 and 9 change nothing.
    int s, op, want;
  } cases[] = {{0, 1, 7}, {0, 2, 5}, {0, 3, 4}, {0, 4, 1}, {3, 4, 0}, {5, 0, 5}, {2, 9, 2}};
  for (const Case& c : cases) {
    IgcSymmetry s(c.s);
    s.flip(c.op);
    EXPECT_EQ(s.code(), c.want) << c.s << " " << c.op;
  }
}

TEST(IgcSymmetry, TextForms) {
  const char* names[8] = {"abcd (Id)", "dabc (r)",  "cdab (r^2)",  "bcda (r^3)",
                          "adcb (f)",  "badc (fr)", "cbad (fr^2)", "dcba (fr^3)"};
  for (int s = 0; s < 8; ++s) EXPECT_EQ(text(s), names[s]);
  EXPECT_EQ(text(8), "");
  EXPECT_EQ(text(-1), "");
}
