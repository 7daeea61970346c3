#include "Platform/PlatSync.h"

#include <cerrno>
#include <cstdlib>

namespace Plat {

timespec monotonicDeadlineMs(unsigned ms) noexcept {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += static_cast<time_t>(ms / 1000);
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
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
    ++generation_;
    if (waiting_ > 0) cond_.notifyAll();
  } else if (!set_) {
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
        got = ready(generation);
        break;
      }
    }
    --waiting_;
  }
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
  mutex_.lock();
  const bool ok = count_ <= maxCount - n;
  if (ok) {
    count_ += n;
    if (waiting_ > 0) {
      if (n == 1)
        cond_.notifyOne();
      else
        cond_.notifyAll();
    }
  }
  mutex_.unlock();
  return ok;
}

void Semaphore::wait() noexcept { waitMs(WaitForever); }

bool Semaphore::waitMs(unsigned ms) noexcept {
  mutex_.lock();
  bool got = true;
  if (count_ <= 0) {
    const timespec deadline = ms == WaitForever ? timespec{} : monotonicDeadlineMs(ms);
    ++waiting_;
    while (count_ <= 0) {
      if (ms == WaitForever) {
        cond_.wait(mutex_);
      } else if (!cond_.waitUntil(mutex_, deadline)) {
        got = count_ > 0;
        break;
      }
    }
    --waiting_;
  }
  if (got) --count_;
  mutex_.unlock();
  return got;
}

int Semaphore::count() const noexcept {
  mutex_.lock();
  const int n = count_;
  mutex_.unlock();
  return n;
}

int Semaphore::waiting() const noexcept {
  mutex_.lock();
  const int n = waiting_;
  mutex_.unlock();
  return n;
}

}  // namespace Plat
