#pragma once
// Counting semaphores (maximum count 2147483647), and the lazily created
// semaphore of static objects.

#include <atomic>

#include "Igc/IgcMutex.h"
#include "Platform/PlatSync.h"

class IgcSemaphore {
 public:
  static constexpr int maxCount = Plat::Semaphore::maxCount;

  constexpr explicit IgcSemaphore(int initial = 0) noexcept : semaphore_(initial) {}
  IgcSemaphore(const IgcSemaphore&) = delete;
  IgcSemaphore& operator=(const IgcSemaphore&) = delete;

  // Adds count; false, with the count unchanged, when count < 1 or the count
  // would pass maxCount.
  bool release(int count = 1) noexcept { return semaphore_.release(count); }
  // Waits without time-out.
  void wait() noexcept { semaphore_.wait(); }
  // Waits at most ms milliseconds; false when timed out.
  bool wait(unsigned ms) noexcept { return semaphore_.waitMs(ms); }

  int count() const noexcept { return semaphore_.count(); }
  int waiting() const noexcept { return semaphore_.waiting(); }

 private:
  Plat::Semaphore semaphore_;
};

// A semaphore of count 0 created on first use under a once record. Meant for
// objects that live as long as the process: the semaphore is never freed.
class IgcLazySemaphore {
 public:
  constexpr IgcLazySemaphore() noexcept = default;
  IgcLazySemaphore(const IgcLazySemaphore&) = delete;
  IgcLazySemaphore& operator=(const IgcLazySemaphore&) = delete;

  IgcSemaphore* get();
  // The semaphore when already created, else null.
  IgcSemaphore* peek() const noexcept { return semaphore_.load(std::memory_order_acquire); }

 private:
  std::atomic<IgcSemaphore*> semaphore_{nullptr};
  IgcOnce once_;
};
