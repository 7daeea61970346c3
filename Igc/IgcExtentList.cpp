/*
 * Holds a set of integer intervals, end excluded, as a linked list of runs that is put in order
 * lazily. Edits such as unite, scale or translate only mark the list unmerged; readers call
 * ensureMerged first, and doMerge sorts and joins the runs. Intersection and subtraction instead
 * copy both sides to arrays, combine them in one sweep and rebuild the list. In merged form each
 * run starts beyond the end of the one before, and bounds_ spans from the first start to the last
 * end.
 */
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
  // A run can be merged in at once only if it starts no earlier than the last one. After a last
  // run of [10,20), [15,25) qualifies, while [5,8) is appended as it is and left for doMerge, and
  // the result is false.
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

void IgcExtentList::appendMergedRuns(const IgcExtent* runs, std::size_t n, NodeCache& cache) {
  if (n && runs_.isEmpty() && isMerged()) {
    // Runs in merged order on an empty list are its runs as they are.
    assignMergedRuns(runs, n, cache);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (kCheckOrder && i && runs[i].start <= runs[i - 1].end) orderFault();
    pushMerged(runs[i], cache);
  }
}

void IgcExtentList::assignMergedRuns(const IgcExtent* runs, std::size_t n, NodeCache& cache) {
  if (kCheckOrder) {
    if (!isMerged()) orderFault();
    for (std::size_t i = 0; i < n; ++i)
      if (runs[i].start >= runs[i].end || (i && runs[i].start <= runs[i - 1].end)) orderFault();
  }
  // Existing nodes are overwritten first, then surplus ones go to the cache or missing ones come
  // from it: with 3 nodes and 5 runs, 3 are reused and 2 taken. bounds_ follows each addition, so
  // it matches the runs even if taking a node throws.
  Root::Node* at = runs_.next();
  std::size_t k = 0;
  for (; k < n && at != &runs_; ++k, at = at->next()) at->object()->extent = runs[k];
  cache.giveFrom(at, runs_);
  bounds_ = k ? IgcExtent(runs[0].start, runs[k - 1].end) : IgcExtent();
  for (; k < n; ++k) {
    runs_.append(cache.take(runs[k]));
    bounds_ = IgcExtent(runs[0].start, runs[k].end);
  }
}

void IgcExtentList::clearInto(NodeCache& cache) noexcept {
  cache.giveAll(runs_);
  bounds_ = IgcExtent();
  unmerged_.store(false, std::memory_order_release);
}

void IgcExtentList::copyRunsTo(IgcExtentRuns& out) const {
  ensureMerged();
  out.clear();
  for (const Root::Node* i = runs_.next(); i != &runs_; i = i->next()) out.push_back(i->object()->extent);
}

// Reads one node from each list per round until a round finds nothing left. Lists beyond the first
// kReadAtOnce are not read, and their outs stay untouched.
void IgcExtentList::copyRunsTo(const IgcExtentList* const* lists, IgcExtentRuns* outs, int n) {
  if (n > kReadAtOnce) n = kReadAtOnce;
  const Root::Node* at[kReadAtOnce];
  const Root::Node* ends[kReadAtOnce];
  for (int k = 0; k < n; ++k) {
    lists[k]->ensureMerged();
    outs[k].clear();
    at[k] = lists[k]->runs_.next();
    ends[k] = &lists[k]->runs_;
  }
  for (bool more = true; more;) {
    more = false;
    for (int k = 0; k < n; ++k) {
      if (at[k] == ends[k]) continue;
      outs[k].push_back(at[k]->object()->extent);
      at[k] = at[k]->next();
      more = true;
    }
  }
}

bool IgcExtentList::equals(const IgcExtent* runs, std::size_t n) const {
  ensureMerged();
  if (n ? bounds_ != IgcExtent(runs[0].start, runs[n - 1].end) : !runs_.isEmpty()) return false;
  const Root::Node* i = runs_.next();
  for (std::size_t k = 0; k < n; ++k, i = i->next())
    if (i == &runs_ || i->object()->extent != runs[k]) return false;
  return i == &runs_;
}

// Each writes at most na + nb runs through a raw cursor, then trims out.
void IgcExtentList::uniteRuns(const IgcExtent* a, std::size_t na, const IgcExtent* b, std::size_t nb,
                              IgcExtentRuns& out) {
  // The sweep below reads both heads before its first test, so an empty side is handled here. out
  // must not be the storage of a or b, as resizing it could move them.
  if (na == 0 || nb == 0) {
    const IgcExtent* only = na ? a : b;
    out.assign(only, only + na + nb);
    return;
  }
  out.resize(na + nb);
  IgcExtent* o = out.data();
  const IgcExtent* const ae = a + na;
  const IgcExtent* const be = b + nb;
  // The run being widened stays in registers; each step stores it and moves
  // past it only when the next run starts beyond its end, so the merge takes
  // no branch on the data.
  const bool aFirst = a->start <= b->start;
  IgcExtent cur = aFirst ? *a : *b;
  a += aFirst;
  b += !aFirst;
  // A run apart from the current one also ends beyond it, so the end is
  // always the larger of the two.
  const auto step = [&](const IgcExtent& e) {
    // Touching runs join, since apart needs a start beyond the end. Uniting [0,5),[10,12) with
    // [3,8) widens the current run to [0,8); then [10,12) stands apart, so [0,8) is kept and
    // [10,12) becomes current.
    const bool apart = e.start > cur.end;
    *o = cur;
    o += apart;
    cur.start = apart ? e.start : cur.start;
    cur.end = std::max(cur.end, e.end);
  };
  while (a != ae && b != be) {
    // Both heads are loaded before the choice, so that it is a select and
    // not a branch that the data mispredicts.
    const IgcExtent ea = *a, eb = *b;
    const bool takeA = ea.start <= eb.start;
    IgcExtent e;
    e.start = takeA ? ea.start : eb.start;
    e.end = takeA ? ea.end : eb.end;
    a += takeA;
    b += !takeA;
    step(e);
  }
  for (; a != ae; ++a) step(*a);
  for (; b != be; ++b) step(*b);
  *o++ = cur;
  out.resize(std::size_t(o - out.data()));
}

void IgcExtentList::intersectRuns(const IgcExtent* a, std::size_t na, const IgcExtent* b, std::size_t nb,
                                  IgcExtentRuns& out) {
  // Pieces of merged runs neither touch nor overlap: each gap of either side stays.
  out.resize(na + nb);
  IgcExtent* o = out.data();
  const IgcExtent* const ae = a + na;
  const IgcExtent* const be = b + nb;
  while (a != ae && b != be) {
    const int s = std::max(a->start, b->start), e = std::min(a->end, b->end);
    if (s < e) *o++ = IgcExtent(s, e);
    // The run that ends first can meet nothing further on the other side. For [0,10) with
    // [2,4),[6,12) this yields [2,4), moves on in b, then yields [6,10).
    if (a->end < b->end)
      ++a;
    else
      ++b;
  }
  out.resize(std::size_t(o - out.data()));
}

void IgcExtentList::subtractRuns(const IgcExtent* a, std::size_t na, const IgcExtent* b, std::size_t nb,
                                 IgcExtentRuns& out) {
  out.resize(na + nb);
  IgcExtent* o = out.data();
  const IgcExtent* const ae = a + na;
  const IgcExtent* const be = b + nb;
  for (; a != ae; ++a) {
    IgcExtent cur = *a;
    while (b != be && b->end <= cur.start) ++b;
    // k scans ahead while b stays, because a run of b may reach past this run of a and cut the
    // next. Taking [5,15) from [0,10),[12,20) leaves [0,5),[15,20).
    for (const IgcExtent* k = b; k != be && k->start < cur.end; ++k) {
      if (cur.start < k->start) *o++ = IgcExtent(cur.start, k->start);
      cur.start = std::max(cur.start, k->end);
      if (cur.start >= cur.end) break;
    }
    if (cur.start < cur.end) *o++ = cur;
  }
  out.resize(std::size_t(o - out.data()));
}

template <class Op>
void IgcExtentList::replaceBy(const IgcExtentList& o, Op op) {
  IgcExtentRuns mine, theirs, result;
  copyRunsTo(mine);
  o.copyRunsTo(theirs);
  op(mine.data(), mine.size(), theirs.data(), theirs.size(), result);
  NodeCache cache;
  // The set is not changed until the result is complete. Clearing then moves the old nodes to the
  // cache for reuse and leaves an empty, merged list, which appendMergedRuns fills through
  // assignMergedRuns.
  clearInto(cache);
  appendMergedRuns(result.data(), result.size(), cache);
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
  replaceBy(o, intersectRuns);
}

void IgcExtentList::subtract(const IgcExtentList& o) {
  if (this == &o) {
    NodeCache cache;
    clearInto(cache);
    return;
  }
  if (o.isEmpty()) {
    ensureMerged();
    return;
  }
  replaceBy(o, subtractRuns);
}

bool IgcExtentList::operator==(const IgcExtentList& o) const {
  if (this == &o) return true;
  ensureMerged();
  o.ensureMerged();
  if (bounds_ != o.bounds_) return false;  // exact in merged lists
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
  // Both lists ascend, so a never moves back. Each run of o must fit inside a single run here,
  // because merged runs have gaps between them: [0,10),[11,20) does not contain [5,12).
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
    // A negative factor reverses the ends: [2,5) times -2 becomes [-10,-4). It also reverses the
    // order of the runs, and a factor of 0 makes them empty, both of which doMerge settles.
    n.extent.start = k < 0 ? e : s;
    n.extent.end = k < 0 ? s : e;
  }
  markUnmerged();
}

void IgcExtentList::scale(double f) {
  for (IgcExtent_node& n : runs_) {
    const double s = f * n.extent.start, e = f * n.extent.end;
    // Rounding goes outwards so that no covered part is lost: [1,3) times 1.5 becomes [1,5).
    // Neighbours may then touch, as [0,1),[2,3) times 0.5 become [0,1),[1,2), hence the new merge.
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
  // Saturation at the int limits can make runs empty or bring them together, and bounds_ still
  // holds the old position, so a merge is due.
  markUnmerged();
}

// Kept apart from translate(-d), since negating the smallest int would overflow.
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

  // After sorting, one pass compares each run only with the current one. [5,8),[0,3),[3,4),[6,6)
  // sorts to [0,3),[3,4),[5,8),[6,6) and ends as [0,4),[5,8), the empty run being dropped.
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
  // Cleared last with release order, so that a thread which reads false with an acquire load also
  // sees the finished runs and bounds_.
  unmerged_.store(false, std::memory_order_release);
}
