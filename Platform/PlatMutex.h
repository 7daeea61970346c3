#pragma once
// Kernel-level mutual exclusion: a recursive mutex with try-lock, a plain
// mutex usable from constant-initialised storage, and the scheduler yields
// the spin words wait with.

#include <pthread.h>

#include <atomic>

namespace Plat {

// A recursive mutex. All-zero storage is not yet usable: init() makes it so
// (IgcMutex calls it on first use, which lets static locks need no constructor).
struct RecursiveMutex {
  pthread_mutex_t m;

  void init() noexcept;
  void destroy() noexcept;
  void lock() noexcept;
  void unlock() noexcept;
  bool tryLock() noexcept;
};

// A non-recursive mutex, usable at once from constant-initialised storage.
// It holds no resource, so it needs no destruction (static instances stay
// usable to the end of the process).
class Mutex {
 public:
  constexpr Mutex() noexcept = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() noexcept;
  void unlock() noexcept;
  bool tryLock() noexcept;

 private:
  friend class CondVar;
  pthread_mutex_t m_ = PTHREAD_MUTEX_INITIALIZER;
};

// A non-recursive lock word, usable at once from constant-initialised
// storage: 0 free, 1 taken, with a count of sleepers beside it. A contended
// lock spins a few microseconds watching the word before it sleeps (futex);
// an unlock wakes one sleeper when there is one. The uncontended lock is one
// atomic operation, the unlock one and a read of the count.
class AdaptiveLock {
 public:
  constexpr AdaptiveLock() noexcept = default;
  AdaptiveLock(const AdaptiveLock&) = delete;
  AdaptiveLock& operator=(const AdaptiveLock&) = delete;

  void lock() noexcept {
    int expected = 0;
    if (!word_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
      lockContended();
  }
  bool tryLock() noexcept {
    // A taken word fails at once, without claiming its cache line.
    if (word_.load(std::memory_order_relaxed) != 0) return false;
    int expected = 0;
    return word_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void unlock() noexcept {
    word_.exchange(0, std::memory_order_seq_cst);
    // A sleeper counts itself before its last look at the word (both
    // sequentially consistent): either it sees the word free, or this sees it.
    if (sleepers_.load(std::memory_order_seq_cst) != 0) wakeOne();
  }
  bool isLocked() const noexcept { return word_.load(std::memory_order_relaxed) != 0; }
  // Where the count of sleepers lives (a test watches the unlock's read of it).
  const void* sleepersAddress() const noexcept { return &sleepers_; }

 private:
  void lockContended() noexcept;
  void wakeOne() noexcept;

  std::atomic<int> word_{0};
  // Threads in the sleeping part of lockContended: an unlock makes the wake
  // call only while there is one.
  std::atomic<int> sleepers_{0};
};

// Gives up the rest of the time slice (Sleep(0)).
void yieldThread() noexcept;
// Sleeps at least the given number of milliseconds (Sleep(n)).
void sleepMs(unsigned ms) noexcept;

}  // namespace Plat
