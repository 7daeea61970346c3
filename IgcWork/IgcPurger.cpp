#include "IgcWork/IgcPurger.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcMisc.h"
#include "Igc/IgcVirtualMemory.h"
#include "Igc/IgcXY.h"
#include "IgcWork/IgcWorkCatch.h"
#include "IgcWork/IgcWorkHooks.h"

namespace {

std::atomic<std::int64_t (*)()> gMemoryUseOverride{nullptr};

// Passes running on this thread: a purge made by a pass does not start another.
thread_local int tPassDepth = 0;

struct PassDepth {
  PassDepth() noexcept { ++tPassDepth; }
  ~PassDepth() { --tPassDepth; }
};

constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

}  // namespace

IgcPurger_Static& IgcPurger_Static::instance() {
  // Never destroyed: threads and cacheables may use it while statics go.
  static IgcPurger_Static* const one = new IgcPurger_Static;
  return *one;
}

IgcPurger_Static::IgcPurger_Static() { recomputeBudget(IgcMemoryStatus().totalPhys); }

double IgcPurger_Static::budgetFor(std::int64_t physKB, std::int64_t reserveBytes) noexcept {
  return std::max(kMinimumBudgetKB, (double(physKB) - double(reserveBytes / 1024)) * 0.5);
}

std::int64_t IgcPurger_Static::memoryUse() noexcept {
  if (std::int64_t(*fn)() = gMemoryUseOverride.load(std::memory_order_acquire)) return fn();
  std::int64_t committed = IgcVirtualCommittedBytes();
  if (committed <= 0) return 0;
  std::int64_t page = std::int64_t(IgcPageSize());
  if (page <= 0) page = 4096;
  std::int64_t pages = (committed + page - 1) / page;
  return pages * page / 1024;
}

void IgcPurger_Static::setMemoryUseOverride(std::int64_t (*fn)()) noexcept {
  gMemoryUseOverride.store(fn, std::memory_order_release);
}

std::int32_t IgcPurger_Static::keyStepFor(double decay) noexcept {
  double v = double(std::int64_t(1) << 28) / (decay / 1024.0) * 256.0;
  return IgcClampToInt(std::trunc(v));
}

void IgcPurger_Static::setDecay(double decay) noexcept {
  decay_.store(decay, std::memory_order_release);
  keyStep_.store(keyStepFor(decay), std::memory_order_release);
}

void IgcPurger_Static::chargeMemory(std::int64_t bytes) {
  cacheableBytes_.fetch_add(bytes, std::memory_order_acq_rel);
  purgeClock_.fetch_add(std::uint32_t(bytes / 1024), std::memory_order_acq_rel);
  purgeIfOverBudget();
}

void IgcPurger_Static::releaseMemory(std::int64_t bytes) noexcept {
  cacheableBytes_.fetch_sub(bytes, std::memory_order_acq_rel);
  IgcWorkHookWakeIdleWorker();
}

void IgcPurger_Static::purgeIfOverBudget() {
  if (!isOverBudget()) return;
  if (threadedPurging())
    wakeThread();
  else if (tPassDepth == 0)
    purgePass();
}

void IgcPurger_Static::purgeForWork() {
  if (!isOverBudget()) return;
  if (threadedPurging())
    wakeThread();
  else
    purgePass();
}

// ---- the heap ----

void IgcPurger_Static::age(IgcCacheable& c) noexcept {
  std::uint32_t clock = agingClock_.load(std::memory_order_acquire);
  std::uint32_t stamp = c.purgeStamp_.load(std::memory_order_acquire);
  if (clock == stamp) return;
  __int128 fixed = __int128(c.purgePri_.load(std::memory_order_relaxed)) * 256 +
                   c.purgePriFraction_.load(std::memory_order_relaxed) +
                   __int128(keyStep()) * __int128(std::uint32_t(clock - stamp));
  // Floor division by 256 with a non-negative remainder (an arithmetic shift
  // floors; no 128-bit division call).
  __int128 pri = fixed >> 8;
  __int128 frac = fixed & 255;
  if (pri < 0) pri = 0;
  if (pri > kInt32Max) pri = kInt32Max;
  c.purgePri_.store(std::int32_t(pri), std::memory_order_release);
  c.purgePriFraction_.store(std::uint8_t(frac), std::memory_order_release);
  c.purgeStamp_.store(clock, std::memory_order_release);
}

bool IgcPurger_Static::purgeBefore(IgcCacheable& a, IgcCacheable& b) noexcept {
  age(a);
  age(b);
  std::int32_t pa = a.purgePri(), pb = b.purgePri();
  return pa < pb || (pa == pb && a.purgePriFraction() <= b.purgePriFraction());
}

void IgcPurger_Static::insertEntry(IgcCacheable* c) {
  heap_.insert(static_cast<IgcCacheable::HeapNode*>(c),
               [this](IgcCacheable& a, IgcCacheable& b) { return purgeBefore(a, b); });
  list_.append(static_cast<IgcCacheable::ListNode*>(c));
  c->inPurgeHeap_.store(true, std::memory_order_release);
}

void IgcPurger_Static::removeEntry(IgcCacheable* c) {
  heap_.remove(static_cast<IgcCacheable::HeapNode*>(c),
               [this](IgcCacheable& a, IgcCacheable& b) { return purgeBefore(a, b); });
  static_cast<IgcCacheable::ListNode*>(c)->unlink();
  c->inPurgeHeap_.store(false, std::memory_order_release);
}

void IgcPurger_Static::repositionEntry(IgcCacheable* c) {
  heap_.update(static_cast<IgcCacheable::HeapNode*>(c),
               [this](IgcCacheable& a, IgcCacheable& b) { return purgeBefore(a, b); });
  IgcCacheable::ListNode* n = static_cast<IgcCacheable::ListNode*>(c);
  n->unlink();
  list_.append(n);
}

// ---- purging ----

void IgcPurger_Static::clearPassStop() noexcept {
  if (tPassDepth > 0) passStop_.store(false, std::memory_order_release);
}

void IgcPurger_Static::purgeVictim(IgcCacheable* c) {
  // Set aside: the next releaseUse or run puts it back, or (an awaited work)
  // the end of its being awaited (its want dropped, or its consumers gone).
  // An awaited work purged would be computed again at once for the
  // consumer that waits for it: under a budget below the working set of the
  // works in flight, each result would purge the one before it and nothing
  // would finish.
  if (c->stickyCount() > 0 || c->isRunning() || c->setAsideIfAwaited()) {
    clearPassStop();
    return;
  }
  if (!IgcWorkCatchAndPost("IgcPurger_Static", __LINE__, [c] { c->purgeNow(); })) clearPassStop();
}

bool IgcPurger_Static::purgePass() {
  IgcMutexLock pass(passLock_);
  PassDepth depth;
  passStop_.store(false, std::memory_order_release);
  IgcMutexHold heap(heapLock_);
  while (isOverBudget() && !heap_.isEmpty()) {
    IgcCacheable* e = heap_.top();
    removeEntry(e);
    passStop_.store(true, std::memory_order_release);
    heap.unlock();
    purgeVictim(e);
    e->releaseSoftRef();  // the heap's
    heap.lock();
    if (passStopped()) break;
  }
  heap.unlock();
  return !passStopped();
}

bool IgcPurger_Static::admitRun(IgcCacheable* work, int* verdict) {
  std::int32_t topOrder, topPri;
  {
    IgcMutexLock hold(heapLock_);
    IgcCacheable* top = heap_.top();
    if (!top) return true;
    topOrder = top->orderRank().value();
    topPri = top->purgePri();
  }
  IgcPriRank want = work->wantRank();
  if (std::int32_t(std::uint32_t(want.value()) & IgcPriRank::kClassMask) <= 0x10000000) {
    std::int32_t threshold =
        IgcClampToInt(std::trunc(double(work->lockWeight()) * 0.0001 * (1 - 0.1) * double(want.value())));
    if (std::max(topPri, topOrder) >= threshold) {
      *verdict = WaitForMemory;
      return false;
    }
    return true;
  }
  if (work->orderRank().value() >= topOrder) return true;
  *verdict = purgeBelowRank(work->orderRank()) ? MadeRoom : WaitForMemory;
  return false;
}

bool IgcPurger_Static::purgeBelowRank(IgcPriRank rank) {
  IgcMutexLock pass(passLock_);
  IgcCacheable* victim;
  {
    IgcMutexLock heap(heapLock_);
    list_.sortWith(list_.count(), [](const IgcCacheable& a, const IgcCacheable& b) { return a.rank() <= b.rank(); });
    victim = list_.first();
    if (!victim || !(victim->rank() < rank)) return false;
    removeEntry(victim);
  }
  purgeVictim(victim);
  victim->releaseSoftRef();  // the heap's
  return true;
}

// ---- life ----

void IgcPurger_Static::start(int workerCount) {
  workerCount_.store(workerCount, std::memory_order_release);
  state_.store(1, std::memory_order_release);
  setPriority(1);
  if (workerCount != 0 && threadedPurging() && !threadRunning_.load()) {
    IgcThread::start();
    threadRunning_.store(true);
  }
}

void IgcPurger_Static::stop() {
  state_.store(2, std::memory_order_release);
  if (threadRunning_.load()) {
    wakeThread();
    join();
    threadRunning_.store(false);
  }
  state_.store(0, std::memory_order_release);
  for (;;) {
    IgcCacheable* e;
    {
      IgcMutexLock hold(heapLock_);
      e = heap_.top();
      if (!e) break;
      removeEntry(e);
    }
    e->releaseSoftRef();
  }
}

IgcCacheable* IgcPurger_Static::lookup(std::int32_t) noexcept { return nullptr; }

int IgcPurger_Static::run() {
  for (;;) {
    semaphore_.wait();
    if (state() == 2) return 0;
    purgePass();
  }
}
