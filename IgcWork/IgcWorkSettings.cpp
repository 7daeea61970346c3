/*
 * Gathers the tunable values of the work system into one struct and spreads such a struct out
 * again. The purger keeps its share itself, the scheduler is reached through the installed hooks,
 * and the remaining values live in atomics here that the live readers load without a lock. Values
 * are read and applied one by one, so a read beside an apply can see a mix of old and new.
 */
#include "IgcWork/IgcWorkSettings.h"

#include <atomic>

#include "IgcWork/IgcPurger.h"
#include "IgcWork/IgcWorkHooks.h"

namespace {

// The values no other object keeps, and those of the scheduler while there is none.
std::atomic<int32_t> gRestartFactor{1};
std::atomic<bool> gNodeConnectFlag{false};
std::atomic<int32_t> gWanterDivisor{15};
std::atomic<int64_t> gNodeConnectBytes{8388608};
std::atomic<int32_t> gRestartLimit{15};
std::atomic<int32_t> gMinimumClass{1};

}  // namespace

int32_t IgcWorkSettings::liveRestartFactor() noexcept { return gRestartFactor.load(std::memory_order_acquire); }
bool IgcWorkSettings::liveNodeConnectFlag() noexcept { return gNodeConnectFlag.load(std::memory_order_acquire); }
int32_t IgcWorkSettings::liveWanterDivisor() noexcept { return gWanterDivisor.load(std::memory_order_acquire); }
int64_t IgcWorkSettings::liveNodeConnectBytes() noexcept { return gNodeConnectBytes.load(std::memory_order_acquire); }

IgcWorkSettings IgcWorkSettings::current() {
  IgcWorkSettings s;
  getWorkSettings(s);
  return s;
}

void getWorkSettings(IgcWorkSettings& out) {
  const IgcWorkSchedulerHooks* h = IgcWorkInstalledSchedulerHooks();
  IgcPurger_Static& p = IgcPurger_Static::instance();
  out.workerCount = IgcWorkHookWorkerCount();
  // The scheduler's own value wins while its hook is installed; otherwise the value applied last,
  // or the initial one, answers.
  out.restartLimit = h && h->restartLimit ? h->restartLimit() : gRestartLimit.load();
  out.memoryBudget = p.budget();
  out.memoryReserve = p.memoryReserve();
  out.restartFactor = gRestartFactor.load();
  out.purgeDecay = p.decay();
  out.threadedPurging = p.threadedPurging();
  out.nodeConnectFlag = gNodeConnectFlag.load();
  out.wanterDivisor = gWanterDivisor.load();
  out.nodeConnectBytes = gNodeConnectBytes.load();
  out.minimumClass = h && h->minimumClass ? h->minimumClass() : gMinimumClass.load();
}

void applyWorkSettings(const IgcWorkSettings& in) {
  const IgcWorkSchedulerHooks* h = IgcWorkInstalledSchedulerHooks();
  IgcPurger_Static& p = IgcPurger_Static::instance();
  int32_t count = in.workerCount;
  if (count > IgcWorkSettings::kWorkerSlots) count = IgcWorkSettings::kWorkerSlots;
  if (count < 0) count = 0;
  // A new count makes a running scheduler stop and restart its threads, so this call can block
  // until the workers' current steps end.
  if (h && h->setWorkerCount && count != IgcWorkHookWorkerCount()) h->setWorkerCount(count);
  gRestartLimit.store(in.restartLimit);
  if (h && h->setRestartLimit) h->setRestartLimit(in.restartLimit);
  p.setBudget(in.memoryBudget);
  p.setMemoryReserve(in.memoryReserve);
  // The scheduler's constructor multiplies this into its first restart limit; a store made later
  // leaves the limit set above as it is.
  gRestartFactor.store(in.restartFactor);
  p.setDecay(in.purgeDecay);
  p.setThreadedPurging(in.threadedPurging);
  gNodeConnectFlag.store(in.nodeConnectFlag);
  gWanterDivisor.store(in.wanterDivisor);
  gNodeConnectBytes.store(in.nodeConnectBytes);
  gMinimumClass.store(in.minimumClass);
  if (h && h->setMinimumClass) h->setMinimumClass(in.minimumClass);
  // A larger budget may now admit works that were put back for want of memory, so a worker looks
  // again; the purge below covers a budget that shrank.
  IgcWorkHookWakeIdleWorker();
  p.purgeIfOverBudget();
}
