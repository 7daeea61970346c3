#pragma once
// The scheduler: the engine's main loop. Worker threads sleep on one
// semaphore; once woken a worker keeps stepping while steps make progress:
// deliver the messages of one work from the FIFO, else post Finalize to the
// first work of the finalize list, else post TryRun to the best work of the
// three run queues (admitted against the memory budget). A monitor thread
// kicks an idle worker every tick and replaces a worker that stays inside
// one step for more than the restart limit of ticks. Without workers a
// caller steps the scheduler itself (IgcWorkStep).
//
// Every list holds one soft reference on each work it lists.
//
// The run queues are binary heaps keyed by the run order, so the best work
// is found in O(log n); works of equal rank come out in the order they
// entered their queue (a sequence number taken at each entry breaks ties).

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "Igc/IgcDq.h"
#include "Igc/IgcMutex.h"
#include "Igc/IgcSemaphore.h"
#include "IgcWork/IgcFifo.h"
#include "IgcWork/IgcPriRank.h"
#include "IgcWork/IgcWork__.h"

class IgcWorker;
class IgcWork_Monitor;

class IgcWorkScheduler {
 public:
  static constexpr int kMaxWorkers = 24;
  static constexpr int kRunQueueCount = 3;
  static constexpr int kRestartTicks = 15;
  static constexpr unsigned kMonitorTickMs = 1000;

  enum State { Stopped = 0, Running = 1, Stopping = 2 };

  using Fifo = IgcFifo<IgcWork__, IgcWork__Message_d>;
  using FinalizeList = IgcDqNodeRoot__<IgcWork__, IgcWork__Finalize_d_cmp, IgcWork__Finalize_d>;

  // The process-wide scheduler, built on first use and kept for the life of
  // the process; the first use installs the hooks the cacheables and the
  // settings call.
  static IgcWorkScheduler& instance();

  // clamp(processors x 3 / 2, 2, 24).
  static int workerCountFor(int processors) noexcept;
  // The queue of an orderRank: class 3 -> 0, class 2 -> 1, any other -> 2.
  static int queueFor(IgcPriRank orderRank) noexcept;
  // Run order (IgcWorkCmp): a before b when a's wantRank is greater, or
  // equal and a's orderRank greater.
  static bool runsBefore(const IgcWork__& a, const IgcWork__& b) noexcept { return IgcWorkCmp()(a, b); }

  // State 0, restart limit 15 x the settings' factor, the worker count from
  // the processor count, minimum class 1. Starts nothing.
  IgcWorkScheduler();
  // Stops the threads; releases the works still listed.
  ~IgcWorkScheduler();
  IgcWorkScheduler(const IgcWorkScheduler&) = delete;
  IgcWorkScheduler& operator=(const IgcWorkScheduler&) = delete;

  // ---- life ----
  // Starts the worker-count workers (lowest priority) and the monitor (one
  // step above); state 1. A start that fails part-way stops what it
  // started and rethrows.
  void start();
  // State 2 until the monitor and every worker of the table have left (a
  // worker ends its current step and takes no other); replaced workers are
  // waited for at most one monitor tick, then left to run on detached
  // (counted until they return). Called from inside a worker's step, the
  // stop does not wait for that worker: it leaves when the step returns. Then the FIFO, the finalize list and the run
  // queues are emptied without delivering or running anything (dropping
  // their soft references); state 0. The minimum class is 2 meanwhile.
  void stop();
  int state() const noexcept { return state_.load(std::memory_order_acquire); }

  int workerCount() const noexcept { return workerCount_.load(std::memory_order_acquire); }
  // Stores the count capped at 24 (0: no workers, callers step), stopping
  // and restarting a running scheduler around a change (a worker that calls
  // it leaves after its step; the new workers take over).
  void setWorkerCount(int count);
  int restartLimit() const noexcept { return restartLimit_.load(std::memory_order_acquire); }
  void setRestartLimit(int ticks) noexcept { restartLimit_.store(ticks, std::memory_order_release); }
  // The monitor's tick (1000 ms); a test hook shortens it.
  unsigned monitorTickMs() const noexcept { return tickMs_.load(std::memory_order_acquire); }
  void setMonitorTickMs(unsigned ms) noexcept;
  int minimumClass() const noexcept { return minimumClass_.load(std::memory_order_acquire); }
  // Under the run lock stores the class and returns the old one; a lower
  // class wakes an idle worker.
  int setMinimumClass(int cls);

  // ---- lists ----
  // Appends a work whose first message was just posted to the FIFO, with
  // one soft reference, and wakes an idle worker.
  void pushMessageWork(IgcWork__* work);
  // A work that is not dying, has no recorded exception and is not queued
  // goes to the tail of its run queue (one soft reference); wakes an idle worker.
  void enqueueRunnable(IgcWork__* work);
  // A work not on the finalize list gets one soft reference; one that is
  // moves; either way it goes to the tail. Wakes an idle worker.
  void addToFinalizeList(IgcWork__* work);
  // Takes the work out of its run queue, dropping the queue's soft reference.
  void removeRunnable(IgcWork__* work);
  // Under the run lock stores both ranks; a queued work moves to the queue of
  // newOrder, or leaves the queues (dropping their reference) when newWant
  // is not wanted.
  void applyRanks(IgcWork__* work, IgcPriRank newWant, IgcPriRank newOrder);

  // ---- steps ----
  // Pops one work from the FIFO and delivers its messages: 0 none, 1
  // delivered, 2 a TryRun was among them.
  int stepDeliver();
  // Posts Finalize to the first work of the finalize list; false when empty.
  bool stepFinalize();
  // Takes the best work of queues 0, 1, 2 in turn and posts TryRun to it: 0
  // no work; 1 posted, or not admitted but room was made (tried again
  // later); 2 waits for memory (back in its queue); 3 below the minimum
  // class (dropped from scheduling). A worker's step (byWorker) does not
  // leave a work waiting for memory while nothing runs: no run would end to
  // give memory back and wake the workers, and no caller is stepping that
  // could give up its wait; the work runs over the budget.
  int stepRunBest(bool byWorker = false);

  // ---- waking ----
  // Releases the semaphore once when a worker is idle. A worker that is just
  // going idle sees the request and steps again instead of waiting.
  void wakeIdleWorker() noexcept;
  int idleCount() const noexcept { return idle_.load(std::memory_order_seq_cst); }

  // The process-wide count of running nodes (changed by the node graph).
  static std::atomic<int32_t>& runningNodes() noexcept;

  // Blocks, while workers run, until the scheduler has settled: nothing to
  // deliver or finalize, no worker stepping and no node running, and no post
  // and no step begun while that was looked at. What is left is only works
  // that wait in the run queues (for memory, or for a worker). The last
  // release calls it before the stop, which drops what is queued: the
  // messages that free the work of nodes just released are delivered first.
  // Returns at once without workers or when not running. With a limit in
  // milliseconds, gives up after it (a node whose run continues elsewhere
  // and never ends keeps the scheduler unsettled): false when it gave up.
  bool waitUntilSettled(int64_t limitMs = -1);

  // ---- looking in (tests, dumps) ----
  bool fifoEmpty() const noexcept { return fifo_.isEmpty(); }
  int finalizeCount();
  int runQueueCount(int queue);
  // Worker threads started and not yet joined (replaced ones included).
  int liveWorkerThreads();
  bool hasMonitor();
  // The worker in a table slot (under the table lock), or null.
  IgcWorker* workerAt(int slot);
  // Replaced workers not yet joined.
  int abandonedWorkerCount();
  // Replaced workers a stop let go before they returned, still running.
  int detachedWorkerCount() const noexcept;
  // How long a stop waits for replaced workers: one monitor tick, at most
  // the usual 1000 ms (tests lengthen the tick to keep the monitor quiet).
  unsigned abandonedWaitMs() const noexcept { return std::min(monitorTickMs(), kMonitorTickMs); }
  // The watchdog's replacement of the worker in a slot, as when it is stuck
  // (tests: a worker replaced just after it went idle); false when the
  // scheduler is not running or the slot is empty.
  bool replaceWorker(int slot);

 private:
  friend class IgcWorker;
  friend class IgcWork_Monitor;

  // One run queue: a binary heap of works, the best at index 0, equal works
  // by their entry into the queue; each work knows its index. Under the run
  // lock.
  class RunQueue_ {
   public:
    bool empty() const noexcept { return heap_.empty(); }
    int count() const noexcept { return int(heap_.size()); }
    void insert(IgcWork__* w);
    void remove(IgcWork__* w) noexcept;
    IgcWork__* popBest() noexcept;
    IgcWork__* at(int i) const noexcept { return heap_[i]; }

   private:
    // The heap's order: the run order, then the earlier entry.
    static bool before(const IgcWork__& a, const IgcWork__& b) noexcept;
    void place(int i, IgcWork__* w) noexcept;
    void siftUp(int i) noexcept;
    void siftDown(int i) noexcept;
    std::vector<IgcWork__*> heap_;
    uint64_t nextSequence_ = 0;
  };

  // Under the run lock: the work goes into queue q.
  void insertRunnableLocked(IgcWork__* work, int q);
  void removeRunnableLocked(IgcWork__* work) noexcept;
  // Run best after the pick: admission, minimum class, TryRun. Owns the
  // queue's soft reference on the work unless it throws.
  int runPicked(IgcWork__* work, int from, bool byWorker);

  // One watchdog pass over the table, and joins replaced workers that left.
  void watchdogTick();
  // Under the table lock: a fresh worker takes the slot, the old one is
  // marked abandoned.
  void replaceWorkerLocked(int slot);
  // Joins the replaced workers that have returned.
  void reapAbandoned();
  // Joins the replaced workers that return within the wait, detaches the rest.
  void letAbandonedGo();
  // Detaches a worker that has not returned: it deletes itself when it does
  // (counted until then).
  void letGo(IgcWorker* w) noexcept;
  // A detached worker returned (it deletes itself).
  void orphanLeft() noexcept;

  // Starts the workers and the monitor; on failure stops what it started.
  void startThreads();
  // Joins the monitor and every worker.
  void stopThreads();
  // Empties the FIFO, the finalize list and the run queues.
  void dropLists() noexcept;

  std::atomic<int> state_{Stopped};
  std::atomic<int> workerCount_{0};
  std::atomic<int> restartLimit_{kRestartTicks};
  std::atomic<unsigned> tickMs_{kMonitorTickMs};
  std::atomic<int> minimumClass_{1};

  IgcSemaphore semaphore_{0};
  std::atomic<int> idle_{0};
  std::atomic<bool> wakePending_{false};

  // Settling: the low 16 bits count the workers inside their steps, the rest
  // counts the step loops begun and the posts (one unit of kActivity each),
  // so that one load tells both. A worker that ends its steps releases
  // settled_ while somebody waits for the scheduler to settle.
  static constexpr int64_t kActivity = int64_t(1) << 16;
  std::atomic<int64_t> activity_{0};
  std::atomic<int> settleWaiters_{0};
  IgcSemaphore settled_{0};
  // Around a worker's step loop.
  void stepsBegin() noexcept { activity_.fetch_add(kActivity + 1, std::memory_order_seq_cst); }
  void stepsEnd() noexcept;
  bool isSettled();

  // Serialises start, stop and worker-count changes.
  IgcMutex lifeLock_;
  // The worker table, the replaced workers and the monitor.
  IgcMutex tableLock_;
  IgcWorker* table_[kMaxWorkers] = {};
  std::vector<IgcWorker*> abandoned_;
  IgcWork_Monitor* monitor_ = nullptr;
  std::atomic<int> liveWorkers_{0};
  std::atomic<int> detachedWorkers_{0};

  Fifo fifo_;
  IgcMutex finalizeLock_{IgcMutexKind::Adaptive, "IgcWorkScheduler::finalizeLock_"};
  FinalizeList finalize_;
  IgcMutex runLock_{IgcMutexKind::Adaptive, "IgcWorkScheduler::runLock_"};
  RunQueue_ run_[kRunQueueCount];
};

// One synchronous step for a caller without workers: 1 progress (or more to
// come: a node is running), 0 idle, 2 the best work waits for memory, 3 the
// best work is below the minimum class.
int IgcWorkStep();
// Calls IgcWorkStep while it returns 1 and returns the first other result; a
// result of 4 or more ends the process at "IgcWorkStep".
int IgcWorkStepLoop();
