/*
 * Keeps a process-wide list of wanters, each holding edges to works it wants, sorted by intrinsic
 * rank with the highest first. A call of want lowers the ranks already listed, drops wanters whose
 * class has sunk to zero, files the new one by rank and cuts the low end until count and bytes
 * fit. One lock guards the list and its sums, and a listed wanter carries one soft reference that
 * is dropped after the lock.
 */
#include "IgcWork/IgcWork_Wanter.h"

#include <limits>
#include <vector>

#include "Igc/IgcMutex.h"
#include "IgcWork/IgcPurger.h"
#include "IgcWork/IgcWorkSettings.h"

namespace {

constinit IgcMutex gWanterLock(nullptr);

struct WanterList {
  IgcWork_Wanter::List list;
  int32_t count = 0;
  int64_t bytes = 0;
  int64_t byteLimit = 0;
};

// Under gWanterLock. Lives as long as the process: wanters may leave the
// list while statics are destroyed.
WanterList& wanters() {
  static WanterList* const w = new WanterList;
  return *w;
}

// Under the lock: takes the wanter out of the list and its sums. The caller
// drops the list's soft reference after the lock.
void unlistLocked(WanterList& l, IgcWork_Wanter* w) noexcept {
  static_cast<IgcWork_Wanter::ListNode*>(w)->unlink();
  --l.count;
  l.bytes -= w->total();
}

void releaseAll(std::vector<IgcWork_Wanter*>& drop) noexcept {
  for (IgcWork_Wanter* w : drop) w->releaseSoftRef();
  drop.clear();
}

}  // namespace

bool IgcWork_WanterCmp::operator()(const IgcWork_Wanter& a, const IgcWork_Wanter& b) const noexcept {
  return a.intrinsicPri() > b.intrinsicPri();
}

IgcWork_Wanter::IgcWork_Wanter(SupplierList& edges) {
  // Moves the caller's edges over; the destructor deletes them. Their cost is summed once, as it
  // stands now.
  wanted_.spliceBefore(edges.next(), &edges);
  for (const IgcWorkSupplierNode& e : wanted_)
    if (e.supplier()) total_ += e.supplier()->memoryCost();
}

IgcWork_Wanter::~IgcWork_Wanter() { wanted_.deleteAll(); }

int64_t IgcWork_Wanter::byteLimitFor(double budgetKB, int32_t divisor) noexcept {
  if (divisor <= 0) return std::numeric_limits<int64_t>::max();
  // The divisor works as a percentage to divide by: 3000 KB with divisor 15 gives 3000 * 1024 *
  // 100 / 15 = 20480000 bytes.
  const double v = budgetKB * 1024.0 * 100.0 / double(divisor);
  // Written as a negation so that a NaN gives 0 as well.
  if (!(v > 0.0)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  return int64_t(v);
}

void* IgcWork_Wanter::doWork(SupplierIter first, SupplierIter end) {
  if (first == end) addSuppliersInOrder(wanted_);
  return nullptr;
}

void IgcWork_Wanter::dropWanted(IgcWork_Wanter* wanter) {
  wanter->dropIntrinsicRank();
  wanter->postDropSuppliers();
}

void IgcWork_Wanter::want(IgcWork_Wanter* wanter, IgcPriRank rank) {
  std::vector<IgcWork_Wanter*> drop;  // soft references to drop after the lock
  try {
    IgcMutexLock hold(gWanterLock);
    WanterList& l = wanters();
    l.byteLimit = byteLimitFor(IgcPurger_Static::instance().budget(), IgcWorkSettings::liveWanterDivisor());

    for (auto* p = l.list.next(); p != &l.list;) {
      IgcWork_Wanter* w = p->object();
      // Step on first, since w may be unlinked below.
      p = p->next();
      const IgcPriRank r = w->intrinsicPri();
      if (r.cls() <= 0) {
        unlistLocked(l, w);
        drop.push_back(w);
        dropWanted(w);
      } else {
        const IgcPriRank lower = r.addFraction(-kDecay);
        if (lower != r) w->setIntrinsicRank(lower);
      }
    }
    // The insertion scan below and the cut from the tail both rely on descending order.
    l.list.sort(l.count);

    if (static_cast<ListNode*>(wanter)->isLinked()) {  // wanted again: listed anew
      unlistLocked(l, wanter);
      // The old entry's reference goes after the lock; listing it anew takes its own.
      drop.push_back(wanter);
    }
    if (!wanter->isDying()) {
      if (rank.cls() >= 1)
        wanter->setIntrinsicRank(rank);
      else
        wanter->dropIntrinsicRank();
      const IgcPriRank mine = wanter->intrinsicPri();
      auto* at = l.list.next();
      while (at != &l.list && at->object()->intrinsicPri() > mine) at = at->next();
      at->linkBefore(wanter);
      wanter->addSoftRef();
      ++l.count;
      l.bytes += wanter->total();
    }

    while ((l.count > kCountLimit || l.bytes > l.byteLimit) && !l.list.isEmpty()) {
      // The lowest rank goes first. This can be the wanter just added: with a byte limit of 0, one
      // with a positive total does not stay.
      IgcWork_Wanter* w = l.list.last();
      unlistLocked(l, w);
      drop.push_back(w);
      dropWanted(w);
    }
  } catch (...) {
    releaseAll(drop);
    throw;
  }
  releaseAll(drop);
}

void IgcWork_Wanter::becomeZombie() {
  IgcWorkNode::becomeZombie();
  bool listed = false;
  {
    IgcMutexLock hold(gWanterLock);
    if (static_cast<ListNode*>(this)->isLinked()) {
      unlistLocked(wanters(), this);
      listed = true;
    }
  }
  // The reference belonged to the list entry, so it is dropped only if this call did the
  // unlinking.
  if (listed) releaseSoftRef();
}

bool IgcWork_Wanter::isListed() const {
  IgcMutexLock hold(gWanterLock);
  return static_cast<const ListNode*>(this)->isLinked();
}

int32_t IgcWork_Wanter::listedCount() {
  IgcMutexLock hold(gWanterLock);
  return wanters().count;
}

int64_t IgcWork_Wanter::listedBytes() {
  IgcMutexLock hold(gWanterLock);
  return wanters().bytes;
}

int64_t IgcWork_Wanter::lastByteLimit() {
  IgcMutexLock hold(gWanterLock);
  return wanters().byteLimit;
}

int IgcWork_Wanter::listedWanters(IgcWork_Wanter** out, int capacity) {
  IgcMutexLock hold(gWanterLock);
  int n = 0;
  for (IgcWork_Wanter& w : wanters().list) {
    // The return value counts the whole list even when it exceeds capacity. The pointers carry no
    // reference of their own.
    if (n < capacity) out[n] = &w;
    ++n;
  }
  return n;
}
