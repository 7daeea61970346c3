/*
 * Blocks and wakes threads through a pthread condition variable, events built on a mutex and that
 * variable, and a semaphore that calls the futex directly. Timed waits turn their milliseconds
 * once into a point on the monotonic clock, so an early wake-up does not stretch the time-out.
 * Event guards its state with its mutex; Semaphore has no lock and relies on the order of its two
 * atomics.
 */
#include "Platform/PlatSync.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace Plat {

timespec monotonicDeadlineMs(unsigned ms) noexcept {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += static_cast<time_t>(ms / 1000);
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // One carry is enough, as both parts are below a second: 700000000 ns plus 500 ms gives
  // 1200000000, which becomes 200000000 and one more second.
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_nsec -= 1000000000L;
    ++ts.tv_sec;
  }
  return ts;
}

void CondVar::wait(Mutex& m) noexcept {
  if (pthread_cond_wait(&c_, &m.m_) != 0) std::abort();
}

void CondVar::wait(RecursiveMutex& m) noexcept {
  if (pthread_cond_wait(&c_, &m.m) != 0) std::abort();
}

bool CondVar::waitUntil(Mutex& m, const timespec& deadline) noexcept {
  // The clock is named in the call, so the statically initialised variable needs no clock
  // attribute.
  int rc = pthread_cond_clockwait(&c_, &m.m_, CLOCK_MONOTONIC, &deadline);
  if (rc == ETIMEDOUT) return false;
  if (rc != 0) std::abort();
  return true;
}

void CondVar::notifyOne() noexcept { pthread_cond_signal(&c_); }

void CondVar::notifyAll() noexcept { pthread_cond_broadcast(&c_); }

void Event::set() noexcept {
  mutex_.lock();
  if (manual_) {
    set_ = true;
    // A waiter compares this with the number it saw on entry, so it still gets through when reset
    // clears set_ before it runs.
    ++generation_;
    if (waiting_ > 0) cond_.notifyAll();
  } else if (!set_) {
    // Setting an event that is already set changes nothing: two sets before a wait release one
    // thread.
    set_ = true;
    if (waiting_ > 0) cond_.notifyOne();
  }
  mutex_.unlock();
}

void Event::reset() noexcept {
  mutex_.lock();
  set_ = false;
  mutex_.unlock();
}

void Event::wait() noexcept { waitMs(WaitForever); }

bool Event::waitMs(unsigned ms) noexcept {
  mutex_.lock();
  const unsigned generation = generation_;
  bool got = true;
  if (!ready(generation)) {
    const timespec deadline = ms == WaitForever ? timespec{} : monotonicDeadlineMs(ms);
    ++waiting_;
    while (!ready(generation)) {
      if (ms == WaitForever) {
        cond_.wait(mutex_);
      } else if (!cond_.waitUntil(mutex_, deadline)) {
        // A set may arrive just as the deadline passes; looking again under the mutex keeps it
        // from being reported as a time-out.
        got = ready(generation);
        break;
      }
    }
    --waiting_;
  }
  // Consumed under the same mutex hold that saw it, so one set of an auto-reset event releases one
  // waiter.
  if (got && !manual_) set_ = false;
  mutex_.unlock();
  return got;
}

bool Event::isSet() const noexcept {
  mutex_.lock();
  const bool s = set_;
  mutex_.unlock();
  return s;
}

int Event::waiting() const noexcept {
  mutex_.lock();
  const int n = waiting_;
  mutex_.unlock();
  return n;
}

bool Semaphore::release(int n) noexcept {
  if (n < 1) return false;
  int c = count_.load(std::memory_order_relaxed);
  do {
    // Subtracting from the maximum avoids overflowing c + n.
    if (c > maxCount - n) return false;
  } while (!count_.compare_exchange_weak(c, c + n, std::memory_order_seq_cst, std::memory_order_relaxed));
  // A waiter counts itself before it reads the count (both sequentially
  // consistent): either it sees the new count, or this sees it and wakes it.
  if (waiting_.load(std::memory_order_seq_cst) > 0)
    syscall(SYS_futex, reinterpret_cast<int*>(&count_), FUTEX_WAKE_PRIVATE, n, nullptr, nullptr, 0);
  return true;
}

bool Semaphore::tryTake() noexcept {
  int c = count_.load(std::memory_order_seq_cst);
  while (c > 0)
    if (count_.compare_exchange_weak(c, c - 1, std::memory_order_seq_cst, std::memory_order_relaxed)) return true;
  return false;
}

void Semaphore::wait() noexcept { waitMs(WaitForever); }

bool Semaphore::waitMs(unsigned ms) noexcept {
  if (tryTake()) return true;
  const timespec deadline = ms == WaitForever ? timespec{} : monotonicDeadlineMs(ms);
  waiting_.fetch_add(1, std::memory_order_seq_cst);
  bool got = false;
  for (;;) {
    if (tryTake()) {
      got = true;
      break;
    }
    // The futex wait takes a relative time, so what is left is worked out anew on each turn. The
    // call's result is not needed: after a wake, a signal or a changed count the loop tries again.
    timespec rel{};
    if (ms != WaitForever) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      long long left = (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
      if (left <= 0) break;
      rel.tv_sec = static_cast<time_t>(left / 1000000000LL);
      rel.tv_nsec = static_cast<long>(left % 1000000000LL);
    }
    // Sleeps only while the count is still 0.
    syscall(SYS_futex, reinterpret_cast<int*>(&count_), FUTEX_WAIT_PRIVATE, 0,
            ms == WaitForever ? nullptr : &rel, nullptr, 0);
  }
  waiting_.fetch_sub(1, std::memory_order_seq_cst);
  return got;
}

int Semaphore::count() const noexcept { return count_.load(std::memory_order_seq_cst); }

int Semaphore::waiting() const noexcept { return waiting_.load(std::memory_order_seq_cst); }

}  // namespace Plat
