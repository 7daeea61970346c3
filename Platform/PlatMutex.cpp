#include "Platform/PlatMutex.h"

#include <linux/futex.h>
#include <linux/membarrier.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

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

bool RecursiveMutex::tryLock() noexcept { return pthread_mutex_trylock(&m) == 0; }

void Mutex::lock() noexcept {
  if (pthread_mutex_lock(&m_) != 0) std::abort();
}

void Mutex::unlock() noexcept { pthread_mutex_unlock(&m_); }

bool Mutex::tryLock() noexcept { return pthread_mutex_trylock(&m_) == 0; }

constinit std::atomic<bool> AdaptiveLock::plainUnlock_{false};

#if PLAT_ADAPTIVE_PLAIN_UNLOCK
namespace {

// Registers the process for the expedited private barrier, once: true when it
// can be used. Every caller gets the same answer.
bool barrierRegistered() noexcept {
  static const bool registered = [] {
    long cmds = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    return cmds > 0 && (cmds & MEMBARRIER_CMD_PRIVATE_EXPEDITED) &&
           syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
  }();
  return registered;
}

}  // namespace

struct AdaptiveLockSetup {
  AdaptiveLockSetup() noexcept {
    if (barrierRegistered()) AdaptiveLock::plainUnlock_.store(true, std::memory_order_relaxed);
  }
};

namespace {
// At load time; locks used before it unlock by exchange, which is always safe.
[[maybe_unused]] AdaptiveLockSetup adaptiveLockSetup;
}  // namespace
#endif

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
#if PLAT_ADAPTIVE_PLAIN_UNLOCK
  // Plain-store unlocks may be running: the barrier puts a full fence into
  // every other thread at some point. An unlock past that point reads the
  // count after it went up; an unlock before it has its store seen by the
  // looks below. The count stays up until this thread leaves, so one barrier
  // covers every later look.
  // Should the barrier call ever fail, the sleeps are bounded: a missed wake
  // then costs a millisecond, never a hang.
  const bool fenced = !barrierRegistered() || syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
#else
  const bool fenced = true;
#endif
  timespec tick{0, 1000000};
  while (word_.exchange(1, std::memory_order_seq_cst) != 0)
    syscall(SYS_futex, reinterpret_cast<int*>(&word_), FUTEX_WAIT_PRIVATE, 1, fenced ? nullptr : &tick, nullptr, 0);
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
