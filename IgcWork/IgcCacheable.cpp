/*
 * Manages contents that can be produced on demand, locked while in use, and purged when memory is
 * needed. lockUse() produces missing contents and counts the use; the last releaseUse() computes a
 * purge key and places the cacheable in the purger's heap. The heap holds a soft reference, which
 * purge() later consumes. The state lock guards the work state and is taken before the heap lock
 * where both are held, an order that new code must keep.
 */
#include "IgcWork/IgcCacheable.h"

#include <cmath>
#include <limits>

#include "Igc/IgcExceptionQueue.h"
#include "IgcWork/IgcCacheableAllocator.h"
#include "IgcWork/IgcPurger.h"
#include "IgcWork/IgcWorkCatch.h"

namespace {

// The 50 state locks, shared round-robin by every cacheable; never destroyed.
struct StateLockMulti {
  // The alignment keeps neighbouring mutexes off the same 64-byte cache line.
  struct alignas(64) Slot {
    constexpr Slot() noexcept : mutex("IgcCache::StateLockMulti") {}
    IgcMutex mutex;
  };
  std::atomic<uint32_t> counter{0};
  Slot slots[IgcCacheable::kStateLockCount];

  IgcMutex* next() noexcept {
    // The unsigned counter may wrap without harm, as the remainder always stays within the array.
    // Unrelated cacheables can share a mutex, so holding one may block the others.
    uint32_t i = (counter.fetch_add(1, std::memory_order_relaxed) + 1) % IgcCacheable::kStateLockCount;
    return &slots[i].mutex;
  }
};
constinit StateLockMulti gStateLocks;

// Raises *target to at least v.
void raiseTo(std::atomic<int32_t>& target, int32_t v) noexcept {
  int32_t cur = target.load(std::memory_order_relaxed);
  // A failed exchange reloads cur, so the loop ends once another thread has stored a value at
  // least as high.
  while (cur < v && !target.compare_exchange_weak(cur, v, std::memory_order_acq_rel)) {
  }
}

}  // namespace

IgcMutex* IgcCacheable::stateLockAt(int i) noexcept { return &gStateLocks.slots[i].mutex; }

int IgcCacheable::stateLockIndex(const IgcMutex* m) noexcept {
  for (int i = 0; i < kStateLockCount; ++i)
    if (&gStateLocks.slots[i].mutex == m) return i;
  return -1;
}

IgcCacheable::IgcCacheable() noexcept : stateLock_(gStateLocks.next()) {}

IgcCacheable::~IgcCacheable() {
  if (IgcCacheableAllocator* a = allocator_.exchange(nullptr)) a->release();
  result_.release();
}

void IgcCacheable::becomeZombie() {
  IgcPurger_Static& p = IgcPurger_Static::instance();
  bool listed;
  {
    IgcMutexLock hold(p.heapLock());
    listed = isInPurgeHeap();
    if (listed) p.removeEntry(this);
  }
  // Gives back the heap's reference after the heap lock is released, because this may destroy the
  // object.
  if (listed) releaseSoftRef();
}

// The default makes nothing and reports failure, so lockUse() fails unless a subclass overrides
// this or the state is already Done.
void IgcCacheable::produce() { setProduced(false); }

// The caller must own one soft reference for the purge. Both the refused path and
// resetAfterPurge() release it.
void IgcCacheable::purge() {
  IgcPurger_Static& p = IgcPurger_Static::instance();
  bool refused;
  {
    // A cache lock taken since the pass looked keeps the contents; otherwise
    // the cacheable stops being Done before its contents go, so that no new
    // lock reads them while they are discarded.
    IgcMutexLock hold(stateLock_);
    refused = stickyCount() > 0;
    if (!refused) setWorkState(IgcWorkState::Waiting);
  }
  if (refused) {
    p.clearPassStop();
    releaseSoftRef();
    return;
  }
  // Runs without the state lock. An exception is posted, so the reset below still takes place.
  IgcWorkCatchAndPost("IgcCacheable", __LINE__, [this] { discardContents(); });
  resetAfterPurge(false);
  p.clearPassStop();
}

void IgcCacheable::purgeNow() {
  // Supplies the reference that purge() gives back.
  addSoftRef();
  purge();
}

bool IgcCacheable::produceNow() {
  // Success is assumed beforehand; produce() must call setProduced(false) to report a failure.
  setProduced(true);
  produce();
  bool made = produced();
  if (made) setWorkState(IgcWorkState::Done);
  return made;
}

bool IgcCacheable::lockUse(IgcPriRank rank, double weight) {
  bool ok;
  {
    IgcMutexLock hold(stateLock_);
    // Production runs under the state lock, so a second thread waits and then finds the contents
    // Done. The count rises under the same lock, which keeps purge() from slipping in between.
    ok = isDone() || produceNow();
    if (ok) stickyCount_.fetch_add(1, std::memory_order_acq_rel);
  }
  if (ok) {
    raiseTo(pendingRank_, rank.value());
    double w = std::trunc(weight * 10000.0);
    // Weights are kept in ten-thousandths: 0.25 becomes 2500. The negated test also sends NaN to
    // the minimum, and the limits keep the conversion in range.
    int32_t wi = !(w > double(std::numeric_limits<int32_t>::min())) ? std::numeric_limits<int32_t>::min()
                 : w >= double(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                    : int32_t(w);
    raiseTo(lockWeight_, wi);
  }
  return ok;
}

void IgcCacheable::releaseUse() {
  IgcMutexLock hold(stateLock_);
  // Only the last use of a purgeable cacheable goes on to set a key.
  if (stickyCount_.fetch_sub(1, std::memory_order_acq_rel) - 1 != 0 || !isPurgeable()) return;
  IgcPurger_Static& p = IgcPurger_Static::instance();
  purgeStamp_.store(p.agingClock(), std::memory_order_release);
  int32_t key = purgePri();
  int32_t pending = pendingRank().value(), want = wantRank().value();
  // A lock asked for a higher rank than the wanted one, so the key is blended. With want 100,
  // pending 200, purgePri 50 and weight 0.25, k1 is 200 and key is 0.75 * 100 + 0.25 * 200 = 125.
  if (pending > want) {
    int32_t k1 = blendRank(want, pending, purgePri());
    key = blendRank(pending, want, k1);
    // The next round of locks collects its highest rank afresh; the lock weight stays until a
    // purge resets it.
    setPendingRank(IgcPriRank(0));
  }
  setPurgeKey(key, true);
}

void IgcCacheable::setPurgeKey(int32_t key, bool insert) {
  IgcPurger_Static& p = IgcPurger_Static::instance();
  {
    IgcMutexLock hold(p.heapLock());
    p.agingClock_.store(p.purgeClock(), std::memory_order_release);
    purgePri_.store(key, std::memory_order_release);
    // An entry already in the heap only moves and needs no second reference.
    if (isInPurgeHeap()) {
      p.repositionEntry(this);
    } else if (insert && !isGoneForGood()) {
      addSoftRef();
      p.insertEntry(this);
    }
  }
}

// If c is above b, the result lies between b and a by the lock weight: a = 100, b = 200, c = 300
// and weight 0.25 give 175. Otherwise it is c when b is below a, and b when not.
int32_t IgcCacheable::blendRank(int32_t a, int32_t b, int32_t c) const noexcept {
  if (c > b) {
    double x = double(lockWeight()) / 10000.0;
    double v = std::trunc((1.0 - x) * double(b) + x * double(a));
    if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (v <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
  }
  if (b < a) return c;
  return b;
}

void IgcCacheable::markDone() {
  IgcMutexLock hold(stateLock_);
  setWorkState(IgcWorkState::Done);
}

void IgcCacheable::markWorkDone() {
  {
    IgcMutexLock hold(stateLock_);
    setWorkState(IgcWorkState::Done);
  }
  // A work that is never purgeable stays out of the heap: a purge would
  // take its contents.
  setPurgeKey(IgcPriRank::class3Half.value(), isPurgeable());
}

void IgcCacheable::markWorkDoneAtWantRank() {
  {
    IgcMutexLock hold(stateLock_);
    setWorkState(IgcWorkState::Done);
  }
  setPurgeKey(wantRank().value(), isPurgeable());
}

// Only the first call uses pagePool; later calls return the same allocator whatever they pass.
IgcSmartPointer<IgcCacheableAllocator> IgcCacheable::getAllocator(IgcAllocator* pagePool) {
  IgcMutexLock hold(stateLock_);
  IgcCacheableAllocator* a = allocator_.load(std::memory_order_acquire);
  if (!a) {
    a = new IgcCacheableAllocator(pagePool);
    // This reference belongs to the cacheable and is released in its destructor.
    a->adopt();
    allocator_.store(a, std::memory_order_release);
  }
  IgcSmartPointer<IgcCacheableAllocator> r;
  r.set(a);
  return r;
}

void IgcCacheable::resetAfterPurge(bool isWork) {
  {
    IgcMutexLock hold(stateLock_);
    setWorkState(IgcWorkState::Waiting);
    setLockWeight(0);
  }
  releaseSoftRef();  // the purge's; this object may be gone from here on
  IgcPurger_Static& p = IgcPurger_Static::instance();
  if (isWork)
    p.purgeForWork();
  else
    p.purgeIfOverBudget();
}

IgcSmartPointer<IgcRefCount> IgcCacheable::result() const {
  IgcMutexLock hold(stateLock_);
  return result_;
}

void IgcCacheable::setResult(IgcRefCount* r) {
  // Declared outside the lock, so that the old result is released after unlocking; its destructor
  // may run then.
  IgcSmartPointer<IgcRefCount> old;
  {
    IgcMutexLock hold(stateLock_);
    old = std::move(result_);
    result_ = r;
    hasResult_.store(result_.get() != nullptr, std::memory_order_release);
  }
}

IgcSmartPointer<IgcException> IgcCacheable::recordedException() const {
  IgcSmartPointer<IgcRefCount> r = result();
  IgcSmartPointer<IgcException> e;
  // The cast gives null for a result that is no exception, and the caller gets an empty pointer.
  e.set(dynamic_cast<IgcException*>(r.get()));
  return e;
}
