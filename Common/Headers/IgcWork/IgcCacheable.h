#pragma once
// Cacheables: objects whose contents may be discarded when memory is short.
// Unused ones sit in the purger's heap (IgcPurger_Static) ordered by a purge
// key; cache locks (IgcCacheLock) pin their contents while they are read.
//
// Works (IgcWork__) are cacheables too; the fields they share with the
// scheduler (workState, wantRank, orderRank, pendingRank, lockWeight,
// purgePri, stickyCount, messageQueued, rankDirty) live here.
//
// Interface for the work layer above:
// - a work hands itself to the scheduler when purged by overriding purge()
//   (post a Purge message, keeping the soft reference purgeNow took); the
//   purge pass stops after such a purge. IgcCacheable::purge, used by plain
//   cacheables, lets the pass go on;
// - the Purge handler of a work ends with resetAfterPurge(true), a plain
//   cacheable's purge with resetAfterPurge(false); both drop the soft
//   reference the purge carried;
// - rank() gives the rank the purger's admission test orders entries by.

#include <atomic>
#include <cstdint>

#include "Igc/IgcDq.h"
#include "Igc/IgcException.h"
#include "Igc/IgcMutex.h"
#include "Igc/IgcRefCount.h"
#include "Igc/IgcRefCount2.h"
#include "IgcWork/IgcPqNode.h"
#include "IgcWork/IgcPriRank.h"

class IgcAllocator;
class IgcCacheable;
class IgcCacheableAllocator;
class IgcPurger_Static;

// Markers of the cache's classes.
class IgcCache {};
class IgcScafBaseDummy___ {};

// Tags of the purge-heap link and the purgeable-list link.
struct IgcCacheableA_d {};
struct IgcCacheableB_d {};

// Run order of works (signed comparisons): a comes before b when a's
// wantRank is greater, or the two are equal and a's orderRank is greater.
struct IgcWorkCmp {
  inline bool operator()(const IgcCacheable& a, const IgcCacheable& b) const noexcept;
};

enum class IgcWorkState : uint8_t { Waiting = 0, Running = 1, Done = 2 };

class IgcCacheable : public IgcRefCount2,
                     public IgcPqNode<IgcCacheable, IgcWorkCmp, IgcCacheableA_d>,
                     public IgcDqNode<IgcCacheable, IgcWorkCmp, IgcCacheableB_d>,
                     public IgcCache,
                     public IgcScafBaseDummy___ {
 public:
  using HeapNode = IgcPqNode<IgcCacheable, IgcWorkCmp, IgcCacheableA_d>;
  using ListNode = IgcDqNode<IgcCacheable, IgcWorkCmp, IgcCacheableB_d>;

  static constexpr int kStateLockCount = 50;
  static constexpr int32_t kInitialLockWeight = 5000;  // 1/10000 units

  // Owner count -1, no soft references, in no heap or list, every field 0
  // except lockWeight 5000; the state lock is the next of the pool of 50.
  IgcCacheable() noexcept;
  // Releases the allocator and the result slot.
  ~IgcCacheable() override;
  IgcCacheable(const IgcCacheable&) = delete;
  IgcCacheable& operator=(const IgcCacheable&) = delete;

  // ---- slots ----
  // Out of the purge heap and the purgeable list for good (drops the heap's
  // soft reference).
  void becomeZombie() override;
  virtual void discardContents() = 0;
  virtual bool isPurgeable() const { return true; }
  // Asked by the purger of an entry it has taken out of the heap: true when
  // the entry's contents are still awaited by a consumer, and the entry is
  // then left out of the heap (as a locked one is) until it is no longer
  // awaited. Never for a plain cacheable.
  virtual bool setAsideIfAwaited() noexcept { return false; }
  // Whether the cacheable is gone for good (never put into the purge heap
  // again): once it is a zombie. A cacheable that stays cached after its
  // last strong reference, for a lookup to revive, says so itself: it is
  // gone only once its zombie step has run.
  virtual bool isGoneForGood() const noexcept { return isZombie(); }
  // Clears the produced flag: a plain cacheable cannot be made on demand.
  virtual void produce();
  // Discards the contents and resets the cacheable (resetAfterPurge(false));
  // lets a running purge pass go on. A cacheable locked meanwhile is left
  // alone. Drops the soft reference purgeNow took.
  virtual void purge();
  virtual double retentionWeight() const { return 0.5; }
  // The rank the admission test orders purgeable entries by: 0 here, a
  // work's orderRank.
  virtual IgcPriRank rank() const { return IgcPriRank(0); }
  virtual int32_t cacheHash() const { return -1; }
  // Takes a soft reference (given up by the purge) and calls purge().
  virtual void purgeNow();
  // Sets the produced flag, calls produce() and marks the cacheable Done when
  // the flag is still set; returns the flag. Called under the state lock.
  virtual bool produceNow();

  // ---- cache locks ----
  // Under the state lock: a Done cacheable locks, otherwise produceNow()
  // decides; a success counts one more lock (stickyCount). On success
  // pendingRank rises to rank and lockWeight to weight x 10000.
  bool lockUse(IgcPriRank rank, double weight);
  // Under the state lock: one lock less; the last one of a purgeable
  // cacheable settles the purge key and puts it into the purge heap.
  void releaseUse();

  // ---- purge key ----
  // Under the heap lock: the aging clock catches up with the purge clock and
  // the key is stored; an entry in the heap moves to its new place and to the
  // tail of the purgeable list; one that is not is inserted (taking one soft
  // reference) when insert is set. A cacheable gone for good is never
  // inserted.
  void setPurgeKey(int32_t key, bool insert);
  // When c > b: (1 - x) b + x a truncated toward zero (within the 32-bit
  // range); else c when b < a; else b. x = lockWeight / 10000.
  int32_t blendRank(int32_t a, int32_t b, int32_t c) const noexcept;
  bool isInPurgeHeap() const noexcept { return inPurgeHeap_.load(std::memory_order_acquire); }

  // Under the state lock: workState Done (contents that exist from construction).
  void markDone();
  // For works: Done, purge key 0x38000000 (class 3, one half), inserted.
  void markWorkDone();
  // For works: Done, key settled at wantRank, inserted.
  void markWorkDoneAtWantRank();

  // A new reference to the cacheable's allocator, made over pagePool (null:
  // the engine heap) at the first request; the cacheable keeps one reference.
  IgcSmartPointer<IgcCacheableAllocator> getAllocator(IgcAllocator* pagePool);

  // After a purge: under the state lock workState Waiting and lockWeight 0;
  // drops one soft reference (the purge's); then, memory still over budget,
  // wakes the purger thread (threaded purging) or purges on:
  // - isWork (a work's Purge handler, delivered apart from the pass that
  //   handed the work over): a purge pass of its own under the pass lock;
  // - otherwise (a plain cacheable, purged under the pass lock by a pass or
  //   by the admission test): inside a pass, that pass goes on with the next
  //   entry (no nested pass, so the stack stays flat); after the admission
  //   test's purge, a pass under the lock the test holds (the lock is
  //   recursive: not taken a second time).
  // The object may be gone on return.
  void resetAfterPurge(bool isWork);

  // ---- fields ----
  IgcMutex* stateLock() const noexcept { return stateLock_; }
  // The pool of state locks: the lock of index i, and the index of a lock (-1: none of the pool).
  static IgcMutex* stateLockAt(int i) noexcept;
  static int stateLockIndex(const IgcMutex* m) noexcept;

  // Written under the state lock.
  IgcWorkState workState() const noexcept { return IgcWorkState(workState_.load(std::memory_order_acquire)); }
  void setWorkState(IgcWorkState s) noexcept { workState_.store(uint8_t(s), std::memory_order_release); }
  bool isDone() const noexcept { return workState() == IgcWorkState::Done; }
  bool isRunning() const noexcept { return workState() == IgcWorkState::Running; }

  IgcPriRank wantRank() const noexcept { return IgcPriRank(wantRank_.load(std::memory_order_acquire)); }
  void setWantRank(IgcPriRank r) noexcept { wantRank_.store(r.value(), std::memory_order_release); }
  IgcPriRank orderRank() const noexcept { return IgcPriRank(orderRank_.load(std::memory_order_acquire)); }
  void setOrderRank(IgcPriRank r) noexcept { orderRank_.store(r.value(), std::memory_order_release); }
  IgcPriRank pendingRank() const noexcept { return IgcPriRank(pendingRank_.load(std::memory_order_acquire)); }
  void setPendingRank(IgcPriRank r) noexcept { pendingRank_.store(r.value(), std::memory_order_release); }

  // The purge key: purgePri and purgePriFraction (1/256 units) together are
  // a fixed-point number. Changed under the heap lock.
  int32_t purgePri() const noexcept { return purgePri_.load(std::memory_order_acquire); }
  uint8_t purgePriFraction() const noexcept { return purgePriFraction_.load(std::memory_order_acquire); }
  uint32_t purgeStamp() const noexcept { return purgeStamp_.load(std::memory_order_acquire); }

  // In 1/10000 units. Widened to 32 bits: a weight above 3.2767 would not fit 16.
  int32_t lockWeight() const noexcept { return lockWeight_.load(std::memory_order_acquire); }
  void setLockWeight(int32_t w) noexcept { lockWeight_.store(w, std::memory_order_release); }
  // Cache locks held (changed under the state lock).
  int32_t stickyCount() const noexcept { return stickyCount_.load(std::memory_order_acquire); }

  // Flags of the work layer: messageQueued (under the work's message lock)
  // and rankDirty (set with an exchange, so one setter queues the work).
  std::atomic<uint8_t>& messageQueuedFlag() noexcept { return messageQueued_; }
  bool rankDirty() const noexcept { return rankDirty_.load(std::memory_order_seq_cst) != 0; }
  // Sets the flag; returns whether it was set before.
  bool testAndSetRankDirty() noexcept { return rankDirty_.exchange(1, std::memory_order_seq_cst) != 0; }
  void clearRankDirty() noexcept { rankDirty_.store(0, std::memory_order_seq_cst); }

  bool produced() const noexcept { return produced_.load(std::memory_order_acquire) != 0; }
  void setProduced(bool on) noexcept { produced_.store(on ? 1 : 0, std::memory_order_release); }

  // The result slot (under the state lock): for works, the exception that
  // disabled them. setResult takes a reference (adopting an unowned object).
  IgcSmartPointer<IgcRefCount> result() const;
  void setResult(IgcRefCount* r);
  // The slot's exception, when it holds one.
  IgcSmartPointer<IgcException> recordedException() const;
  // Whether the slot holds anything; readable without the lock.
  bool hasResult() const noexcept { return hasResult_.load(std::memory_order_acquire); }

  IgcCacheableAllocator* allocatorPeek() const noexcept { return allocator_.load(std::memory_order_acquire); }

 private:
  friend class IgcPurger_Static;

  IgcMutex* const stateLock_;
  std::atomic<IgcCacheableAllocator*> allocator_{nullptr};
  IgcSmartPointer<IgcRefCount> result_;
  std::atomic<int32_t> purgePri_{0};
  std::atomic<int32_t> wantRank_{0};
  std::atomic<int32_t> pendingRank_{0};
  std::atomic<int32_t> orderRank_{0};
  std::atomic<uint32_t> purgeStamp_{0};
  std::atomic<int32_t> lockWeight_{kInitialLockWeight};
  std::atomic<int32_t> stickyCount_{0};
  std::atomic<uint8_t> workState_{0};
  std::atomic<uint8_t> messageQueued_{0};
  std::atomic<uint8_t> purgePriFraction_{0};
  std::atomic<uint8_t> rankDirty_{0};
  std::atomic<uint8_t> produced_{0};
  std::atomic<bool> hasResult_{false};
  std::atomic<bool> inPurgeHeap_{false};  // mirrors the heap link, under the heap lock
};

bool IgcWorkCmp::operator()(const IgcCacheable& a, const IgcCacheable& b) const noexcept {
  const int32_t wa = a.wantRank().value(), wb = b.wantRank().value();
  return wa > wb || (wa == wb && a.orderRank().value() > b.orderRank().value());
}
