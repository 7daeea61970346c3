#include "Igc/IgcHeapCompactor.h"

#include <atomic>
#include <cstdlib>

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcHeapAlloc.h"
#include "Igc/IgcLogEvent.h"
#include "Igc/IgcSysErrno.h"
#include "Platform/PlatError.h"
#include "Platform/PlatMemory.h"
#include "Platform/PlatSync.h"

namespace {

constexpr int kListSize = 100;
constexpr unsigned kStopWaitMs = 5000;

// Process-lifetime state: constant-initialised, never destroyed, so the
// thread and the exit handler may use it to the very end.
std::atomic<bool> started{false};
std::atomic<bool> stopping{false};
std::atomic<bool> isRunning{false};
std::atomic<long> passCount{0};
std::atomic<int> startedPriority{-1};
constinit Plat::Event wake(false, false);    // auto reset: ends a sleep early
constinit Plat::Event stopped(true, false);  // set when the loop has ended

void compactHeap(Plat::Heap* heap) noexcept {
  // A private heap of a slot is compacted under the slot's mutex.
  for (int i = 1; i < IgcHeapCount(); ++i) {
    IgcHeap_Imp_* slot = IgcHeapSlot(i);
    IgcMutexLock lock(slot->mutex());
    if (slot->heap() == heap) {
      Plat::heapCompact(heap);
      return;
    }
  }
  Plat::heapCompact(heap);
}

}  // namespace

void IgcHeapCompactor::startOnce() {
  if (started.exchange(true)) return;
  // Registered before the thread exists, so it runs before the destructors of
  // the statics built from now on.
  std::atexit(stopAtExit);
  IgcHeapCompactor* t = nullptr;
  try {
    t = new IgcHeapCompactor();
    t->setPriority(kPriorityIndex);
    startedPriority.store(t->priority());
    isRunning.store(true);
    t->start();
  } catch (IgcException* e) {
    // Without a compactor the heaps are only never compacted.
    isRunning.store(false);
    stopped.set();
    delete t;
    IgcPostException(e);
  } catch (...) {
    isRunning.store(false);
    stopped.set();
    delete t;
  }
}

int IgcHeapCompactor::run() {
  for (;;) {
    wake.waitMs(kPeriodMs);
    if (stopping.load()) break;
    compactAll();
    passCount.fetch_add(1);
  }
  isRunning.store(false);
  stopped.set();
  return 0;
}

int IgcHeapCompactor::compactAll() noexcept {
  Plat::Heap* list[kListSize];
  Plat::Heap** heaps = list;
  int n = Plat::processHeaps(list, kListSize);
  if (n > kListSize) {
    heaps = static_cast<Plat::Heap**>(std::malloc(sizeof(Plat::Heap*) * n));
    n = heaps ? Plat::processHeaps(heaps, n) : 0;
  }
  if (n <= 0) {
    if (IgcLogWants(1)) IgcLogString_::post(IgcSysErrno(Plat::lastError()).text(), IgcNewWhere("IgcHeap", __LINE__), 1);
    n = 0;
  }
  for (int i = 0; i < n; ++i) compactHeap(heaps[i]);
  if (heaps != list) std::free(heaps);
  return n;
}

bool IgcHeapCompactor::running() noexcept { return isRunning.load(); }

long IgcHeapCompactor::passes() noexcept { return passCount.load(); }

int IgcHeapCompactor::priorityIndex() noexcept { return startedPriority.load(); }

void IgcHeapCompactor::wakeForTest() noexcept { wake.set(); }

void IgcHeapCompactor::stopAtExit() noexcept {
  stopping.store(true);
  wake.set();
  // Wait (bounded) for the loop to end, so no pass runs while the process tears down.
  stopped.waitMs(kStopWaitMs);
}
