#include "Igc/IgcRectArea.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Igc/IgcMutex.h"

namespace {

using BandNode = IgcDqNode<IgcStrip, IgcStripCmp, IgcStrip_d>;

using Runs = IgcExtentRuns;

// A cursor of the band sweep: the current band, what remains of its
// y-range, and the runs of the band and of the few after it, read together
// into arrays when the cursor first asks for them.
struct Cursor {
  static constexpr int kAhead = IgcExtentList::kReadAtOnce;
  // buffers: kAhead arrays for the runs read.
  Cursor(const IgcStripList& list, Runs* buffers) : root(&list), node(list.next()), buffers(buffers) { reset(); }

  bool done() const noexcept { return node == root; }
  IgcStrip& band() const noexcept { return *node->object(); }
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
  // The current band's runs, merged. They stay until the cursor reads
  // again; the bands ahead are not changed before the cursor reaches them.
  const Runs& runs() {
    for (; slot < filled; ++slot)
      if (read[slot] == node) return buffers[slot];
    const IgcExtentList* lists[kAhead];
    filled = 0;
    for (const BandNode* n = node; n != root && filled < kAhead; n = n->next(), ++filled) {
      read[filled] = n;
      lists[filled] = n->object();
    }
    IgcExtentList::copyRunsTo(lists, buffers, filled);
    slot = 0;
    return buffers[0];
  }

  const BandNode* root;
  BandNode* node;
  Runs* buffers;
  int y0 = 0;
  int y1 = 0;
  int slot = 0, filled = 0;
  const BandNode* read[kAhead] = {};  // the bands whose runs are in buffers
};

// A band taken from the source by a sweep.
struct Taken {
  IgcStrip* band;
  IgcExtent yRange;   // its own
  std::size_t first;  // emptied: its runs in the log
  std::size_t count;
  bool emptied;  // else moved with its runs
};

// The arrays of a sweep. The thread keeps one set between sweeps, emptied
// but with its room (up to kKeepBytes), so that a sweep of regions no larger
// than the thread swept before takes no memory for them.
struct SweepArrays {
  static constexpr std::size_t kKeepBytes = std::size_t(1) << 20;

  Runs cursorRuns[2][Cursor::kAhead];
  Runs built;
  std::vector<Taken> taken;
  Runs log;  // runs of the emptied bands

  std::size_t bytes() const noexcept {
    std::size_t n = built.capacity() + log.capacity();
    for (const auto& c : cursorRuns)
      for (const Runs& r : c) n += r.capacity();
    return n * sizeof(IgcExtent) + taken.capacity() * sizeof(Taken);
  }
  void clear() noexcept {
    for (auto& c : cursorRuns)
      for (Runs& r : c) r.clear();
    built.clear();
    taken.clear();
    log.clear();
  }
};

thread_local std::unique_ptr<SweepArrays> tKeptArrays;

// The thread's kept arrays for the time of one sweep (new ones when a sweep
// on this thread already has them).
class SweepArraysHold {
 public:
  SweepArraysHold() : a_(std::move(tKeptArrays)) {
    if (!a_) a_ = std::make_unique<SweepArrays>();
  }
  ~SweepArraysHold() {
    if (a_->bytes() > SweepArrays::kKeepBytes) return;
    a_->clear();
    tKeptArrays = std::move(a_);
  }
  SweepArraysHold(const SweepArraysHold&) = delete;
  SweepArraysHold& operator=(const SweepArraysHold&) = delete;
  SweepArrays& operator*() const noexcept { return *a_; }

 private:
  std::unique_ptr<SweepArrays> a_;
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

// The result of a sweep. Bands are appended in order, and a band that
// touches the last one with equal runs extends it, so that a sweep over
// canonical operands needs no normalisation afterwards; a band without
// height or runs, or one overlapping its predecessor, leaves the rest to
// normalize().
//
// With a source (the left operand, privately owned and released by the
// caller afterwards), the source's bands are taken out of it in order as the
// sweep passes them: a band whose runs the result takes is moved over (with
// the y-range it gets there), every other band is emptied and reused, run
// nodes and band object, for the bands the result builds. Until finish()
// this is undone when the sweep fails: the bands taken go back to the front
// of the source with their own y-ranges, emptied ones with their runs from a
// log on nodes gathered from the result, so the operand stays whole.
class IgcRectAreaSweep {
 public:
  // source: the left operand's bands when they may be taken (canonical:
  // known to be in canonical form).
  IgcRectAreaSweep(IgcStripList* source, bool canonical)
      : taken_((*arrays_).taken),
        log_((*arrays_).log),
        body_(new IgcRectArea_body),
        source_(source),
        sourceCanonical_(source && canonical) {}
  IgcRectAreaSweep(const IgcRectAreaSweep&) = delete;
  IgcRectAreaSweep& operator=(const IgcRectAreaSweep&) = delete;
  ~IgcRectAreaSweep() {
    if (!body_) {
      spare_.deleteAll();  // emptied bands the result did not reuse
      return;
    }
    // Every reused node is in a band of the result or in the cache.
    for (const Taken& t : taken_) {
      t.band->unlink();
      if (t.emptied) t.band->clearInto(nodes_);
    }
    IgcDqForEach(body_->strips(), [&](IgcStrip& s) { s.clearInto(nodes_); });
    // The bands taken were a leading run of the source's bands, in order.
    for (auto t = taken_.rbegin(); t != taken_.rend(); ++t) {
      t->band->setYRange(t->yRange);
      if (t->emptied)
        t->band->appendMergedRuns(log_.data() + t->first, t->count, nodes_);
      source_->prepend(t->band);
    }
    delete body_;
  }

  // A band [y0, y1) with a copy of the runs (merged).
  void emitCopy(int y0, int y1, const Runs& runs) {
    if (!joinsLast(y0, y1, runs)) newBand(y0, y1, runs);
  }
  // The rest of the cursor's band, which is then done: with a source the
  // band itself is moved over (a cursor on the source), else its runs are
  // copied.
  void emitRest(Cursor& c) {
    const int y0 = c.y0, y1 = c.y1;
    if (!onSource(c)) {
      emitCopy(y0, y1, c.runs());
      c.advance();
    } else if (!followsOnSource() && joinsLast(y0, y1, c.band())) {
      done(c);
    } else {
      IgcStrip& band = c.band();
      c.advance();
      move(band, y0, y1);
    }
  }
  // The overlap band [y0, y1) with the runs built; dropped without height
  // or runs. With a source, when the cursor a (on the source) is done after
  // this band, that band is moved over, its runs rewritten to the ones built
  // when they differ. Either way a is advanced when it is done.
  void emitBuilt(int y0, int y1, const Runs& built, Cursor& a) {
    if (y0 != y1 && !built.empty() && !joinsLast(y0, y1, built)) {
      if (onSource(a) && a.emptyRest()) {
        IgcStrip& band = a.band();
        if (built == a.runs()) {
          a.advance();
          move(band, y0, y1);
        } else {
          rewrite(band, y0, y1, built, a);
        }
        return;
      }
      newBand(y0, y1, built);
    }
    if (a.emptyRest()) done(a);
  }
  // Advances the cursor past its band, which the sweep no longer reads; a
  // band of the source is emptied for reuse.
  void done(Cursor& c) {
    if (!onSource(c)) {
      c.advance();
      return;
    }
    IgcStrip& band = c.band();
    logEmptied(band, c.runs());
    c.advance();
    band.unlink();
    band.clearInto(nodes_);
    spare_.prepend(&band);
    lastMovedWhole_ = false;
  }
  // The cursor's band of the source, done after this one, becomes the band
  // [y0, y1) with these runs and is moved over. Logged as an emptied band,
  // so that a failure restores its own runs.
  void rewrite(IgcStrip& band, int y0, int y1, const Runs& runs, Cursor& a) {
    logEmptied(band, a.runs());
    a.advance();
    band.unlink();
    band.setYRange(IgcExtent(y0, y1));
    band.assignMergedRuns(runs.data(), runs.size(), nodes_);
    append(&band, true);
  }
  // Arrays for a cursor's runs (i: 0 or 1) and for the runs built.
  Runs* cursorRuns(int i) noexcept { return (*arrays_).cursorRuns[i]; }
  Runs& built() noexcept { return (*arrays_).built; }
  // The result; the source's moved and emptied bands now belong to it.
  IgcRectArea_body* finish() {
    std::unique_ptr<IgcRectArea_body> b(body_);
    body_ = nullptr;
    b->invalidateCaches();
    // Bands that are not canonical need normalisation; for sorted bands
    // free of y-overlap (what every operation takes) it only joins bands.
    if (clean_) {
      b->bounds_.set(bounds_);  // as computeBounds() finds them
      b->canonical_ = true;
    } else {
      b->normalize();
    }
    return b.release();
  }

 private:
  bool onSource(const Cursor& c) const noexcept { return source_ && c.root == source_; }
  // Lists a band of the source as taken and emptied, with its own runs
  // logged, before anything changes: a failing log leaves the band whole.
  void logEmptied(IgcStrip& band, const Runs& runs) {
    const std::size_t first = log_.size();
    log_.insert(log_.end(), runs.begin(), runs.end());
    taken_.push_back(Taken{&band, band.yRange(), first, runs.size(), true});
  }
  // The last band of the result is the source's band just before the
  // cursor's, moved unchanged: in a canonical source the two never join.
  bool followsOnSource() const noexcept { return sourceCanonical_ && lastMovedWhole_; }
  // An emptied band of the source when there is one (it stays listed in
  // taken_), else a new one.
  void newBand(int y0, int y1, const Runs& runs) {
    std::unique_ptr<IgcStrip> fresh;
    IgcStrip* s = spare_.popFront();
    if (s) {
      s->setYRange(IgcExtent(y0, y1));
    } else {
      fresh.reset(new IgcStrip(IgcExtent(y0, y1)));
      s = fresh.get();
    }
    try {
      s->appendMergedRuns(runs.data(), runs.size(), nodes_);
    } catch (...) {
      if (fresh) fresh->clearInto(nodes_);  // reused nodes stay reachable
      throw;
    }
    fresh.release();
    append(s, !runs.empty());
  }

  void move(IgcStrip& band, int y0, int y1) {
    taken_.push_back(Taken{&band, band.yRange(), 0, 0, false});
    band.unlink();
    const bool whole = band.y0() == y0 && band.y1() == y1;
    if (!whole) band.setYRange(IgcExtent(y0, y1));
    append(&band, !band.isEmpty());
    if (whole) lastMovedWhole_ = true;
  }
  // Extends the last band over [y0, y1) when it ends at y0 with equal runs.
  template <class Same>
  bool joinsLast(int y0, int y1, bool hasRuns, Same&& same) {
    if (!clean_ || y0 == y1 || !hasRuns) return false;
    IgcStrip* last = body_->strips().last();
    if (!last || last->y1() != y0 || !same(*last)) return false;
    last->setYRange(IgcExtent(last->y0(), y1));
    bounds_.y1 = std::max(bounds_.y1, y1);
    lastMovedWhole_ = false;
    return true;
  }
  bool joinsLast(int y0, int y1, const Runs& runs) {
    return joinsLast(y0, y1, !runs.empty(),
                     [&](const IgcStrip& last) { return last.equals(runs.data(), runs.size()); });
  }
  bool joinsLast(int y0, int y1, const IgcStrip& band) {
    return joinsLast(y0, y1, !band.isEmpty(), [&](const IgcStrip& last) {
      return static_cast<const IgcExtentList&>(last) == static_cast<const IgcExtentList&>(band);
    });
  }
  void append(IgcStrip* s, bool hasRuns) {
    const IgcStrip* last = body_->strips().last();
    clean_ = clean_ && s->y0() < s->y1() && (!last || last->y1() <= s->y0()) && hasRuns;
    body_->strips().append(s);
    lastMovedWhole_ = false;
    if (!clean_) return;
    const IgcExtent x = s->IgcExtentList::bounds();
    IgcRect r;
    r.x0 = x.start;
    r.y0 = s->y0();
    r.x1 = x.end;
    r.y1 = s->y1();
    if (last)
      bounds_ |= r;
    else
      bounds_ = r;
  }

  SweepArraysHold arrays_;  // first: the undo in the destructor reads them
  std::vector<Taken>& taken_;
  Runs& log_;
  IgcRectArea_body* body_;
  IgcStripList* source_;
  IgcStripList spare_;  // emptied bands of the source
  IgcExtentList::NodeCache nodes_;
  IgcRect bounds_;  // of the bands appended, while the result is clean
  bool sourceCanonical_;
  bool lastMovedWhole_ = false;  // the last band appended is the source band passed last, moved as it was
  bool clean_ = true;
};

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

IgcRectArea_body::IgcRectArea_body(const IgcRect& r) : canonical_(!r.isEmpty()) {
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
  IgcDqForEach(strips_, [&](const IgcStrip& s) { b->strips_.append(new IgcStrip(s)); });
  b->bounds_ = bounds_;
  b->isRect_.store(isRect_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  b->canonical_ = canonical_;
  return b.release();
}

void IgcRectArea_body::invalidateCaches() noexcept {
  bounds_.invalidate();
  canonical_ = false;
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

IgcRectArea_body* IgcRectArea_body::intersect(const IgcRectArea_body& other) const {
  return const_cast<IgcRectArea_body*>(this)->intersect(other, false);
}

IgcRectArea_body* IgcRectArea_body::unite(const IgcRectArea_body& other, bool moveBands) {
  IgcRectAreaSweep r(moveBands ? &strips_ : nullptr, canonical_);
  Cursor a(strips_, r.cursorRuns(0)), b(other.strips_, r.cursorRuns(1));
  Runs& built = r.built();
  while (!a.done() || !b.done()) {
    if (a.done()) {
      r.emitRest(b);
    } else if (b.done() || a.y1 <= b.y0) {
      r.emitRest(a);
    } else if (b.y1 <= a.y0) {
      r.emitRest(b);
    } else {
      if (b.y0 > a.y0) {
        r.emitCopy(a.y0, b.y0, a.runs());
        a.setStart(b.y0);
      } else if (a.y0 > b.y0) {
        r.emitCopy(b.y0, a.y0, b.runs());
        b.setStart(a.y0);
      }
      const IgcExtent y(std::max(a.y0, b.y0), std::min(a.y1, b.y1));
      a.setStart(y.end);
      b.setStart(y.end);
      const Runs &ra = a.runs(), &rb = b.runs();
      IgcExtentList::uniteRuns(ra.data(), ra.size(), rb.data(), rb.size(), built);
      r.emitBuilt(y.start, y.end, built, a);
      if (b.emptyRest()) b.advance();
    }
  }
  return r.finish();
}

IgcRectArea_body* IgcRectArea_body::intersect(const IgcRectArea_body& other, bool moveBands) {
  IgcRectAreaSweep r(moveBands ? &strips_ : nullptr, canonical_);
  Cursor a(strips_, r.cursorRuns(0)), b(other.strips_, r.cursorRuns(1));
  Runs& built = r.built();
  while (!a.done() && !b.done()) {
    if (b.y0 >= a.y1) {
      r.done(a);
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
      const Runs &ra = a.runs(), &rb = b.runs();
      IgcExtentList::intersectRuns(ra.data(), ra.size(), rb.data(), rb.size(), built);
      r.emitBuilt(y.start, y.end, built, a);
      if (b.emptyRest()) b.advance();
    }
  }
  return r.finish();
}

IgcRectArea_body* IgcRectArea_body::subtract(const IgcRectArea_body& other, bool moveBands) {
  IgcRectAreaSweep r(moveBands ? &strips_ : nullptr, canonical_);
  Cursor a(strips_, r.cursorRuns(0)), b(other.strips_, r.cursorRuns(1));
  Runs& built = r.built();
  while (!a.done()) {
    if (!b.done() && b.y0 < a.y1 && a.y0 < b.y1) {
      if (a.y0 < b.y0) {
        r.emitCopy(a.y0, b.y0, a.runs());
        a.setStart(b.y0);
      }
      if (b.y0 < a.y0) b.setStart(a.y0);
      const IgcExtent y(std::max(a.y0, b.y0), std::min(a.y1, b.y1));
      a.setStart(y.end);
      b.setStart(y.end);
      const Runs &ra = a.runs(), &rb = b.runs();
      IgcExtentList::subtractRuns(ra.data(), ra.size(), rb.data(), rb.size(), built);
      r.emitBuilt(y.start, y.end, built, a);
      if (b.emptyRest()) b.advance();
    } else if (!b.done() && b.y0 < a.y1) {
      b.advance();
    } else {
      r.emitRest(a);
    }
  }
  return r.finish();
}

void IgcRectArea_body::normalize() {
  if (emptyFlag_ || !hasPixels()) return;
  IgcDqForEach(strips_, [](const IgcStrip& s) { s.ensureMerged(); });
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

// Up to 2^32 by 2^32 per rectangle: summed wider than 64 bits.
static __int128 wideArea(const IgcStripList& strips) {
  __int128 total = 0;
  IgcDqForEach(strips, [&](const IgcStrip& s) {
    const int64_t h = int64_t(s.y1()) - s.y0();
    if (h == 0) return;
    int64_t w = 0;
    for (const IgcExtent_node& e : s) w += int64_t(e.extent.end) - e.extent.start;
    total += __int128(w) * h;
  });
  return total;
}

int64_t IgcRectArea_body::area() const {
  if (emptyFlag_) return 0;
  const __int128 a = wideArea(strips_);
  return a > INT64_MAX ? INT64_MAX : int64_t(a);
}

bool IgcRectArea_body::isRectangle() const {
  const int8_t cached = isRect_.load(std::memory_order_relaxed);
  if (cached >= 0) return cached == 1;
  bool rect = true;
  if (!isEmpty()) {
    // Bands never overlap, so the region is one rectangle exactly when it
    // covers its whole bounding box.
    const IgcRect b = bounds();
    rect = wideArea(strips_) == __int128(int64_t(b.x1) - b.x0) * (int64_t(b.y1) - b.y0);
  }
  isRect_.store(rect ? 1 : 0, std::memory_order_relaxed);
  return rect;
}

void IgcRectArea_body::computeBounds() const {
  IgcRect r;
  bool first = true;
  if (!emptyFlag_) {
    IgcDqForEach(strips_, [&](const IgcStrip& s) {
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
  canonical_ = false;  // saturating ends may meet
  for (BandNode* n = strips_.next(); n != &strips_; n = n->next()) n->object()->translate(dx, dy);
  IgcRect r;
  if (!bounds_.get(r)) return;
  // Shifted bounds hold only while no end saturated (a band may have lost its pixels).
  const auto fits = [](int v, int d) { return int64_t(v) + d >= INT_MIN && int64_t(v) + d <= INT_MAX; };
  if (fits(r.x0, dx) && fits(r.x1, dx) && fits(r.y0, dy) && fits(r.y1, dy))
    bounds_.set(r + IgcXY(dx, dy));
  else
    bounds_.invalidate();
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
  if (isEmpty() || o.isEmpty()) {
    adoptBody(IgcRectArea_body::sharedEmpty());
    return *this;
  }
  if (sharesBodyWith(o) || o.contains(*this)) return *this;
  IgcRectArea_body* b = rawBody();
  adoptBody(b->refCount() == 1 ? b->intersect(*o.body(), true) : std::as_const(*b).intersect(*o.body()));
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
