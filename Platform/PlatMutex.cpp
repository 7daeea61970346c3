#include "Platform/PlatMutex.h"

#include <sched.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

namespace Plat {

namespace {
// About 5-10 microseconds of pauses: longer than the hot locks are held.
constexpr int kSpinRounds = 200;
}  // namespace

void RecursiveMutex::init(bool recursive) noexcept {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_ADAPTIVE_NP);
  if (pthread_mutex_init(&m, &attr) != 0) std::abort();
  pthread_mutexattr_destroy(&attr);
}

void RecursiveMutex::destroy() noexcept { pthread_mutex_destroy(&m); }

void RecursiveMutex::lock() noexcept {
  if (pthread_mutex_lock(&m) != 0) std::abort();
}

void RecursiveMutex::lockSpinning() noexcept {
  if (pthread_mutex_trylock(&m) == 0) return;
  for (int i = 0; i < kSpinRounds; ++i) {
    // Watch the lock word without writing it; try again once it looks free.
    if (__atomic_load_n(&m.__data.__lock, __ATOMIC_RELAXED) == 0 && pthread_mutex_trylock(&m) == 0) return;
    __builtin_ia32_pause();
  }
  lock();
}

void RecursiveMutex::unlock() noexcept { pthread_mutex_unlock(&m); }

bool RecursiveMutex::tryLock() noexcept { return pthread_mutex_trylock(&m) == 0; }

void Mutex::lock() noexcept {
  if (pthread_mutex_lock(&m_) != 0) std::abort();
}

void Mutex::unlock() noexcept { pthread_mutex_unlock(&m_); }

bool Mutex::tryLock() noexcept { return pthread_mutex_trylock(&m_) == 0; }

void yieldThread() noexcept { sched_yield(); }

void sleepMs(unsigned ms) noexcept {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace Plat
