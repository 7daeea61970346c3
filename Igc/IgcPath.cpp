#include "Igc/IgcPath.h"

#include <cmath>
#include <cstring>
#include <ostream>

#include "Igc/IgcCurveRoots.h"
#include "Igc/IgcException.h"
#include "Igc/IgcMutex.h"

namespace {

// Calls f on every object of a list, front first.
template <class List, class F>
void forEach(const List& list, F&& f) {
  for (auto* n = list.next(); n != &list; n = n->next()) f(*n->object());
}

double checkedCoordinate(double v) {
  if (!std::isfinite(v)) throw new IgcEx_Unsupported(IgcHere, "IgcPath: coordinate is not a finite number");
  const double lim = IgcPath_types::coordinateLimit;
  return v > lim ? lim : v < -lim ? -lim : v;
}

// Subdivides the cubic (p0, p1, p2, p3) into lines on the contour being built.
void flattenCurve(IgcPath_body& out, const IgcFXY& p0, const IgcFXY& p1, const IgcFXY& p2, const IgcFXY& p3, double d,
                  int depth) {
  const double m = std::fabs(3 * p1.x - 2 * p0.x - p3.x) + std::fabs(3 * p2.x - 2 * p3.x - p0.x) +
                   std::fabs(3 * p1.y - 2 * p0.y - p3.y) + std::fabs(3 * p2.y - 2 * p3.y - p0.y);
  if (depth >= 16 || m < d) {
    out.lineTo(p3);
    return;
  }
  const IgcFXY s01 = p0 + p1;
  const IgcFXY s12 = p1 + p2;
  const IgcFXY s23 = p2 + p3;
  const IgcFXY s012 = s01 + s12;
  const IgcFXY s123 = s12 + s23;
  const IgcFXY mid = (s012 + s123) / 8;
  flattenCurve(out, p0, s01 / 2, s012 / 4, mid, d, depth + 1);
  flattenCurve(out, mid, s123 / 4, s23 / 2, p3, d, depth + 1);
}

}  // namespace

IgcFXY IgcPathCheckedPoint(const IgcFXY& p) { return IgcFXY(checkedCoordinate(p.x), checkedCoordinate(p.y)); }

// ---- segments

IgcFRect IgcContourSegmentCurveto::bounds() const noexcept {
  return IgcBezier(startPoint(), control1_, control2_, end()).bounds();
}

// ---- contour bodies

IgcContour_body* IgcContour_body::sharedEmpty() {
  static IgcOnce once;
  static IgcContour_body* empty = nullptr;
  once.call([] {
    IgcContour_body* b = new IgcContour_body;
    b->adopt();
    empty = b;
  });
  return empty;
}

IgcContour_body* IgcContour_body::clone() const {
  IgcContour_body* b = new IgcContour_body;
  try {
    b->moveTo(start_);
    forEach(segments_, [b](const IgcContourSegment& s) {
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

void IgcContour_body::moveTo(const IgcFXY& p) {
  const IgcFXY q = IgcPathCheckedPoint(p);
  if (!segments_.isEmpty()) return;
  start_ = q;
  bounds_ = IgcFRect(q, q);
}

void IgcContour_body::lineTo(const IgcFXY& p) {
  const IgcFXY q = IgcPathCheckedPoint(p);
  auto* s = new IgcContourSegmentLineto(lastPointPtr(), q);
  segments_.append(s);
  bounds_.unite(s->bounds());
}

void IgcContour_body::curveTo(const IgcFXY& c1, const IgcFXY& c2, const IgcFXY& p) {
  const IgcFXY a = IgcPathCheckedPoint(c1);
  const IgcFXY b = IgcPathCheckedPoint(c2);
  const IgcFXY q = IgcPathCheckedPoint(p);
  auto* s = new IgcContourSegmentCurveto(lastPointPtr(), a, b, q);
  segments_.append(s);
  bounds_.unite(s->bounds());
  hasCurves_ = true;
}

// ---- contours

IgcContour::IgcContour() : IgcSmartValue<IgcContour_body>(IgcContour_body::sharedEmpty()) {}

void IgcContour::moveTo(const IgcFXY& p) {
  const IgcFXY q = IgcPathCheckedPoint(p);
  if (segmentCount() != 0) return;
  makeUnique()->moveTo(q);
}

void IgcContour::lineTo(const IgcFXY& p) {
  const IgcFXY q = IgcPathCheckedPoint(p);
  makeUnique()->lineTo(q);
}

void IgcContour::curveTo(const IgcFXY& c1, const IgcFXY& c2, const IgcFXY& p) {
  const IgcFXY a = IgcPathCheckedPoint(c1);
  const IgcFXY b = IgcPathCheckedPoint(c2);
  const IgcFXY q = IgcPathCheckedPoint(p);
  makeUnique()->curveTo(a, b, q);
}

void IgcContour::setClosed(bool closed) {
  if (body()->closed() == closed) return;
  makeUnique()->setClosed(closed);
}

// ---- path bodies

IgcPath_body* IgcPath_body::sharedEmpty() {
  static IgcOnce once;
  static IgcPath_body* empty = nullptr;
  once.call([] {
    IgcPath_body* b = new IgcPath_body;
    b->adopt();
    empty = b;
  });
  return empty;
}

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

void IgcPath_body::appendSharing(const IgcContour& c) {
  contours_.append(new IgcContour(const_cast<IgcContour_body*>(c.body())));
}

void IgcPath_body::uniteBounds(const IgcFRect& r, bool first) noexcept {
  if (first)
    bounds_ = r;
  else
    bounds_.unite(r);
}

IgcPath_body* IgcPath_body::clone() const {
  IgcPath_body* b = new IgcPath_body;
  try {
    std::memcpy(b->name_, name_, sizeof name_);
    b->fillType_ = fillType_;
    b->bounds_ = bounds_;
    b->moveToPending_ = moveToPending_;
    b->hasCurves_ = hasCurves_;
    b->currentPoint_ = currentPoint_;
    forEach(contours_, [b](const IgcContour& c) { b->appendSharing(c); });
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
    b->currentPoint_ = IgcPathCheckedPoint(currentPoint_ * m);
    bool first = true;
    forEach(contours_, [&](const IgcContour& src) {
      IgcContour* c = new IgcContour;
      b->contours_.append(c);
      c->moveTo(src.startPoint() * m);
      forEach(src.segments(), [&](const IgcContourSegment& s) {
        if (s.kind() == 1)
          c->lineTo(s.end() * m);
        else if (s.kind() == 2)
          c->curveTo(s.controlPoint1() * m, s.controlPoint2() * m, s.end() * m);
      });
      c->setClosed(src.closed());
      b->uniteBounds(c->bounds(), first);
      first = false;
    });
  } catch (...) {
    delete b;
    throw;
  }
  return b;
}

bool IgcPath_body::allClosed() const noexcept {
  for (auto* n = contours_.next(); n != &contours_; n = n->next())
    if (!n->object()->closed()) return false;
  return true;
}

IgcPath_body* IgcPath_body::closedForFill() const {
  IgcPath_body* b = new IgcPath_body;
  try {
    b->fillType_ = fillType_;
    b->hasCurves_ = hasCurves_;
    bool first = true;
    forEach(contours_, [&](const IgcContour& src) {
      if (!src.closed() && src.segmentCount() <= 1 && !src.hasCurves()) return;
      b->appendSharing(src);
      IgcContour* c = b->lastContour();
      if (!c->closed()) {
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

IgcPath_body* IgcPath_body::flattened(double tolerance) const {
  double t = tolerance;
  if (!(t >= 0.01)) t = 0.01;
  const double d = 6 * t;
  IgcPath_body* b = new IgcPath_body;
  try {
    b->fillType_ = fillType_;
    forEach(contours_, [&](const IgcContour& src) {
      b->moveTo(src.startPoint());
      if (!src.hasCurves()) {
        // The contour stands for the pending start point.
        b->moveToPending_ = false;
        const bool first = b->contours_.isEmpty();
        b->appendSharing(src);
        b->uniteBounds(src.bounds(), first);
        return;
      }
      forEach(src.segments(), [&](const IgcContourSegment& s) {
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

void IgcPath_body::moveTo(const IgcFXY& p) {
  const IgcFXY q = IgcPathCheckedPoint(p);
  currentPoint_ = q;
  if (contours_.isEmpty()) bounds_ = IgcFRect(q, q);
  moveToPending_ = true;
}

void IgcPath_body::flushMoveTo() {
  if (!moveToPending_) return;
  moveToPending_ = false;
  IgcContour* c = new IgcContour;
  contours_.append(c);
  c->moveTo(currentPoint_);
}

void IgcPath_body::lineTo(const IgcFXY& p) {
  const IgcFXY q = IgcPathCheckedPoint(p);
  flushMoveTo();
  IgcContour* c = lastContour();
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
  if (moveToPending_) {
    moveToPending_ = false;
    return;
  }
  IgcContour* c = lastContour();
  if (!c || c->closed()) return;
  if (c->lastPoint() != c->startPoint()) c->lineTo(c->startPoint());
  c->setClosed(true);
}

// ---- path values

IgcPath::IgcPath() : IgcSmartValue<IgcPath_body>(IgcPath_body::sharedEmpty()) {}

void IgcPath::moveTo(const IgcFXY& p) {
  const IgcFXY q = IgcPathCheckedPoint(p);
  makeUnique()->moveTo(q);
}

void IgcPath::lineTo(const IgcFXY& p) {
  const IgcFXY q = IgcPathCheckedPoint(p);
  makeUnique()->lineTo(q);
}

void IgcPath::curveTo(const IgcFXY& c1, const IgcFXY& c2, const IgcFXY& p) {
  const IgcFXY a = IgcPathCheckedPoint(c1);
  const IgcFXY b = IgcPathCheckedPoint(c2);
  const IgcFXY q = IgcPathCheckedPoint(p);
  makeUnique()->curveTo(a, b, q);
}

void IgcPath::closeContour() { makeUnique()->closeContour(); }

void IgcPath::setName(const char* name) { makeUnique()->setName(name); }

void IgcPath::setFillType(int fillType) { makeUnique()->setFillType(fillType); }

IgcPath IgcPath::transformed(const IgcAffine& m) const {
  if (m.isIdentity()) return *this;
  return IgcPath(body()->transformed(m));
}

IgcPath IgcPath::closedForFill() const { return IgcPath(body()->closedForFill()); }

IgcPath IgcPath::flattened(double tolerance) const { return IgcPath(body()->flattened(tolerance)); }

// ---- text form

std::ostream& operator<<(std::ostream& os, const IgcPath& path) {
  const IgcPath_body& b = *path.body();
  os << "PathBounds:   " << b.bounds() << std::endl;
  os << "FillType:     " << b.fillType() << std::endl;
  os << b.contourCount() << " contours" << std::endl;
  int n = 0;
  forEach(b.contours(), [&](const IgcContour& c) {
    os << "contour " << ++n << std::endl;
    os << "closed " << int(c.closed()) << std::endl;
    os << c.segmentCount() << " segments" << std::endl;
    forEach(c.segments(), [&](const IgcContourSegment& s) {
      if (s.kind() == 2)
        os << "curveto " << s.startPoint() << "   " << s.controlPoint1() << "   " << s.controlPoint2() << "   "
           << s.end() << std::endl;
      else
        os << "lineto " << s.startPoint() << "   " << s.end() << std::endl;
    });
  });
  return os;
}

void IgcPathDump(std::ostream& os, const IgcDumpContext& context, const IgcPath& path) {
  IgcDumpPrefix(os, context);
  os << path;
  os << std::endl;
}
