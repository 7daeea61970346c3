#include "IgcWork/IgcWorkScheduler.h"

#include <algorithm>
#include <chrono>

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcMisc.h"
#include "Igc/IgcTimer.h"
#include "IgcWork/IgcPurger.h"
#include "IgcWork/IgcWorkException.h"
#include "IgcWork/IgcWorkHooks.h"
#include "IgcWork/IgcWorkSettings.h"
#include "IgcWork/IgcWork_Monitor.h"
#include "IgcWork/IgcWorker.h"
#include "Platform/PlatMutex.h"
#include "Platform/PlatThread.h"

namespace {

constexpr int kWorkerPriority = 0;   // the lowest (-2)
constexpr int kMonitorPriority = 1;  // one step above (-1)

std::atomic<int32_t> gRunningNodes{0};

// The hooks the cacheables and the settings call.
constexpr IgcWorkSchedulerHooks makeHooks() {
  IgcWorkSchedulerHooks h;
  h.workerCount = [] { return IgcWorkScheduler::instance().workerCount(); };
  h.setWorkerCount = [](int n) { IgcWorkScheduler::instance().setWorkerCount(n); };
  h.restartLimit = [] { return IgcWorkScheduler::instance().restartLimit(); };
  h.setRestartLimit = [](int ticks) { IgcWorkScheduler::instance().setRestartLimit(ticks); };
  h.minimumClass = [] { return IgcWorkScheduler::instance().minimumClass(); };
  h.setMinimumClass = [](int cls) { return IgcWorkScheduler::instance().setMinimumClass(cls); };
  h.wakeIdleWorker = [] { IgcWorkScheduler::instance().wakeIdleWorker(); };
  return h;
}
constinit const IgcWorkSchedulerHooks gHooks = makeHooks();

}  // namespace

// ---- construction ----

IgcWorkScheduler& IgcWorkScheduler::instance() {
  // Never destroyed: worker threads may outlive static destruction.
  static IgcWorkScheduler* s = [] {
    auto* p = new IgcWorkScheduler;
    IgcWorkInstallSchedulerHooks(&gHooks);
    return p;
  }();
  return *s;
}

int IgcWorkScheduler::workerCountFor(int processors) noexcept {
  int n = processors * 3 / 2;
  return std::clamp(n, int(IgcWorkSettings::kMinimumWorkerCount), kMaxWorkers);
}

int IgcWorkScheduler::queueFor(IgcPriRank orderRank) noexcept {
  switch (orderRank.cls()) {
    case 3:
      return 0;
    case 2:
      return 1;
    default:
      return 2;
  }
}

IgcWorkScheduler::IgcWorkScheduler() {
  restartLimit_.store(kRestartTicks * IgcWorkSettings::liveRestartFactor());
  workerCount_.store(workerCountFor(IgcCpuCount()));
}

IgcWorkScheduler::~IgcWorkScheduler() {
  stop();
  dropLists();
}

// ---- life ----

void IgcWorkScheduler::start() {
  IgcMutexLock life(lifeLock_);
  if (state() == Running) return;
  startThreads();
  state_.store(Running);
}

void IgcWorkScheduler::stop() {
  IgcMutexLock life(lifeLock_);
  if (state() != Running) return;
  state_.store(Stopping);
  int oldClass = setMinimumClass(2);
  stopThreads();
  setMinimumClass(oldClass);
  // Wake-ups nobody took are void now.
  while (semaphore_.wait(0u)) {
  }
  wakePending_.store(false);
  dropLists();
  state_.store(Stopped);
}

void IgcWorkScheduler::setWorkerCount(int count) {
  count = std::clamp(count, 0, kMaxWorkers);
  IgcMutexLock life(lifeLock_);
  if (count == workerCount()) return;
  bool running = state() == Running;
  if (running) stop();
  workerCount_.store(count);
  if (running) start();
}

void IgcWorkScheduler::setMonitorTickMs(unsigned ms) noexcept {
  tickMs_.store(ms ? ms : 1);
  IgcMutexLock hold(tableLock_);
  if (monitor_) monitor_->nudge();
}

int IgcWorkScheduler::setMinimumClass(int cls) {
  int old;
  {
    IgcMutexLock hold(runLock_);
    old = minimumClass_.exchange(cls);
  }
  if (cls < old) wakeIdleWorker();
  return old;
}

void IgcWorkScheduler::startThreads() {
  try {
    for (int i = 0; i < workerCount(); ++i) {
      auto* w = new IgcWorker(this);
      {
        IgcMutexLock hold(tableLock_);
        table_[i] = w;
      }
      w->setPriority(kWorkerPriority);
      try {
        w->start();
      } catch (...) {
        IgcMutexLock hold(tableLock_);
        table_[i] = nullptr;
        delete w;
        throw;
      }
      liveWorkers_.fetch_add(1);
    }
    auto* m = new IgcWork_Monitor(this);
    m->setPriority(kMonitorPriority);
    try {
      m->start();
    } catch (...) {
      delete m;
      throw;
    }
    IgcMutexLock hold(tableLock_);
    monitor_ = m;
  } catch (...) {
    state_.store(Stopping);
    stopThreads();
    state_.store(Stopped);
    throw;
  }
}

void IgcWorkScheduler::stopThreads() {
  IgcWork_Monitor* m;
  {
    IgcMutexLock hold(tableLock_);
    m = monitor_;
  }
  // The monitor first: nothing replaces workers while they are joined.
  if (m) {
    m->requestStop();
    m->join();
    IgcMutexLock hold(tableLock_);
    monitor_ = nullptr;
  }
  delete m;
  std::vector<IgcWorker*> workers;
  {
    IgcMutexLock hold(tableLock_);
    for (IgcWorker*& w : table_) {
      if (w) {
        workers.push_back(w);
        w = nullptr;
        semaphore_.release();
      }
    }
    // One wake-up for each replaced worker too: one that went idle before it
    // was marked waits on the semaphore, and must not take a table worker's.
    for (IgcWorker* w : abandoned_)
      if (!w->finished()) semaphore_.release();
  }
  // A worker in the table ends its current step and leaves. The wake-ups
  // above are not addressed: one asleep whose wake-up another thread took
  // is woken again (what is left over is dropped when the stop ends).
  const unsigned self = Plat::currentThreadId();
  for (IgcWorker* w : workers) {
    if (w->threadId() == self) {
      // A stop from inside a step of this worker: it cannot wait for itself.
      // The worker leaves once the step that called returns, and deletes
      // itself.
      w->dismissed_.store(1, std::memory_order_release);
      letGo(w);
      continue;
    }
    while (!w->finished()) {
      if (idle_.load(std::memory_order_seq_cst) > 0 && semaphore_.count() == 0) semaphore_.release();
      Plat::sleepMs(1);
    }
    w->join();
    delete w;
    liveWorkers_.fetch_sub(1);
  }
  letAbandonedGo();
}

void IgcWorkScheduler::reapAbandoned() {
  std::vector<IgcWorker*> done;
  {
    IgcMutexLock hold(tableLock_);
    auto it = std::partition(abandoned_.begin(), abandoned_.end(), [](IgcWorker* w) { return !w->finished(); });
    done.assign(it, abandoned_.end());
    abandoned_.erase(it, abandoned_.end());
  }
  for (IgcWorker* w : done) {
    w->join();
    delete w;
    liveWorkers_.fetch_sub(1);
  }
}

void IgcWorkScheduler::letAbandonedGo() {
  // A replaced worker may be stuck for good (a hanging read): wait for the
  // replaced workers at most one monitor tick, then let the rest run on
  // detached. They stay counted until they return and delete themselves.
  const int64_t perMs = IgcTimer::ticksPerMs();
  int64_t start;
  IgcQueryCounter(start);
  const int64_t limit = int64_t(abandonedWaitMs()) * perMs;
  for (;;) {
    reapAbandoned();
    if (abandonedWorkerCount() == 0) return;
    int64_t now;
    IgcQueryCounter(now);
    if (now - start >= limit) break;
    Plat::sleepMs(1);
  }
  std::vector<IgcWorker*> late;
  {
    IgcMutexLock hold(tableLock_);
    late.swap(abandoned_);
  }
  for (IgcWorker* w : late) letGo(w);
}

void IgcWorkScheduler::letGo(IgcWorker* w) noexcept {
  detachedWorkers_.fetch_add(1);
  w->detach();
  if (w->fate_.exchange(IgcWorker::Orphaned, std::memory_order_acq_rel) == IgcWorker::Finished) {
    // It returned meanwhile: its thread ends on its own.
    detachedWorkers_.fetch_sub(1);
    delete w;
    liveWorkers_.fetch_sub(1);
  }
}

void IgcWorkScheduler::orphanLeft() noexcept {
  detachedWorkers_.fetch_sub(1);
  liveWorkers_.fetch_sub(1);
}

void IgcWorkScheduler::dropLists() noexcept {
  // One work at a time, each reference dropped after the list's lock.
  while (IgcWork__* w = fifo_.pop()) {
    w->discardMessages();
    w->releaseSoftRef();
  }
  for (;;) {
    IgcWork__* w;
    {
      IgcMutexLock hold(finalizeLock_);
      w = finalize_.popFront();
    }
    if (!w) break;
    w->clearRankDirty();
    w->releaseSoftRef();
  }
  for (RunQueue_& q : run_) {
    for (;;) {
      IgcWork__* w;
      {
        IgcMutexLock hold(runLock_);
        w = q.popBest();
      }
      if (!w) break;
      w->releaseSoftRef();
    }
  }
}

// ---- run queues ----

bool IgcWorkScheduler::RunQueue_::before(const IgcWork__& a, const IgcWork__& b) noexcept {
  if (runsBefore(a, b)) return true;
  return !runsBefore(b, a) && a.runSequence_ < b.runSequence_;
}

void IgcWorkScheduler::RunQueue_::place(int i, IgcWork__* w) noexcept {
  heap_[i] = w;
  w->runIndex_ = i;
}

void IgcWorkScheduler::RunQueue_::siftUp(int i) noexcept {
  IgcWork__* w = heap_[i];
  while (i > 0) {
    int parent = (i - 1) / 2;
    if (!before(*w, *heap_[parent])) break;
    place(i, heap_[parent]);
    i = parent;
  }
  place(i, w);
}

void IgcWorkScheduler::RunQueue_::siftDown(int i) noexcept {
  const int n = int(heap_.size());
  IgcWork__* w = heap_[i];
  for (;;) {
    int child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && before(*heap_[child + 1], *heap_[child])) ++child;
    if (!before(*heap_[child], *w)) break;
    place(i, heap_[child]);
    i = child;
  }
  place(i, w);
}

void IgcWorkScheduler::RunQueue_::insert(IgcWork__* w) {
  heap_.push_back(w);
  w->runSequence_ = nextSequence_++;
  siftUp(int(heap_.size()) - 1);
}

void IgcWorkScheduler::RunQueue_::remove(IgcWork__* w) noexcept {
  int i = w->runIndex_;
  IgcWork__* last = heap_.back();
  heap_.pop_back();
  w->runIndex_ = -1;
  if (last == w) return;
  place(i, last);
  siftUp(i);
  siftDown(last->runIndex_);
}

IgcWork__* IgcWorkScheduler::RunQueue_::popBest() noexcept {
  if (heap_.empty()) return nullptr;
  IgcWork__* best = heap_[0];
  remove(best);
  best->runQueue_.store(-1, std::memory_order_release);
  return best;
}

void IgcWorkScheduler::insertRunnableLocked(IgcWork__* work, int q) {
  run_[q].insert(work);
  work->runQueue_.store(q, std::memory_order_release);
}

void IgcWorkScheduler::removeRunnableLocked(IgcWork__* work) noexcept {
  int q = work->runQueue_.load(std::memory_order_relaxed);
  run_[q].remove(work);
  work->runQueue_.store(-1, std::memory_order_release);
}

// ---- lists ----

void IgcWorkScheduler::pushMessageWork(IgcWork__* work) {
  work->addSoftRef();
  fifo_.push(work);
  activity_.fetch_add(kActivity, std::memory_order_seq_cst);
  wakeIdleWorker();
}

void IgcWorkScheduler::enqueueRunnable(IgcWork__* work) {
  if (work->isDying() || work->hasResult() || work->isRunnable()) return;
  {
    IgcMutexLock hold(runLock_);
    if (work->isDying() || work->hasResult() || work->isRunnable()) return;
    insertRunnableLocked(work, queueFor(work->orderRank()));
    work->addSoftRef();
  }
  wakeIdleWorker();
}

void IgcWorkScheduler::addToFinalizeList(IgcWork__* work) {
  {
    IgcMutexLock hold(finalizeLock_);
    IgcWork__::FinalizeNode* node = work;
    if (node->isLinked())
      node->unlink();
    else
      work->addSoftRef();
    finalize_.append(node);
  }
  activity_.fetch_add(kActivity, std::memory_order_seq_cst);
  wakeIdleWorker();
}

// ---- settling ----

void IgcWorkScheduler::stepsEnd() noexcept {
  activity_.fetch_sub(1, std::memory_order_seq_cst);
  for (int n = settleWaiters_.load(std::memory_order_seq_cst); n > 0; --n) settled_.release();
}

bool IgcWorkScheduler::isSettled() {
  // No worker steps between the two loads when they are equal and the
  // first counts none inside its steps: what is read between them is the
  // workers' last word.
  const int64_t before = activity_.load(std::memory_order_seq_cst);
  if ((before & (kActivity - 1)) != 0) return false;
  if (runningNodes().load(std::memory_order_seq_cst) != 0 || !fifoEmpty() || finalizeCount() != 0) return false;
  return activity_.load(std::memory_order_seq_cst) == before;
}

bool IgcWorkScheduler::waitUntilSettled(int64_t limitMs) {
  if (state() != Running || workerCount() == 0) return true;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs < 0 ? 0 : limitMs);
  settleWaiters_.fetch_add(1, std::memory_order_seq_cst);
  // Every unsettled look is followed by a worker ending its steps: the one
  // stepping, or the one a post or a running node's post wakes.
  bool settled;
  while (!(settled = isSettled())) {
    if (limitMs < 0) {
      settled_.wait();
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    settled_.wait(static_cast<unsigned>(std::min<int64_t>(left.count(), 1000)));
  }
  // The last waiter to leave takes the wake-ups nobody needs any more.
  if (settleWaiters_.fetch_sub(1, std::memory_order_seq_cst) == 1)
    while (settled_.wait(0u)) {
    }
  return settled;
}

void IgcWorkScheduler::removeRunnable(IgcWork__* work) {
  if (!work->isRunnable()) return;
  {
    IgcMutexLock hold(runLock_);
    if (!work->isRunnable()) return;
    removeRunnableLocked(work);
  }
  work->releaseSoftRef();
}

void IgcWorkScheduler::applyRanks(IgcWork__* work, IgcPriRank newWant, IgcPriRank newOrder) {
  bool dropped = false;
  {
    IgcMutexLock hold(runLock_);
    bool queued = work->isRunnable();
    if (queued) removeRunnableLocked(work);
    work->setWantRank(newWant);
    work->setOrderRank(newOrder);
    if (queued) {
      if (newWant.isWanted())
        insertRunnableLocked(work, queueFor(newOrder));
      else
        dropped = true;
    }
  }
  if (dropped) work->releaseSoftRef();
}

int IgcWorkScheduler::finalizeCount() {
  IgcMutexLock hold(finalizeLock_);
  return finalize_.count();
}

int IgcWorkScheduler::runQueueCount(int queue) {
  IgcMutexLock hold(runLock_);
  return run_[queue].count();
}

// ---- steps ----

int IgcWorkScheduler::stepDeliver() {
  IgcWork__* work = fifo_.pop();
  if (!work) return 0;
  int result = work->deliverMessages();
  work->releaseSoftRef();  // the FIFO's
  return result;
}

bool IgcWorkScheduler::stepFinalize() {
  IgcWork__* work;
  {
    IgcMutexLock hold(finalizeLock_);
    work = finalize_.popFront();
  }
  if (!work) return false;
  try {
    work->postFinalize();
  } catch (...) {
    work->releaseSoftRef();
    throw;
  }
  work->releaseSoftRef();  // the list's
  return true;
}

int IgcWorkScheduler::stepRunBest(bool byWorker) {
  IgcWork__* work = nullptr;
  int from = 0;
  {
    IgcMutexLock hold(runLock_);
    for (; from < kRunQueueCount; ++from) {
      if ((work = run_[from].popBest())) break;
    }
  }
  if (!work) return 0;
  try {
    return runPicked(work, from, byWorker);
  } catch (...) {
    work->releaseSoftRef();  // the queue's
    throw;
  }
}

int IgcWorkScheduler::runPicked(IgcWork__* work, int from, bool byWorker) {
  IgcPurger_Static& purger = IgcPurger_Static::instance();
  const double cost = double(work->memoryCost()) / 1024.0;
  if (double(IgcPurger_Static::memoryUse()) + cost > purger.budget()) {
    int verdict = IgcPurger_Static::WaitForMemory;
    // A worker with nothing running: a work told to wait for memory would
    // wait for ever (the results that hold the memory may be waiting for it
    // to take them). It runs over the budget instead.
    if (!purger.admitRun(work, &verdict) &&
        !(byWorker && verdict == IgcPurger_Static::WaitForMemory &&
          runningNodes().load(std::memory_order_seq_cst) == 0)) {
      bool requeued = false;
      {
        IgcMutexLock hold(runLock_);
        if (!work->isRunnable() && !work->isDying()) {
          insertRunnableLocked(work, from);
          requeued = true;
        }
      }
      if (requeued) return verdict;  // the queue keeps our reference
      work->releaseSoftRef();        // queued again meanwhile (or dying): ours is extra
      return 1;
    }
  }
  if (work->wantRank().cls() < minimumClass()) {
    work->releaseSoftRef();
    return 3;
  }
  work->postTryRun();
  work->releaseSoftRef();  // the queue's
  return 1;
}

// ---- waking ----

void IgcWorkScheduler::wakeIdleWorker() noexcept {
  // Seen by a worker that counted itself idle after our test of the count
  // (both sequentially consistent): it steps again instead of waiting.
  wakePending_.store(true, std::memory_order_seq_cst);
  if (idle_.load(std::memory_order_seq_cst) > 0) semaphore_.release();
}

std::atomic<int32_t>& IgcWorkScheduler::runningNodes() noexcept { return gRunningNodes; }

IgcWorker* IgcWorkScheduler::workerAt(int slot) {
  IgcMutexLock hold(tableLock_);
  return table_[slot];
}

int IgcWorkScheduler::abandonedWorkerCount() {
  IgcMutexLock hold(tableLock_);
  return int(abandoned_.size());
}

int IgcWorkScheduler::liveWorkerThreads() { return liveWorkers_.load(); }

int IgcWorkScheduler::detachedWorkerCount() const noexcept { return detachedWorkers_.load(); }

bool IgcWorkScheduler::hasMonitor() {
  IgcMutexLock hold(tableLock_);
  return monitor_ != nullptr;
}

// ---- monitor ----

void IgcWorkScheduler::watchdogTick() {
  if (state() == Running) {
    IgcMutexLock hold(tableLock_);
    const int limit = restartLimit();
    for (int i = 0; i < workerCount() && i < kMaxWorkers; ++i) {
      IgcWorker* w = table_[i];
      if (!w || !w->busy()) continue;
      int32_t before = w->ticks_.fetch_add(1, std::memory_order_acq_rel);
      if (before + 1 <= limit || state() != Running || !w->busy()) continue;
      replaceWorkerLocked(i);
    }
  }
  reapAbandoned();
}

void IgcWorkScheduler::replaceWorkerLocked(int slot) {
  IgcWorker* w = table_[slot];
  // The replacement first: when it cannot start, the old worker stays.
  auto* fresh = new IgcWorker(this);
  fresh->setPriority(kWorkerPriority);
  try {
    fresh->start();
  } catch (...) {
    delete fresh;
    throw;
  }
  liveWorkers_.fetch_add(1);
  w->abandoned_.store(1, std::memory_order_release);
  IgcPostWarning(new IgcWorkEx_WorkerRestarted(IgcNewWhere("IgcWorkScheduler", __LINE__)));
  table_[slot] = fresh;
  abandoned_.push_back(w);
}

bool IgcWorkScheduler::replaceWorker(int slot) {
  if (slot < 0 || slot >= kMaxWorkers || state() != Running) return false;
  IgcMutexLock hold(tableLock_);
  if (!table_[slot]) return false;
  replaceWorkerLocked(slot);
  return true;
}

// ---- synchronous stepping ----

int IgcWorkStep() {
  IgcWorkScheduler& s = IgcWorkScheduler::instance();
  IgcPurger_Static& purger = IgcPurger_Static::instance();
  for (int round = 0; round < 1000; ++round) {
    int delivered = s.stepDeliver();
    if (delivered == 2) return 1;
    if (delivered != 0) continue;
    if (s.stepFinalize()) continue;
    if (purger.isOverBudget()) {
      if (purger.threadedPurging()) {
        purger.wakeThread();
        return 1;
      }
      if (!purger.purgePass()) return 1;
    }
    int r = s.stepRunBest();
    if (r != 0) return r;
    return IgcWorkScheduler::runningNodes().load() > 0 ? 1 : 0;
  }
  return 1;
}

int IgcWorkStepLoop() {
  for (;;) {
    int r = IgcWorkStep();
    if (r == 1) continue;
    if (r >= 4) IgcUnrecoverable(IgcNewWhere("IgcWorkStep", __LINE__));
    return r;
  }
}
