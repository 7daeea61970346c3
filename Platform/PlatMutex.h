#pragma once
// Kernel-level mutual exclusion: a recursive mutex with try-lock, a plain
// mutex usable from constant-initialised storage, and the scheduler yields
// the spin words wait with.

#include <pthread.h>

namespace Plat {

// A recursive mutex. All-zero storage is not yet usable: init() makes it so
// (IgcMutex calls it on first use, which lets static locks need no constructor).
// init(false) makes it a non-recursive adaptive mutex instead: a contended
// lock spins briefly before it sleeps.
struct RecursiveMutex {
  pthread_mutex_t m;

  void init(bool recursive = true) noexcept;
  void destroy() noexcept;
  void lock() noexcept;
  // The lock of an adaptive mutex: while the mutex is taken, spin a few
  // microseconds watching it before sleeping in lock().
  void lockSpinning() noexcept;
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

// Gives up the rest of the time slice (Sleep(0)).
void yieldThread() noexcept;
// Sleeps at least the given number of milliseconds (Sleep(n)).
void sleepMs(unsigned ms) noexcept;

}  // namespace Plat
