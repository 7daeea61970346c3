#pragma once
// What the cacheables, the purger and the settings need of the scheduler,
// installed by the scheduler when it is built. Until then every call answers
// as a process without a scheduler: no workers, nothing to wake.

struct IgcWorkSchedulerHooks {
  // The number of worker threads.
  int (*workerCount)() = nullptr;
  // Stops the scheduler, stores the count and starts it again.
  void (*setWorkerCount)(int count) = nullptr;
  // The watchdog's limit in monitor ticks.
  int (*restartLimit)() = nullptr;
  void (*setRestartLimit)(int ticks) = nullptr;
  // The scheduler's minimum class; the setter returns the old one.
  int (*minimumClass)() = nullptr;
  int (*setMinimumClass)(int cls) = nullptr;
  // Releases the scheduler's semaphore once when a worker is idle.
  void (*wakeIdleWorker)() = nullptr;
};

// The hooks must outlive every later call (a static object); null uninstalls.
void IgcWorkInstallSchedulerHooks(const IgcWorkSchedulerHooks* hooks) noexcept;
const IgcWorkSchedulerHooks* IgcWorkInstalledSchedulerHooks() noexcept;

// The calls through the installed hooks, with the answers of no scheduler.
int IgcWorkHookWorkerCount() noexcept;
void IgcWorkHookWakeIdleWorker() noexcept;
