#pragma once
// A worker thread of the scheduler. The scheduler owns it and joins it when
// it stops; the monitor replaces a worker that stays inside one step too long
// (it is then abandoned, finishes its step and leaves). A replaced worker that
// has not left when the scheduler stops is detached: it deletes itself when
// it finally returns.

#include <atomic>
#include <cstdint>

#include "Igc/IgcThread.h"

class IgcWorkScheduler;

class IgcWorker : public IgcThread {
 public:
  explicit IgcWorker(IgcWorkScheduler* scheduler) noexcept : scheduler_(scheduler) {}

  // The worker loop; an abandoned worker that leaves it passes on a wake-up
  // it may have taken and posts "Worker thread returned late" to
  // "Ex Warning Queue".
  int run() override;

  // 1 while inside the step loop, 0 while waiting.
  bool busy() const noexcept { return busy_.load(std::memory_order_acquire) != 0; }
  // Set by the monitor when it replaced the worker.
  bool abandoned() const noexcept { return abandoned_.load(std::memory_order_acquire) != 0; }
  // Set by a stop called from inside this worker's step: it leaves after it.
  bool dismissed() const noexcept { return dismissed_.load(std::memory_order_acquire) != 0; }
  // Monitor ticks since the worker last began a step.
  int32_t ticks() const noexcept { return ticks_.load(std::memory_order_acquire); }
  // The run function has returned (the thread is about to end).
  bool finished() const noexcept { return fate_.load(std::memory_order_acquire) == Finished; }

 private:
  friend class IgcWorkScheduler;

  // Who disposes of the object: the owner's join (Owned, then Finished), or,
  // once the owner let the thread go (Orphaned), the thread itself.
  enum Fate : int { Owned = 0, Finished = 1, Orphaned = 2 };

  // Wait, step, until the scheduler stops or the worker is abandoned.
  void loop();
  // The steps until none makes progress, the scheduler stops or the worker
  // was abandoned.
  void steps();
  // The end of run: marks the worker finished, or deletes an orphan.
  void leave() noexcept;

  IgcWorkScheduler* const scheduler_;
  std::atomic<int32_t> busy_{0};
  std::atomic<uint8_t> abandoned_{0};
  std::atomic<uint8_t> dismissed_{0};
  std::atomic<int32_t> ticks_{0};
  std::atomic<int> fate_{Owned};
};
