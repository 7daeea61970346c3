/*
 * Builds, compares, transforms, flattens and hit-tests outlines made of contours of lines and
 * cubic curves, and writes and reads them in a compact stored form and a line-by-line text form.
 * IgcContour and IgcPath are values over shared bodies: a changing call first obtains a private
 * body through makeUnique(), while derived shapes such as transformed() are built in a fresh body
 * that is deleted again if a point is refused. A path's moveTo only records a pending point; the
 * next lineTo or curveTo turns it into a contour. The two readers go through IgcPathBuilder_
 * instead, which keeps segments exactly as given.
 */
#include "Igc/IgcPath.h"

#include <cmath>
#include <cstring>
#include <ostream>

#include <istream>
#include <locale>
#include <sstream>
#include <string>

#include "Igc/IgcCurveRoots.h"
#include "Igc/IgcException.h"
#include "Igc/IgcMutex.h"
#include "Igc/IgcStorable.h"

namespace {

double checkedCoordinate(double v) {
  // The exception is thrown as a pointer to a new object, so a handler has to catch a pointer.
  if (!std::isfinite(v)) throw new IgcEx_Unsupported(IgcNewWhere("IgcPath", __LINE__), "IgcPath: coordinate is not a finite number");
  return v;
}

// Subdivides the cubic (p0, p1, p2, p3) into lines on the contour being built.
void flattenCurve(IgcPath_body& out, const IgcFXY& p0, const IgcFXY& p1, const IgcFXY& p2, const IgcFXY& p3, double d,
                  int depth) {
  // Sums how far the control points lie from the one-third and two-thirds points of the chord,
  // times 3; it is 0 when the cubic is an evenly paced straight line. For (0,0), (0,10), (10,10),
  // (10,0) it is 10 + 10 + 30 + 30 = 80.
  const double m = std::fabs(3 * p1.x - 2 * p0.x - p3.x) + std::fabs(3 * p2.x - 2 * p3.x - p0.x) +
                   std::fabs(3 * p1.y - 2 * p0.y - p3.y) + std::fabs(3 * p2.y - 2 * p3.y - p0.y);
  // The depth limit bounds the work at 2^16 lines for a curve, even if m never gets below d.
  if (depth >= 16 || m < d) {
    out.lineTo(p3);
    return;
  }
  // De Casteljau halving with the divisions put off: s01 is twice a midpoint, s012 four times one,
  // and mid divides by 8. The curve measured above is cut at (5, 7.5).
  const IgcFXY s01 = p0 + p1;
  const IgcFXY s12 = p1 + p2;
  const IgcFXY s23 = p2 + p3;
  const IgcFXY s012 = s01 + s12;
  const IgcFXY s123 = s12 + s23;
  const IgcFXY mid = (s012 + s123) / 8;
  // The first half has to be finished before the second, because each lineTo starts where the
  // contour ends at that moment.
  flattenCurve(out, p0, s01 / 2, s012 / 4, mid, d, depth + 1);
  flattenCurve(out, mid, s123 / 4, s23 / 2, p3, d, depth + 1);
}

// Within the distance tolerance; tolerance 0 is exact equality.
bool pointsNear(const IgcFXY& a, const IgcFXY& b, double tolerance) noexcept {
  // Squares of very small differences can underflow to 0, so the distance test below could not
  // stand in for exact equality.
  if (tolerance == 0.0) return a == b;
  const double dx = a.x - b.x, dy = a.y - b.y;
  // Squaring hides the sign of the tolerance, so a negative one is refused separately and matches
  // nothing.
  return dx * dx + dy * dy <= tolerance * tolerance && tolerance >= 0;
}

// The crossing of the ray from p toward +x with the line a -> b: +1 when the
// line runs downward, -1 upward, 0 when it does not cross. Half-open in y:
// an end at p's height counts as above the ray.
int lineCrossing(const IgcFXY& a, const IgcFXY& b, const IgcFXY& p) noexcept {
  const bool aAbove = a.y <= p.y, bAbove = b.y <= p.y;
  // Horizontal lines end here, so the division below has a nonzero divisor. As an end at p's
  // height falls on one side only, a vertex shared by two lines that pass through the ray is
  // counted once.
  if (aAbove == bAbove) return 0;
  const double x = a.x + (p.y - a.y) * ((b.x - a.x) / (b.y - a.y));
  // A crossing exactly at p does not count. Example: from (0,0) to (0,10) with p = (-5,5), x is 0,
  // which is right of -5, and y grows, so the result is +1.
  if (!(x > p.x)) return 0;
  return b.y > a.y ? 1 : -1;
}

// The same for a cubic: it is cut at the extremes of its height into pieces
// that run monotonically in y; each piece crosses as its chord's ends say,
// at the parameter the cubic solver finds for p's height.
int curveCrossing(const IgcBezier& z, const IgcFXY& p) {
  const double y0 = z.p0.y, y1 = z.p1.y, y2 = z.p2.y, y3 = z.p3.y;
  // Power form of the height: y(t) = a3 t^3 + a2 t^2 + a1 t + y0. The quadratic solved below is
  // its derivative, whose roots are the extremes.
  const double a3 = y3 - 3.0 * y2 + 3.0 * y1 - y0;
  const double a2 = 3.0 * (y0 - 2.0 * y1 + y2);
  const double a1 = 3.0 * (y1 - y0);
  double cuts[4] = {0.0, 0.0, 0.0, 1.0};
  int n = 1;
  double r[2];
  const int extremes = IgcSolveQuadratic(3.0 * a3, 2.0 * a2, a1, r[0], r[1]);
  // Only roots strictly inside (0, 1) and above the previous cut are kept, so the cuts strictly
  // increase and a double root makes no empty piece. With two extremes n reaches 3, and the
  // closing 1.0 takes the last slot.
  for (int i = 0; i < extremes; ++i)
    if (0.0 < r[i] && r[i] < 1.0 && r[i] > cuts[n - 1]) cuts[n++] = r[i];
  cuts[n] = 1.0;

  int w = 0;
  for (int k = 0; k < n; ++k) {
    const double ta = cuts[k], tb = cuts[k + 1];
    // At the curve's ends the given heights are used rather than evaluated ones. The neighbouring
    // segment tests the same numbers, so rounding cannot make a shared end count twice or be
    // missed.
    const double ya = ta == 0.0 ? y0 : z.pointAt(ta).y;
    const double yb = tb == 1.0 ? y3 : z.pointAt(tb).y;
    // The same half-open rule as in lineCrossing; a piece with both ends on one side cannot cross,
    // since it is monotonic.
    if ((ya <= p.y) == (yb <= p.y)) continue;
    // The parameter of p's height inside the piece: the solver's root there,
    // else bisection (the piece is monotonic).
    double t = -1.0;
    double roots[3];
    const int m = IgcSolveCubic(a3, a2, a1, y0 - p.y, roots);
    // A root at a cut may come out slightly beyond it through rounding; it is accepted within the
    // slack and clamped back into the piece.
    const double slack = 1e-9;
    for (int i = 0; i < m; ++i)
      if (roots[i] >= ta - slack && roots[i] <= tb + slack) {
        t = std::min(tb, std::max(ta, roots[i]));
        break;
      }
    // An accepted root is clamped to at least ta, which is never negative, so t is still below 0
    // only when no root fitted.
    if (t < 0.0) {
      double lo = ta, hi = tb;
      const bool rising = yb > ya;
      for (int i = 0; i < 100; ++i) {
        const double mid = 0.5 * (lo + hi);
        // lo stays on the side of p's height where the piece begins, hi on the side where it ends;
        // comparing with rising makes one test serve both directions.
        if ((z.pointAt(mid).y <= p.y) == rising)
          lo = mid;
        else
          hi = mid;
      }
      t = 0.5 * (lo + hi);
    }
    if (z.pointAt(t).x > p.x) w += yb > ya ? 1 : -1;
  }
  return w;
}

// Refuses a point that is not finite, as the path's writers do.
void requireFinite(const IgcFXY& p) { (void)IgcPathCheckedPoint(p); }

}  // namespace

// Builds a path body contour by contour, keeping every segment as given (a
// closed contour is not closed by an extra line). The bounds are the union
// of the contours' bounds; the curve flag is set when a contour has curves.
class IgcPathBuilder_ {
 public:
  // The builder owns the body until release() sets body_ to null, so a reader that throws or gives
  // up midway drops the half-built path through the destructor.
  IgcPathBuilder_() : body_(new IgcPath_body) {}
  ~IgcPathBuilder_() { delete body_; }
  IgcPathBuilder_(const IgcPathBuilder_&) = delete;
  IgcPathBuilder_& operator=(const IgcPathBuilder_&) = delete;

  void setFillType(int fillType) noexcept { body_->fillType_ = fillType; }
  // The returned contour is filled by the caller and stays current until the next beginContour()
  // or release(). The previous contour must be finished before the new one is appended, because
  // finishContour() recognises the first contour by a count of 1.
  IgcContour& beginContour() {
    finishContour();
    contour_ = new IgcContour;
    body_->contours_.append(contour_);
    return *contour_;
  }
  // Hands the body over (fresh, unowned).
  IgcPath_body* release() {
    finishContour();
    IgcPath_body* b = body_;
    body_ = nullptr;
    return b;
  }

 private:
  // Bounds and curve flag are taken over only now, since the contour was still empty when it was
  // appended. With two contours, the first replaces the body's bounds at count 1 and the second is
  // united at count 2.
  void finishContour() noexcept {
    if (!contour_) return;
    body_->uniteBounds(contour_->bounds(), body_->contours_.count() == 1);
    if (contour_->hasCurves()) body_->hasCurves_ = true;
    contour_ = nullptr;
  }

  IgcPath_body* body_;
  IgcContour* contour_ = nullptr;
};

IgcFXY IgcPathCheckedPoint(const IgcFXY& p) { return IgcFXY(checkedCoordinate(p.x), checkedCoordinate(p.y)); }

// ---- segments

IgcFRect IgcContourSegmentCurveto::bounds() const noexcept {
  return IgcBezier(startPoint(), control1_, control2_, end()).bounds();
}

// ---- contour bodies

namespace {

// The one empty body that the empty values of Body's class share: made on
// first use, adopted, never freed.
template <class Body>
Body* sharedEmptyBody() {
  // Function statics of a template exist once for each Body type, so contours and paths have
  // separate empty bodies.
  static IgcOnce once;
  static Body* empty = nullptr;
  once.call([] {
    Body* b = new Body;
    b->adopt();
    empty = b;
  });
  return empty;
}

}  // namespace

IgcContour_body* IgcContour_body::sharedEmpty() { return sharedEmptyBody<IgcContour_body>(); }

// Segments are made anew instead of shared, because each is constructed from the lastPointPtr() of
// the body it belongs to. Bounds and curve flag need no copying: the building calls work them out
// again.
IgcContour_body* IgcContour_body::clone() const {
  IgcContour_body* b = new IgcContour_body;
  try {
    // This has to come first, as moveTo has no effect once there are segments.
    b->moveTo(start_);
    IgcDqForEach(segments_, [b](const IgcContourSegment& s) {
      if (s.kind() == 1)
        b->lineTo(s.end());
      else if (s.kind() == 2)
        b->curveTo(s.controlPoint1(), s.controlPoint2(), s.end());
    });
    b->closed_ = closed_;
  } catch (...) {
    delete b;
    throw;
  }
  return b;
}

// Moves the start only while the contour has no segments; later calls change nothing but still
// refuse a point that is not finite.
void IgcContour_body::moveTo(const IgcFXY& p) {
  const IgcFXY q = IgcPathCheckedPoint(p);
  if (!segments_.isEmpty()) return;
  start_ = q;
  bounds_ = IgcFRect(q, q);
}

void IgcContour_body::lineTo(const IgcFXY& p) {
  const IgcFXY q = IgcPathCheckedPoint(p);
  // The segment takes its start from lastPointPtr(), so it must be constructed before it is
  // appended.
  auto* s = new IgcContourSegmentLineto(lastPointPtr(), q);
  segments_.append(s);
  bounds_.unite(s->bounds());
}

void IgcContour_body::curveTo(const IgcFXY& c1, const IgcFXY& c2, const IgcFXY& p) {
  // All three points are checked before anything is allocated or changed, so a refused point
  // leaves the contour as it was.
  const IgcFXY a = IgcPathCheckedPoint(c1);
  const IgcFXY b = IgcPathCheckedPoint(c2);
  const IgcFXY q = IgcPathCheckedPoint(p);
  auto* s = new IgcContourSegmentCurveto(lastPointPtr(), a, b, q);
  segments_.append(s);
  bounds_.unite(s->bounds());
  hasCurves_ = true;
}

bool IgcContour_body::isEqual(const IgcContour_body& o) const noexcept { return isNear(o, 0.0); }

// Compares the closed flag, start, segment kinds and points in order; the same outline begun at
// another vertex is therefore not near. Segment starts are not compared, being the start point or
// the previous segment's end.
bool IgcContour_body::isNear(const IgcContour_body& o, double tolerance) const noexcept {
  // The shortcut for a shared body keeps the rule that a negative tolerance matches nothing.
  if (this == &o) return tolerance >= 0;
  if (closed_ != o.closed_ || segments_.count() != o.segments_.count()) return false;
  if (!pointsNear(start_, o.start_, tolerance)) return false;
  const auto* b = o.segments_.next();
  // The list is a ring whose head is segments_ itself, which ends the walk. Only a is tested,
  // because the counts were found equal above.
  for (const auto* a = segments_.next(); a != &segments_; a = a->next(), b = b->next()) {
    const IgcContourSegment& s = *a->object();
    const IgcContourSegment& t = *b->object();
    if (s.kind() != t.kind() || !pointsNear(s.end(), t.end(), tolerance)) return false;
    if (s.kind() == 2 && !(pointsNear(s.controlPoint1(), t.controlPoint1(), tolerance) &&
                           pointsNear(s.controlPoint2(), t.controlPoint2(), tolerance)))
      return false;
  }
  return true;
}

// Adds up signed crossings, treating an open contour as closed. For the square (0,0), (10,0),
// (10,10), (0,10) and p = (5,5), only the side at x = 10 crosses the ray, running downward, so the
// result is 1.
int IgcContour_body::winding(const IgcFXY& p) const {
  int w = 0;
  IgcDqForEach(segments_, [&](const IgcContourSegment& s) {
    if (s.kind() == 2)
      w += curveCrossing(IgcBezier(s.startPoint(), s.controlPoint1(), s.controlPoint2(), s.end()), p);
    else
      w += lineCrossing(s.startPoint(), s.end(), p);
  });
  // The closing line (of no length when the contour ends at its start).
  return w + lineCrossing(lastPoint(), start_, p);
}

// ---- contours

IgcContour::IgcContour() : IgcSmartValue<IgcContour_body>(IgcContour_body::sharedEmpty()) {}

namespace {

// The building steps of the values over bodies (IgcContour, IgcPath): the
// points are checked before the body is made private, so a refused point
// leaves the value sharing the body it had.
template <class Value>
void valueMoveTo(Value& v, const IgcFXY& p) {
  const IgcFXY q = IgcPathCheckedPoint(p);
  v.makeUnique()->moveTo(q);
}

template <class Value>
void valueLineTo(Value& v, const IgcFXY& p) {
  const IgcFXY q = IgcPathCheckedPoint(p);
  v.makeUnique()->lineTo(q);
}

template <class Value>
void valueCurveTo(Value& v, const IgcFXY& c1, const IgcFXY& c2, const IgcFXY& p) {
  const IgcFXY a = IgcPathCheckedPoint(c1);
  const IgcFXY b = IgcPathCheckedPoint(c2);
  const IgcFXY q = IgcPathCheckedPoint(p);
  v.makeUnique()->curveTo(a, b, q);
}

}  // namespace

// With segments present the start cannot move, so the point is only checked and the body stays
// shared instead of being copied for nothing.
void IgcContour::moveTo(const IgcFXY& p) {
  if (segmentCount() == 0)
    valueMoveTo(*this, p);
  else
    requireFinite(p);
}

void IgcContour::lineTo(const IgcFXY& p) { valueLineTo(*this, p); }

void IgcContour::curveTo(const IgcFXY& c1, const IgcFXY& c2, const IgcFXY& p) { valueCurveTo(*this, c1, c2, p); }

void IgcContour::setClosed(bool closed) {
  // An unchanged flag must not cost a private copy of the body.
  if (body()->closed() == closed) return;
  makeUnique()->setClosed(closed);
}

// ---- path bodies

IgcPath_body* IgcPath_body::sharedEmpty() { return sharedEmptyBody<IgcPath_body>(); }

// Cuts longer names to nameSize - 1 bytes and always ends them with a zero; null gives the empty
// name.
void IgcPath_body::setName(const char* name) noexcept {
  if (!name) {
    name_[0] = 0;
    return;
  }
  std::size_t n = 0;
  while (n < nameSize - 1 && name[n]) ++n;
  std::memcpy(name_, name, n);
  name_[n] = 0;
}

// The new contour value refers to the same body as c, and a later change to either copies it
// first. Bounds and curve flag of the path are left alone, so the caller has to see to them.
void IgcPath_body::appendSharing(const IgcContour& c) {
  contours_.append(new IgcContour(const_cast<IgcContour_body*>(c.body())));
}

// For the first contour the rectangle held so far is replaced, because uniting would pull its old
// extent into the result.
void IgcPath_body::uniteBounds(const IgcFRect& r, bool first) noexcept {
  if (first)
    bounds_ = r;
  else
    bounds_.unite(r);
}

// Copies the path's own fields but shares the contour bodies, so the cost depends on the number of
// contours and not on their segments.
IgcPath_body* IgcPath_body::clone() const {
  IgcPath_body* b = new IgcPath_body;
  try {
    std::memcpy(b->name_, name_, sizeof name_);
    b->fillType_ = fillType_;
    b->bounds_ = bounds_;
    b->moveToPending_ = moveToPending_;
    b->hasCurves_ = hasCurves_;
    b->currentPoint_ = currentPoint_;
    IgcDqForEach(contours_, [b](const IgcContour& c) { b->appendSharing(c); });
  } catch (...) {
    delete b;
    throw;
  }
  return b;
}

IgcPath_body* IgcPath_body::transformed(const IgcAffine& m) const {
  IgcPath_body* b = new IgcPath_body;
  try {
    std::memcpy(b->name_, name_, sizeof name_);
    b->fillType_ = fillType_;
    b->moveToPending_ = moveToPending_;
    b->hasCurves_ = hasCurves_;
    // Checked again after the transform, because finite inputs can still overflow to infinity.
    b->currentPoint_ = IgcPathCheckedPoint(currentPoint_ * m);
    bool first = true;
    IgcDqForEach(contours_, [&](const IgcContour& src) {
      IgcContour* c = new IgcContour;
      b->contours_.append(c);
      c->moveTo(src.startPoint() * m);
      IgcDqForEach(src.segments(), [&](const IgcContourSegment& s) {
        if (s.kind() == 1)
          c->lineTo(s.end() * m);
        else if (s.kind() == 2)
          c->curveTo(s.controlPoint1() * m, s.controlPoint2() * m, s.end() * m);
      });
      c->setClosed(src.closed());
      // Bounds come from the transformed contours. Transforming the old rectangle instead could
      // give too large a box, for instance after a rotation.
      b->uniteBounds(c->bounds(), first);
      first = false;
    });
  } catch (...) {
    delete b;
    throw;
  }
  return b;
}

// A path without contours counts as all closed.
bool IgcPath_body::allClosed() const noexcept {
  for (auto* n = contours_.next(); n != &contours_; n = n->next())
    if (!n->object()->closed()) return false;
  return true;
}

// Makes a path whose contours are all closed, for filling. The name, pending move and current
// point are not carried over.
IgcPath_body* IgcPath_body::closedForFill() const {
  IgcPath_body* b = new IgcPath_body;
  try {
    b->fillType_ = fillType_;
    b->hasCurves_ = hasCurves_;
    bool first = true;
    IgcDqForEach(contours_, [&](const IgcContour& src) {
      // An open contour of at most one line encloses no area and is dropped. Dropped contours have
      // no curves, so the copied hasCurves_ stays right.
      if (!src.closed() && src.segmentCount() <= 1 && !src.hasCurves()) return;
      b->appendSharing(src);
      IgcContour* c = b->lastContour();
      if (!c->closed()) {
        // The contour still shares its body with this path here; lineTo and setClosed make it
        // private first, so the source is not changed. An open (0,0), (10,0), (10,10) gains a
        // third line back to (0,0).
        if (c->lastPoint() != c->startPoint()) c->lineTo(c->startPoint());
        c->setClosed(true);
      }
      b->uniteBounds(c->bounds(), first);
      first = false;
    });
  } catch (...) {
    delete b;
    throw;
  }
  return b;
}

// Replaces curves by lines; contours without curves are shared rather than rebuilt.
IgcPath_body* IgcPath_body::flattened(double tolerance) const {
  double t = tolerance;
  // Written as a negation so that a NaN tolerance also ends up as 0.01. The limit handed to
  // flattenCurve is six times the tolerance, so 0.1 gives 0.6.
  if (!(t >= 0.01)) t = 0.01;
  const double d = 6 * t;
  IgcPath_body* b = new IgcPath_body;
  try {
    b->fillType_ = fillType_;
    IgcDqForEach(contours_, [&](const IgcContour& src) {
      b->moveTo(src.startPoint());
      if (!src.hasCurves()) {
        // The contour stands for the pending start point.
        b->moveToPending_ = false;
        // Has to be read before the append, after which the list is no longer empty.
        const bool first = b->contours_.isEmpty();
        b->appendSharing(src);
        b->uniteBounds(src.bounds(), first);
        return;
      }
      IgcDqForEach(src.segments(), [&](const IgcContourSegment& s) {
        if (s.kind() == 1)
          b->lineTo(s.end());
        else if (s.kind() == 2)
          flattenCurve(*b, s.startPoint(), s.controlPoint1(), s.controlPoint2(), s.end(), d, 0);
      });
      if (src.closed()) b->closeContour();
    });
  } catch (...) {
    delete b;
    throw;
  }
  return b;
}

// Turns each segment of nonzero length into a closed rectangle of its own, |width| wide and
// centred on the segment, without joins or caps. Curves are flattened first, and that temporary
// path is deleted on both ways out.
IgcPath_body* IgcPath_body::segmentQuads(double width) const {
  IgcPath_body* flat = hasCurves_ ? flattened(0.1) : nullptr;
  const IgcPath_body& src = flat ? *flat : *this;
  const double half = std::fabs(width) / 2;
  IgcPath_body* b = new IgcPath_body;
  try {
    std::memcpy(b->name_, name_, sizeof name_);
    // The rectangles all run round in the same sense, so where neighbours overlap their windings
    // add up and the overlap stays filled.
    b->fillType_ = fillNonZero;
    IgcDqForEach(src.contours_, [&](const IgcContour& c) {
      IgcDqForEach(c.segments(), [&](const IgcContourSegment& s) {
        const IgcFXY a = s.startPoint(), e = s.end();
        const double dx = e.x - a.x, dy = e.y - a.y;
        const double len = std::hypot(dx, dy);
        // A segment without length has no direction; dividing by len would give NaN, which moveTo
        // refuses by throwing.
        if (len == 0.0) return;
        // The normal, scaled to half the width. For (0,0) to (10,0) and width 2 it is (0,1),
        // giving the corners (0,1), (10,1), (10,-1), (0,-1).
        const IgcFXY o(-dy / len * half, dx / len * half);
        b->moveTo(a + o);
        b->lineTo(e + o);
        b->lineTo(e - o);
        b->lineTo(a - o);
        b->closeContour();
      });
    });
    b->moveToPending_ = false;
    b->currentPoint_ = IgcFXY();
  } catch (...) {
    delete b;
    delete flat;
    throw;
  }
  delete flat;
  return b;
}

bool IgcPath_body::isEqual(const IgcPath_body& o) const noexcept { return isNear(o, 0.0); }

// Fill type and contours decide, in order; name, bounds, current point and a pending move are
// ignored.
bool IgcPath_body::isNear(const IgcPath_body& o, double tolerance) const noexcept {
  if (fillType_ != o.fillType_ || contours_.count() != o.contours_.count()) return false;
  const auto* b = o.contours_.next();
  for (const auto* a = contours_.next(); a != &contours_; a = a->next(), b = b->next())
    if (!a->object()->isNear(*b->object(), tolerance)) return false;
  return true;
}

// Returns the plain sum over the contours without consulting the fill type; applying the fill rule
// is up to the caller.
int IgcPath_body::winding(const IgcFXY& p) const {
  int w = 0;
  IgcDqForEach(contours_, [&](const IgcContour& c) { w += c.winding(p); });
  return w;
}

// Creates no contour yet, so several moves in a row leave no empty contours behind, only the last
// point. The bounds follow the point only while the path has no contours.
void IgcPath_body::moveTo(const IgcFXY& p) {
  const IgcFXY q = IgcPathCheckedPoint(p);
  currentPoint_ = q;
  if (contours_.isEmpty()) bounds_ = IgcFRect(q, q);
  moveToPending_ = true;
}

// Must run before a segment is added, so that the segment goes to the contour the last moveTo
// asked for and not to the one before it.
void IgcPath_body::flushMoveTo() {
  if (!moveToPending_) return;
  moveToPending_ = false;
  IgcContour* c = new IgcContour;
  contours_.append(c);
  c->moveTo(currentPoint_);
}

void IgcPath_body::lineTo(const IgcFXY& p) {
  // Checked before flushMoveTo(), so a refused point does not leave a contour holding only its
  // start.
  const IgcFXY q = IgcPathCheckedPoint(p);
  flushMoveTo();
  IgcContour* c = lastContour();
  // Without a pending move, a line after a closed contour, or on a path with no contour at all, is
  // dropped silently.
  if (!c || c->closed()) return;
  c->lineTo(q);
  bounds_.unite(c->bounds());
}

void IgcPath_body::curveTo(const IgcFXY& c1, const IgcFXY& c2, const IgcFXY& p) {
  const IgcFXY a = IgcPathCheckedPoint(c1);
  const IgcFXY b = IgcPathCheckedPoint(c2);
  const IgcFXY q = IgcPathCheckedPoint(p);
  flushMoveTo();
  IgcContour* c = lastContour();
  if (c && !c->closed()) {
    c->curveTo(a, b, q);
    bounds_.unite(c->bounds());
  }
  hasCurves_ = true;
}

void IgcPath_body::closeContour() {
  // A move followed directly by a close cancels the move and adds no contour.
  if (moveToPending_) {
    moveToPending_ = false;
    return;
  }
  IgcContour* c = lastContour();
  if (!c || c->closed()) return;
  // The closing line joins two points already inside the bounds, so those need no update.
  if (c->lastPoint() != c->startPoint()) c->lineTo(c->startPoint());
  c->setClosed(true);
}

// ---- path values

IgcPath::IgcPath() : IgcSmartValue<IgcPath_body>(IgcPath_body::sharedEmpty()) {}

void IgcPath::moveTo(const IgcFXY& p) { valueMoveTo(*this, p); }

void IgcPath::lineTo(const IgcFXY& p) { valueLineTo(*this, p); }

void IgcPath::curveTo(const IgcFXY& c1, const IgcFXY& c2, const IgcFXY& p) { valueCurveTo(*this, c1, c2, p); }

void IgcPath::closeContour() { makeUnique()->closeContour(); }

void IgcPath::setName(const char* name) { makeUnique()->setName(name); }

void IgcPath::setFillType(int fillType) { makeUnique()->setFillType(fillType); }

IgcPath IgcPath::transformed(const IgcAffine& m) const {
  // An identity transform returns a value sharing this body, with nothing rebuilt.
  if (m.isIdentity()) return *this;
  return IgcPath(body()->transformed(m));
}

IgcPath IgcPath::closedForFill() const { return IgcPath(body()->closedForFill()); }

IgcPath IgcPath::flattened(double tolerance) const { return IgcPath(body()->flattened(tolerance)); }

IgcPath IgcPath::segmentQuads(double width) const { return IgcPath(body()->segmentQuads(width)); }

void IgcPath::transform(const IgcAffine& m) {
  if (m.isIdentity()) return;
  // The new body is complete before it replaces the old one, so a refused point leaves the path
  // unchanged.
  adoptBody(body()->transformed(m));
}

// ---- stored form

namespace {

void storePoint(IgcStorableWriter& w, const IgcFXY& p) {
  w.writeSeparator('(');
  w.writeDouble(p.x);
  w.writeSeparator(',');
  w.writeDouble(p.y);
  w.writeSeparator(')');
}

IgcFXY loadPoint(IgcStorableReader& r) {
  r.expectSeparator('(');
  const double x = r.readDouble();
  r.expectSeparator(',');
  const double y = r.readDouble();
  r.expectSeparator(')');
  return IgcFXY(x, y);
}

// Counts and flags come from outside: out of their range is bad syntax.
int loadCount(IgcStorableReader& r, int lo, int hi) {
  const int v = r.readInt();
  if (v < lo || v > hi) throw new IgcEx_StorableBadSyntax(IgcNewWhere("IgcPath", __LINE__), r.position());
  return v;
}

// Full precision for the formatted doubles of the stored form.
struct PrecisionHold_ {
  std::ostream& os;
  std::streamsize old;
  explicit PrecisionHold_(std::ostream& s) : os(s), old(s.precision(17)) {}
  ~PrecisionHold_() { os.precision(old); }
};

}  // namespace

// Writes fill type and contour count, then for each contour its closed flag, segment count and
// segments. One open contour with one line has the shape f,1,0,1,l(x,y)(x,y). Name and bounds are
// not written; load() works the bounds out again. Changes here must be matched in load().
void IgcPath::store(IgcStorableWriter& w) const {
  PrecisionHold_ precision(w.stream());
  const IgcPath_body& b = *body();
  w.writeInt(b.fillType());
  w.writeSeparator(',');
  w.writeInt(b.contourCount());
  IgcDqForEach(b.contours(), [&](const IgcContour& c) {
    w.writeSeparator(',');
    w.writeInt(c.closed() ? 1 : 0);
    w.writeSeparator(',');
    w.writeInt(c.segmentCount());
    IgcDqForEach(c.segments(), [&](const IgcContourSegment& s) {
      w.writeSeparator(',');
      w.writeChar(s.kind() == 2 ? 'c' : 'l');
      storePoint(w, s.startPoint());
      if (s.kind() == 2) {
        storePoint(w, s.controlPoint1());
        storePoint(w, s.controlPoint2());
      }
      storePoint(w, s.end());
    });
  });
}

IgcPath IgcPath::load(IgcStorableReader& r) {
  IgcPathBuilder_ builder;
  builder.setFillType(r.readInt());
  r.expectSeparator(',');
  const int contours = loadCount(r, 0, INT32_MAX);
  for (int i = 0; i < contours; ++i) {
    r.expectSeparator(',');
    const int closed = loadCount(r, 0, 1);
    r.expectSeparator(',');
    const int segments = loadCount(r, 0, INT32_MAX);
    IgcContour& c = builder.beginContour();
    for (int k = 0; k < segments; ++k) {
      r.expectSeparator(',');
      const char tag = r.readChar();
      if (tag != 'l' && tag != 'c') throw new IgcEx_StorableBadSyntax(IgcNewWhere("IgcPath", __LINE__), r.position());
      const IgcFXY start = loadPoint(r);
      // The form repeats the start of each segment, but only the first one places the contour;
      // later starts are read and checked for being finite, while the segment continues from the
      // previous end.
      if (k == 0) c.moveTo(start);
      if (tag == 'c') {
        // The control points are read in statements of their own, because C++ does not fix the
        // order in which arguments are evaluated, and the reader must consume them in file order.
        const IgcFXY c1 = loadPoint(r);
        const IgcFXY c2 = loadPoint(r);
        c.curveTo(c1, c2, loadPoint(r));
      } else {
        c.lineTo(loadPoint(r));
      }
      requireFinite(start);
    }
    c.setClosed(closed == 1);
  }
  return IgcPath(builder.release());
}

// ---- text form

std::ostream& operator<<(std::ostream& os, const IgcPath& path) {
  const IgcPath_body& b = *path.body();
  os << "PathBounds:   " << b.bounds() << std::endl;
  os << "FillType:     " << b.fillType() << std::endl;
  os << b.contourCount() << " contours" << std::endl;
  int n = 0;
  IgcDqForEach(b.contours(), [&](const IgcContour& c) {
    os << "contour " << ++n << std::endl;
    os << "closed " << int(c.closed()) << std::endl;
    os << c.segmentCount() << " segments" << std::endl;
    IgcDqForEach(c.segments(), [&](const IgcContourSegment& s) {
      if (s.kind() == 2)
        os << "curveto " << s.startPoint() << "   " << s.controlPoint1() << "   " << s.controlPoint2() << "   "
           << s.end() << std::endl;
      else
        os << "lineto " << s.startPoint() << "   " << s.end() << std::endl;
    });
  });
  return os;
}

namespace {

// One line of the text form, read with the classic locale.
class TextLine {
 public:
  // The classic locale fixes the decimal point and has no digit grouping, so the comma between two
  // coordinates ends the first number.
  explicit TextLine(const std::string& line) : in_(line) { in_.imbue(std::locale::classic()); }

  // Characters are consumed even when the match fails, so a line can be tried against another form
  // only through a new TextLine.
  bool literal(const char* text) {
    for (const char* p = text; *p; ++p)
      if (in_.get() != static_cast<unsigned char>(*p)) return false;
    return true;
  }
  bool number(double& v) {
    const int c = in_.peek();
    // Extraction with >> would skip leading blanks; looking at the first character keeps the form
    // strict.
    if (c != '-' && c != '+' && c != '.' && !(c >= '0' && c <= '9')) return false;  // no blanks
    return static_cast<bool>(in_ >> v);
  }
  bool integer(long long& v) {
    const int c = in_.peek();
    if (c != '-' && !(c >= '0' && c <= '9')) return false;
    return static_cast<bool>(in_ >> v);
  }
  bool point(IgcFXY& p) {
    double x, y;
    if (!(literal("(") && number(x) && literal(",") && number(y) && literal(")"))) return false;
    p = IgcFXY(x, y);
    // Points that are not finite fail here as bad text, before the contour's own check would
    // throw.
    return std::isfinite(x) && std::isfinite(y);
  }
  bool atEnd() { return in_.peek() == std::char_traits<char>::eof(); }

 private:
  std::istringstream in_;
};

bool readLine(std::istream& is, std::string& line) { return static_cast<bool>(std::getline(is, line)); }

// "<n><suffix>" with 0 <= n.
bool countLine(std::istream& is, const char* suffix, long long& n) {
  std::string line;
  if (!readLine(is, line)) return false;
  TextLine t(line);
  return t.integer(n) && n >= 0 && t.literal(suffix) && t.atEnd();
}

// "<prefix><n>".
bool prefixedLine(std::istream& is, const char* prefix, long long& n) {
  std::string line;
  if (!readLine(is, line)) return false;
  TextLine t(line);
  return t.literal(prefix) && t.integer(n) && t.atEnd();
}

// Reads exactly the lines the counts announce and leaves what follows in the stream. It returns
// false at the first mismatch, possibly with contours already in the builder, which the caller
// then drops.
bool readTextForm(std::istream& is, IgcPathBuilder_& builder) {
  std::string line;
  if (!readLine(is, line)) return false;
  {
    TextLine t(line);
    IgcFXY a, b;
    // The bounds must be well formed, but their values are not used; the builder derives the
    // bounds from the contours.
    if (!(t.literal("PathBounds:   [") && t.point(a) && t.point(b) && t.literal("]") && t.atEnd())) return false;
  }
  long long fillType, contours;
  // Read as long long so that a value outside int's range is recognised and refused before the
  // cast.
  if (!prefixedLine(is, "FillType:     ", fillType) || fillType < INT32_MIN || fillType > INT32_MAX) return false;
  builder.setFillType(static_cast<int>(fillType));
  if (!countLine(is, " contours", contours)) return false;
  for (long long i = 1; i <= contours; ++i) {
    long long number, closed, segments;
    if (!prefixedLine(is, "contour ", number) || number != i) return false;
    if (!prefixedLine(is, "closed ", closed) || (closed != 0 && closed != 1)) return false;
    if (!countLine(is, " segments", segments)) return false;
    IgcContour& c = builder.beginContour();
    for (long long k = 0; k < segments; ++k) {
      if (!readLine(is, line)) return false;
      TextLine t(line);
      IgcFXY start, c1, c2, end;
      if (t.literal("lineto ")) {
        if (!(t.point(start) && t.literal("   ") && t.point(end) && t.atEnd())) return false;
        if (k == 0) c.moveTo(start);
        c.lineTo(end);
      } else {
        // The failed "lineto " test has already consumed part of t, so the curve form starts again
        // from the whole line.
        TextLine u(line);
        if (!(u.literal("curveto ") && u.point(start) && u.literal("   ") && u.point(c1) && u.literal("   ") &&
              u.point(c2) && u.literal("   ") && u.point(end) && u.atEnd()))
          return false;
        if (k == 0) c.moveTo(start);
        c.curveTo(c1, c2, end);
      }
    }
    c.setClosed(closed == 1);
  }
  return true;
}

}  // namespace

// Assigns only after the whole text was read; on failure the path keeps its value and the stream
// gets failbit.
std::istream& operator>>(std::istream& is, IgcPath& path) {
  IgcPathBuilder_ builder;
  if (!readTextForm(is, builder)) {
    is.setstate(std::ios::failbit);
    return is;
  }
  path = IgcPath(builder.release());
  return is;
}

void IgcPathDump(std::ostream& os, const IgcDumpContext& context, const IgcPath& path) {
  IgcDumpPrefix(os, context);
  os << path;
  // The path's text already ends with a newline, so this one leaves a blank line after it.
  os << std::endl;
}
