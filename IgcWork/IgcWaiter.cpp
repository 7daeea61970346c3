#include "IgcWork/IgcWaiter.h"

#include "IgcWork/IgcWorkScheduler.h"

// A dying supplier is refused by the fresh-object assignment: no reference.
IgcWaiterNode_::IgcWaiterNode_(IgcWork__* supplier) noexcept { supplier_ = supplier; }

IgcWaiterNode_::~IgcWaiterNode_() {
  cacheLock_.unlock();
  supplier_.release();
}

void IgcWaiterNode_::failed(IgcException* e) {
  {
    IgcMutexLock hold(lock_);
    exception_ = e;
  }
  semaphore_.release();
}

void* IgcWaiterNode_::doWork(SupplierIter first, SupplierIter end) {
  if (first == end) {
    IgcWork__* s = supplier_.get();
    if (!s) return nullptr;
    SupplierList edges;
    edges.append(new IgcWorkSupplierNode(s, IgcWorkSupplierNode::kRetentionWeight));
    addSuppliersInOrder(edges);
    return nullptr;
  }
  IgcSmartPointer<IgcWork__> drop;
  {
    IgcMutexLock hold(lock_);
    cacheLock_.lock(first->supplier(), intrinsicPri());
    waitState_.store(Done, std::memory_order_release);
    drop = std::move(supplier_);
  }
  semaphore_.release();
  return nullptr;  // drop lets the supplier go after the lock
}

bool IgcWaiterNode_::wait(IgcPriRank rank) {
  {
    IgcMutexLock hold(lock_);
    if (waitState() == Done) return true;
    if (exception_ || !supplier_) return false;
    waiting_.store(true, std::memory_order_release);
    waitState_.store(Idle, std::memory_order_release);
  }
  if (rank.cls() == 0)
    dropIntrinsicRank();
  else
    setIntrinsicRank(rank);

  if (IgcWorkScheduler::instance().workerCount() > 0) {
    semaphore_.wait();
  } else {
    for (;;) {
      int r = IgcWorkStep();
      IgcMutexLock hold(lock_);
      if (r == 2 || r == 3) {
        waitState_.store(GaveUp, std::memory_order_release);
        break;
      }
      if (waitState() == Done || exception_) break;
    }
  }
  bool locked;
  {
    IgcMutexLock hold(lock_);
    locked = cacheLock_.isLocked();
    waiting_.store(false, std::memory_order_release);
  }
  if (!locked) dropIntrinsicRank();
  return locked;
}

bool IgcWaiterNode_::isLocked() const {
  IgcMutexLock hold(lock_);
  return cacheLock_.isLocked();
}

IgcExceptionPtr IgcWaiterNode_::exception() const {
  IgcMutexLock hold(lock_);
  return exception_;
}

IgcCacheable* IgcWaiterNode_::lockedCacheable() const {
  IgcMutexLock hold(lock_);
  return cacheLock_.isLocked() ? cacheLock_.cacheable() : nullptr;
}

IgcWaiter::IgcWaiter(IgcWork__* supplier) : node_(new IgcWaiterNode_(supplier)) {}
