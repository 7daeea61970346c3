#pragma once
// Blocking on one work from an ordinary thread. An IgcWaiter makes a waiter
// node, a serial consumer of the work: wait(rank) wants the node at rank, so
// the work and its supplier tree are computed at that rank, and returns
// once the node has locked the work's result with its cache lock (true) or
// an exception reached it (false). With worker threads the caller blocks on
// the node's semaphore; without them it steps the scheduler itself.
//
// The caller keeps its own strong reference on the work while it reads the
// locked result: the waiter lets go of its reference once the result is
// locked.

#include <atomic>

#include "Igc/IgcException.h"
#include "Igc/IgcMutex.h"
#include "Igc/IgcSemaphore.h"
#include "IgcWork/IgcCacheLock.h"
#include "IgcWork/IgcPriRank.h"
#include "IgcWork/IgcWorkNode.h"

class IgcWaiterNode_ : public IgcWorkNode {
 public:
  // Wait states.
  enum { Idle = 0, GaveUp = 1, Done = 2 };

  // Holds a strong reference on supplier (none when it is dying).
  explicit IgcWaiterNode_(IgcWork__* supplier) noexcept;
  // Unlocks the cache lock and releases the supplier.
  ~IgcWaiterNode_() override;

  bool isPurgeable() const override { return false; }
  void cleanup() override {}
  // Keeps the exception (one reference) and wakes the waiting thread.
  void failed(IgcException* e) override;
  // The first run (no suppliers yet) attaches the waited-for work as the
  // only serial supplier (weight: the retention weight); the run with it
  // locks its result in the cache lock and wakes the waiting thread.
  void* doWork(SupplierIter first, SupplierIter end) override;

  // See IgcWaiter::wait.
  bool wait(IgcPriRank rank);

  int waitState() const noexcept { return waitState_.load(std::memory_order_acquire); }
  bool isLocked() const;
  // The exception that reached the waiter, or null.
  IgcExceptionPtr exception() const;
  // The work whose result is locked, or null.
  IgcCacheable* lockedCacheable() const;

 private:
  IgcSmartPointer<IgcWork__> supplier_;
  IgcSemaphore semaphore_{0};
  mutable IgcMutex lock_;
  IgcCacheLock cacheLock_;
  IgcExceptionPtr exception_;
  std::atomic<int> waitState_{Idle};
  std::atomic<bool> waiting_{false};
};

class IgcWaiter {
 public:
  // A waiter node over the work, owned by this handle.
  explicit IgcWaiter(IgcWork__* supplier);
  IgcWaiter(const IgcWaiter&) = delete;
  IgcWaiter& operator=(const IgcWaiter&) = delete;

  // True at once when the result is already locked; false at once when an
  // exception already reached the waiter (or the work was dying when the
  // waiter was made). Otherwise the waiter takes rank as its intrinsic
  // rank (class 0: none) and waits: on its semaphore with worker threads;
  // without them by stepping the scheduler (IgcWorkStep) until the result
  // is locked or an exception arrived, giving up when a step reports that
  // the best work waits for memory (2) or is below the minimum class (3).
  // Returns whether the result is locked; when not, the waiter's intrinsic
  // rank is dropped.
  bool wait(IgcPriRank rank) { return node_->wait(rank); }

  IgcWaiterNode_* node() const noexcept { return node_.get(); }
  IgcExceptionPtr exception() const { return node_->exception(); }

 private:
  IgcSmartPointer<IgcWaiterNode_> node_;
};
