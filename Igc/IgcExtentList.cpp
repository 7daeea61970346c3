#include "Igc/IgcExtentList.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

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

void IgcExtentList::orderFault() {
  std::fputs("IgcExtentList: run pushed out of merged order\n", stderr);
  std::abort();
}

bool IgcExtentList::appendMerged(int a, int b, NodeCache& cache) {
  const IgcExtent e(a, b);
  if (isMerged() && (runs_.isEmpty() || runs_.last()->extent.start <= e.start)) {
    pushMerged(e, cache);
    return true;
  }
  runs_.append(cache.take(e));
  markUnmerged();
  return false;
}

bool IgcExtentList::appendMerged(int a, int b) {
  NodeCache none;
  return appendMerged(a, b, none);
}

void IgcExtentList::clearInto(NodeCache& cache) noexcept {
  cache.giveAll(runs_);
  bounds_ = IgcExtent();
  unmerged_.store(false, std::memory_order_release);
}

void IgcExtentList::swapRuns(IgcExtentList& o) noexcept {
  if (this == &o) return;
  Root tmp;
  tmp.spliceBefore(runs_.next(), &runs_);
  runs_.spliceBefore(o.runs_.next(), &o.runs_);
  o.runs_.spliceBefore(tmp.next(), &tmp);
  std::swap(bounds_, o.bounds_);
  const bool mine = unmerged_.load(std::memory_order_relaxed);
  unmerged_.store(o.unmerged_.load(std::memory_order_relaxed), std::memory_order_release);
  o.unmerged_.store(mine, std::memory_order_release);
}

template <class Build>
void IgcExtentList::assignVia(const IgcExtentList& a, const IgcExtentList* b, NodeCache& cache, Build&& build) {
  a.ensureMerged();
  if (b) b->ensureMerged();
  if (this != &a && this != b) {
    clearInto(cache);
    build(*this);
    return;
  }
  IgcExtentList result;
  build(result);
  swapRuns(result);
  result.clearInto(cache);
}

void IgcExtentList::assignUnion(const IgcExtentList& a, const IgcExtentList& b, NodeCache& cache) {
  assignVia(a, &b, cache, [&](IgcExtentList& out) {
    const Root::Node* i = a.runs_.next();
    const Root::Node* j = b.runs_.next();
    while (i != &a.runs_ && j != &b.runs_) {
      const IgcExtent& ea = i->object()->extent;
      const IgcExtent& eb = j->object()->extent;
      if (ea.start <= eb.start) {
        out.pushMerged(ea, cache);
        i = i->next();
      } else {
        out.pushMerged(eb, cache);
        j = j->next();
      }
    }
    for (; i != &a.runs_; i = i->next()) out.pushMerged(i->object()->extent, cache);
    for (; j != &b.runs_; j = j->next()) out.pushMerged(j->object()->extent, cache);
  });
}

void IgcExtentList::assignIntersection(const IgcExtentList& a, const IgcExtentList& b, NodeCache& cache) {
  assignVia(a, &b, cache, [&](IgcExtentList& out) {
    // Pieces of merged lists neither touch nor overlap: each gap of either list stays.
    const Root::Node* i = a.runs_.next();
    const Root::Node* j = b.runs_.next();
    while (i != &a.runs_ && j != &b.runs_) {
      const IgcExtent& ea = i->object()->extent;
      const IgcExtent& eb = j->object()->extent;
      if (ea.strictlyOverlaps(eb))
        out.pushMerged(IgcExtent(std::max(ea.start, eb.start), std::min(ea.end, eb.end)), cache);
      if (ea.end < eb.end)
        i = i->next();
      else
        j = j->next();
    }
  });
}

void IgcExtentList::assignDifference(const IgcExtentList& a, const IgcExtentList& b, NodeCache& cache) {
  if (&a == &b) {
    clearInto(cache);
    return;
  }
  assignVia(a, &b, cache, [&](IgcExtentList& out) {
    const Root::Node* j = b.runs_.next();
    for (const Root::Node* i = a.runs_.next(); i != &a.runs_; i = i->next()) {
      IgcExtent cur = i->object()->extent;
      while (j != &b.runs_ && j->object()->extent.end <= cur.start) j = j->next();
      for (const Root::Node* k = j; k != &b.runs_; k = k->next()) {
        const IgcExtent& eb = k->object()->extent;
        if (eb.start >= cur.end) break;
        if (cur.start < eb.start) out.pushMerged(IgcExtent(cur.start, eb.start), cache);
        if (eb.end >= cur.end) {
          cur.start = cur.end;
          break;
        }
        cur.start = std::max(cur.start, eb.end);
      }
      if (cur.start < cur.end) out.pushMerged(cur, cache);
    }
  });
}

void IgcExtentList::assignCopy(const IgcExtentList& a, NodeCache& cache) {
  if (this == &a) {
    ensureMerged();
    return;
  }
  assignVia(a, nullptr, cache, [&](IgcExtentList& out) {
    for (const Root::Node* i = a.runs_.next(); i != &a.runs_; i = i->next())
      out.runs_.append(cache.take(i->object()->extent));
    out.bounds_ = a.bounds_;
  });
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
  NodeCache cache;
  assignIntersection(*this, o, cache);
}

void IgcExtentList::subtract(const IgcExtentList& o) {
  if (this != &o && o.isEmpty()) {
    ensureMerged();
    return;
  }
  NodeCache cache;
  assignDifference(*this, o, cache);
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
