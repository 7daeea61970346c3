#pragma once
// Waiting primitives: a condition variable, manual- and auto-reset events and
// counting semaphores. All are usable at once from constant-initialised
// storage and hold no resource, so static instances need no construction at
// load and stay usable to the end of the process.

#include <atomic>
#include <pthread.h>
#include <time.h>

#include "Platform/PlatMutex.h"

namespace Plat {

// A time-out that never ends (INFINITE).
inline constexpr unsigned WaitForever = ~0u;

// A point on the monotonic clock, the given number of milliseconds from now.
timespec monotonicDeadlineMs(unsigned ms) noexcept;

class CondVar {
 public:
  constexpr CondVar() noexcept = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Leave the mutex while waiting and enter it again. A recursive mutex must
  // be held exactly once.
  void wait(Mutex& m) noexcept;
  void wait(RecursiveMutex& m) noexcept;
  // As wait, until a monotonic deadline; false when the deadline passed.
  bool waitUntil(Mutex& m, const timespec& deadline) noexcept;
  void notifyOne() noexcept;
  void notifyAll() noexcept;

 private:
  pthread_cond_t c_ = PTHREAD_COND_INITIALIZER;
};

// An event. Manual reset: set releases every waiting thread (also those that
// have not run yet when a reset follows at once) and stays set until reset.
// Auto reset: set releases one waiting thread, or the next one to wait, and
// the release resets it.
class Event {
 public:
  constexpr Event(bool manualReset, bool initiallySet) noexcept : manual_(manualReset), set_(initiallySet) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set() noexcept;
  void reset() noexcept;
  void wait() noexcept;
  // Waits at most ms milliseconds (WaitForever: no time-out); false when timed out.
  bool waitMs(unsigned ms) noexcept;

  bool isSet() const noexcept;
  // Threads blocked in wait or waitMs.
  int waiting() const noexcept;

 private:
  bool ready(unsigned generation) const noexcept { return set_ || (manual_ && generation != generation_); }

  mutable Mutex mutex_;
  CondVar cond_;
  bool manual_;
  bool set_;
  unsigned generation_ = 0;
  int waiting_ = 0;
};

// A counting semaphore; the count never passes maxCount. The count is one
// futex word: release and an uncontended wait are atomic operations; a waiter
// sleeps only while the count is 0.
class Semaphore {
 public:
  static constexpr int maxCount = 2147483647;

  constexpr explicit Semaphore(int initial = 0) noexcept : count_(initial) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Adds n to the count. False, with the count unchanged, when n < 1 or the
  // count would pass maxCount.
  bool release(int n = 1) noexcept;
  void wait() noexcept;
  // Waits at most ms milliseconds (WaitForever: no time-out); false when timed out.
  bool waitMs(unsigned ms) noexcept;

  int count() const noexcept;
  // Threads blocked in wait or waitMs.
  int waiting() const noexcept;

 private:
  bool tryTake() noexcept;

  std::atomic<int> count_;
  std::atomic<int> waiting_{0};
};

}  // namespace Plat
