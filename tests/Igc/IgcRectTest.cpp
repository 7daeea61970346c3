/*
 * Checks integer and floating-point points and rectangles by comparing results with exact
 * literals. Rectangle expectations are mostly built field by field through R, so the sorting done
 * by the constructors under test can't hide a wrong corner order. Integer rectangles are half-open
 * and keep start <= end on both axes. Results that leave the int range clamp to INT_MIN or
 * INT_MAX, while a one-pixel rectangle at INT_MAX and a zero divisor throw. The tests share no
 * state and can run in any order.
 */
#include "Igc/IgcRect.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "Igc/IgcException.h"

namespace {

template <class T>
std::string text(const T& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

// Writes the four fields directly, with no sorting. That makes it usable both for exact expected
// values and for an inverted rectangle such as R(10, 20, 0, 5), which the sorting constructors
// would straighten out.
IgcRect R(int x0, int y0, int x1, int y1) {
  IgcRect r;
  r.x0 = x0;
  r.y0 = y0;
  r.x1 = x1;
  r.y1 = y1;
  return r;
}

}  // namespace

TEST(IgcRect, ConstructorsNormaliseAndBuildTheSpecialRectangles) {
  EXPECT_EQ(IgcRect(IgcXY(5, 7), IgcXY(1, 2)), R(1, 2, 5, 7));
  EXPECT_EQ(IgcRect(5, 2, 1, 7), R(1, 2, 5, 7));
  EXPECT_EQ(IgcRect(IgcXY(640, 480)), R(0, 0, 640, 480));
  // A position becomes the single pixel that starts there: x runs from 3 to 4 and y from -4 to -3,
  // the end being excluded.
  EXPECT_EQ(IgcBounds(IgcPos(3, -4)), R(3, -4, 4, -3));
  EXPECT_EQ(IgcRect(), R(0, 0, 0, 0));
  // The bound is 2^29 - 1, not INT_MAX, so the width 2 * 536870911 = 1073741822 still fits in an
  // int without clamping.
  EXPECT_EQ(IgcRect::unbounded(), R(-536870911, -536870911, 536870911, 536870911));
  EXPECT_EQ(IgcXY::largest, IgcXY(536870911, 536870911));
  EXPECT_EQ(IgcFXY(), IgcFXY(0.0, 0.0));
}

TEST(IgcRect, AccessorsAndAxisRanges) {
  IgcRect r(IgcXY(2, 3), IgcXY(12, 8));
  EXPECT_EQ(r.minXY(), IgcXY(2, 3));
  EXPECT_EQ(r.maxXY(), IgcXY(12, 8));
  EXPECT_EQ(r.size(), IgcXY(10, 5));
  EXPECT_EQ(r.center(), IgcFXY(7.0, 5.5));
  EXPECT_EQ(r.xExtent(), IgcExtent(2, 12));
  EXPECT_EQ(r.yExtent(), IgcExtent(3, 8));
  EXPECT_FALSE(r.isEmpty());
  // Zero width alone makes a rectangle empty, even though its height here is 4.
  EXPECT_TRUE(R(1, 1, 1, 5).isEmpty());
  EXPECT_EQ(IgcRect::unbounded().size(), IgcXY(1073741822, 1073741822));
  EXPECT_EQ(IgcRect::unbounded().center(), IgcFXY(0.0, 0.0));
}

TEST(IgcRect, ContainmentAndOverlapAreHalfOpen) {
  const IgcRect a(0, 0, 10, 10);
  EXPECT_TRUE(a.containsPoint(9, 9));
  EXPECT_TRUE(a.containsPoint(0, 0));
  EXPECT_FALSE(a.containsPoint(10, 5));
  EXPECT_FALSE(a.containsPoint(5, 10));
  EXPECT_FALSE(a.containsPoint(-1, 5));

  struct Case {
    IgcRect a, b;
    bool contains, overlaps;
  } cases[] = {
      {IgcRect(0, 0, 10, 10), IgcRect(10, 0, 20, 10), false, false},  // touching
      {IgcRect(0, 0, 10, 10), IgcRect(0, 0, 10, 10), true, true},     // itself
      {IgcRect(10, 0, 20, 10), IgcRect(10, 0, 20, 10), true, true},
      {IgcRect(0, 0, 10, 10), IgcRect(2, 2, 5, 5), true, true},
      {IgcRect(0, 0, 10, 10), IgcRect(5, 5, 15, 15), false, true},
      {IgcRect(0, 0, 10, 10), IgcRect(0, 10, 10, 20), false, false},
      {IgcRect(0, 0, 10, 10), IgcRect(3, 3, 3, 3), true, true},  // empty inside: the plain comparisons
  };
  // Containment depends on which rectangle asks, so it is checked one way. Overlap must give the
  // same answer with the operands swapped.
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.contains(c.b), c.contains) << c.a << c.b;
    EXPECT_EQ(c.a.overlaps(c.b), c.overlaps) << c.a << c.b;
    EXPECT_EQ(c.b.overlaps(c.a), c.overlaps) << c.a << c.b;
  }
}

// On each axis the result starts at the larger start and ends at the smaller end, but never before
// that start. For 0..10 and 20..30 the start is 20 and the end 10 is raised to 20, so disjoint
// input gives an empty rectangle, not an inverted one.
TEST(IgcRect, IntersectionCollapsesAtTheLaterStart) {
  struct Case {
    IgcRect a, b, want;
  } cases[] = {
      {IgcRect(0, 0, 10, 10), IgcRect(20, 20, 30, 30), R(20, 20, 20, 20)},
      {IgcRect(20, 20, 30, 30), IgcRect(0, 0, 10, 10), R(20, 20, 20, 20)},
      {IgcRect(0, 0, 10, 10), IgcRect(5, 5, 15, 15), R(5, 5, 10, 10)},
      {IgcRect(0, 0, 10, 10), IgcRect(10, 0, 20, 10), R(10, 0, 10, 10)},
      {IgcRect(0, 0, 10, 10), IgcRect(0, 20, 10, 30), R(0, 20, 10, 20)},
      {IgcRect(0, 0, 10, 10), IgcRect::unbounded(), R(0, 0, 10, 10)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a & c.b, c.want) << c.a << c.b;
    IgcRect r = c.a;
    r &= c.b;
    EXPECT_EQ(r, c.want);
    EXPECT_LE(r.x0, r.x1);
    EXPECT_LE(r.y0, r.y1);
  }
  IgcRect r(0, 0, 10, 10);
  // Axis 1 is y. Only the argument's y range 4..6 is used; its x range 0..1 must leave the
  // receiver's 0..10 alone.
  r.intersectAxis(1, IgcRect(0, 4, 1, 6));
  EXPECT_EQ(r, R(0, 4, 10, 6));
}

TEST(IgcRect, UnionIsTheBoundingRectangle) {
  IgcRect r(0, 0, 10, 10);
  r |= IgcRect(5, -5, 20, 3);
  EXPECT_EQ(r, R(0, -5, 20, 10));
}

TEST(IgcRect, SetStartSetEndAndNormalize) {
  IgcRect r(0, 0, 10, 10);
  // An end set below the start drags the start down with it: x 0..10 with end -5 becomes -5..-5.
  // In the same way, a start of 15 set past the end 10 below pushes the end up to 15.
  r.setEnd(0, -5);
  EXPECT_EQ(r, R(-5, 0, -5, 10));
  r = IgcRect(0, 0, 10, 10);
  r.setStart(1, 15);
  EXPECT_EQ(r, R(0, 15, 10, 15));
  r = IgcRect(0, 0, 10, 10);
  r.setStart(0, 3);
  r.setEnd(1, 4);
  EXPECT_EQ(r, R(3, 0, 10, 4));
  r = R(10, 20, 0, 5);
  r.normalize();
  EXPECT_EQ(r, R(0, 5, 10, 20));
}

TEST(IgcRect, MovingAndMultiplyingSaturateInsteadOfOverflowing) {
  EXPECT_EQ(IgcRect(0, 0, 10, 10) + IgcXY(5, -5), R(5, -5, 15, 5));
  EXPECT_EQ(IgcRect(5, -5, 15, 5) - IgcXY(5, -5), R(0, 0, 10, 10));
  IgcRect r(0, 0, 1, 1);
  r += IgcXY(2, 3);
  r -= IgcXY(1, 1);
  EXPECT_EQ(r, R(1, 2, 2, 3));

  EXPECT_EQ(IgcMultiplyRect(IgcRect(1, 2, 3, 4), 3), R(3, 6, 9, 12));
  // A negative factor reverses the order of the corners, so they have to be sorted again: x 1..3
  // times -2 gives -2 and -6, stored as -6..-2.
  EXPECT_EQ(IgcMultiplyRect(IgcRect(1, 2, 3, 4), -2), R(-6, -8, -2, -4));
  EXPECT_EQ(IgcMultiplyRect(IgcRect::unbounded(), 8), R(INT_MIN, INT_MIN, INT_MAX, INT_MAX));
  // The true width, INT_MAX - INT_MIN, doesn't fit in an int, so size() has to clamp as well.
  EXPECT_EQ(IgcMultiplyRect(IgcRect::unbounded(), 8).size(), IgcXY(INT_MAX, INT_MAX));
  // Each coordinate clamps on its own. The start moves to 10 while the end stays at INT_MAX, so a
  // move at the limit shrinks the rectangle.
  EXPECT_EQ(IgcRect(0, 0, INT_MAX, 1) + IgcXY(10, 0), R(10, 0, INT_MAX, 1));
  // INT_MAX - 1 is the last coordinate that works, because the excluded end is then exactly
  // INT_MAX.
  EXPECT_EQ(IgcBounds(IgcPos(INT_MAX - 1, INT_MIN)), R(INT_MAX - 1, INT_MIN, INT_MAX, INT_MIN + 1));
}

// The pixel at a coordinate of INT_MAX has no half-open rectangle in ints:
// refused, rather than handed back empty.
TEST(IgcRect, OnePixelRectangleAtIntMaxIsRefused) {
  // Overflow on x alone, on y alone and on both must each be refused.
  for (const IgcPos& p : {IgcPos(INT_MAX, 0), IgcPos(0, INT_MAX), IgcPos(INT_MAX, INT_MAX)}) {
    bool thrown = false;
    try {
      (void)IgcBounds(p);
    } catch (IgcException* e) {
      IgcExceptionPtr hold(e);
      // Another kind of IgcException leaves thrown false, so the test accepts only the overflow
      // type.
      thrown = dynamic_cast<IgcEx_Overflow*>(e) != nullptr;
    }
    EXPECT_TRUE(thrown) << p;
  }
}

TEST(IgcXY, ArithmeticSaturates) {
  EXPECT_EQ(IgcXY(1, 2) + IgcXY(3, 4), IgcXY(4, 6));
  EXPECT_EQ(IgcXY(1, 2) - IgcXY(3, 4), IgcXY(-2, -2));
  EXPECT_EQ(-IgcXY(1, -2), IgcXY(-1, 2));
  EXPECT_EQ(IgcXY(3, -4) * 5, IgcXY(15, -20));
  EXPECT_EQ(IgcXY(INT_MAX, INT_MIN) + IgcXY(1, -1), IgcXY(INT_MAX, INT_MIN));
  // Negating INT_MIN gives 2^31, one more than INT_MAX, hence the clamp.
  EXPECT_EQ(-IgcXY(INT_MIN, 0), IgcXY(INT_MAX, 0));
  EXPECT_EQ(IgcXY::largest * 16, IgcXY(INT_MAX, INT_MAX));
  // The product is 2^32 in magnitude, which would wrap to 0 in 32-bit arithmetic; the sign picks
  // the limit.
  EXPECT_EQ(IgcXY(1 << 20, -(1 << 20)) * (1 << 12), IgcXY(INT_MAX, INT_MIN));
}

TEST(IgcPos, OffsetsAndGridIndex) {
  EXPECT_EQ(IgcPos(1, 2) + IgcXY(3, 4), IgcPos(4, 6));
  EXPECT_EQ(IgcPos(7, -7) / IgcXY(2, 2), IgcPos(3, -3));  // toward zero
  IgcPos p(300, 200);
  // Division by a cell size yields the grid index: 300 / 256 = 1 and 200 / 64 = 3.
  p /= IgcXY(256, 64);
  EXPECT_EQ(p, IgcPos(1, 3));
  EXPECT_EQ(IgcPos(5, 6).xy(), IgcXY(5, 6));
  // INT_MIN / -1 is the one int quotient that overflows, so it needs its own clamp; y divides
  // normally.
  EXPECT_EQ(IgcPos(INT_MIN, 4) / IgcXY(-1, -1), IgcPos(INT_MAX, -4));
  EXPECT_EQ(IgcPos(1, 2) - IgcXY(3, 5), IgcPos(-2, -3));
  EXPECT_EQ(IgcPos(INT_MIN, INT_MAX) - IgcXY(1, -1), IgcPos(INT_MIN, INT_MAX));  // saturates
  EXPECT_EQ(IgcPos(7, 9) - IgcPos(2, 10), IgcXY(5, -1));
  EXPECT_EQ(-IgcPos(3, -4), IgcPos(-3, 4));
  EXPECT_EQ(-IgcPos(INT_MIN, 0), IgcPos(INT_MAX, 0));
  IgcPos q(10, 10);
  q -= IgcXY(4, -4);
  EXPECT_EQ(q, IgcPos(6, 14));
  // A zero divisor on one axis is enough to throw, even though y could be divided.
  bool thrown = false;
  try {
    (void)(IgcPos(1, 1) / IgcXY(0, 1));
  } catch (IgcException* e) {
    IgcExceptionPtr hold(e);
    thrown = true;
  }
  EXPECT_TRUE(thrown);
}

TEST(IgcFXY, ArithmeticAndRounding) {
  EXPECT_EQ(IgcFXY(1, 2), IgcFXY(1.0, 2.0));
  EXPECT_EQ(IgcFXY(1.5, 2) + IgcFXY(0.5, 1), IgcFXY(2.0, 3.0));
  EXPECT_EQ(IgcFXY(1.5, 2) - IgcFXY(0.5, 1), IgcFXY(1.0, 1.0));
  EXPECT_EQ(IgcFXY(1.5, 2) * 2.0, IgcFXY(3.0, 4.0));
  EXPECT_EQ(2.0 * IgcFXY(1.5, 2), IgcFXY(3.0, 4.0));
  EXPECT_EQ(IgcFXY(3, 6) / 4.0, IgcFXY(0.75, 1.5));
  EXPECT_EQ(IgcFXY(1.0, 1.0) / 3.0, IgcFXY(1.0 * (1.0 / 3.0), 1.0 * (1.0 / 3.0)));
  EXPECT_EQ(-IgcFXY(1, -2), IgcFXY(-1, 2));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Comparison follows IEEE rules: a NaN coordinate makes a point unequal even to an identical
  // one.
  EXPECT_NE(IgcFXY(nan, 0), IgcFXY(nan, 0));
  EXPECT_EQ(IgcScaleXY(IgcXY(3, -4), 0.5), IgcFXY(1.5, -2.0));
  EXPECT_EQ(IgcUnscaleXY(IgcXY(3, -4), 2.0), IgcFXY(1.5, -2.0));

  // Exact halves round downwards: 2.5 gives 2 and -2.5 gives -3, unlike std::round, which gives 3
  // and -3. Values outside the int range clamp to its limits, and NaN becomes 0 in all three
  // conversions.
  struct Case {
    IgcFXY p;
    IgcXY round, floor, ceil;
  } cases[] = {
      {IgcFXY(2.5, -2.5), IgcXY(2, -3), IgcXY(2, -3), IgcXY(3, -2)},
      {IgcFXY(2.51, -2.49), IgcXY(3, -2), IgcXY(2, -3), IgcXY(3, -2)},
      {IgcFXY(0.0, -0.0), IgcXY(0, 0), IgcXY(0, 0), IgcXY(0, 0)},
      {IgcFXY(1e300, -1e300), IgcXY(INT_MAX, INT_MIN), IgcXY(INT_MAX, INT_MIN), IgcXY(INT_MAX, INT_MIN)},
      {IgcFXY(nan, 2147483647.0), IgcXY(0, INT_MAX), IgcXY(0, INT_MAX), IgcXY(0, INT_MAX)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.p.round(), c.round) << c.p;
    EXPECT_EQ(c.p.floor(), c.floor) << c.p;
    EXPECT_EQ(c.p.ceil(), c.ceil) << c.p;
  }
}

// The returned factor uses the limit less 0.0001. For 300x200 into 100x100 it is 99.9999 / 300,
// the width is set to exactly 100, and the height 66.6666 comes out as 67.
TEST(IgcXY, ScaleToFitTakesTheLimitingSideExactly) {
  struct Case {
    IgcXY size;
    int w, h;
    IgcXY want;
    double factor;
  } cases[] = {
      {IgcXY(100, 50), 200, 200, IgcXY(200, 100), 1.999999},
      {IgcXY(50, 100), 200, 200, IgcXY(100, 200), 1.999999},
      {IgcXY(100, 100), 50, 50, IgcXY(50, 50), 0.499999},  // tie: height limits
      {IgcXY(300, 200), 100, 100, IgcXY(100, 67), (100 - 0.0001) / 300},
  };
  for (const Case& c : cases) {
    // Works on a copy because scaleToFit overwrites the size it is called on; c.size is still
    // needed for the failure message.
    IgcXY s = c.size;
    double f = s.scaleToFit(c.w, c.h);
    EXPECT_EQ(s, c.want) << c.size;
    EXPECT_DOUBLE_EQ(f, c.factor) << c.size;
  }
}

TEST(IgcFRect, ConstructionScalingAndUnion) {
  IgcFRect f(IgcFXY(3.0, -1.0), IgcFXY(1.0, 2.0));
  EXPECT_EQ(f.p0(), IgcFXY(1.0, -1.0));
  EXPECT_EQ(f.p1(), IgcFXY(3.0, 2.0));
  EXPECT_EQ(IgcFRect(IgcRect(1, 2, 3, 4)), IgcFRect(IgcFXY(1, 2), IgcFXY(3, 4)));
  // The constructor's second argument divides, whereas operator*= below multiplies. Here x 2..6
  // over -2 gives -1 and -3, which are then sorted to -3..-1.
  EXPECT_EQ(IgcFRect(IgcRect(2, 4, 6, 8), -2.0), IgcFRect(IgcFXY(-3, -4), IgcFXY(-1, -2)));
  EXPECT_EQ(IgcFRect(IgcRect(2, 4, 6, 8), 2.0), IgcFRect(IgcFXY(1, 2), IgcFXY(3, 4)));

  IgcFRect g(IgcFXY(1, 2), IgcFXY(3, 4));
  g *= -2.0;
  EXPECT_EQ(g, IgcFRect(IgcFXY(-6, -8), IgcFXY(-2, -4)));
  EXPECT_LE(g.x0, g.x1);
  g *= 0.5;
  EXPECT_EQ(g, IgcFRect(IgcFXY(-3, -4), IgcFXY(-1, -2)));

  IgcFRect u(IgcFXY(0, 0), IgcFXY(1, 1));
  u.unite(IgcFRect(IgcFXY(-2, 0.5), IgcFXY(0.5, 3)));
  EXPECT_EQ(u, IgcFRect(IgcFXY(-2, 0), IgcFXY(1, 3)));

  IgcFRect s(IgcFXY(0, 0), IgcFXY(10, 10));
  s.setEnd(0, -5.5);
  EXPECT_EQ(s, IgcFRect(IgcFXY(-5.5, 0), IgcFXY(-5.5, 10)));
  s.setStart(1, 12);
  EXPECT_EQ(s, IgcFRect(IgcFXY(-5.5, 12), IgcFXY(-5.5, 12)));
  IgcFRect i(IgcFXY(0, 0), IgcFXY(10, 10));
  i.intersectAxis(0, IgcFRect(IgcFXY(20, 0), IgcFXY(30, 1)));
  EXPECT_EQ(i, IgcFRect(IgcFXY(20, 0), IgcFXY(20, 10)));
}

// Shared edges and even a single shared corner count as touching, unlike overlaps() on integer
// rectangles. An end of 9.5 stops short of 10 and doesn't touch.
TEST(IgcFRect, TouchesIsClosed) {
  const IgcFRect f(IgcFXY(0.0, 0.0), IgcFXY(10.0, 10.0));
  EXPECT_TRUE(f.touches(IgcRect(10, 0, 20, 10)));
  EXPECT_TRUE(f.touches(IgcRect(-5, -5, 0, 0)));
  EXPECT_FALSE(f.touches(IgcRect(11, 0, 20, 10)));
  EXPECT_FALSE(IgcFRect(IgcFXY(0.0, 0.0), IgcFXY(9.5, 9.5)).touches(IgcRect(10, 0, 20, 10)));
}

// roundIn takes the ceiling of the start and the floor of the end; roundOut does the reverse. In
// the first case x 0.5..0.7 holds no whole interval, and the inner result collapses on both axes
// to the corner (1,1), although y 0.5..3.0 alone would give 1..3.
TEST(IgcFRect, RoundInAndRoundOut) {
  struct Case {
    IgcFRect f;
    IgcRect in, out;
  } cases[] = {
      {IgcFRect(IgcFXY(0.5, 0.5), IgcFXY(0.7, 3.0)), R(1, 1, 1, 1), R(0, 0, 1, 3)},
      {IgcFRect(IgcFXY(-1.5, 0.2), IgcFXY(4.5, 7.8)), R(-1, 1, 4, 7), R(-2, 0, 5, 8)},
      {IgcFRect(IgcFXY(1, 2), IgcFXY(3, 4)), R(1, 2, 3, 4), R(1, 2, 3, 4)},
      {IgcFRect(IgcFXY(-1e12, -1e12), IgcFXY(1e12, 1e12)), R(INT_MIN, INT_MIN, INT_MAX, INT_MAX),
       R(INT_MIN, INT_MIN, INT_MAX, INT_MAX)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.f.roundIn(), c.in) << c.f;
    EXPECT_EQ(c.f.roundOut(), c.out) << c.f;
  }
}

TEST(IgcRect, TextForms) {
  EXPECT_EQ(text(IgcXY(3, -4)), "(3,-4)");
  EXPECT_EQ(text(IgcPos(3, -4)), "[3,-4]");
  EXPECT_EQ(text(IgcFXY(0.5, 2.0)), "(0.5,2)");
  EXPECT_EQ(text(IgcRect(0, 0, 640, 480)), "[(0,0)(640,480)]");
  EXPECT_EQ(text(IgcFRect(IgcFXY(0.25, 0), IgcFXY(1, -1.5))), "[(0.25,-1.5)(1,0)]");
}

TEST(IgcRect, ReadsItsTextForm) {
  // The first rectangle has its corners reversed, so reading must sort them: (5,7)(1,2) becomes
  // 1,2 to 5,7.
  std::istringstream in("[(5,7)(1,2)] [(0,0)(640,480)]");
  IgcRect a, b;
  in >> a >> b;
  // Reading up to the last bracket may or may not set eof, so both states are accepted.
  EXPECT_TRUE(in.good() || in.eof());
  EXPECT_EQ(a, R(1, 2, 5, 7));
  EXPECT_EQ(b, R(0, 0, 640, 480));

  std::istringstream bad("[(1,2);(3,4)]");
  // Starts with recognisable values, to show that a failed read leaves its target untouched even
  // though the first corner parsed.
  IgcRect keep(9, 9, 10, 10);
  bad >> keep;
  EXPECT_TRUE(bad.bad());
  EXPECT_EQ(keep, R(9, 9, 10, 10));
  // The error state must be cleared first, since get() on a failed stream extracts nothing.
  bad.clear();
  EXPECT_EQ(bad.get(), ';');  // the wrong delimiter was put back

  std::istringstream p("(3,-4)");
  IgcXY xy;
  p >> xy;
  EXPECT_EQ(xy, IgcXY(3, -4));
}

TEST(IgcRect, DumpsWriteThePrefixAndOneLine) {
  std::ostringstream os;
  IgcDumpContext ctx{"Bag", 1, "rect"};
  IgcRectDump(os, ctx, IgcRect(0, 0, 640, 480));
  IgcXYDump(os, ctx, IgcXY(1, 2));
  IgcFXYDump(os, ctx, IgcFXY(0.5, 1));
  EXPECT_EQ(os.str(),
            "Bag:     rect: [(0,0)(640,480)]\n"
            "Bag:     rect: (1,2)\n"
            "Bag:     rect: (0.5,1)\n");
}
