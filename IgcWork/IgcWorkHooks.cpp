#include "IgcWork/IgcWorkHooks.h"

#include <atomic>

namespace {
std::atomic<const IgcWorkSchedulerHooks*> gHooks{nullptr};
}

void IgcWorkInstallSchedulerHooks(const IgcWorkSchedulerHooks* hooks) noexcept {
  gHooks.store(hooks, std::memory_order_release);
}

const IgcWorkSchedulerHooks* IgcWorkInstalledSchedulerHooks() noexcept {
  return gHooks.load(std::memory_order_acquire);
}

int IgcWorkHookWorkerCount() noexcept {
  const IgcWorkSchedulerHooks* h = IgcWorkInstalledSchedulerHooks();
  return h && h->workerCount ? h->workerCount() : 0;
}

void IgcWorkHookWakeIdleWorker() noexcept {
  const IgcWorkSchedulerHooks* h = IgcWorkInstalledSchedulerHooks();
  if (h && h->wakeIdleWorker) h->wakeIdleWorker();
}
