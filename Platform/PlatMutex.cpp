#include "Platform/PlatMutex.h"

#include <sched.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

namespace Plat {

void RecursiveMutex::init() noexcept {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (pthread_mutex_init(&m, &attr) != 0) std::abort();
  pthread_mutexattr_destroy(&attr);
}

void RecursiveMutex::destroy() noexcept { pthread_mutex_destroy(&m); }

void RecursiveMutex::lock() noexcept {
  if (pthread_mutex_lock(&m) != 0) std::abort();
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
