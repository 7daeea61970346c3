#include "Platform/PlatSpinSemaphore.h"

#include "Platform/PlatLockBriefly.h"

namespace Plat {

bool SpinSemaphore::tryWait() noexcept {
  int c = count_.load(std::memory_order_acquire);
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
  mutex_.lock();
  bool wake = sleepers_ > 0;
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
  mutex_.lock();
  bool wake = sleepers_ > 0;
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
  ++sleepers_;
  while (!tryWait()) ready_.wait(mutex_);
  --sleepers_;
  bool more = count_.load(std::memory_order_seq_cst) > 0 && sleepers_ > 0 &&
              spinners_.load(std::memory_order_seq_cst) == 0;
  mutex_.unlock();
  if (more) ready_.notifyOne();
}

int SpinSemaphore::sleeping() noexcept {
  mutex_.lock();
  int n = sleepers_;
  mutex_.unlock();
  return n;
}

}  // namespace Plat
