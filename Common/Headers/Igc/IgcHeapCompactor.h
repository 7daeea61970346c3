#pragma once
// The heap compactor: a self-deleting thread, one step above normal
// priority, that compacts every heap of the process every 10 seconds. It is
// started by the first IgcHeapAlloc and stopped at process exit.

#include "Igc/IgcThread.h"

class IgcHeapCompactor : public IgcThreadDetached {
 public:
  static constexpr unsigned kPeriodMs = 10000;
  static constexpr int kPriorityIndex = 3;

  // Starts the thread, once in the process; registers the stop at exit first.
  static void startOnce();
  // One compaction pass over the process's heaps; never throws. Returns the
  // number of heaps visited.
  static int compactAll() noexcept;

  // Diagnostics: whether the thread runs, and the passes it has made.
  static bool running() noexcept;
  static long passes() noexcept;
  // The priority index the thread was given (-1 before it is started).
  static int priorityIndex() noexcept;
  // Test hook: makes the thread run a pass now instead of at the end of its sleep.
  static void wakeForTest() noexcept;

  int run() override;

 private:
  IgcHeapCompactor() noexcept = default;
  static void stopAtExit() noexcept;
};
