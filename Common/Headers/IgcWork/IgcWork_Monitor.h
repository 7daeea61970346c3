#pragma once
// The scheduler's monitor thread: every tick it kicks an idle worker (works
// waiting for memory are retried so) and, while the scheduler runs, counts
// the ticks of busy workers and replaces one stuck in a step for more than
// the restart limit. It ends when the scheduler stops.

#include <atomic>

#include "Igc/IgcSemaphore.h"
#include "Igc/IgcThread.h"

class IgcWorkScheduler;

class IgcWork_Monitor : public IgcThread {
 public:
  explicit IgcWork_Monitor(IgcWorkScheduler* scheduler) noexcept : scheduler_(scheduler) {}

  int run() override;

  // Ends the loop at once (the tick's wait is cut short).
  void requestStop() noexcept;
  bool stopRequested() const noexcept { return stop_.load(std::memory_order_acquire); }
  // Waits one tick of ms milliseconds, or less when a stop is requested or the tick changes.
  void waitTick(unsigned ms) noexcept { wake_.wait(ms); }
  // Cuts the current tick's wait short.
  void nudge() noexcept { wake_.release(); }

 private:
  IgcWorkScheduler* const scheduler_;
  std::atomic<bool> stop_{false};
  IgcSemaphore wake_{0};
};
