/*
 * Thread loop that wakes an idle worker and runs the scheduler's watchdog once per tick until told
 * to stop.
 */
#include "IgcWork/IgcWork_Monitor.h"

#include "IgcWork/IgcWorkCatch.h"
#include "IgcWork/IgcWorkScheduler.h"

void IgcWork_Monitor::requestStop() noexcept {
  // Set before the release, so a thread it wakes finds the flag.
  stop_.store(true, std::memory_order_release);
  wake_.release();
}

int IgcWork_Monitor::run() {
  IgcWorkScheduler& s = *scheduler_;
  while (!stopRequested()) {
    waitTick(s.monitorTickMs());
    if (stopRequested()) break;
    // The periodic kick: works waiting for memory are tried again.
    if (s.idleCount() > 0) s.semaphore_.release();
    IgcWorkCatchAndPost("IgcWorkScheduler", __LINE__, [&s] { s.watchdogTick(); });
  }
  return 0;
}
