#pragma once
// Kernel-level mutual exclusion: a recursive mutex with try-lock, and the
// scheduler yields the spin words wait with.

#include <pthread.h>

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

// Gives up the rest of the time slice (Sleep(0)).
void yieldThread() noexcept;
// Sleeps at least the given number of milliseconds (Sleep(n)).
void sleepMs(unsigned ms) noexcept;

}  // namespace Plat
