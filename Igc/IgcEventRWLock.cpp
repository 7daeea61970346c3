#include "Igc/IgcEventRWLock.h"

// All state changes happen under mutex_; the counters are atomics only so
// that diagnostics may read them without it.

void IgcEventRWLock::lockShared() noexcept {
  mutex_.lock();
  while (writer_) readerCond_.wait(mutex_);
  readers_.fetch_add(1, std::memory_order_relaxed);
  mutex_.unlock();
}

void IgcEventRWLock::unlockShared() noexcept {
  mutex_.lock();
  // Writers count themselves under the mutex before they wait.
  if (readers_.fetch_sub(1, std::memory_order_relaxed) == 1 && writersWaiting_.load(std::memory_order_relaxed) != 0)
    writerCond_.notifyOne();
  mutex_.unlock();
}

void IgcEventRWLock::lockExclusive() noexcept {
  mutex_.lock();
  writersWaiting_.fetch_add(1, std::memory_order_relaxed);
  while (writer_ || readers_.load(std::memory_order_relaxed) != 0) writerCond_.wait(mutex_);
  writer_ = true;
  mutex_.unlock();
}

void IgcEventRWLock::unlockExclusive() noexcept {
  mutex_.lock();
  writer_ = false;
  writersWaiting_.fetch_sub(1, std::memory_order_relaxed);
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
