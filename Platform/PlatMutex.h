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

// A non-recursive lock of one word, usable at once from constant-initialised
// storage: 0 free, 1 taken, 2 taken with sleepers. A contended lock spins a
// few microseconds watching the word before it sleeps (futex); unlock wakes
// one sleeper. The uncontended lock and unlock are one atomic operation each.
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
    int expected = 0;
    return word_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void unlock() noexcept {
    if (word_.exchange(0, std::memory_order_release) == 2) wakeOne();
  }
  bool isLocked() const noexcept { return word_.load(std::memory_order_relaxed) != 0; }

 private:
  void lockContended() noexcept;
  void wakeOne() noexcept;

  std::atomic<int> word_{0};
};

// Gives up the rest of the time slice (Sleep(0)).
void yieldThread() noexcept;
// Sleeps at least the given number of milliseconds (Sleep(n)).
void sleepMs(unsigned ms) noexcept;

}  // namespace Plat
