#include "Igc/IgcLockLite.h"

#include "Igc/IgcMutex.h"
#include "Platform/PlatSync.h"

namespace {

constexpr int HistogramSize = 100;

// Guards the waiter count's changes, the wake-up generation and the histogram.
constinit IgcMutex LockLiteMutex("LockLite");
// Every waiter of every lock waits here until the generation moves on.
constinit Plat::CondVar WakeCond;
unsigned WakeGeneration = 0;
std::int64_t Histogram[HistogramSize] = {};
std::atomic<IgcLockLite::WaitHook> WaitHookForTest{nullptr};

}  // namespace

constinit IgcLockLite::SharedCount IgcLockLite::Waiters_;

// Under the mutex: try the word; else count this thread as a waiter, read the
// word again (a release that came before the count took its fast path and
// woke nobody), and wait for the next release that finds waiters. Every such
// release wakes all waiting threads; each tests its own word again.
template <class TryAcquire, class CanAcquire>
void IgcLockLite::waitSlow(TryAcquire tryAcquire, CanAcquire canAcquire) noexcept {
  LockLiteMutex.lock();
  while (!tryAcquire()) {
    if (WaitHook hook = WaitHookForTest.load(std::memory_order_relaxed)) hook();
    Waiters_.count.fetch_add(1, std::memory_order_seq_cst);
    if (canAcquire(word_.load(std::memory_order_seq_cst))) {
      Waiters_.count.fetch_sub(1, std::memory_order_relaxed);
      continue;
    }
    const unsigned generation = WakeGeneration;
    do {
      LockLiteMutex.wait(WakeCond);
    } while (WakeGeneration == generation);
  }
  LockLiteMutex.unlock();
}

void IgcLockLite::readLockSlow() noexcept {
  waitSlow([this] { return tryReadLock(); }, [](int w) { return w >= 0; });
}

void IgcLockLite::writeLockSlow() noexcept {
  waitSlow([this] { return tryWriteLock(); }, [](int w) { return w == 0; });
}

void IgcLockLite::wakeWaiters() noexcept {
  IgcMutexLock lock(LockLiteMutex);
  const int waiting = Waiters_.count.load(std::memory_order_relaxed);
  ++Histogram[waiting < HistogramSize - 1 ? waiting : HistogramSize - 1];
  if (waiting > 0) {
    Waiters_.count.store(0, std::memory_order_relaxed);
    ++WakeGeneration;
    WakeCond.notifyAll();
  }
}

int IgcLockLite::waiterCount() noexcept {
  IgcMutexLock lock(LockLiteMutex);
  return Waiters_.count.load(std::memory_order_relaxed);
}

void IgcLockLite::setWaitHookForTest(WaitHook hook) noexcept { WaitHookForTest.store(hook); }

void IgcLockLite::setHistogramBucketForTest(int i, std::int64_t count) noexcept {
  if (i < 0 || i >= HistogramSize) return;
  IgcMutexLock lock(LockLiteMutex);
  Histogram[i] = count;
}

std::int64_t IgcLockLite::histogramBucket(int i) noexcept {
  if (i < 0 || i >= HistogramSize) return 0;
  IgcMutexLock lock(LockLiteMutex);
  return Histogram[i];
}

void IgcLockLiteHistoDump(std::ostream& os) {
  std::int64_t copy[HistogramSize];
  {
    IgcMutexLock lock(LockLiteMutex);
    for (int i = 0; i < HistogramSize; ++i) copy[i] = Histogram[i];
  }
  os << "IgcLockLiteHistoDump: " << '\n';
  for (int i = 0; i < HistogramSize; ++i)
    if (copy[i] != 0) os << i << "  " << copy[i] << '\n';
}
