#pragma once
// A very small reader/writer lock: one int per lock, 0 free, n > 0 held by n
// readers, -1 held by a writer. An uncontended acquire or release is one
// atomic operation on the word. Only contention reaches the state shared by
// all locks: the mutex "LockLite", the waiter count, the wake-up and the
// contention histogram. A waiting writer does not hold back new readers; a
// thread holding a read lock must not take the write lock of the same lock.

#include <atomic>
#include <cstdint>
#include <ostream>

class IgcLockLite {
 public:
  constexpr IgcLockLite() noexcept = default;
  IgcLockLite(const IgcLockLite&) = delete;
  IgcLockLite& operator=(const IgcLockLite&) = delete;

  void readLock() noexcept {
    if (!tryReadLock()) readLockSlow();
  }
  void readUnlock() noexcept {
    // The word and then the waiter count, both sequentially consistent: a
    // waiter counts itself and then reads the word again, so either it sees
    // the lock free or this release sees it counted.
    if (word_.fetch_sub(1, std::memory_order_seq_cst) == 1 && Waiters_.count.load(std::memory_order_seq_cst) != 0)
      wakeWaiters();
  }
  void writeLock() noexcept {
    if (!tryWriteLock()) writeLockSlow();
  }
  void writeUnlock() noexcept {
    word_.exchange(0, std::memory_order_seq_cst);
    if (Waiters_.count.load(std::memory_order_seq_cst) != 0) wakeWaiters();
  }

  // The lock word (diagnostics).
  int word() const noexcept { return word_.load(std::memory_order_relaxed); }

  // Threads waiting on any IgcLockLite, read under "LockLite": every thread
  // counted is asleep (a thread counts itself and goes to sleep under it).
  static int waiterCount() noexcept;
  // Bucket i (0..99) of the histogram: releases that found i waiting threads
  // (bucket 99: 99 or more). 64-bit counts: a long-running contended process
  // does not overflow them.
  static std::int64_t histogramBucket(int i) noexcept;

  // Test hooks. The wait hook runs on a thread about to wait, under
  // "LockLite", after its try failed and before it counts itself as a waiter
  // (null: none). The bucket setter stores a count (i outside 0..99: nothing).
  using WaitHook = void (*)();
  static void setWaitHookForTest(WaitHook hook) noexcept;
  static void setHistogramBucketForTest(int i, std::int64_t count) noexcept;

 private:
  struct alignas(64) SharedCount {
    std::atomic<int> count{0};
  };

  // One step of a read acquire: a reader more unless a writer holds the word.
  bool tryReadLock() noexcept {
    int w = word_.load(std::memory_order_relaxed);
    while (w >= 0)
      if (word_.compare_exchange_weak(w, w + 1, std::memory_order_acquire, std::memory_order_relaxed)) return true;
    return false;
  }
  bool tryWriteLock() noexcept {
    int expected = 0;
    return word_.compare_exchange_strong(expected, -1, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void readLockSlow() noexcept;
  void writeLockSlow() noexcept;
  template <class TryAcquire, class CanAcquire>
  void waitSlow(TryAcquire tryAcquire, CanAcquire canAcquire) noexcept;
  static void wakeWaiters() noexcept;

  // Written only under "LockLite"; read by every release.
  static SharedCount Waiters_;
  std::atomic<int> word_{0};
};

class IgcLockLiteReadHold {
 public:
  explicit IgcLockLiteReadHold(IgcLockLite& lock) noexcept : lock_(&lock) { lock.readLock(); }
  ~IgcLockLiteReadHold() { lock_->readUnlock(); }
  IgcLockLiteReadHold(const IgcLockLiteReadHold&) = delete;
  IgcLockLiteReadHold& operator=(const IgcLockLiteReadHold&) = delete;

 private:
  IgcLockLite* lock_;
};

class IgcLockLiteWriteHold {
 public:
  explicit IgcLockLiteWriteHold(IgcLockLite& lock) noexcept : lock_(&lock) { lock.writeLock(); }
  ~IgcLockLiteWriteHold() { lock_->writeUnlock(); }
  IgcLockLiteWriteHold(const IgcLockLiteWriteHold&) = delete;
  IgcLockLiteWriteHold& operator=(const IgcLockLiteWriteHold&) = delete;

 private:
  IgcLockLite* lock_;
};

// Writes "IgcLockLiteHistoDump: ", a newline, then for each non-empty bucket
// a line of the bucket number, two blanks and the count.
void IgcLockLiteHistoDump(std::ostream& os);
