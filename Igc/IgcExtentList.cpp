#include "Igc/IgcExtentList.h"

#include <algorithm>
#include <cmath>

#include "Igc/IgcXY.h"

constinit IgcMutex IgcExtentList::doMergeLock_("IgcExtentList::doMergeLock");

IgcExtentList::IgcExtentList(int a, int b) {
  IgcExtent e;
  e.start = a;
  e.end = b;
  runs_.append(new IgcExtent_node(e));
  bounds_ = e;
}

IgcExtentList::IgcExtentList(const IgcExtentList& o) { copyRunsFrom(o); }

IgcExtentList& IgcExtentList::operator=(const IgcExtentList& o) {
  if (this == &o) return *this;
  runs_.deleteAll();
  copyRunsFrom(o);
  return *this;
}

void IgcExtentList::copyRunsFrom(const IgcExtentList& o) {
  o.ensureMerged();
  for (IgcExtent_node& n : o.runs_) runs_.append(new IgcExtent_node(n.extent));
  bounds_ = o.bounds_;
  unmerged_.store(false, std::memory_order_relaxed);
}

void IgcExtentList::append(int a, int b) { runs_.append(new IgcExtent_node(IgcExtent(a, b))); }

void IgcExtentList::insertSorted(int a, int b) {
  IgcExtent_node* n = new IgcExtent_node(IgcExtent(a, b));
  runs_.prepend(n);
  IgcExtent_nodeCmp less;
  Root::Node* after = n->next();
  while (after != &runs_ && less(*after->object(), *n)) after = after->next();
  if (after != n->next()) {
    n->unlink();
    after->linkBefore(n);
  }
}

void IgcExtentList::unite(const IgcExtentList& o) {
  if (this == &o) return;
  // The other list may be shared with readers: copy its runs in merged form.
  o.ensureMerged();
  for (IgcExtent_node& n : o.runs_) runs_.append(new IgcExtent_node(n.extent));
  markUnmerged();
}

void IgcExtentList::intersect(const IgcExtentList& o) {
  if (this == &o) return;
  ensureMerged();
  o.ensureMerged();
  Root result;
  if (!runs_.isEmpty() && !o.runs_.isEmpty()) {
    Root::Node* a = runs_.next();
    Root::Node* b = o.runs_.next();
    while (a != &runs_ && b != &o.runs_) {
      const IgcExtent& ea = a->object()->extent;
      const IgcExtent& eb = b->object()->extent;
      if (ea.strictlyOverlaps(eb))
        result.append(new IgcExtent_node(IgcExtent(std::max(ea.start, eb.start), std::min(ea.end, eb.end))));
      if (ea.end < eb.end)
        a = a->next();
      else
        b = b->next();
    }
  }
  runs_.deleteAll();
  runs_.spliceBefore(result.next(), &result);
  recomputeBounds();
  unmerged_.store(false, std::memory_order_release);
}

void IgcExtentList::subtract(const IgcExtentList& o) {
  ensureMerged();
  if (this == &o || runs_.isEmpty()) {
    runs_.deleteAll();
    recomputeBounds();
    return;
  }
  o.ensureMerged();
  if (o.runs_.isEmpty()) return;

  Root result;
  Root::Node* cursor = runs_.next();
  auto takeGap = [&](int gapStart, int gapEnd) {
    const IgcExtent gap(gapStart, gapEnd);
    while (cursor != &runs_ && cursor->object()->extent.end <= gap.start) cursor = cursor->next();
    for (Root::Node* r = cursor; r != &runs_ && r->object()->extent.start < gap.end; r = r->next()) {
      const IgcExtent& e = r->object()->extent;
      if (e.strictlyOverlaps(gap))
        result.append(new IgcExtent_node(IgcExtent(std::max(e.start, gap.start), std::min(e.end, gap.end))));
    }
  };

  Root::Node* b = o.runs_.next();
  takeGap(std::min(bounds_.start, o.bounds_.start), b->object()->extent.start);
  for (; b->next() != &o.runs_; b = b->next()) takeGap(b->object()->extent.end, b->next()->object()->extent.start);
  takeGap(b->object()->extent.end, std::max(bounds_.end, o.bounds_.end));

  runs_.deleteAll();
  runs_.spliceBefore(result.next(), &result);
  recomputeBounds();
  unmerged_.store(false, std::memory_order_release);
}

bool IgcExtentList::operator==(const IgcExtentList& o) const {
  if (this == &o) return true;
  ensureMerged();
  o.ensureMerged();
  Root::Node* a = runs_.next();
  Root::Node* b = o.runs_.next();
  for (; a != &runs_ && b != &o.runs_; a = a->next(), b = b->next())
    if (a->object()->extent != b->object()->extent) return false;
  return a == &runs_ && b == &o.runs_;
}

bool IgcExtentList::contains(const IgcExtentList& o) const {
  o.ensureMerged();
  if (o.runs_.isEmpty()) return true;
  ensureMerged();
  if (runs_.isEmpty()) return false;
  if (!bounds_.contains(o.bounds_)) return false;
  Root::Node* a = runs_.next();
  for (const IgcExtent_node& n : o.runs_) {
    while (a != &runs_ && a->object()->extent.end < n.extent.start) a = a->next();
    if (a == &runs_ || !a->object()->extent.contains(n.extent)) return false;
  }
  return true;
}

void IgcExtentList::scale(int k) {
  for (IgcExtent_node& n : runs_) {
    const int s = IgcSatMul(n.extent.start, k), e = IgcSatMul(n.extent.end, k);
    n.extent.start = k < 0 ? e : s;
    n.extent.end = k < 0 ? s : e;
  }
  markUnmerged();
}

void IgcExtentList::scale(double f) {
  for (IgcExtent_node& n : runs_) {
    const double s = f * n.extent.start, e = f * n.extent.end;
    n.extent.start = IgcClampToInt(std::floor(std::min(s, e)));
    n.extent.end = IgcClampToInt(std::ceil(std::max(s, e)));
  }
  markUnmerged();
}

void IgcExtentList::translate(int d) {
  for (IgcExtent_node& n : runs_) {
    n.extent.start = IgcSatAdd(n.extent.start, d);
    n.extent.end = IgcSatAdd(n.extent.end, d);
  }
  markUnmerged();
}

void IgcExtentList::translateBack(int d) {
  for (IgcExtent_node& n : runs_) {
    n.extent.start = IgcSatSub(n.extent.start, d);
    n.extent.end = IgcSatSub(n.extent.end, d);
  }
  markUnmerged();
}

void IgcExtentList::recomputeBounds() const noexcept {
  bounds_ = runs_.isEmpty() ? IgcExtent() : IgcExtent(runs_.first()->extent.start, runs_.last()->extent.end);
}

void IgcExtentList::doMerge() const {
  IgcMutexLock lock(doMergeLock_);
  if (!unmerged_.load(std::memory_order_relaxed)) return;  // merged meanwhile

  runs_.sort(runs_.count());

  while (!runs_.isEmpty() && runs_.first()->extent.isEmpty()) delete runs_.popFront();
  if (!runs_.isEmpty()) {
    IgcExtent_node* current = runs_.first();
    Root::Node* n = current->next();
    while (n != &runs_) {
      Root::Node* following = n->next();
      IgcExtent& e = n->object()->extent;
      if (e.isEmpty()) {
        n->unlink();
        delete n->object();
      } else if (e.start <= current->extent.end) {
        current->extent.start = std::min(current->extent.start, e.start);
        current->extent.end = std::max(current->extent.end, e.end);
        n->unlink();
        delete n->object();
      } else {
        current = n->object();
      }
      n = following;
    }
  }
  recomputeBounds();
  unmerged_.store(false, std::memory_order_release);
}
