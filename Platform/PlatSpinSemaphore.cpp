#include "Platform/PlatSpinSemaphore.h"

#include "Platform/PlatLockBriefly.h"

namespace Plat {

bool SpinSemaphore::tryWait() noexcept {
  // Sequentially consistent, so that a waiter that counted itself (as a
  // spinner or a sleeper) and a release that looks at those counts cannot
  // both miss each other.
  int c = count_.load(std::memory_order_seq_cst);
  while (c > 0)
    if (count_.compare_exchange_weak(c, c - 1, std::memory_order_seq_cst)) return true;
  return false;
}

bool SpinSemaphore::release(int n) noexcept {
  if (n < 1) return false;
  int c = count_.load(std::memory_order_relaxed);
  do {
    if (c > maxCount - n) return false;
  } while (!count_.compare_exchange_weak(c, c + n, std::memory_order_seq_cst));
  // A spinner sees the count (it looks at the count again under the mutex
  // after it stops spinning, and passes the wake-up on when counts remain).
  if (spinners_.load(std::memory_order_seq_cst) > 0) return true;
  // A sleeper counts itself before it looks at the count under the mutex:
  // none counted, none to wake.
  if (sleepers_.load(std::memory_order_seq_cst) == 0) return true;
  mutex_.lock();
  bool wake = sleepers_.load(std::memory_order_relaxed) > 0;
  mutex_.unlock();
  if (wake) {
    if (n == 1)
      ready_.notifyOne();
    else
      ready_.notifyAll();
  }
  return true;
}

void SpinSemaphore::wakeOne() noexcept {
  if (sleepers_.load(std::memory_order_seq_cst) == 0) return;
  mutex_.lock();
  bool wake = sleepers_.load(std::memory_order_relaxed) > 0;
  mutex_.unlock();
  if (wake) ready_.notifyOne();
}

void SpinSemaphore::wait() noexcept {
  if (tryWait()) return;
  if (spinners_.fetch_add(1, std::memory_order_seq_cst) < maxSpinners_) {
    auto until = std::chrono::steady_clock::now() + spinTime_;
    for (int i = 0;; ++i) {
      if (count_.load(std::memory_order_relaxed) > 0 && tryWait()) {
        spinners_.fetch_sub(1, std::memory_order_seq_cst);
        // A release that saw this spinner woke nobody: pass it on.
        if (count_.load(std::memory_order_seq_cst) > 0 && spinners_.load(std::memory_order_seq_cst) == 0) wakeOne();
        return;
      }
      cpuRelax();
      if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until) break;
    }
  }
  spinners_.fetch_sub(1, std::memory_order_seq_cst);
  mutex_.lock();
  sleepers_.fetch_add(1, std::memory_order_seq_cst);
  while (!tryWait()) ready_.wait(mutex_);
  sleepers_.fetch_sub(1, std::memory_order_seq_cst);
  bool more = count_.load(std::memory_order_seq_cst) > 0 && sleepers_.load(std::memory_order_relaxed) > 0 &&
              spinners_.load(std::memory_order_seq_cst) == 0;
  mutex_.unlock();
  if (more) ready_.notifyOne();
}

int SpinSemaphore::sleeping() noexcept { return sleepers_.load(std::memory_order_acquire); }

}  // namespace Plat
