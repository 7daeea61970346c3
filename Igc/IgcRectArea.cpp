#include "Igc/IgcRectArea.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Igc/IgcMutex.h"

namespace {

using BandNode = IgcDqNode<IgcStrip, IgcStripCmp, IgcStrip_d>;

template <class F>
void forEachBand(const IgcStripList& list, F&& f) {
  for (BandNode* n = list.next(); n != &list; n = n->next()) f(*n->object());
}

// A cursor of the band sweep: the current band and what remains of its y-range.
struct Cursor {
  explicit Cursor(const IgcStripList& list) : root(&list), node(list.next()) { reset(); }

  bool done() const noexcept { return node == root; }
  IgcStrip& band() const noexcept { return *node->object(); }
  bool whole() const noexcept { return y0 == band().y0() && y1 == band().y1(); }
  bool emptyRest() const noexcept { return y0 == y1; }
  void setStart(int v) noexcept {
    y0 = v;
    if (y1 < v) y1 = v;
  }
  void advance() noexcept {
    node = node->next();
    reset();
  }
  void reset() noexcept {
    if (!done()) {
      y0 = band().y0();
      y1 = band().y1();
    }
  }

  const BandNode* root;
  BandNode* node;
  int y0 = 0;
  int y1 = 0;
};

// The result of a sweep. Bands are appended in order, and a band that
// touches the last one with equal runs extends it, so that a sweep over
// canonical operands needs no normalisation afterwards; a band without
// height or runs, or one overlapping its predecessor, leaves the rest to
// normalize(). Bands taken over from the left operand go back (with their
// own y-ranges) when the sweep fails, so the operand stays whole.
class SweepResult {
 public:
  explicit SweepResult(IgcStripList* source) : body_(new IgcRectArea_body), source_(source) {}
  SweepResult(const SweepResult&) = delete;
  SweepResult& operator=(const SweepResult&) = delete;
  ~SweepResult() {
    delete scratch_;
    if (!body_) return;
    for (const Moved& m : moved_) {
      m.band->unlink();
      m.band->setYRange(m.yRange);
      BandNode* at = source_->next();
      IgcStripCmp less;
      while (at != source_ && less(*at->object(), *m.band)) at = at->next();
      at->linkBefore(m.band);
    }
    delete body_;
  }

  // A band [y0, y1) with a copy of the runs.
  void emitCopy(int y0, int y1, const IgcExtentList& runs) {
    if (joinsLast(y0, y1, runs)) return;
    std::unique_ptr<IgcStrip> s(new IgcStrip(IgcExtent(y0, y1)));
    s->assignCopy(runs, nodes_);
    append(s.release());
  }
  // The rest of the cursor's band, which is then done: the band itself is
  // moved over when moving is allowed, else its runs are copied.
  void emitRest(Cursor& c, bool moveBands) {
    const int y0 = c.y0, y1 = c.y1;
    IgcStrip& band = c.band();
    c.advance();
    if (moveBands)
      emitMoved(band, y0, y1);
    else
      emitCopy(y0, y1, band);
  }
  // The overlap band [y0, y1) with the runs that build(band, nodes) puts
  // in the band it is given; dropped without height or runs. When a mover
  // is given, its band is done after this one and the runs come out equal to
  // that band's, the band itself is moved over, the mover advanced and the
  // answer true.
  template <class Build>
  bool emitBuilt(int y0, int y1, Build&& build, Cursor* mover) {
    if (!scratch_) scratch_ = new IgcStrip(IgcExtent());
    build(*scratch_, nodes_);
    if (y0 == y1 || scratch_->isEmpty()) return false;  // kept for the next band
    if (mover && mover->emptyRest() &&
        static_cast<const IgcExtentList&>(*scratch_) == static_cast<const IgcExtentList&>(mover->band())) {
      IgcStrip& band = mover->band();
      mover->advance();
      emitMoved(band, y0, y1);
      return true;
    }
    if (joinsLast(y0, y1, *scratch_)) return false;
    scratch_->setYRange(IgcExtent(y0, y1));
    append(scratch_);
    scratch_ = nullptr;
    return false;
  }
  IgcRectArea_body* finish() {
    body_->invalidateCaches();
    if (!clean_) body_->normalize();
    IgcRectArea_body* b = body_;
    body_ = nullptr;
    return b;
  }

 private:
  struct Moved {
    IgcStrip* band;
    IgcExtent yRange;
  };

  void emitMoved(IgcStrip& band, int y0, int y1) {
    if (joinsLast(y0, y1, band)) return;  // the band stays with its operand
    moved_.push_back(Moved{&band, band.yRange()});
    band.unlink();
    if (band.y0() != y0 || band.y1() != y1) band.setYRange(IgcExtent(y0, y1));
    append(&band);
  }
  // Extends the last band over [y0, y1) when it ends at y0 with equal runs.
  bool joinsLast(int y0, int y1, const IgcExtentList& runs) {
    if (!clean_ || y0 == y1) return false;
    IgcStrip* last = body_->strips().last();
    if (!last || last->y1() != y0 || runs.isEmpty() || static_cast<const IgcExtentList&>(*last) != runs) return false;
    last->setYRange(IgcExtent(last->y0(), y1));
    return true;
  }
  void append(IgcStrip* s) {
    if (clean_) {
      const IgcStrip* last = body_->strips().last();
      if (s->y0() >= s->y1() || (last && last->y1() > s->y0()) || s->isEmpty()) clean_ = false;
    }
    body_->strips().append(s);
  }

  IgcRectArea_body* body_;
  IgcStripList* source_;
  std::vector<Moved> moved_;
  IgcExtentList::NodeCache nodes_;
  IgcStrip* scratch_ = nullptr;  // holds the runs of the next overlap band
  bool clean_ = true;
};

// Moves s from its place to the sorted place around it.
void resort(IgcStripList& list, IgcStrip* s) {
  IgcStripCmp less;
  while (s->prev() != &list && less(*s, *s->prev()->object())) {
    BandNode* p = s->prev();
    s->unlink();
    p->linkBefore(s);
  }
  while (s->next() != &list && less(*s->next()->object(), *s)) {
    BandNode* n = s->next();
    s->unlink();
    n->linkAfter(s);
  }
}

}  // namespace

// ---- bands

IgcStrip::IgcStrip(const IgcRect& r)
    : IgcExtentList(std::min(r.x0, r.x1), std::max(r.x0, r.x1)), yRange_(std::min(r.y0, r.y1), std::max(r.y0, r.y1)) {
  rect_.set(r);
}

IgcRect IgcStrip::bounds() const {
  IgcRect r;
  if (rect_.get(r)) return r;
  const IgcExtent x = IgcExtentList::bounds();
  r.x0 = x.start;
  r.x1 = x.end;
  r.y0 = yRange_.start;
  r.y1 = yRange_.end;
  rect_.set(r);
  return r;
}

void IgcStrip::scale(int sx, int sy) {
  IgcExtentList::scale(sx);
  yRange_ = IgcExtent(IgcSatMul(yRange_.start, sy), IgcSatMul(yRange_.end, sy));
  rect_.invalidate();
}

void IgcStrip::scale(double sx, double sy) {
  IgcExtentList::scale(sx);
  const double a = sy * yRange_.start, b = sy * yRange_.end;
  yRange_ = IgcExtent(IgcClampToInt(std::floor(std::min(a, b))), IgcClampToInt(std::ceil(std::max(a, b))));
  rect_.invalidate();
}

void IgcStrip::translate(int dx, int dy) {
  IgcExtentList::translate(dx);
  yRange_ = IgcExtent(IgcSatAdd(yRange_.start, dy), IgcSatAdd(yRange_.end, dy));
  rect_.invalidate();
}

// ---- bodies

IgcRectArea_body::IgcRectArea_body(const IgcRect& r) {
  IgcStrip* s = new IgcStrip(r);
  strips_.prepend(s);
  resort(strips_, s);
  bounds_.set(r);
}

IgcRectArea_body* IgcRectArea_body::sharedEmpty() {
  static IgcOnce once;
  static IgcRectArea_body* empty = nullptr;
  once.call([] {
    IgcRectArea_body* b = new IgcRectArea_body;
    b->emptyFlag_ = true;
    b->bounds_.set(IgcRect());
    b->adopt();
    empty = b;
  });
  return empty;
}

IgcRectArea_body* IgcRectArea_body::clone() const {
  std::unique_ptr<IgcRectArea_body> b(new IgcRectArea_body);
  forEachBand(strips_, [&](const IgcStrip& s) { b->strips_.append(new IgcStrip(s)); });
  b->bounds_ = bounds_;
  b->isRect_.store(isRect_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  return b.release();
}

void IgcRectArea_body::invalidateCaches() noexcept {
  bounds_.invalidate();
  isRect_.store(-1, std::memory_order_relaxed);
}

bool IgcRectArea_body::hasPixels() const {
  for (BandNode* n = strips_.next(); n != &strips_; n = n->next())
    if (n->object()->hasPixels()) return true;
  return false;
}

bool IgcRectArea_body::isEmpty() const { return emptyFlag_ || !hasPixels(); }

IgcRectArea_body* IgcRectArea_body::unite(const IgcRectArea_body& other) const {
  return const_cast<IgcRectArea_body*>(this)->unite(other, false);
}

IgcRectArea_body* IgcRectArea_body::subtract(const IgcRectArea_body& other) const {
  return const_cast<IgcRectArea_body*>(this)->subtract(other, false);
}

IgcRectArea_body* IgcRectArea_body::unite(const IgcRectArea_body& other, bool moveBands) {
  SweepResult r(moveBands ? &strips_ : nullptr);
  Cursor a(strips_), b(other.strips_);
  const auto build = [&](IgcStrip& s, IgcExtentList::NodeCache& nodes) { s.assignUnion(a.band(), b.band(), nodes); };
  while (!a.done() || !b.done()) {
    if (a.done()) {
      r.emitRest(b, false);
    } else if (b.done() || a.y1 <= b.y0) {
      r.emitRest(a, moveBands);
    } else if (b.y1 <= a.y0) {
      r.emitRest(b, false);
    } else {
      if (b.y0 > a.y0) {
        r.emitCopy(a.y0, b.y0, a.band());
        a.setStart(b.y0);
      } else if (a.y0 > b.y0) {
        r.emitCopy(b.y0, a.y0, b.band());
        b.setStart(a.y0);
      }
      const IgcExtent y(std::max(a.y0, b.y0), std::min(a.y1, b.y1));
      a.setStart(y.end);
      b.setStart(y.end);
      const bool movedA = r.emitBuilt(y.start, y.end, build, moveBands ? &a : nullptr);
      if (!movedA && a.emptyRest()) a.advance();
      if (b.emptyRest()) b.advance();
    }
  }
  return r.finish();
}

IgcRectArea_body* IgcRectArea_body::intersect(const IgcRectArea_body& other) const {
  SweepResult r(nullptr);
  Cursor a(strips_), b(other.strips_);
  const auto build = [&](IgcStrip& s, IgcExtentList::NodeCache& nodes) {
    s.assignIntersection(a.band(), b.band(), nodes);
  };
  while (!a.done() && !b.done()) {
    if (b.y0 >= a.y1) {
      a.advance();
    } else if (a.y0 >= b.y1) {
      b.advance();
    } else {
      if (b.y0 > a.y0)
        a.setStart(b.y0);
      else if (a.y0 > b.y0)
        b.setStart(a.y0);
      const IgcExtent y(std::max(a.y0, b.y0), std::min(a.y1, b.y1));
      a.setStart(y.end);
      b.setStart(y.end);
      r.emitBuilt(y.start, y.end, build, nullptr);
      if (a.emptyRest()) a.advance();
      if (b.emptyRest()) b.advance();
    }
  }
  return r.finish();
}

IgcRectArea_body* IgcRectArea_body::subtract(const IgcRectArea_body& other, bool moveBands) {
  SweepResult r(moveBands ? &strips_ : nullptr);
  Cursor a(strips_), b(other.strips_);
  const auto build = [&](IgcStrip& s, IgcExtentList::NodeCache& nodes) {
    s.assignDifference(a.band(), b.band(), nodes);
  };
  while (!a.done()) {
    if (!b.done() && b.y0 < a.y1 && a.y0 < b.y1) {
      if (a.y0 < b.y0) {
        r.emitCopy(a.y0, b.y0, a.band());
        a.setStart(b.y0);
      }
      if (b.y0 < a.y0) b.setStart(a.y0);
      const IgcExtent y(std::max(a.y0, b.y0), std::min(a.y1, b.y1));
      a.setStart(y.end);
      b.setStart(y.end);
      const bool movedA = r.emitBuilt(y.start, y.end, build, moveBands ? &a : nullptr);
      if (!movedA && a.emptyRest()) a.advance();
      if (b.emptyRest()) b.advance();
    } else if (!b.done() && b.y0 < a.y1) {
      b.advance();
    } else {
      r.emitRest(a, moveBands);
    }
  }
  return r.finish();
}

void IgcRectArea_body::normalize() {
  if (emptyFlag_ || !hasPixels()) return;
  forEachBand(strips_, [](const IgcStrip& s) { s.ensureMerged(); });
  bool changed = false;
  // After a change the walk resumes one band earlier: bands before that are untouched.
  const auto resumeBefore = [this](BandNode* n) { return n->prev() != &strips_ ? n->prev() : n; };
  BandNode* c = strips_.next();
  while (c != &strips_ && c->next() != &strips_) {
    IgcStrip& cs = *c->object();
    IgcStrip& ds = *c->next()->object();
    const int c0 = cs.y0(), c1 = cs.y1(), d0 = ds.y0(), d1 = ds.y1();
    if (c1 < d0) {
      c = c->next();
      continue;
    }
    if (static_cast<const IgcExtentList&>(cs) == static_cast<const IgcExtentList&>(ds)) {
      // Touching or overlapping with equal runs: one band.
      cs.setYRange(IgcExtent(std::min(c0, d1), std::max(c0, d1)));
      ds.unlink();
      delete &ds;
    } else if (c1 == d0) {
      c = c->next();
      continue;
    } else if (c0 == d0 && c1 == d1) {
      cs.unite(ds);
      cs.invalidateRect();
      ds.unlink();
      delete &ds;
      c = resumeBefore(c);
    } else if (c1 < d1) {
      // C ends inside D: the overlap becomes a band of both runs, D keeps the rest.
      IgcStrip* n = new IgcStrip(cs, IgcExtent(d0, c1));
      n->unite(ds);
      n->doMerge();
      c->linkAfter(n);
      resort(strips_, n);
      ds.setYRange(IgcExtent(c1, d1));
      resort(strips_, &ds);
      c = resumeBefore(n->next() == c ? static_cast<BandNode*>(n) : c);
    } else {
      // D ends where C ends.
      ds.unite(cs);
      ds.doMerge();
      ds.invalidateRect();
      cs.setYRange(IgcExtent(c0, d0));
      c = resumeBefore(c);
    }
    changed = true;
  }
  if (changed) invalidateCaches();
}

template <class Visit>
bool IgcRectArea_body::containsBands(Visit&& visitOther) const {
  if (emptyFlag_) return false;
  BandNode* start = strips_.next();
  // visitOther calls covers(y0, y1, runs) for every band of the other region.
  auto covers = [&](int by0, int by1, const IgcExtentList& runs) {
    if (by0 == by1 || runs.isEmpty()) return true;
    while (start != &strips_ && start->object()->y1() <= by0) start = start->next();
    int m = by0;
    for (BandNode* n = start; n != &strips_; n = n->next()) {
      const IgcStrip& a = *n->object();
      if (m < a.y0()) return false;
      if (a.y0() <= m && by1 <= a.y1()) return a.contains(runs);
      if (m < a.y1()) {
        if (!a.contains(runs)) return false;
        m = std::min(by1, a.y1());
      }
    }
    return m >= by1;
  };
  return visitOther(covers);
}

bool IgcRectArea_body::contains(const IgcRectArea_body& other) const {
  if (other.isEmpty()) return true;
  if (isEmpty()) return false;
  return containsBands([&](auto& covers) {
    for (BandNode* n = other.strips_.next(); n != &other.strips_; n = n->next()) {
      const IgcStrip& b = *n->object();
      if (!covers(b.y0(), b.y1(), b)) return false;
    }
    return true;
  });
}

bool IgcRectArea_body::containsRect(const IgcRect& r) const {
  if (r.isEmpty()) return true;
  if (isEmpty()) return false;
  const IgcExtentList run(std::min(r.x0, r.x1), std::max(r.x0, r.x1));
  return containsBands([&](auto& covers) { return covers(std::min(r.y0, r.y1), std::max(r.y0, r.y1), run); });
}

bool IgcRectArea_body::intersectsRect(const IgcRect& r) const {
  if (emptyFlag_) return false;
  const IgcExtent xr(r.x0, r.x1);
  for (BandNode* n = strips_.next(); n != &strips_; n = n->next()) {
    const IgcStrip& s = *n->object();
    if (s.y0() >= r.y1) break;
    if (!s.bounds().overlaps(r)) continue;
    for (const IgcExtent_node& e : s)
      if (e.extent.strictlyOverlaps(xr)) return true;
  }
  return false;
}

int64_t IgcRectArea_body::area() const {
  if (emptyFlag_) return 0;
  int64_t total = 0;
  forEachBand(strips_, [&](const IgcStrip& s) {
    const int64_t h = int64_t(s.y1()) - s.y0();
    if (h == 0) return;
    int64_t w = 0;
    for (const IgcExtent_node& e : s) w += int64_t(e.extent.end) - e.extent.start;
    total += w * h;
  });
  return total;
}

bool IgcRectArea_body::isRectangle() const {
  const int8_t cached = isRect_.load(std::memory_order_relaxed);
  if (cached >= 0) return cached == 1;
  bool rect = true;
  if (!isEmpty()) {
    // Bands never overlap, so the region is one rectangle exactly when it
    // covers its whole bounding box.
    const IgcRect b = bounds();
    rect = area() == (int64_t(b.x1) - b.x0) * (int64_t(b.y1) - b.y0);
  }
  isRect_.store(rect ? 1 : 0, std::memory_order_relaxed);
  return rect;
}

void IgcRectArea_body::computeBounds() const {
  IgcRect r;
  bool first = true;
  if (!emptyFlag_) {
    forEachBand(strips_, [&](const IgcStrip& s) {
      if (!s.hasPixels()) return;
      const IgcRect b = s.bounds();
      if (first) {
        r = b;
        first = false;
      } else {
        r |= b;
      }
    });
  }
  bounds_.set(first ? IgcRect() : r);
}

IgcRect IgcRectArea_body::bounds() const {
  IgcRect r;
  if (bounds_.get(r)) return r;
  computeBounds();
  bounds_.get(r);
  return r;
}

void IgcRectArea_body::reverseBands() noexcept {
  IgcStripList tmp;
  while (IgcStrip* s = strips_.popFront()) tmp.prepend(s);
  while (IgcStrip* s = tmp.popFront()) strips_.append(s);
}

void IgcRectArea_body::scale(int sx, int sy) {
  if (emptyFlag_ || !hasPixels()) return;
  for (BandNode* n = strips_.next(); n != &strips_; n = n->next()) n->object()->scale(sx, sy);
  if (sy < 0) reverseBands();
  invalidateCaches();
}

void IgcRectArea_body::scale(double sx, double sy) {
  if (emptyFlag_ || !hasPixels()) return;
  for (BandNode* n = strips_.next(); n != &strips_; n = n->next()) n->object()->scale(sx, sy);
  if (sy < 0) reverseBands();
  // Rounding outward makes neighbouring bands overlap for any factor that
  // is not an integer, not only for factors below 1.
  normalize();
  invalidateCaches();
}

void IgcRectArea_body::translate(int dx, int dy) {
  if (emptyFlag_) return;
  for (BandNode* n = strips_.next(); n != &strips_; n = n->next()) n->object()->translate(dx, dy);
  IgcRect r;
  if (bounds_.get(r)) bounds_.set(r + IgcXY(dx, dy));
}

bool IgcRectArea_body::operator==(const IgcRectArea_body& o) const {
  if (this == &o) return true;
  BandNode* a = strips_.next();
  BandNode* b = o.strips_.next();
  for (; a != &strips_ && b != &o.strips_; a = a->next(), b = b->next())
    if (!(*a->object() == *b->object())) return false;
  return a == &strips_ && b == &o.strips_;
}

// ---- iteration

void IgcRectAreaIter::settle(const BandNode* b) {
  for (; b != root_; b = b->next()) {
    const IgcStrip& s = *b->object();
    if (s.y0() == s.y1()) continue;
    const IgcExtentList::Root& runs = s.runs();
    if (runs.isEmpty()) continue;
    band_ = b;
    run_ = runs.next();
    makeRect();
    return;
  }
  band_ = root_;
  run_ = nullptr;
}

void IgcRectAreaIter::makeRect() noexcept {
  const IgcStrip& s = *band_->object();
  const IgcExtent& e = run_->object()->extent;
  rect_ = IgcRect();
  rect_.x0 = e.start;
  rect_.x1 = e.end;
  rect_.y0 = s.y0();
  rect_.y1 = s.y1();
}

IgcRectAreaIter& IgcRectAreaIter::operator++() {
  if (band_ == root_) return *this;
  const IgcStrip& s = *band_->object();
  run_ = run_->next();
  if (run_ != &s.runs()) {
    makeRect();
    return *this;
  }
  settle(band_->next());
  return *this;
}

// ---- values

IgcRectArea::IgcRectArea() : IgcSmartValue<IgcRectArea_body>(IgcRectArea_body::sharedEmpty()) {}

IgcRectArea::IgcRectArea(const IgcRect& r)
    : IgcSmartValue<IgcRectArea_body>(r.isEmpty() ? IgcRectArea_body::sharedEmpty() : new IgcRectArea_body(r)) {}

void IgcRectArea::setRect(int x0, int y0, int x1, int y1) {
  const IgcRect r(x0, y0, x1, y1);
  adoptBody(r.isEmpty() ? IgcRectArea_body::sharedEmpty() : new IgcRectArea_body(r));
}

void IgcRectArea::addRect(int x0, int y0, int x1, int y1) {
  const IgcRect r(x0, y0, x1, y1);
  if (r.isEmpty()) return;
  if (isEmpty()) {
    adoptBody(new IgcRectArea_body(r));
    return;
  }
  if (bounds().contains(r) && body()->containsRect(r)) return;
  const IgcRectArea one(r);
  *this |= one;
}

void IgcRectArea::clipTo(int x0, int y0, int x1, int y1) {
  const IgcRect r(x0, y0, x1, y1);
  if (isEmpty() || r.isEmpty()) {
    adoptBody(IgcRectArea_body::sharedEmpty());
    return;
  }
  if (r.contains(bounds())) return;
  const IgcRectArea one(r);
  IgcRectArea_body* b = makeUnique();
  adoptBody(b->intersect(*one.body()));
}

void IgcRectArea::translate(int dx, int dy) {
  if (dx == 0 && dy == 0) return;
  if (body()->emptyFlag()) return;
  makeUnique()->translate(dx, dy);
}

void IgcRectArea::scale(int sx, int sy) {
  if (isEmpty()) return;
  makeUnique()->scale(sx, sy);
}

void IgcRectArea::scale(double sx, double sy) {
  if (isEmpty()) return;
  makeUnique()->scale(sx, sy);
}

bool IgcRectArea::intersects(const IgcRect& r) const {
  if (isEmpty() || r.isEmpty()) return false;
  if (!bounds().overlaps(r)) return false;
  return body()->intersectsRect(r);
}

IgcRectAreaIter IgcRectArea::begin() const {
  IgcRectAreaIter it;
  it.root_ = &body()->strips();
  it.settle(it.root_->next());
  return it;
}

IgcRectAreaIter IgcRectArea::end() const {
  IgcRectAreaIter it;
  it.root_ = &body()->strips();
  it.band_ = it.root_;
  return it;
}

// A body this value owns alone is swept with its bands moved; a shared one
// is only read.
IgcRectArea& IgcRectArea::operator|=(const IgcRectArea& o) {
  if (o.isEmpty() || sharesBodyWith(o)) return *this;
  if (isEmpty()) {
    *this = o;
    return *this;
  }
  if (body()->contains(*o.body())) return *this;
  IgcRectArea_body* b = rawBody();
  adoptBody(b->refCount() == 1 ? b->unite(*o.body(), true) : std::as_const(*b).unite(*o.body()));
  return *this;
}

IgcRectArea& IgcRectArea::operator&=(const IgcRectArea& o) {
  *this = *this & o;
  return *this;
}

IgcRectArea& IgcRectArea::operator-=(const IgcRectArea& o) {
  if (isEmpty() || o.isEmpty()) return *this;
  if (sharesBodyWith(o)) {
    adoptBody(new IgcRectArea_body);
    return *this;
  }
  IgcRectArea_body* b = rawBody();
  adoptBody(b->refCount() == 1 ? b->subtract(*o.body(), true) : std::as_const(*b).subtract(*o.body()));
  return *this;
}

IgcRectArea IgcRectArea::operator|(const IgcRectArea& o) const {
  IgcRectArea r(*this);
  r |= o;
  return r;
}

IgcRectArea IgcRectArea::operator&(const IgcRectArea& o) const {
  if (isEmpty() || o.isEmpty()) return IgcRectArea();
  if (sharesBodyWith(o) || o.contains(*this)) return *this;
  return IgcRectArea(body()->intersect(*o.body()));
}

IgcRectArea IgcRectArea::operator-(const IgcRectArea& o) const {
  IgcRectArea r(*this);
  r -= o;
  return r;
}

// ---- text form

std::ostream& operator<<(std::ostream& os, const IgcRectArea& a) {
  os << "<IgcRectArea>" << '\n';
  if (a.isEmpty()) {
    os << "0 rects" << '\n';
    return os;
  }
  int n = 0;
  for (auto it = a.begin(); it != a.end(); ++it) ++n;
  os << n << " rects" << '\n';
  for (auto it = a.begin(); it != a.end(); ++it) os << *it << '\n';
  return os;
}

std::istream& operator>>(std::istream& is, IgcRectArea& a) {
  std::string tag, word;
  int n = -1;
  if (!(is >> tag >> n)) n = -1;  // no count read
  is >> word;
  if (n < 0) {
    is.clear(std::ios::badbit);
    return is;
  }
  IgcRectArea result;
  for (int i = 0; i < n && is; ++i) {
    IgcRect r;
    is >> r;
    if (is) result.addRect(r);
  }
  if (!is.fail() && !is.bad()) a = result;
  return is;
}
