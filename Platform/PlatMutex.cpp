#include "Platform/PlatMutex.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

#include "Platform/PlatThread.h"

namespace Plat {

namespace {
// About 5-10 microseconds of pauses: longer than the hot locks are held.
constexpr int kSpinRounds = 200;
}  // namespace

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

bool RecursiveMutex::tryLock() noexcept {
#ifdef __GLIBC__
  // A mutex another thread holds fails at once, without claiming its cache
  // line from the owner, which is still at work on the data beside it.
  if (__atomic_load_n(&m.__data.__lock, __ATOMIC_RELAXED) != 0 &&
      __atomic_load_n(&m.__data.__owner, __ATOMIC_RELAXED) != static_cast<int>(currentThreadId()))
    return false;
#endif
  return pthread_mutex_trylock(&m) == 0;
}

void Mutex::lock() noexcept {
  if (pthread_mutex_lock(&m_) != 0) std::abort();
}

void Mutex::unlock() noexcept { pthread_mutex_unlock(&m_); }

bool Mutex::tryLock() noexcept { return pthread_mutex_trylock(&m_) == 0; }

void AdaptiveLock::lockContended() noexcept {
  for (int i = 0; i < kSpinRounds; ++i) {
    int w = word_.load(std::memory_order_relaxed);
    if (w == 0 && word_.compare_exchange_weak(w, 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  // Counted as a sleeper before the last look at the word; an unlock after
  // the count wakes one of us. The word never says who sleeps, so an unlock
  // makes no wake call while nobody does.
  sleepers_.fetch_add(1, std::memory_order_seq_cst);
  while (word_.exchange(1, std::memory_order_seq_cst) != 0)
    syscall(SYS_futex, reinterpret_cast<int*>(&word_), FUTEX_WAIT_PRIVATE, 1, nullptr, nullptr, 0);
  sleepers_.fetch_sub(1, std::memory_order_relaxed);
}

void AdaptiveLock::wakeOne() noexcept {
  syscall(SYS_futex, reinterpret_cast<int*>(&word_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void yieldThread() noexcept { sched_yield(); }

void sleepMs(unsigned ms) noexcept {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace Plat
