#pragma once
// The purger: keeps the engine's committed memory under a budget by
// discarding cached contents in order of lowest purge key, and answers the
// scheduler's admission test for works whose expected allocation would pass
// the budget.
//
// Memory use is the engine's committed virtual memory in whole pages, in
// kilobytes; it is over budget when strictly greater than the budget.
// Purge keys fall with allocation: every kilobyte charged through cacheable
// allocators advances the purge clock by one, and an entry's key falls by
// keyStep / 256 per clock unit when it is next compared (never below 0).

#include <atomic>
#include <cstdint>

#include "Igc/IgcDq.h"
#include "Igc/IgcMutex.h"
#include "Igc/IgcSemaphore.h"
#include "Igc/IgcThread.h"
#include "IgcWork/IgcCacheable.h"
#include "IgcWork/IgcPqNode.h"
#include "Platform/PlatSystem.h"

class IgcPurger_Static : public IgcThread, public IgcCache {
 public:
  using Heap = IgcPqRoot<IgcCacheable, IgcWorkCmp, IgcCacheableA_d>;
  using List = IgcDqNodeRoot__<IgcCacheable, IgcWorkCmp, IgcCacheableB_d>;

  static constexpr double kMinimumBudgetKB = 8192.0;
  static constexpr std::int64_t kDefaultReserve = 30 * (std::int64_t(1) << 20);  // bytes
  static constexpr double kDefaultDecay = -274877906944.0;                       // -2^38

  // Admission verdicts of a work that was not admitted.
  enum Verdict { MadeRoom = 1, WaitForMemory = 2 };

  // The one purger, built on first use and kept for the life of the process.
  static IgcPurger_Static& instance();

  // ---- budget ----
  // max(8192, (physKB - reserve / 1024) x 0.5) kilobytes, where physKB is the
  // physical memory the process may use (the smaller of the machine's and its
  // memory control group's limit).
  static double budgetFor(std::int64_t physKB, std::int64_t reserveBytes) noexcept;
  // The same from a memory status (whose physical memory honours the control group).
  static double budgetForStatus(const Plat::MemoryStatus& status, std::int64_t reserveBytes) noexcept {
    return budgetFor(std::int64_t(status.totalPhys / 1024), reserveBytes);
  }
  double budget() const noexcept { return budget_.load(std::memory_order_acquire); }
  // Test hook (and the settings): the budget in kilobytes.
  void setBudget(double kb) noexcept { budget_.store(kb, std::memory_order_release); }
  // Recomputes the budget from a physical memory size in kilobytes and the reserve.
  void recomputeBudget(std::int64_t physKB) noexcept { setBudget(budgetFor(physKB, memoryReserve())); }
  std::int64_t memoryReserve() const noexcept { return reserve_.load(std::memory_order_acquire); }
  void setMemoryReserve(std::int64_t bytes) noexcept { reserve_.store(bytes, std::memory_order_release); }

  // Committed bytes rounded up to whole pages, in kilobytes; 0 when nothing
  // is committed.
  static std::int64_t memoryUse() noexcept;
  bool isOverBudget() const noexcept { return double(memoryUse()) > budget(); }
  // Test hook: memoryUse() answers fn() from now on; null goes back to the
  // committed memory.
  static void setMemoryUseOverride(std::int64_t (*fn)()) noexcept;

  // ---- keys and clocks ----
  // The change of purgePri per kilobyte of clock, in 1/256 units:
  // 2^28 / (decay / 1024) x 256 (within the 32-bit range).
  static std::int32_t keyStepFor(double decay) noexcept;
  double decay() const noexcept { return decay_.load(std::memory_order_acquire); }
  // Stores the decay and its key step.
  void setDecay(double decay) noexcept;
  std::int32_t keyStep() const noexcept { return keyStep_.load(std::memory_order_acquire); }
  std::uint32_t purgeClock() const noexcept { return purgeClock_.load(std::memory_order_acquire); }
  std::uint32_t agingClock() const noexcept { return agingClock_.load(std::memory_order_acquire); }
  std::int64_t cacheableBytes() const noexcept { return cacheableBytes_.load(std::memory_order_acquire); }
  // Test hook: both clocks back to 0.
  void resetClocksForTest() noexcept {
    purgeClock_.store(0);
    agingClock_.store(0);
  }

  bool threadedPurging() const noexcept { return threaded_.load(std::memory_order_acquire); }
  void setThreadedPurging(bool on) noexcept { threaded_.store(on, std::memory_order_release); }

  // ---- charging ----
  // Counts bytes charged by a cacheable allocator (or the image model):
  // the cacheable bytes and the purge clock; over budget, wakes the purger
  // thread (threaded purging) or runs a locked purge pass.
  void chargeMemory(std::int64_t bytes);
  // Counts freed cacheable bytes and wakes an idle worker.
  void releaseMemory(std::int64_t bytes) noexcept;
  // Over budget: wakes the thread (threaded purging) or runs a pass; a pass
  // already running on this thread is left to finish the work.
  void purgeIfOverBudget();
  // Over budget: wakes the thread (threaded purging) or runs a pass of its
  // own under the pass lock, even inside a pass of this thread (the reset of
  // a work's Purge handler).
  void purgeForWork();

  // ---- purging ----
  // While over budget and the heap is not empty: takes the top entry out of
  // the heap and the purgeable list; an entry that is locked or running is
  // left out, any other is purged (purgeNow). Stops after a purge that did
  // not let the pass go on (a work handed to the scheduler). Returns true
  // unless it stopped so. Exceptions of a purge are posted to "Ex Queue".
  // Runs under the pass lock, one pass at a time.
  bool purgePass();
  // The admission test, asked when memory use plus the work's cost would
  // pass the budget. True: the work may run. False, with the verdict: 1 when
  // an entry below the work was purged (or set aside), 2 when it must wait.
  bool admitRun(IgcCacheable* work, int* verdict);
  // Purges the entry of lowest rank() when it is below rank; whether one was taken.
  bool purgeBelowRank(IgcPriRank rank);
  // Set while a pass runs through its victims; a purge that lets the pass go
  // on clears it. Only a purge made inside a pass on the calling thread
  // clears it: another thread's purge does not steer a running pass.
  void clearPassStop() noexcept;
  bool passStopped() const noexcept { return passStop_.load(std::memory_order_acquire); }

  // ---- the heap ----
  // Purge order (under the heap lock): ages both entries, then a before b
  // when a's purgePri is lower, or equal and a's fraction lower or equal.
  bool purgeBefore(IgcCacheable& a, IgcCacheable& b) noexcept;
  // Brings the entry's key down to the aging clock (under the heap lock).
  void age(IgcCacheable& c) noexcept;
  IgcMutex& heapLock() noexcept { return heapLock_; }
  IgcMutex& passLock() noexcept { return passLock_; }
  // Under the heap lock.
  std::int32_t heapCount() const noexcept { return heap_.count(); }
  IgcCacheable* heapTop() noexcept { return heap_.top(); }
  int listCount() const noexcept { return list_.count(); }
  Heap& heap() noexcept { return heap_; }
  List& purgeableList() noexcept { return list_; }

  // ---- life ----
  // Records the worker count and starts the purger thread when the count is
  // not 0 and threaded purging is on.
  void start(int workerCount);
  // Ends the thread, then empties the heap and the list (dropping their soft references).
  void stop();
  int state() const noexcept { return state_.load(std::memory_order_acquire); }
  int workerCount() const noexcept { return workerCount_.load(std::memory_order_acquire); }
  // Wakes the purger thread.
  void wakeThread() noexcept { semaphore_.release(); }

  // The integer registry of the image model's tiles: no key is registered.
  static IgcCacheable* lookup(std::int32_t key) noexcept;

  // The purger thread: a locked pass at every wake-up until stopped.
  int run() override;

 private:
  friend class IgcCacheable;

  IgcPurger_Static();
  ~IgcPurger_Static() override = default;

  // Under the heap lock.
  void insertEntry(IgcCacheable* c);
  void removeEntry(IgcCacheable* c);
  void repositionEntry(IgcCacheable* c);
  // Purges a victim taken out of the heap (set aside when locked or running).
  void purgeVictim(IgcCacheable* c);

  std::atomic<std::uint32_t> purgeClock_{0};
  std::atomic<std::uint32_t> agingClock_{0};
  std::atomic<bool> threaded_{false};
  std::atomic<std::int64_t> reserve_{kDefaultReserve};
  IgcSemaphore semaphore_{0};
  IgcMutex heapLock_{IgcMutexKind::Adaptive, "IgcPurger_Static::heapLock_"};
  IgcMutex passLock_;
  Heap heap_;
  List list_;
  std::atomic<int> state_{0};
  std::atomic<int> workerCount_{0};
  std::atomic<double> budget_{kMinimumBudgetKB};
  std::atomic<double> decay_{kDefaultDecay};
  std::atomic<std::int32_t> keyStep_{-256};
  std::atomic<bool> passStop_{false};
  std::atomic<std::int64_t> cacheableBytes_{0};
  std::atomic<bool> threadRunning_{false};
};
