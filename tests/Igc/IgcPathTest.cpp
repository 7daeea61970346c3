/*
 * Checks path building, copy-on-write sharing, transforms, flattening, fill and winding rules, and
 * the stored and text forms, using small shapes whose results can be worked out by hand. Paths are
 * built through moveTo, lineTo, curveTo and closeContour, then read back through helpers that turn
 * the linked contour and segment lists into vectors. Where sharing matters, tests compare body
 * addresses instead of contents, because equal contents would not show whether a copy was made.
 * Curve results are compared with independent arithmetic or with a fine flattening of the same
 * path. The later tests share a two-contour sample whose last contour stays open, so that cases
 * can still append to it or close it.
 */
#include "Igc/IgcPath.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Igc/IgcException.h"
#include "Igc/IgcStorable.h"

namespace {

// One segment copied out by value. In these tests kind 1 is a line and kind 2 a curve, and c1 and
// c2 are looked at only for kind 2.
struct Seg {
  int kind;
  IgcFXY from, c1, c2, to;
};

// Walks a circular list in which the list object itself is the end mark, so the loop stops on
// coming back to its address. An empty list must therefore give itself as next(). The following
// node is read only after f returns, so f must not unlink the node it is given.
template <class List, class F>
void forEach(const List& list, F&& f) {
  for (auto* n = list.next(); n != &list; n = n->next()) f(*n->object());
}

// The pointers lead into the path's own list, so they hold only while that path lives and is not
// modified. Passing a temporary path works only if the result is used up within the same full
// expression, as the flattening tests do.
std::vector<const IgcContour*> contoursOf(const IgcPath& p) {
  std::vector<const IgcContour*> v;
  forEach(p.contours(), [&](const IgcContour& c) { v.push_back(&c); });
  return v;
}

// Points are copied, so unlike the result of contoursOf this vector stays valid after the contour
// has gone.
std::vector<Seg> segmentsOf(const IgcContour& c) {
  std::vector<Seg> v;
  forEach(c.segments(), [&](const IgcContourSegment& s) {
    v.push_back({s.kind(), s.startPoint(), s.controlPoint1(), s.controlPoint2(), s.end()});
  });
  return v;
}

// Two lines are drawn and closeContour supplies the third, (10,10) to (0,0), which gives three
// segments. No contour is open afterwards, so a further lineTo or curveTo needs a moveTo first to
// add anything.
IgcPath triangle() {
  IgcPath p;
  p.moveTo(IgcFXY(0, 0));
  p.lineTo(IgcFXY(10, 0));
  p.lineTo(IgcFXY(10, 10));
  p.closeContour();
  return p;
}

// Evaluates the cubic directly from its Bernstein weights, independent of the subdivision it is
// used to check. At t = 0.5 the weights are 1/8, 3/8, 3/8 and 1/8, so (0,0), (0,100), (100,100),
// (100,0) gives (50,75).
IgcFXY bezierAt(const IgcFXY& p0, const IgcFXY& p1, const IgcFXY& p2, const IgcFXY& p3, double t) {
  const double u = 1 - t;
  return p0 * (u * u * u) + p1 * (3 * t * u * u) + p2 * (3 * t * t * u) + p3 * (t * t * t);
}

// Projects p onto the line through a and b, then clamps to the segment so that points beyond an
// end measure to that end. For p = (13,4), a = (0,0), b = (10,0), t = 1.3 becomes 1 and the
// distance is hypot(3,4) = 5.
double distanceToSegment(const IgcFXY& p, const IgcFXY& a, const IgcFXY& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  // A segment without length would divide by zero here; t = 0 makes the result the plain distance
  // to a.
  double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

TEST(IgcPath, LineToWithoutOpenContourDoesNothing) {
  IgcPath p;
  p.lineTo(IgcFXY(5, 5));
  EXPECT_TRUE(p.isEmpty());

  // The triangle is closed, so lineTo finds no open contour here either and must neither extend
  // the old one nor start a new one.
  IgcPath q = triangle();
  q.lineTo(IgcFXY(20, 20));
  ASSERT_EQ(contoursOf(q).size(), 1u);
  EXPECT_EQ(contoursOf(q)[0]->segmentCount(), 3);
}

TEST(IgcPath, CloseContourAddsTheClosingLine) {
  IgcPath p = triangle();
  auto cs = contoursOf(p);
  ASSERT_EQ(cs.size(), 1u);
  EXPECT_TRUE(cs[0]->closed());
  auto segs = segmentsOf(*cs[0]);
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[2].kind, 1);
  EXPECT_EQ(segs[2].from, IgcFXY(10, 10));
  EXPECT_EQ(segs[2].to, IgcFXY(0, 0));
  // Each segment starts where the previous one ends.
  EXPECT_EQ(segs[0].from, IgcFXY(0, 0));
  EXPECT_EQ(segs[1].from, IgcFXY(10, 0));
  EXPECT_EQ(p.bounds(), IgcFRect(IgcFXY(0, 0), IgcFXY(10, 10)));
  EXPECT_TRUE(p.allClosed());
}

// A contour that already ends at its start point is only marked closed.
TEST(IgcPath, CloseContourEndingAtItsStartAddsNoSegment) {
  // Three explicit lines already lead back to the start, so the count stays at 3. Adding the
  // closing line regardless would leave a fourth segment of zero length.
  IgcPath p;
  p.moveTo(IgcFXY(0, 0));
  p.lineTo(IgcFXY(10, 0));
  p.lineTo(IgcFXY(10, 10));
  p.lineTo(IgcFXY(0, 0));
  p.closeContour();
  auto cs = contoursOf(p);
  ASSERT_EQ(cs.size(), 1u);
  EXPECT_TRUE(cs[0]->closed());
  auto segs = segmentsOf(*cs[0]);
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[2].from, IgcFXY(10, 10));
  EXPECT_EQ(segs[2].to, IgcFXY(0, 0));
  // Closing again changes nothing.
  p.closeContour();
  EXPECT_EQ(contoursOf(p)[0]->segmentCount(), 3);
}

// A copy made while a moveTo is pending carries the pending point: the next
// lineTo of either starts its contour there.
TEST(IgcPath, CopyWithPendingMoveToKeepsItsCurrentPoint) {
  // The pending point belongs to the path body and is not yet a contour. Copy construction and
  // assignment are both covered, because either could lose it separately.
  IgcPath p = triangle();
  p.moveTo(IgcFXY(5, 7));
  IgcPath q = p;
  IgcPath r;
  r = p;
  for (IgcPath* c : {&q, &r}) {
    ASSERT_TRUE(c->body()->moveToPending());
    EXPECT_EQ(c->body()->currentPoint(), IgcFXY(5, 7));
  }
  q.lineTo(IgcFXY(8, 8));
  auto cs = contoursOf(q);
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(cs[1]->startPoint(), IgcFXY(5, 7));
  EXPECT_EQ(segmentsOf(*cs[1])[0].from, IgcFXY(5, 7));
  // The original is untouched and still pending.
  EXPECT_TRUE(p.body()->moveToPending());
  EXPECT_EQ(contoursOf(p).size(), 1u);
  // A transformed copy carries the moved pending point.
  IgcPath t = p.transformed(IgcAffine(2, 0, 0, 2, 1, 0));
  EXPECT_TRUE(t.body()->moveToPending());
  EXPECT_EQ(t.body()->currentPoint(), IgcFXY(11, 14));
}

TEST(IgcPath, PendingMoveTo) {
  IgcPath p;
  // Closing while only a moveTo is pending discards the move, so no contour made of a single point
  // appears.
  p.moveTo(IgcFXY(1, 1));
  EXPECT_TRUE(p.body()->moveToPending());
  p.closeContour();
  EXPECT_TRUE(p.isEmpty());
  EXPECT_FALSE(p.body()->moveToPending());

  IgcPath q;
  q.moveTo(IgcFXY(1, 1));
  // A second moveTo replaces the pending point instead of leaving an empty contour at (1,1); the
  // contour starts at (2,3).
  q.moveTo(IgcFXY(2, 3));
  q.lineTo(IgcFXY(4, 4));
  auto cs = contoursOf(q);
  ASSERT_EQ(cs.size(), 1u);
  EXPECT_EQ(cs[0]->startPoint(), IgcFXY(2, 3));
  EXPECT_FALSE(cs[0]->closed());
  EXPECT_FALSE(q.allClosed());
}

TEST(IgcPath, CurveBoundsAreTheCurvesExtremes) {
  IgcPath p;
  p.moveTo(IgcFXY(0, 0));
  p.curveTo(IgcFXY(0, 10), IgcFXY(10, 10), IgcFXY(10, 0));
  EXPECT_TRUE(p.hasCurves());
  // The box is that of the curve and not of its control points. At t = 0.5, y = 3/8*10 + 3/8*10 =
  // 7.5, while the control points reach 10.
  EXPECT_EQ(p.bounds(), IgcFRect(IgcFXY(0, 0), IgcFXY(10, 7.5)));
  auto segs = segmentsOf(*contoursOf(p)[0]);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].kind, 2);
  EXPECT_EQ(segs[0].c1, IgcFXY(0, 10));
  EXPECT_EQ(segs[0].c2, IgcFXY(10, 10));
}

TEST(IgcPath, CurveToAfterClosedContourOnlySetsTheFlag) {
  IgcPath p = triangle();
  EXPECT_FALSE(p.hasCurves());
  // The path and its contours keep separate curve flags. The path's flag can thus be true although
  // no contour holds a curve, and must not be read as proof that one exists.
  p.curveTo(IgcFXY(1, 1), IgcFXY(2, 2), IgcFXY(3, 3));
  EXPECT_TRUE(p.hasCurves());
  EXPECT_EQ(contoursOf(p)[0]->segmentCount(), 3);
  EXPECT_FALSE(contoursOf(p)[0]->hasCurves());
}

TEST(IgcPath, CopyOnWriteAtBothLevels) {
  IgcPath a = triangle();
  a.moveTo(IgcFXY(20, 20));
  a.lineTo(IgcFXY(30, 20));
  a.lineTo(IgcFXY(30, 30));
  // These raw pointers stay usable because path a keeps its bodies for the whole test; only the
  // copy b is changed.
  const IgcPath_body* bodyA = a.body();
  auto csA = contoursOf(a);
  const IgcContour_body* c0 = csA[0]->body();
  const IgcContour_body* c1 = csA[1]->body();

  IgcPath b = a;
  EXPECT_TRUE(b.sharesBodyWith(a));
  b.lineTo(IgcFXY(20, 30));  // changes only the second contour
  EXPECT_FALSE(b.sharesBodyWith(a));
  EXPECT_EQ(a.body(), bodyA);
  auto csB = contoursOf(b);
  ASSERT_EQ(csB.size(), 2u);
  EXPECT_EQ(csB[0]->body(), c0);  // untouched contour still shared
  EXPECT_NE(csB[1]->body(), c1);
  EXPECT_EQ(csB[1]->segmentCount(), 3);
  // The original is unchanged.
  EXPECT_EQ(contoursOf(a)[1]->body(), c1);
  // Read through the pointer taken before the copy, so a change made in place would show up as 3
  // segments.
  EXPECT_EQ(c1->segmentCount(), 2);
  EXPECT_EQ(a.bounds(), IgcFRect(IgcFXY(0, 0), IgcFXY(30, 30)));
  // The copy's segments point into its own contour body.
  auto segsB = segmentsOf(*csB[1]);
  EXPECT_EQ(segsB[0].from, IgcFXY(20, 20));
  EXPECT_EQ(segsB[2].from, IgcFXY(30, 30));
  // Compares addresses, not values. The first segment refers to the start point stored in its
  // contour body, so detaching a contour must point that reference at the new body. A copy still
  // referring to the old body would give correct values until that body changed or went away.
  EXPECT_EQ(&csB[1]->segments().next()->object()->startPoint(), &csB[1]->body()->start());
}

// Default objects share one empty body each for paths and contours, so a modifying call must
// detach before it writes. Otherwise drawing in a would put its contour into b and every other
// default path.
TEST(IgcPath, DefaultPathsShareTheEmptyBody) {
  IgcPath a, b;
  EXPECT_EQ(a.body(), IgcPath_body::sharedEmpty());
  EXPECT_TRUE(a.sharesBodyWith(b));
  EXPECT_EQ(IgcContour().body(), IgcContour_body::sharedEmpty());
  a.moveTo(IgcFXY(1, 1));
  a.lineTo(IgcFXY(2, 2));
  EXPECT_TRUE(IgcPath_body::sharedEmpty()->contours().isEmpty());
  EXPECT_EQ(IgcContour_body::sharedEmpty()->segmentCount(), 0);
  EXPECT_EQ(IgcContour_body::sharedEmpty()->start(), IgcFXY(0, 0));
}

TEST(IgcPath, Transformed) {
  IgcPath p;
  p.moveTo(IgcFXY(0, 0));
  p.lineTo(IgcFXY(10, 0));
  p.lineTo(IgcFXY(10, 10));
  p.setName("clip");
  p.setFillType(1);

  // An identity matrix returns a path on the same body, so no points are copied.
  IgcPath same = p.transformed(IgcAffine());
  EXPECT_TRUE(same.sharesBodyWith(p));

  // Negating both axes is a half turn. Name, fill type and the open state must carry over along
  // with the mapped points.
  IgcPath turned = p.transformed(IgcAffine(-1, 0, 0, -1, 0, 0));
  auto segs = segmentsOf(*contoursOf(turned)[0]);
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].from, IgcFXY(0, 0));
  EXPECT_EQ(segs[0].to, IgcFXY(-10, 0));
  EXPECT_EQ(segs[1].to, IgcFXY(-10, -10));
  EXPECT_EQ(turned.bounds(), IgcFRect(IgcFXY(-10, -10), IgcFXY(0, 0)));
  EXPECT_STREQ(turned.name(), "clip");
  EXPECT_EQ(turned.fillType(), 1);
  EXPECT_FALSE(contoursOf(turned)[0]->closed());

  // Curve bounds are recomputed after mapping, not mapped.
  IgcPath c;
  c.moveTo(IgcFXY(0, 0));
  c.curveTo(IgcFXY(0, 10), IgcFXY(10, 10), IgcFXY(10, 0));
  // The curve's top at y = 7.5 becomes x = -7.5, and its largest x of 10 becomes the largest y. A
  // box taken from the mapped control points would reach x = -10.
  IgcPath r = c.transformed(IgcAffine(0, 1, -1, 0, 0, 0));  // quarter turn: (x, y) -> (-y, x)
  EXPECT_DOUBLE_EQ(r.bounds().x0, -7.5);
  EXPECT_DOUBLE_EQ(r.bounds().x1, 0);
  EXPECT_DOUBLE_EQ(r.bounds().y1, 10);
}

// Prepares a path for filling: a contour of one line encloses no area and is left out, while the
// others are closed. The result does not take over the name.
TEST(IgcPath, ClosedForFill) {
  IgcPath p;
  p.setName("n");
  p.moveTo(IgcFXY(0, 0));  // lone line: dropped
  p.lineTo(IgcFXY(5, 0));
  p.moveTo(IgcFXY(10, 0));  // two lines: closed with a third
  p.lineTo(IgcFXY(20, 0));
  p.lineTo(IgcFXY(20, 10));
  p.moveTo(IgcFXY(30, 0));  // lone curve: kept, closed by a line
  p.curveTo(IgcFXY(30, 10), IgcFXY(40, 10), IgcFXY(40, 0));

  IgcPath f = p.closedForFill();
  EXPECT_TRUE(f.allClosed());
  EXPECT_STREQ(f.name(), "");
  auto cs = contoursOf(f);
  ASSERT_EQ(cs.size(), 2u);
  auto s0 = segmentsOf(*cs[0]);
  ASSERT_EQ(s0.size(), 3u);
  EXPECT_EQ(s0[2].from, IgcFXY(20, 10));
  EXPECT_EQ(s0[2].to, IgcFXY(10, 0));
  auto s1 = segmentsOf(*cs[1]);
  ASSERT_EQ(s1.size(), 2u);
  EXPECT_EQ(s1[0].kind, 2);
  EXPECT_EQ(s1[1].kind, 1);
  EXPECT_EQ(s1[1].to, IgcFXY(30, 0));
  // The box starts at x = 10, so the dropped line from (0,0) to (5,0) must not count in it either.
  // The lower limit y = 10 comes from the second contour, since the curve reaches only 7.5.
  EXPECT_EQ(f.bounds(), IgcFRect(IgcFXY(10, 0), IgcFXY(40, 10)));
  // The source keeps its open contours.
  EXPECT_EQ(contoursOf(p).size(), 3u);
  EXPECT_FALSE(contoursOf(p)[1]->closed());

  // A closed contour is shared as it is.
  IgcPath t = triangle();
  IgcPath tf = t.closedForFill();
  EXPECT_EQ(contoursOf(tf)[0]->body(), contoursOf(t)[0]->body());
}

TEST(IgcPath, FlattenedToleranceAndDepth) {
  // The control points lie on the chord, so the curve needs no halving and becomes a single line.
  IgcPath straight;
  straight.moveTo(IgcFXY(0, 0));
  straight.curveTo(IgcFXY(10, 10), IgcFXY(20, 20), IgcFXY(30, 30));
  IgcPath f = straight.flattened(0.1);
  EXPECT_FALSE(f.hasCurves());
  auto segs = segmentsOf(*contoursOf(f)[0]);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].kind, 1);
  EXPECT_EQ(segs[0].to, IgcFXY(30, 30));

  IgcPath c;
  c.moveTo(IgcFXY(0, 0));
  c.curveTo(IgcFXY(0, 100), IgcFXY(100, 100), IgcFXY(100, 0));
  c.closeContour();
  const auto lines = [](const IgcPath& q) { return contoursOf(q)[0]->segmentCount(); };
  // Tolerances below 0.01 act as 0.01, which gives equal line counts here; a NaN tolerance falls
  // back to the same value.
  EXPECT_EQ(lines(c.flattened(0.001)), lines(c.flattened(0.01)));
  EXPECT_GT(lines(c.flattened(0.01)), lines(c.flattened(1.0)));
  EXPECT_EQ(lines(c.flattened(std::nan(""))), lines(c.flattened(0.01)));
  EXPECT_TRUE(contoursOf(c.flattened(0.01))[0]->closed());

  // A huge curve stops at 16 halvings: at most 65536 lines.
  IgcPath big;
  big.moveTo(IgcFXY(0, 0));
  big.curveTo(IgcFXY(0, 5e8), IgcFXY(5e8, -5e8), IgcFXY(5e8, 0));
  const int n = contoursOf(big.flattened(0.01))[0]->segmentCount();
  EXPECT_LE(n, 65536);
  // With 15 halvings there could be at most 2^15 = 32768 lines, so a larger count shows that the
  // sixteenth level is really used.
  EXPECT_GT(n, 32768);
}

// Measures 2001 points of each curve against the nearest flattened line. The cases include curves
// that cross or double back and one whose first control point equals its start, where a flatness
// test based on the chord or the end tangents alone could stop too early.
TEST(IgcPath, FlattenedStaysWithinTheTolerance) {
  struct Case {
    IgcFXY p0, p1, p2, p3;
    double tol;
  } cases[] = {
      {{0, 0}, {0, 100}, {100, 100}, {100, 0}, 0.1},
      {{0, 0}, {300, 50}, {-200, 50}, {100, 0}, 0.1},
      {{5, 5}, {5, 5}, {80, -40}, {10, 70}, 0.01},
      {{0, 0}, {1000, 1000}, {0, 1000}, {1000, 0}, 0.5},
  };
  for (const Case& k : cases) {
    IgcPath p;
    p.moveTo(k.p0);
    p.curveTo(k.p1, k.p2, k.p3);
    IgcPath f = p.flattened(k.tol);
    auto segs = segmentsOf(*contoursOf(f)[0]);
    // A count below the 65536 limit shows that not every branch was cut off by depth, where the
    // tolerance would no longer decide.
    ASSERT_LT(segs.size(), 65536u);
    EXPECT_EQ(segs.back().to, k.p3);
    const IgcFRect b = p.bounds();
    for (int i = 0; i <= 2000; ++i) {
      const IgcFXY q = bezierAt(k.p0, k.p1, k.p2, k.p3, i / 2000.0);
      double best = 1e300;
      for (const Seg& s : segs) best = std::min(best, distanceToSegment(q, s.from, s.to));
      ASSERT_LE(best, k.tol) << "t=" << i / 2000.0;
      // The bounds are worked out by another route than bezierAt, so the 1e-9 margin allows for
      // rounding between the two.
      EXPECT_GE(q.x, b.x0 - 1e-9);
      EXPECT_LE(q.x, b.x1 + 1e-9);
      EXPECT_GE(q.y, b.y0 - 1e-9);
      EXPECT_LE(q.y, b.y1 + 1e-9);
    }
  }
}

TEST(IgcPath, TextOutput) {
  std::ostringstream os;
  os << triangle();
  EXPECT_EQ(os.str(),
            "PathBounds:   [(0,0)(10,10)]\n"
            "FillType:     0\n"
            "1 contours\n"
            "contour 1\n"
            "closed 1\n"
            "3 segments\n"
            "lineto (0,0)   (10,0)\n"
            "lineto (10,0)   (10,10)\n"
            "lineto (10,10)   (0,0)\n");

  IgcPath c;
  c.moveTo(IgcFXY(0, 0));
  c.curveTo(IgcFXY(1, 2), IgcFXY(3, 4), IgcFXY(5, 6));
  std::ostringstream oc;
  oc << c;
  EXPECT_NE(oc.str().find("curveto (0,0)   (1,2)   (3,4)   (5,6)\n"), std::string::npos);

  std::ostringstream od;
  // An empty path must still print its contour count and finish with a blank line, although there
  // are no contours to end the text.
  IgcPathDump(od, IgcDumpContext{"Path", 0, nullptr}, IgcPath());
  EXPECT_EQ(od.str().substr(od.str().size() - 2), "\n\n");
  EXPECT_NE(od.str().find("0 contours\n"), std::string::npos);
}

TEST(IgcPath, LongNamesAreCutTo255) {
  // Index 254 holds the last of 255 kept characters and index 255 the first one dropped. The
  // distinct letters y and z would show a cut that is off by one.
  std::string longName(1000, 'x');
  longName[254] = 'y';
  longName[255] = 'z';
  IgcPath p;
  p.setName(longName.c_str());
  EXPECT_EQ(std::strlen(p.name()), 255u);
  EXPECT_EQ(p.name()[254], 'y');
  p.setName("short");
  EXPECT_STREQ(p.name(), "short");
  p.setName(nullptr);
  EXPECT_STREQ(p.name(), "");
  // The name travels with copies and transforms.
  p.setName(longName.c_str());
  EXPECT_EQ(std::strlen(p.transformed(IgcAffine(2, 0, 0, 2, 0, 0)).name()), 255u);
}

// NaN and both infinities must raise wherever a coordinate or matrix entry comes in, while finite
// values of any size pass. Each case starts with a pending moveTo so that lineTo and curveTo have
// a contour to start and cannot return early as calls without effect.
TEST(IgcPath, NonFiniteCoordinatesAreRefusedAndHugeOnesKept) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    void (*apply)(IgcPath&, double);
  } cases[] = {
      {"moveTo x", [](IgcPath& p, double v) { p.moveTo(IgcFXY(v, 0)); }},
      {"moveTo y", [](IgcPath& p, double v) { p.moveTo(IgcFXY(0, v)); }},
      {"lineTo", [](IgcPath& p, double v) { p.lineTo(IgcFXY(v, 1)); }},
      {"curveTo control 1", [](IgcPath& p, double v) { p.curveTo(IgcFXY(v, 0), IgcFXY(1, 1), IgcFXY(2, 2)); }},
      {"curveTo control 2", [](IgcPath& p, double v) { p.curveTo(IgcFXY(0, 0), IgcFXY(1, v), IgcFXY(2, 2)); }},
      {"curveTo end", [](IgcPath& p, double v) { p.curveTo(IgcFXY(0, 0), IgcFXY(1, 1), IgcFXY(v, 2)); }},
      {"transformed", [](IgcPath& p, double v) { p = p.transformed(IgcAffine(v, 0, 0, 1, 0, 0)); }},
  };
  for (const Case& k : cases) {
    for (double bad : {nan, inf, -inf}) {
      IgcPath p = triangle();
      p.moveTo(IgcFXY(3, 3));
      const IgcPath_body* before = p.body();
      // Sharing the body forces a modification to detach first. A call that began to change the
      // path before refusing the value would leave p with another body, and the address check
      // below would see it. It also keeps the old body alive, so its address cannot be reused.
      IgcPath keep = p;
      bool thrown = false;
      try {
        k.apply(p, bad);
      } catch (IgcException* e) {
        // Exceptions are thrown as pointers, so the holder takes the object over before anything
        // else happens in the handler.
        IgcExceptionPtr held(e);
        thrown = dynamic_cast<IgcEx_Unsupported*>(e) != nullptr;
      }
      EXPECT_TRUE(thrown) << k.what << " " << bad;
      // A refused point leaves the path as it was.
      EXPECT_EQ(p.body(), before) << k.what;
    }
    IgcPath p = triangle();
    p.moveTo(IgcFXY(3, 3));
    k.apply(p, 1e300);
    p.lineTo(IgcFXY(4, 4));  // a pending move becomes part of the outline
    const IgcFRect b = p.bounds();
    // The limit is 1e299 because a control point pulls the curve only part of the way. With one
    // control coordinate at 1e300 the curve reaches at most 4/9 of it, about 4.4e299. The maximum
    // over all four sides lets one check serve both x and y cases.
    EXPECT_GT(std::max({-b.x0, b.x1, -b.y0, b.y1}), 1e299) << k.what;
  }
  // Kept as given: clamping them would change the shape.
  IgcPath h;
  h.moveTo(IgcFXY(-1e300, 1e300));
  h.lineTo(IgcFXY(1e20, -1e20));
  auto segs = segmentsOf(*contoursOf(h)[0]);
  EXPECT_EQ(segs[0].from, IgcFXY(-1e300, 1e300));
  EXPECT_EQ(segs[0].to, IgcFXY(1e20, -1e20));
}

// ---- equality, winding, in-place transform, quadrilaterals, stored and text forms

// Two contours: a closed square with a curved side, and an open polyline.
IgcPath sample() {
  IgcPath p;
  p.moveTo(IgcFXY(0, 0));
  p.lineTo(IgcFXY(10, 0));
  p.curveTo(IgcFXY(14, 3), IgcFXY(14, 7), IgcFXY(10, 10));
  p.lineTo(IgcFXY(0, 10));
  p.closeContour();
  p.moveTo(IgcFXY(20, 20));
  p.lineTo(IgcFXY(30, 25));
  // Neither 1/3 nor 0.1 is exact in binary, so the storage tests that use this path fail if the
  // text form writes too few digits.
  p.lineTo(IgcFXY(1.0 / 3, 0.1));
  return p;
}

// Equality covers the fill type, the contours, their segments and closed flags. It ignores the
// name and a pending moveTo, because neither changes the drawn outline.
TEST(IgcPath, EqualityAndNearness) {
  const struct {
    const char* what;
    IgcPath (*make)();
    bool equal;
    bool nearAt1em6;  // isNear with tolerance 1e-6
  } cases[] = {
      {"a copy", [] { return sample(); }, true, true},
      {"renamed",
       [] {
         IgcPath p = sample();
         p.setName("other");
         return p;
       },
       true, true},
      {"pending moveTo",
       [] {
         IgcPath p = sample();
         p.moveTo(IgcFXY(5, 5));
         return p;
       },
       true, true},
      {"other fill type",
       [] {
         IgcPath p = sample();
         p.setFillType(1);
         return p;
       },
       false, false},
      {"an extra segment",
       [] {
         IgcPath p = sample();
         p.lineTo(IgcFXY(0, 0));
         return p;
       },
       false, false},
      {"an extra contour",
       [] {
         IgcPath p = sample();
         p.moveTo(IgcFXY(1, 1));
         p.lineTo(IgcFXY(2, 2));
         return p;
       },
       false, false},
      {"second contour closed",
       [] {
         IgcPath p = sample();
         p.closeContour();
         return p;
       },
       false, false},
      {"empty", [] { return IgcPath(); }, false, false},
  };
  const IgcPath base = sample();
  for (const auto& c : cases) {
    const IgcPath other = c.make();
    // Checked in both directions, since a comparison that only walked the left path's contours
    // would call a path equal to one with extra contours at the end.
    EXPECT_EQ(base.isEqual(other), c.equal) << c.what;
    EXPECT_EQ(base == other, c.equal) << c.what;
    EXPECT_EQ(base != other, !c.equal) << c.what;
    EXPECT_EQ(other.isEqual(base), c.equal) << c.what;
    EXPECT_EQ(base.isNear(other, 1e-6), c.nearAt1em6) << c.what;
  }
  // Nearness is per point, within the distance given.
  IgcPath a, b;
  a.moveTo(IgcFXY(0, 0));
  a.curveTo(IgcFXY(1, 1), IgcFXY(2, 2), IgcFXY(3, 0));
  b.moveTo(IgcFXY(0, 0));
  // The control points are off by 3e-7 and 4e-7. A tolerance of 5e-7 accepts both, although their
  // sum of 7e-7 exceeds it, and 3.5e-7 refuses the second.
  b.curveTo(IgcFXY(1, 1 + 3e-7), IgcFXY(2 + 4e-7, 2), IgcFXY(3, 0));
  EXPECT_FALSE(a.isEqual(b));
  EXPECT_TRUE(a.isNear(b, 5e-7));
  EXPECT_FALSE(a.isNear(b, 3.5e-7));
  // No distance is at or below a negative tolerance, so even a path compared with itself is not
  // near.
  EXPECT_FALSE(a.isNear(a, -1.0));
  // A line is never near a curve, even through the same points.
  IgcPath l;
  l.moveTo(IgcFXY(0, 0));
  l.lineTo(IgcFXY(3, 0));
  EXPECT_FALSE(l.isNear(b, 10.0));
  // Contours compare the same way.
  const auto ca = contoursOf(a), cb = contoursOf(b);
  EXPECT_TRUE(ca[0]->isEqual(*ca[0]));
  EXPECT_FALSE(ca[0]->isEqual(*cb[0]));
  EXPECT_TRUE(ca[0]->isNear(*cb[0], 1e-6));
  EXPECT_TRUE(IgcPath().isEqual(IgcPath()));
}

// The first point becomes a moveTo and the rest lines. With close set to false the last side is
// left undrawn, which the winding test uses to check that open contours count as closed.
IgcPath polygon(std::initializer_list<IgcFXY> pts, bool close = true) {
  IgcPath p;
  bool first = true;
  for (const IgcFXY& q : pts) {
    if (first)
      p.moveTo(q);
    else
      p.lineTo(q);
    first = false;
  }
  if (close) p.closeContour();
  return p;
}

TEST(IgcPath, WindingNumbersOfLines) {
  // Clockwise on screen (y down): the right side runs downward, +1.
  const IgcPath square = polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  const IgcPath back = polygon({{0, 0}, {0, 10}, {10, 10}, {10, 0}});
  const IgcPath triangle = polygon({{0, 0}, {10, 5}, {0, 10}});
  IgcPath nested = square;
  nested.moveTo(IgcFXY(2, 2));
  nested.lineTo(IgcFXY(8, 2));
  nested.lineTo(IgcFXY(8, 8));
  nested.lineTo(IgcFXY(2, 8));
  nested.closeContour();
  IgcPath hole = square;
  hole.moveTo(IgcFXY(2, 2));
  hole.lineTo(IgcFXY(2, 8));
  hole.lineTo(IgcFXY(8, 8));
  hole.lineTo(IgcFXY(8, 2));
  hole.closeContour();
  const IgcPath open = polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, false);
  const struct {
    const char* what;
    const IgcPath* path;
    IgcFXY p;
    int winding;
  } cases[] = {
      {"square inside", &square, {5, 5}, 1},
      {"square left", &square, {-1, 5}, 0},
      {"square right", &square, {11, 5}, 0},
      {"square above", &square, {5, -1}, 0},
      {"square below", &square, {5, 11}, 0},
      {"reversed inside", &back, {5, 5}, -1},
      {"triangle inside", &triangle, {5, 5}, 1},
      {"ray through a vertex", &triangle, {-5, 5}, 0},
      {"ray along the top", &square, {-5, 0}, 0},
      {"nested inner", &nested, {5, 5}, 2},
      {"nested ring", &nested, {1, 5}, 1},
      {"hole", &hole, {5, 5}, 0},
      {"hole ring", &hole, {9, 5}, 1},
      {"open contour closed", &open, {5, 5}, 1},
      {"empty path", nullptr, {0, 0}, 0},
  };
  for (const auto& c : cases) {
    const IgcPath p = c.path ? *c.path : IgcPath();
    EXPECT_EQ(p.winding(c.p), c.winding) << c.what;
  }
  // A contour counts only its own turns: the inner square alone gives 1 where the whole path gives
  // 2.
  EXPECT_EQ(contoursOf(nested)[1]->winding(IgcFXY(5, 5)), 1);
}

// A curved outline winds like its fine flattening everywhere away from it.
TEST(IgcPath, WindingNumbersOfCurvesAgreeWithTheirFlattening) {
  const double k = 0.5522847498 * 10;  // circle of radius 10 from four cubics
  IgcPath circle;
  circle.moveTo(IgcFXY(10, 0));
  circle.curveTo(IgcFXY(10, k), IgcFXY(k, 10), IgcFXY(0, 10));
  circle.curveTo(IgcFXY(-k, 10), IgcFXY(-10, k), IgcFXY(-10, 0));
  circle.curveTo(IgcFXY(-10, -k), IgcFXY(-k, -10), IgcFXY(0, -10));
  circle.curveTo(IgcFXY(k, -10), IgcFXY(10, -k), IgcFXY(10, 0));
  circle.closeContour();
  // An S-curve closed by a line: rays cross the curve up to three times.
  IgcPath snake;
  snake.moveTo(IgcFXY(0, 0));
  snake.curveTo(IgcFXY(40, 10), IgcFXY(-30, 20), IgcFXY(10, 30));
  snake.closeContour();
  // Loops back over itself: windings of 2.
  IgcPath loop;
  loop.moveTo(IgcFXY(0, 0));
  loop.curveTo(IgcFXY(30, 30), IgcFXY(-30, 30), IgcFXY(0, 0));
  loop.curveTo(IgcFXY(25, 25), IgcFXY(-25, 25), IgcFXY(0, 0));
  loop.closeContour();
  int inside = 0;
  for (const IgcPath* path : {&circle, &snake, &loop}) {
    const IgcPath flat = path->flattened(0.001);
    // Grid coordinates end in .25 or .75, so no ray runs level with the whole-number end points of
    // the curves.
    for (double y = -12.25; y <= 32; y += 0.5) {
      for (double x = -22.25; x <= 32; x += 0.5) {
        const IgcFXY p(x, y);
        // Skip points within 0.1 of the flattened outline.
        bool nearOutline = false;
        forEach(flat.contours(), [&](const IgcContour& c) {
          for (const Seg& s : segmentsOf(c))
            if (distanceToSegment(p, s.from, s.to) < 0.1) nearOutline = true;
          // Winding also counts the implied line from last point back to start, so points near it
          // are left out too. For a closed contour the two points coincide and this is the
          // distance to that point.
          if (distanceToSegment(p, c.lastPoint(), c.startPoint()) < 0.1) nearOutline = true;
        });
        if (nearOutline) continue;
        const int w = path->winding(p);
        ASSERT_EQ(w, flat.winding(p)) << x << " " << y;
        if (w != 0) ++inside;
      }
    }
  }
  // Guards against a comparison that passes on outside points alone, where both windings would be
  // 0.
  EXPECT_GT(inside, 1000);
  EXPECT_EQ(circle.winding(IgcFXY(0, 0)), 1);
  // These two points lie close to either side of the circle, at radii of about 9.905 and 10.104.
  // The first falls in the band that the grid comparison leaves out.
  EXPECT_EQ(circle.winding(IgcFXY(9.9, 0.3)), 1);
  EXPECT_EQ(circle.winding(IgcFXY(10.1, 0.3)), 0);
  EXPECT_EQ(std::abs(loop.winding(IgcFXY(0, 10))), 2);
}

TEST(IgcPath, TransformInPlace) {
  IgcPath p = triangle();
  const IgcPath keep = p;
  p.transform(IgcAffine(1, 0, 0, 1, 0, 0));
  EXPECT_TRUE(p.sharesBodyWith(keep));
  // This is a half turn, not a scaling by a half: (10,10) goes to (-10,-10).
  const IgcAffine half(-1, 0, 0, -1, 0, 0);
  p.transform(half);
  EXPECT_TRUE(p.isEqual(keep.transformed(half)));
  EXPECT_EQ(p.bounds(), IgcFRect(IgcFXY(-10, -10), IgcFXY(0, 0)));
  // The copy still holds the untouched triangle.
  EXPECT_TRUE(keep.isEqual(triangle()));
  EXPECT_EQ(keep.bounds(), IgcFRect(IgcFXY(0, 0), IgcFXY(10, 10)));
}

TEST(IgcPath, SegmentQuads) {
  IgcPath line;
  line.setName("edge");
  line.setFillType(1);
  line.moveTo(IgcFXY(0, 0));
  line.lineTo(IgcFXY(10, 0));
  line.lineTo(IgcFXY(10, 0));  // no length: dropped
  // A width of 2 puts the long sides 1 to each side of the line, giving the corners (0,1), (10,1),
  // (10,-1), (0,-1).
  const IgcPath q = line.segmentQuads(2);
  ASSERT_EQ(contoursOf(q).size(), 1u);
  const IgcContour& c = *contoursOf(q)[0];
  EXPECT_TRUE(c.closed());
  const auto segs = segmentsOf(c);
  ASSERT_EQ(segs.size(), 4u);
  const IgcFXY corners[] = {{0, 1}, {10, 1}, {10, -1}, {0, -1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(segs[i].from, corners[i]) << i;
    EXPECT_EQ(segs[i].to, corners[(i + 1) % 4]) << i;
  }
  EXPECT_EQ(q.bounds(), IgcFRect(IgcFXY(0, -1), IgcFXY(10, 1)));
  // The result always asks for non-zero filling, whatever the source's fill type, because
  // quadrilaterals may overlap. Under an even-odd rule an overlap with winding 2 would become a
  // hole.
  EXPECT_EQ(q.fillType(), IgcPath_types::fillNonZero);
  EXPECT_STREQ(q.name(), "edge");
  EXPECT_EQ(line.segmentQuads(-2), q);  // the width's sign does not matter

  // Every segment of a triangle becomes a quadrilateral; all wind the same
  // way, so where two overlap (at the corners) the winding adds up.
  const IgcPath t = triangle().segmentQuads(1);
  EXPECT_EQ(contoursOf(t).size(), 3u);
  EXPECT_NE(t.winding(IgcFXY(5, 0)), 0);
  EXPECT_NE(t.winding(IgcFXY(10, 5)), 0);
  EXPECT_EQ(t.winding(IgcFXY(7, 3)), 0);  // inside the triangle, away from its sides
  // The point lies in the quadrilateral of the bottom side (y from -0.5 to 0.5) and in that of the
  // right side (x from 9.5 to 10.5). Opposite directions would cancel to 0 and leave a gap at the
  // corner.
  EXPECT_EQ(std::abs(t.winding(IgcFXY(9.8, 0.2))), 2);
  // Curves are flattened first.
  IgcPath curve;
  curve.moveTo(IgcFXY(0, 0));
  curve.curveTo(IgcFXY(0, 10), IgcFXY(10, 10), IgcFXY(10, 0));
  int lines = 0;
  // The temporary flattened path lives until the end of this statement, so the list reference
  // passed to forEach stays valid for the whole walk.
  forEach(curve.flattened(0.1).contours(), [&](const IgcContour& k) { lines += k.segmentCount(); });
  EXPECT_EQ(int(contoursOf(curve.segmentQuads(1)).size()), lines);
  EXPECT_TRUE(IgcPath().segmentQuads(1).isEmpty());
}

// The stored form in each mode reads back into the same path.
TEST(IgcPath, StoredFormRoundTrips) {
  const struct {
    bool binary;
    int order;
  } modes[] = {{false, IgcStorableLittleEndian}, {true, IgcStorableLittleEndian}, {true, IgcStorableBigEndian}};
  IgcPath nested = sample();
  nested.setFillType(1);
  nested.moveTo(IgcFXY(-1e8, 0.1));
  nested.curveTo(IgcFXY(0.7, -2.5e-7), IgcFXY(3, 1.0 / 7), IgcFXY(4, 5));
  for (const IgcPath& path : {sample(), nested, IgcPath(), triangle()}) {
    for (const auto& m : modes) {
      std::stringstream ss;
      {
        IgcStorableWriter w(ss, m.binary, m.order);
        // Set after the writer is built and before store, so the check below shows that store puts
        // the caller's precision back after writing with its own.
        ss.precision(3);
        path.store(w);
        EXPECT_EQ(ss.precision(), 3);  // restored
      }
      IgcStorableReader r(ss);
      const IgcPath back = IgcPath::load(r);
      EXPECT_TRUE(back.isEqual(path)) << m.binary << " " << m.order;
      EXPECT_EQ(back.bounds(), path.bounds()) << m.binary << " " << m.order;
      EXPECT_EQ(back.hasCurves(), path.hasCurves()) << m.binary << " " << m.order;
    }
  }
  std::stringstream ss;
  {
    IgcStorableWriter w(ss, false, IgcStorableLittleEndian);
    triangle().store(w);
  }
  const std::string text = ss.str();
  // The 14 skips the marker line itself. The values that follow are the fill type 0, one contour,
  // closed flag 1 and three segments, each with its letter, start and end point.
  EXPECT_EQ(text.substr(text.find("Start of Data\n") + 14), "0,1,1,3,l(0,0)(10,0),l(10,0)(10,10),l(10,10)(0,0)");
}

// A stored form from outside that breaks the rules raises; nothing leaks.
TEST(IgcPath, StoredFormRefusals) {
  const struct {
    const char* data;
    const char* raises;  // "syntax", "eos" or "unsupported"
  } cases[] = {
      {"0,-1", "syntax"},
      {"0,1,2,0", "syntax"},
      {"0,1,-1,0", "syntax"},
      {"0,1,0,-3", "syntax"},
      {"0,1,0,1,x(0,0)(1,1)", "syntax"},
      {"0;1", "syntax"},
      {"0,1,0,1,l(0,0)[1,1]", "syntax"},
      {"0,1,0,1,l(0,0)(1,nan)", "syntax"},
      {"0,2,0,1,l(0,0)(1,1)", "eos"},
      {"0,1,0,2,l(0,0)(1,1),c(1,1)(2,2)", "eos"},
      {"0,1000000000", "eos"},
      {"0,1,0,1,l(0,0)(1e999,1)", "syntax"},
  };
  for (const auto& c : cases) {
    // Building the writer and letting it go puts only the header into the stream, so that the
    // reader accepts it and the faulty data follows directly.
    std::stringstream ss;
    { IgcStorableWriter w(ss, false, IgcStorableLittleEndian); }
    ss << c.data;
    IgcStorableReader r(ss);
    // Stays "none" if load returns normally, so a form that is wrongly accepted fails with a
    // readable message. An exception of another type reports its description instead.
    std::string got = "none";
    try {
      IgcPath::load(r);
    } catch (IgcException* e) {
      IgcExceptionPtr held(e);
      got = dynamic_cast<IgcEx_StorableBadSyntax*>(e) ? "syntax"
            : dynamic_cast<IgcEx_StorableEOS*>(e)     ? "eos"
            : dynamic_cast<IgcEx_Unsupported*>(e)     ? "unsupported"
                                                      : e->description();
    }
    EXPECT_EQ(got, c.raises) << c.data;
  }
  // A binary point that is not finite is refused like any other.
  std::stringstream ss;
  {
    IgcStorableWriter w(ss, true, IgcStorableLittleEndian);
    // Same order as in the text form: fill type, contour count, closed flag, segment count, then
    // the letter and four coordinates. Text parsing refuses an infinite number as bad syntax,
    // while binary data can carry one, so here the refusal comes as unsupported.
    w.writeInt(0);
    w.writeInt(1);
    w.writeInt(0);
    w.writeInt(1);
    w.writeChar('l');
    w.writeDouble(0);
    w.writeDouble(0);
    w.writeDouble(std::numeric_limits<double>::infinity());
    w.writeDouble(0);
  }
  IgcStorableReader r(ss);
  bool unsupported = false;
  try {
    IgcPath::load(r);
  } catch (IgcException* e) {
    IgcExceptionPtr held(e);
    unsupported = dynamic_cast<IgcEx_Unsupported*>(e) != nullptr;
  }
  EXPECT_TRUE(unsupported);
}

TEST(IgcPath, TextFormReadsBack) {
  IgcPath withCurve;
  withCurve.setFillType(1);
  withCurve.moveTo(IgcFXY(0, 0));
  withCurve.curveTo(IgcFXY(1.5, -2), IgcFXY(3, 4), IgcFXY(5, 6));
  withCurve.lineTo(IgcFXY(-7, 0.25));
  withCurve.moveTo(IgcFXY(100, 100));
  withCurve.lineTo(IgcFXY(200, 100));
  withCurve.closeContour();
  for (const IgcPath& path : {triangle(), withCurve, IgcPath()}) {
    std::stringstream ss;
    ss << path << "trailing";
    // Starts out filled, so that reading has to replace the old contours, fill type and curve flag
    // instead of adding to them.
    IgcPath back = sample();
    ss >> back;
    ASSERT_FALSE(ss.fail());
    EXPECT_TRUE(back.isEqual(path));
    EXPECT_EQ(back.bounds(), path.bounds());
    EXPECT_EQ(back.hasCurves(), path.hasCurves());
    std::string rest;
    // Getting the whole word back shows that reading stopped right at the end of the path's text,
    // even for a path with no contours.
    ss >> rest;
    EXPECT_EQ(rest, "trailing");
  }
}

TEST(IgcPath, TextFormMismatchesFailTheStream) {
  std::ostringstream os;
  os << triangle();
  const std::string good = os.str();
  const struct {
    const char* what;
    std::string from, to;
  } cases[] = {
      {"bounds label", "PathBounds:   ", "PathBounds:  "}, {"bounds bracket", "[(0,0)", "((0,0)"},
      {"fill type", "FillType:     0", "FillType:     x"}, {"contour count", "1 contours", "-1 contours"},
      {"contour number", "contour 1", "contour 2"},        {"closed flag", "closed 1", "closed 2"},
      {"segment count", "3 segments", "4 segments"},       {"segment tag", "lineto (10,0)", "moveto (10,0)"},
      {"blanks", "(10,0)   (10,10)", "(10,0)  (10,10)"},   {"not a number", "(10,10)   (0,0)", "(10,10)   (nan,0)"},
      {"extra text", "3 segments", "3 segments!"},         {"truncated", "lineto (10,10)   (0,0)\n", ""},
  };
  // Each case spoils the first match of one piece of otherwise good text. The search must succeed,
  // or a changed output format would leave the text intact and the case would test nothing.
  for (const auto& c : cases) {
    std::string text = good;
    const auto at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.what;
    text.replace(at, c.from.size(), c.to);
    std::istringstream is(text);
    IgcPath target = sample();
    // The body must stay the same even when the fault comes in the last segment, as in the
    // truncated case. Reading therefore has to build the new path apart from the target and assign
    // it only once everything has matched.
    const IgcPath_body* before = target.body();
    is >> target;
    EXPECT_TRUE(is.fail()) << c.what;
    EXPECT_EQ(target.body(), before) << c.what;
  }
}

}  // namespace
