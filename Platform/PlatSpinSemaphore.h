#pragma once
// A counting semaphore whose waiters spin briefly before they sleep, so that
// a count released soon after needs no wake-up: a release wakes a sleeper
// only when no waiter spins, and a spinner that takes a count passes the
// wake-up on while counts and sleepers remain. At most maxSpinners waiters
// spin at a time; the others sleep at once.

#include <atomic>
#include <chrono>

#include "Platform/PlatMutex.h"
#include "Platform/PlatSync.h"

namespace Plat {

class SpinSemaphore {
 public:
  static constexpr int maxCount = 2147483647;

  constexpr explicit SpinSemaphore(int maxSpinners,
                                   std::chrono::microseconds spinTime = std::chrono::microseconds(50)) noexcept
      : maxSpinners_(maxSpinners), spinTime_(spinTime) {}
  SpinSemaphore(const SpinSemaphore&) = delete;
  SpinSemaphore& operator=(const SpinSemaphore&) = delete;

  // Adds n to the count. False, with the count unchanged, when n < 1 or the
  // count would pass maxCount.
  bool release(int n = 1) noexcept;
  void wait() noexcept;
  // Takes a count when there is one, without waiting.
  bool tryWait() noexcept;

  int count() const noexcept { return count_.load(std::memory_order_acquire); }
  // Threads asleep in wait.
  int sleeping() noexcept;

 private:
  void wakeOne() noexcept;

  const int maxSpinners_;
  const std::chrono::microseconds spinTime_;
  std::atomic<int> count_{0};
  std::atomic<int> spinners_{0};
  Mutex mutex_;
  CondVar ready_;
  std::atomic<int> sleepers_{0};  // changed under mutex_
};

}  // namespace Plat
