#include "Igc/IgcEventRWLock.h"

void IgcEventRWLock::lockShared() noexcept {
  unsigned s = state_.load(std::memory_order_relaxed);
  if (tryEnterShared(s)) return;
  // A writer holds the lock: it clears its bit and wakes the readers under
  // the mutex.
  mutex_.lock();
  for (;;) {
    s = state_.load(std::memory_order_relaxed);
    if (tryEnterShared(s)) break;
    readerCond_.wait(mutex_);
  }
  mutex_.unlock();
}

void IgcEventRWLock::unlockShared() noexcept {
  // A writer counts itself before it looks at the readers, and this looks at
  // the writers after leaving (both sequentially consistent): either the
  // writer sees no reader, or this sees the writer and wakes it once it
  // sleeps (it holds the mutex until then).
  if (state_.fetch_sub(1, std::memory_order_seq_cst) == 1 && writersWaiting_.load(std::memory_order_seq_cst) != 0) {
    mutex_.lock();
    writerCond_.notifyAll();
    mutex_.unlock();
  }
}

void IgcEventRWLock::lockExclusive() noexcept {
  mutex_.lock();
  writersWaiting_.fetch_add(1, std::memory_order_seq_cst);
  for (;;) {
    unsigned none = 0;
    if (state_.compare_exchange_strong(none, kWriter, std::memory_order_seq_cst, std::memory_order_relaxed)) break;
    writerCond_.wait(mutex_);
  }
  mutex_.unlock();
}

void IgcEventRWLock::unlockExclusive() noexcept {
  mutex_.lock();
  state_.fetch_and(~kWriter, std::memory_order_seq_cst);
  writersWaiting_.fetch_sub(1, std::memory_order_seq_cst);
  readerCond_.notifyAll();
  writerCond_.notifyOne();
  mutex_.unlock();
}

void IgcEventRWLockHold::setMode(int mode) noexcept {
  if (mode == mode_) return;
  if (mode_ == Shared)
    lock_->unlockShared();
  else if (mode_ == Exclusive)
    lock_->unlockExclusive();
  mode_ = None;
  if (mode == Shared)
    lock_->lockShared();
  else if (mode == Exclusive)
    lock_->lockExclusive();
  mode_ = mode == Shared || mode == Exclusive ? mode : None;
}
