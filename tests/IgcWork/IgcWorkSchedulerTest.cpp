#include "IgcWork/IgcWorkScheduler.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Igc/IgcExceptionQueue.h"
#include "IgcWork/IgcPurger.h"
#include "IgcWork/IgcWorkException.h"
#include "IgcWork/IgcWorkSettings.h"
#include "IgcWork/IgcWork_Monitor.h"
#include "IgcWork/IgcWorker.h"
#include "Platform/PlatThread.h"
#include "TestThreads.h"
#include "Platform/PlatSystem.h"

namespace {

// Polls a condition that other threads make true; false after the time-out.
template <class Pred>
bool waitUntil(Pred pred, int timeoutMs = 20000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

std::mutex gPickMutex;
std::vector<IgcWork__*> gPicked;

// Records TryRuns; can block inside one until released.
class RunWork : public IgcWork__ {
 public:
  void cleanup() override {}
  void failed(IgcException*) override {}
  void discardContents() override { ++discards; }
  void onTryRun() override {
    {
      std::lock_guard<std::mutex> l(gPickMutex);
      gPicked.push_back(this);
    }
    if (block) {
      std::unique_lock<std::mutex> l(m);
      runner = Plat::currentThreadId();
      entered = true;
      cv.notify_all();
      cv.wait(l, [&] { return !block; });
    }
    if (sleepMs) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    tryRuns.fetch_add(1);
  }
  void onRunCompleted() override { completions.fetch_add(1); }
  void release() {
    std::lock_guard<std::mutex> l(m);
    block = false;
    cv.notify_all();
  }
  void waitEntered() {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return entered; });
  }

  // Puts the work into its run queue with the given ranks.
  void queueAt(int32_t want, int32_t order) { setRank(IgcPriRank(want), IgcPriRank(0), IgcPriRank(order)); }

  std::atomic<int> tryRuns{0};
  std::atomic<int> completions{0};
  int discards = 0;
  int sleepMs = 0;  // each TryRun takes this long
  bool block = false;
  bool entered = false;
  unsigned runner = 0;  // the thread blocked in onTryRun
  std::mutex m;
  std::condition_variable cv;
};

class Victim : public IgcCacheable {
 public:
  void discardContents() override { ++discards; }
  int discards = 0;
};

// Counts (and removes) the warnings with the text among those queued so far.
int warnings(const char* text) {
  static std::mutex m;
  static std::vector<std::string> seen;
  std::lock_guard<std::mutex> l(m);
  while (IgcExceptionPtr e = IgcPopWarning()) seen.push_back(e->description());
  return int(std::count(seen.begin(), seen.end(), std::string(text)));
}

std::vector<IgcWork__*> takePicked() {
  std::lock_guard<std::mutex> l(gPickMutex);
  return std::move(gPicked);
}

class IgcWorkSchedulerTest : public ::testing::Test {
 protected:
  IgcWorkScheduler& s = IgcWorkScheduler::instance();
  void SetUp() override {
    s.stop();
    s.setWorkerCount(0);
    IgcWorkStepLoop();
    takePicked();
    IgcClearExceptionQueue();
    IgcClearWarningQueue();
  }
  void TearDown() override {
    s.stop();
    s.setWorkerCount(0);
    IgcWorkStepLoop();
    takePicked();
  }
};

}  // namespace

TEST(IgcWorkSchedulerStatic, WorkerCountIsThreeHalvesOfTheProcessorsWithinTwoAndTwentyFour) {
  struct Case {
    int processors, workers;
  } cases[] = {{1, 2}, {2, 3}, {3, 4}, {8, 12}, {15, 22}, {16, 24}, {17, 24}, {64, 24}};
  for (const Case& c : cases) {
    EXPECT_EQ(IgcWorkScheduler::workerCountFor(c.processors), c.workers) << c.processors;
    Plat::setCpuCountOverride(c.processors);
    IgcWorkScheduler fresh;
    EXPECT_EQ(fresh.workerCount(), c.workers) << c.processors;
    EXPECT_EQ(fresh.state(), IgcWorkScheduler::Stopped);
    EXPECT_EQ(fresh.minimumClass(), 1);
    EXPECT_EQ(fresh.restartLimit(), 15);
  }
  Plat::setCpuCountOverride(0);
}

TEST(IgcWorkSchedulerStatic, TheQueueFollowsTheClassOfTheOrderRank) {
  struct Case {
    int32_t order;
    int queue;
  } cases[] = {{0x38000000, 0}, {0x3FFFFFFF, 0}, {0x20000000, 1}, {0x1FFFFFFF, 2}, {0, 2}, {-1, 2}, {0x40000000, 2}};
  for (const Case& c : cases) EXPECT_EQ(IgcWorkScheduler::queueFor(IgcPriRank(c.order)), c.queue) << c.order;
}

TEST_F(IgcWorkSchedulerTest, QueuesAreSearchedInOrderWhateverTheWantRank) {
  IgcSmartPointer<RunWork> x(new RunWork), y(new RunWork), z(new RunWork);
  x->queueAt(0x3F000000, 0x10000000);  // queue 2 despite the highest want
  y->queueAt(0x20000000, 0x20000000);  // queue 1
  z->queueAt(0x30000000, 0x38000000);  // queue 0
  EXPECT_EQ(x->runQueue(), 2);
  EXPECT_EQ(y->runQueue(), 1);
  EXPECT_EQ(z->runQueue(), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s.stepRunBest(), 1);
    EXPECT_EQ(s.stepDeliver(), 2);
  }
  EXPECT_EQ(s.stepRunBest(), 0);
  EXPECT_EQ(takePicked(), (std::vector<IgcWork__*>{z.get(), y.get(), x.get()}));
}

// Equal works leave in the order they entered the queue; a work whose ranks
// change enters again, behind the others.
TEST_F(IgcWorkSchedulerTest, WorksOfEqualRankLeaveInTheOrderTheyWereQueued) {
  for (int n : {2, 3, 4, 7}) {
    SCOPED_TRACE(n);
    std::vector<IgcSmartPointer<RunWork>> ws;
    std::vector<IgcWork__*> expected;
    for (int i = 0; i < n; ++i) {
      ws.emplace_back(new RunWork);
      ws.back()->queueAt(0x28000000, 0x28000000);
    }
    // The first leaves and comes back at the same rank: now the last.
    ws[0]->queueAt(0x18000000, 0x28000000);
    ws[0]->queueAt(0x28000000, 0x28000000);
    for (int i = 1; i < n; ++i) expected.push_back(ws[i].get());
    expected.push_back(ws[0].get());
    while (s.stepDeliver() == 1) {
    }  // the rank changes' messages
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(s.stepRunBest(), 1);
      ASSERT_EQ(s.stepDeliver(), 2);
    }
    EXPECT_EQ(takePicked(), expected);
  }
}

// The picked work is always the earliest queued of those of maximal rank in
// the first non-empty queue, while works come, go and change ranks between
// the picks (the heap used to give equal works in any order).
TEST_F(IgcWorkSchedulerTest, ThePickedWorkIsTheFirstQueuedOfMaximalRank) {
  std::mt19937 rng(12345);
  using Key = std::tuple<int32_t, int32_t>;  // want, order
  std::vector<IgcSmartPointer<RunWork>> works;
  // Each entry with minus its entry number: the last element is the best
  // work, among equals the first to enter.
  std::set<std::tuple<Key, int64_t, IgcWork__*>> model[3];
  int64_t entries = 0;
  auto randomRank = [&](int cls) {
    // Few distinct values, so that ties are common.
    return int32_t((cls << 28) | (int32_t(rng() % 8) << 20));
  };
  auto add = [&](RunWork* w) {
    int32_t want = randomRank(1 + int(rng() % 3));
    int32_t order = randomRank(1 + int(rng() % 3));
    w->queueAt(want, order);
    model[IgcWorkScheduler::queueFor(IgcPriRank(order))].insert({Key{want, order}, -++entries, w});
  };
  auto forget = [&](RunWork* w) {
    for (auto& q : model)
      for (auto it = q.begin(); it != q.end(); ++it)
        if (std::get<2>(*it) == w) {
          q.erase(it);
          return;
        }
  };
  for (int i = 0; i < 600; ++i) {
    works.emplace_back(new RunWork);
    add(works.back().get());
  }
  int picks = 0;
  for (;;) {
    // Some churn: a rank change of a queued work, a work leaving the queues.
    RunWork* w = works[rng() % works.size()].get();
    if (w->isRunnable()) {
      forget(w);
      if (rng() % 4 == 0) {
        w->setRank(IgcPriRank(0), w->wantRank(), IgcPriRank(0));
        ASSERT_FALSE(w->isRunnable());
      } else {
        int32_t want = randomRank(1 + int(rng() % 3)), order = randomRank(1 + int(rng() % 3));
        w->setRank(IgcPriRank(want), w->wantRank(), IgcPriRank(order));
        model[IgcWorkScheduler::queueFor(IgcPriRank(order))].insert({Key{want, order}, -++entries, w});
      }
    }
    int q = 0;
    while (q < 3 && model[q].empty()) ++q;
    int r = s.stepRunBest();
    if (q == 3) {
      EXPECT_EQ(r, 0);
      break;
    }
    ASSERT_EQ(r, 1);
    ASSERT_EQ(s.stepDeliver(), 2);
    std::vector<IgcWork__*> picked = takePicked();
    ASSERT_EQ(picked.size(), 1u);
    auto best = std::get<0>(*model[q].rbegin());
    auto* p = picked[0];
    EXPECT_EQ((Key{p->wantRank().value(), p->orderRank().value()}), best) << "pick " << picks;
    EXPECT_EQ(p, std::get<2>(*model[q].rbegin())) << "pick " << picks;
    EXPECT_EQ(IgcWorkScheduler::queueFor(p->orderRank()), q);
    forget(static_cast<RunWork*>(p));
    ++picks;
  }
  EXPECT_GT(picks, 300);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.runQueueCount(i), 0);
}

TEST_F(IgcWorkSchedulerTest, AWorkBelowTheMinimumClassIsDroppedWithResultThree) {
  IgcSmartPointer<RunWork> w(new RunWork);
  w->queueAt(0x38000000, 0x38000000);
  int32_t soft = w->softRefs();
  w->setWantRank(IgcPriRank(0x08000000));  // fell to class 0 behind the queue's back
  EXPECT_EQ(s.stepRunBest(), 3);
  EXPECT_FALSE(w->isRunnable());
  EXPECT_EQ(w->softRefs(), soft - 1);
  EXPECT_EQ(s.stepDeliver(), 0);  // no TryRun
  // The minimum class is a setting: at 0 the same work runs.
  EXPECT_EQ(s.setMinimumClass(0), 1);
  w->scheduleIfRunnable();
  EXPECT_EQ(s.stepRunBest(), 1);
  EXPECT_EQ(s.setMinimumClass(1), 0);
}

TEST_F(IgcWorkSchedulerTest, RunsAreAdmittedAgainstTheMemoryBudget) {
  IgcPurger_Static& p = IgcPurger_Static::instance();
  const double oldBudget = p.budget();
  static std::atomic<int64_t> use{0};
  IgcPurger_Static::setMemoryUseOverride([] { return use.load(); });
  p.setBudget(100000);

  IgcSmartPointer<RunWork> w(new RunWork);
  // Within budget: runs.
  use = 1000;
  w->queueAt(0x38000000, 0x38000000);
  EXPECT_EQ(s.stepRunBest(), 1);
  EXPECT_EQ(s.stepDeliver(), 2);
  // Over budget with an empty heap: admitted anyway.
  use = 200000;
  w->scheduleIfRunnable();
  EXPECT_EQ(s.stepRunBest(), 1);
  EXPECT_EQ(s.stepDeliver(), 2);

  // Over budget below a heap top of higher orderRank with nothing of lower
  // rank to purge: waits in its queue (2).
  IgcSmartPointer<RunWork> blocker(new RunWork);
  blocker->setOrderRank(IgcPriRank(0x3F000000));
  blocker->setPurgeKey(0x3F000000, true);
  w->scheduleIfRunnable();
  int32_t soft = w->softRefs();
  EXPECT_EQ(s.stepRunBest(), 2);
  EXPECT_TRUE(w->isRunnable());
  EXPECT_EQ(w->runQueue(), 0);
  EXPECT_EQ(w->softRefs(), soft);
  EXPECT_EQ(s.stepDeliver(), 0);
  // A worker's step waits the same while another work runs (its end gives
  // memory back and wakes the workers) ...
  IgcWorkScheduler::runningNodes().fetch_add(1);
  EXPECT_EQ(s.stepRunBest(true), 2);
  EXPECT_TRUE(w->isRunnable());
  EXPECT_EQ(s.stepDeliver(), 0);
  // ... but with nothing running nothing would ever wake it: it runs over
  // the budget.
  IgcWorkScheduler::runningNodes().fetch_sub(1);
  EXPECT_EQ(s.stepRunBest(true), 1);
  EXPECT_EQ(s.stepDeliver(), 2);
  w->scheduleIfRunnable();
  blocker->IgcCacheable::becomeZombie();  // out of the heap

  // With an entry of lower rank in the purgeable list, that entry is purged
  // to make room (1) and the work is tried again in the next step.
  IgcSmartPointer<Victim> victim(new Victim);
  victim->setOrderRank(IgcPriRank(0x3F000000));
  victim->setPurgeKey(0x100, true);
  EXPECT_EQ(s.stepRunBest(), 1);
  EXPECT_EQ(victim->discards, 1);
  EXPECT_FALSE(victim->isInPurgeHeap());
  EXPECT_TRUE(w->isRunnable());
  EXPECT_EQ(s.stepDeliver(), 0);
  EXPECT_EQ(s.stepRunBest(), 1);  // the heap is empty now: admitted
  EXPECT_EQ(s.stepDeliver(), 2);
  EXPECT_EQ(w->tryRuns.load(), 4);

  IgcPurger_Static::setMemoryUseOverride(nullptr);
  p.setBudget(oldBudget);
}

TEST_F(IgcWorkSchedulerTest, SteppingAnEmptySchedulerReturnsZeroAndOneWhileANodeRuns) {
  EXPECT_EQ(IgcWorkStep(), 0);
  IgcWorkScheduler::runningNodes().fetch_add(1);  // a node waiting for a read
  EXPECT_EQ(IgcWorkStep(), 1);
  EXPECT_EQ(IgcWorkStep(), 1);
  IgcWorkScheduler::runningNodes().fetch_sub(1);  // the read completed
  EXPECT_EQ(IgcWorkStep(), 0);
  EXPECT_EQ(IgcWorkStepLoop(), 0);
}

TEST_F(IgcWorkSchedulerTest, SteppingRunsFinalizeRunAndMessagesToTheEnd) {
  std::vector<IgcSmartPointer<RunWork>> ws;
  for (int i = 0; i < 50; ++i) {
    ws.emplace_back(new RunWork);
    ws.back()->setIntrinsicRank(IgcPriRank(0x30000000 + i));
  }
  EXPECT_EQ(s.finalizeCount(), 50);
  EXPECT_EQ(IgcWorkStepLoop(), 0);
  EXPECT_EQ(s.finalizeCount(), 0);
  std::vector<IgcWork__*> picked = takePicked();
  ASSERT_EQ(picked.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(picked[i], ws[49 - i].get());  // best first
}

TEST_F(IgcWorkSchedulerTest, RealWorkersRunEveryQueuedWork) {
  s.setWorkerCount(4);
  s.start();
  EXPECT_EQ(s.state(), IgcWorkScheduler::Running);
  EXPECT_EQ(s.liveWorkerThreads(), 4);
  EXPECT_TRUE(s.hasMonitor());
  std::vector<IgcSmartPointer<RunWork>> ws;
  for (int i = 0; i < 200; ++i) {
    ws.emplace_back(new RunWork);
    ws.back()->setIntrinsicRank(IgcPriRank(0x10000000 + (i % 3) * 0x10000000 + i));
  }
  EXPECT_TRUE(waitUntil([&] {
    for (auto& w : ws)
      if (w->tryRuns.load() == 0) return false;
    return true;
  }));
  for (auto& w : ws) EXPECT_EQ(w->tryRuns.load(), 1);
  s.stop();
  EXPECT_EQ(s.state(), IgcWorkScheduler::Stopped);
  EXPECT_EQ(s.liveWorkerThreads(), 0);
  EXPECT_FALSE(s.hasMonitor());
}

// A post that finds no idle worker while one is just going idle must not wait
// for the monitor's kick.
TEST_F(IgcWorkSchedulerTest, APostWakesAWorkerWithoutTheMonitor) {
  s.setMonitorTickMs(600000);
  s.setWorkerCount(1);
  s.start();
  IgcSmartPointer<RunWork> w(new RunWork);
  for (int i = 1; i <= 20000; ++i) {
    w->postRunCompleted();
    // Post again as soon as the worker delivered: it is still stepping then.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (w->completions.load() != i) ASSERT_LT(std::chrono::steady_clock::now(), end) << "post " << i;
  }
  s.stop();
  s.setMonitorTickMs(IgcWorkScheduler::kMonitorTickMs);
}

// Stop used to return while workers still ran, and start/stop cycles piled
// them up.
TEST_F(IgcWorkSchedulerTest, StartStopCyclesLeaveNoEngineThread) {
  IgcSmartPointer<RunWork> w(new RunWork);
  // A first cycle starts what the process starts once (the sanitizer's helper
  // thread, the heap compactor); the count is taken after it.
  s.setWorkerCount(3);
  s.start();
  s.stop();
  const int before = testThreadCount();
  for (int cycle = 1; cycle <= 20; ++cycle) {
    s.setWorkerCount(3);
    s.start();
    w->postRunCompleted();
    ASSERT_TRUE(waitUntil([&] { return w->completions.load() == cycle; }));
    s.stop();
    EXPECT_EQ(s.liveWorkerThreads(), 0);
    EXPECT_FALSE(s.hasMonitor());
  }
  // Joined threads leave the task list a moment after the join returns.
  EXPECT_TRUE(waitUntil([&] { return testThreadCount() == before; }, 5000)) << testThreadCount() << " vs " << before;
}

TEST_F(IgcWorkSchedulerTest, StopDropsTheListsReferencesWithoutDeliveringOrRunning) {
  s.start();  // no workers: only the monitor
  IgcSmartPointer<RunWork> inFifo(new RunWork), runnable(new RunWork), finalizing(new RunWork);
  int32_t base = inFifo->softRefs();
  inFifo->postRunCompleted();
  inFifo->postRunCompleted();
  runnable->queueAt(0x38000000, 0x38000000);
  finalizing->requestRankUpdate();
  EXPECT_EQ(inFifo->softRefs(), base + 1);
  EXPECT_EQ(runnable->softRefs(), base + 1);
  EXPECT_EQ(finalizing->softRefs(), base + 1);
  s.stop();
  EXPECT_EQ(inFifo->softRefs(), base);
  EXPECT_EQ(runnable->softRefs(), base);
  EXPECT_EQ(finalizing->softRefs(), base);
  EXPECT_EQ(inFifo->queuedMessageCount(), 0);
  EXPECT_FALSE(runnable->isRunnable());
  EXPECT_FALSE(finalizing->rankDirty());
  EXPECT_EQ(inFifo->completions.load(), 0);
  EXPECT_EQ(runnable->tryRuns.load(), 0);
  // Nothing is stranded: the works take messages and ranks again.
  inFifo->postRunCompleted();
  finalizing->requestRankUpdate();
  EXPECT_EQ(s.finalizeCount(), 1);
  EXPECT_EQ(IgcWorkStepLoop(), 0);
  EXPECT_EQ(inFifo->completions.load(), 1);
}

TEST_F(IgcWorkSchedulerTest, TheMonitorReplacesAWorkerStuckPastTheRestartLimit) {
  IgcWorkSettings settings = IgcWorkSettings::current();
  const int32_t oldLimit = settings.restartLimit;
  settings.workerCount = 2;
  settings.restartLimit = 3;
  applyWorkSettings(settings);
  EXPECT_EQ(s.restartLimit(), 3);
  s.setMonitorTickMs(5);
  s.start();

  IgcSmartPointer<RunWork> stuck(new RunWork);
  stuck->block = true;
  stuck->queueAt(0x38000000, 0x38000000);
  stuck->waitEntered();
  // Whatever happens below, the stuck worker is let go, so that stop can join it.
  struct Release {
    RunWork* w;
    ~Release() { w->release(); }
  } releaseAtEnd{stuck.get()};
  // The worker running the stuck work (the other one may be busy for a moment too).
  IgcWorker* old = nullptr;
  for (int i = 0; i < 2 && !old; ++i) {
    IgcWorker* w = s.workerAt(i);
    if (w && w->threadId() == stuck->runner) old = w;
  }
  ASSERT_NE(old, nullptr);
  ASSERT_TRUE(waitUntil([&] { return old->abandoned(); }));
  // Three ticks inside the step were tolerated; the fourth replaced it.
  EXPECT_EQ(old->ticks(), 4);
  EXPECT_GE(s.abandonedWorkerCount(), 1);
  EXPECT_TRUE(waitUntil([&] { return warnings("Worker thread restarted") >= 1; }));
  // The replacement works while the old worker is stuck.
  IgcSmartPointer<RunWork> other(new RunWork);
  other->postRunCompleted();
  EXPECT_TRUE(waitUntil([&] { return other->completions.load() == 1; }));

  stuck->release();
  EXPECT_TRUE(waitUntil([&] { return warnings("Worker thread returned late") >= 1; }));
  // The monitor joins it.
  EXPECT_TRUE(waitUntil([&] { return s.abandonedWorkerCount() == 0 && s.liveWorkerThreads() == 2; }));
  s.stop();
  EXPECT_EQ(s.liveWorkerThreads(), 0);

  s.setMonitorTickMs(IgcWorkScheduler::kMonitorTickMs);
  settings.restartLimit = oldLimit;
  settings.workerCount = 0;
  applyWorkSettings(settings);
}

TEST_F(IgcWorkSchedulerTest, AnExceptionInsideAStepIsPostedAndTheWorkerLivesOn) {
  struct ThrowingCost : RunWork {
    int64_t memoryCost() const override { throw new IgcEx_LogicError(IgcHere, "no cost"); }
  };
  s.setWorkerCount(1);
  s.start();
  IgcSmartPointer<ThrowingCost> bad(new ThrowingCost);
  bad->queueAt(0x38000000, 0x38000000);  // run best throws in the worker
  ASSERT_TRUE(waitUntil([] { return IgcExceptionQueueSize() >= 1; }));
  EXPECT_STREQ(IgcPopException()->rawDescription(), "no cost");
  IgcSmartPointer<RunWork> good(new RunWork);
  good->postRunCompleted();
  EXPECT_TRUE(waitUntil([&] { return good->completions.load() == 1; }));
  s.stop();
}

namespace {

// Runs stop on a thread of its own, so that a stop that hangs fails the test
// instead of hanging it.
class StopThread {
 public:
  explicit StopThread(IgcWorkScheduler& s)
      : t_([this, &s] {
          s.stop();
          done_.store(true);
        }) {}
  ~StopThread() { t_.join(); }
  bool waitDone(int timeoutMs) {
    return waitUntil([this] { return done_.load(); }, timeoutMs);
  }

 private:
  std::atomic<bool> done_{false};
  std::thread t_;
};

int totalTryRuns(const std::vector<IgcSmartPointer<RunWork>>& ws) {
  int n = 0;
  for (auto& w : ws) n += w->tryRuns.load();
  return n;
}

}  // namespace

// Stop used to let the workers step on through the queued class-2/3 works: a
// queue of 300 works of 5 ms ran to its end (1.6 s) after stop was called.
TEST_F(IgcWorkSchedulerTest, StopEndsTheCurrentStepAndStepsNoQueuedWorkAfterIt) {
  s.setWorkerCount(1);
  s.start();
  std::vector<IgcSmartPointer<RunWork>> ws;
  for (int i = 0; i < 300; ++i) {
    ws.emplace_back(new RunWork);
    ws.back()->sleepMs = 5;
  }
  for (int i = 0; i < 300; ++i) ws[i]->queueAt(0x38000000 - i, i % 2 ? 0x38000000 : 0x28000000);
  ASSERT_TRUE(waitUntil([&] { return totalTryRuns(ws) >= 3; }));
  const int before = totalTryRuns(ws);
  auto t0 = std::chrono::steady_clock::now();
  s.stop();
  auto took = std::chrono::steady_clock::now() - t0;
  // The step under way when stop came (and at most one begun just then).
  EXPECT_LE(totalTryRuns(ws) - before, 2);
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  EXPECT_EQ(s.liveWorkerThreads(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.runQueueCount(i), 0);
  for (auto& w : ws) EXPECT_FALSE(w->isRunnable());
}

// During stop the minimum class is 2: a class-1 work queued while stop runs
// is dropped by run best, not run; stop puts the old minimum back.
TEST_F(IgcWorkSchedulerTest, AClassOneWorkQueuedWhileStopRunsIsNotRun) {
  s.setWorkerCount(1);
  s.start();
  IgcSmartPointer<RunWork> blocker(new RunWork), low(new RunWork), high(new RunWork);
  blocker->block = true;
  blocker->queueAt(0x38000000, 0x38000000);
  blocker->waitEntered();
  struct Release {
    RunWork* w;
    ~Release() { w->release(); }
  } releaseAtEnd{blocker.get()};
  {
    StopThread stopping(s);
    // Stop waits for the worker inside the blocker's TryRun, with the
    // minimum class raised to 2 (set just after the stopping state).
    ASSERT_TRUE(waitUntil([&] { return s.state() == IgcWorkScheduler::Stopping && s.minimumClass() == 2; }, 5000));
    low->queueAt(0x18000000, 0x18000000);
    high->queueAt(0x38000000, 0x38000000);
    EXPECT_EQ(s.stepRunBest(), 1);  // class 3: its TryRun is posted
    EXPECT_EQ(s.stepRunBest(), 3);  // class 1: dropped
    EXPECT_FALSE(low->isRunnable());
    blocker->release();
    EXPECT_TRUE(stopping.waitDone(10000));
  }
  EXPECT_EQ(s.state(), IgcWorkScheduler::Stopped);
  EXPECT_EQ(s.minimumClass(), 1);
  EXPECT_EQ(low->tryRuns.load(), 0);
  EXPECT_EQ(high->tryRuns.load(), 0);  // its TryRun was dropped undelivered
  EXPECT_EQ(high->queuedMessageCount(), 0);
  EXPECT_EQ(blocker->tryRuns.load(), 1);
}

// Stop used to join replaced workers without a limit, so a worker stuck for
// good hung it. It now waits one tick, then lets the worker run on detached.
TEST_F(IgcWorkSchedulerTest, StopLetsAStuckReplacedWorkerRunOnDetachedAndCountsIt) {
  s.setRestartLimit(3);
  s.setWorkerCount(2);
  s.setMonitorTickMs(5);
  s.start();
  IgcSmartPointer<RunWork> stuck(new RunWork);
  stuck->block = true;
  stuck->queueAt(0x38000000, 0x38000000);
  stuck->waitEntered();
  struct Release {
    RunWork* w;
    ~Release() { w->release(); }
  } releaseAtEnd{stuck.get()};
  ASSERT_TRUE(waitUntil([&] { return s.abandonedWorkerCount() == 1; }));
  {
    StopThread stopping(s);
    EXPECT_TRUE(stopping.waitDone(5000)) << "stop waits for a stuck worker";
    if (s.state() == IgcWorkScheduler::Stopped) {
      EXPECT_EQ(s.detachedWorkerCount(), 1);
      EXPECT_EQ(s.abandonedWorkerCount(), 0);
      EXPECT_EQ(s.liveWorkerThreads(), 1);  // still counted
    }
    stuck->release();
  }
  // Once it returns it leaves on its own and is no longer counted.
  EXPECT_TRUE(waitUntil([&] { return s.detachedWorkerCount() == 0 && s.liveWorkerThreads() == 0; }));
  EXPECT_TRUE(waitUntil([&] { return warnings("Worker thread returned late") >= 1; }));
  EXPECT_EQ(stuck->tryRuns.load(), 1);
  // The scheduler starts and stops again as usual.
  s.start();
  EXPECT_EQ(s.liveWorkerThreads(), 2);
  s.stop();
  EXPECT_EQ(s.liveWorkerThreads(), 0);
  s.setMonitorTickMs(IgcWorkScheduler::kMonitorTickMs);
  s.setRestartLimit(IgcWorkScheduler::kRestartTicks);
}

// A worker marked abandoned just after it went idle waits on the semaphore.
// Stop woke only the workers of the table, so when those took every wake-up
// it joined the replaced one forever. Stop now wakes every worker it waits for.
TEST_F(IgcWorkSchedulerTest, AWorkerReplacedAfterItWentIdleLeavesAndStopEnds) {
  s.setMonitorTickMs(500);
  int late = warnings("Worker thread returned late");
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const int workers = 2 + round % 2;
    s.setWorkerCount(workers);
    s.start();
    ASSERT_TRUE(waitUntil([&] { return s.idleCount() == workers; }));
    ASSERT_TRUE(s.replaceWorker(round % workers));
    EXPECT_EQ(s.liveWorkerThreads(), workers + 1);
    {
      StopThread stopping(s);
      ASSERT_TRUE(stopping.waitDone(10000)) << "stop hangs";
    }
    // It was woken and left within the wait: joined, not detached.
    EXPECT_EQ(s.detachedWorkerCount(), 0);
    EXPECT_EQ(s.liveWorkerThreads(), 0);
    EXPECT_TRUE(waitUntil([&] { return warnings("Worker thread returned late") == late + 1; }, 5000));
    late = warnings("Worker thread returned late");
  }
  EXPECT_FALSE(s.replaceWorker(0));  // stopped
  s.setMonitorTickMs(IgcWorkScheduler::kMonitorTickMs);
}

// A worker whose step changed the worker count or stopped the scheduler (the
// work layer's last release does) waited for every worker of the table to
// leave, itself included, and hung for ever holding the scheduler's life
// lock. The calling worker now leaves after its step and deletes itself.
TEST_F(IgcWorkSchedulerTest, AWorkerThatStopsOrResizesTheSchedulerLeavesAfterItsStep) {
  struct CallingWork : RunWork {
    std::function<void()> call;
    std::atomic<bool> returned{false};
    std::atomic<unsigned> caller{0};
    void onTryRun() override {
      caller = Plat::currentThreadId();
      call();
      returned = true;
      RunWork::onTryRun();
    }
  };
  struct Case {
    const char* what;
    int workersAfter;
    int stateAfter;
    std::function<void(IgcWorkScheduler&)> call;
  } cases[] = {
      {"setWorkerCount", 3, IgcWorkScheduler::Running, [](IgcWorkScheduler& s) { s.setWorkerCount(3); }},
      {"stop", 0, IgcWorkScheduler::Stopped, [](IgcWorkScheduler& s) { s.stop(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.setWorkerCount(2);
    s.start();
    IgcSmartPointer<CallingWork> w(new CallingWork);
    w->call = [&] { c.call(s); };
    w->queueAt(0x38000000, 0x38000000);
    if (!waitUntil([&] { return w->returned.load(); }, 10000)) {
      // The worker waits for itself with the life lock held: nothing else
      // can end this process.
      std::fprintf(stderr, "%s from a worker hangs\n", c.what);
      std::fflush(stderr);
      std::_Exit(1);
    }
    EXPECT_EQ(s.state(), c.stateAfter);
    EXPECT_EQ(s.workerCount(), c.workersAfter == 0 ? 2 : c.workersAfter);
    // The caller leaves the table and deletes itself once its step is done;
    // then only the new table's workers are counted.
    EXPECT_TRUE(waitUntil([&] { return s.detachedWorkerCount() == 0 && s.liveWorkerThreads() == c.workersAfter; }))
        << s.detachedWorkerCount() << " " << s.liveWorkerThreads();
    for (int i = 0; i < IgcWorkScheduler::kMaxWorkers; ++i) {
      if (IgcWorker* t = s.workerAt(i)) {
        EXPECT_NE(t->threadId(), w->caller.load()) << i;
      }
    }
    if (c.stateAfter == IgcWorkScheduler::Running) {
      // The new workers step as usual.
      IgcSmartPointer<RunWork> next(new RunWork);
      next->postRunCompleted();
      EXPECT_TRUE(waitUntil([&] { return next->completions.load() == 1; }));
    }
    s.stop();
    EXPECT_EQ(s.liveWorkerThreads(), 0);
  }
}

// Memory use over the budget below a heap top of high rank, with nothing
// to purge, and one worker whose monitor does not kick; all restored at the
// end of the scope.
struct OverBudgetWithOneWorker {
  explicit OverBudgetWithOneWorker(IgcWorkScheduler& sched) : s(sched) {
    IgcPurger_Static::setMemoryUseOverride([] { return use.load(); });
    p.setBudget(100000);
    use = 200000;
    blocker->setOrderRank(IgcPriRank(0x3F000000));
    blocker->setPurgeKey(0x3F000000, true);
    s.setMonitorTickMs(600000);
    s.setWorkerCount(1);
    s.start();
  }
  ~OverBudgetWithOneWorker() {
    s.stop();
    blocker->IgcCacheable::becomeZombie();
    IgcPurger_Static::setMemoryUseOverride(nullptr);
    p.setBudget(oldBudget);
    s.setMonitorTickMs(IgcWorkScheduler::kMonitorTickMs);
  }
  static inline std::atomic<int64_t> use{0};
  IgcWorkScheduler& s;
  IgcPurger_Static& p = IgcPurger_Static::instance();
  const double oldBudget = p.budget();
  IgcSmartPointer<RunWork> blocker{new RunWork};
};

// Over budget with nothing to purge, the best work waits in its queue and the
// worker sleeps; only the monitor's kick tries it again.
TEST_F(IgcWorkSchedulerTest, AWorkWaitingForMemoryIsRetriedByTheMonitorsKick) {
  IgcSmartPointer<RunWork> w;  // outlives the worker
  OverBudgetWithOneWorker over(s);
  w = IgcSmartPointer<RunWork>(new RunWork);
  IgcWorkScheduler::runningNodes().fetch_add(1);  // another work runs: a work may wait for its memory
  w->queueAt(0x38000000, 0x28000000);
  // The worker tried it, left it queued and went back to sleep.
  ASSERT_TRUE(waitUntil([&] { return s.idleCount() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(w->tryRuns.load(), 0);
  EXPECT_TRUE(w->isRunnable());
  over.use = 1000;  // memory came back without a wake-up
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(w->tryRuns.load(), 0);
  s.setMonitorTickMs(20);
  EXPECT_TRUE(waitUntil([&] { return w->tryRuns.load() == 1; }, 5000));
  IgcWorkScheduler::runningNodes().fetch_sub(1);
}

// A worker does not leave a work waiting for memory when nothing runs:
// nothing would give memory back or wake it again.
TEST_F(IgcWorkSchedulerTest, AWorkerRunsAWorkOverTheBudgetWhenNothingElseRuns) {
  IgcSmartPointer<RunWork> w;  // outlives the worker
  OverBudgetWithOneWorker over(s);
  w = IgcSmartPointer<RunWork>(new RunWork);
  w->queueAt(0x38000000, 0x28000000);
  EXPECT_TRUE(waitUntil([&] { return w->tryRuns.load() == 1; }, 5000));
}

// Each delivery of RunCompleted posts the next, a little later, until count.
class ChainWork : public RunWork {
 public:
  void onRunCompleted() override {
    if (completions.fetch_add(1) + 1 >= count) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    postRunCompleted();
  }
  int count = 0;
};

// The last release settles the scheduler before its stop drops what is
// queued: a run under way (longer than any fixed wait) and a chain of
// messages each posting the next are all done when the wait returns.
TEST_F(IgcWorkSchedulerTest, SettlingWaitsForTheRunsUnderWayAndTheMessagesTheyPost) {
  s.setWorkerCount(3);
  s.start();
  for (int round = 0; round < 3; ++round) {
    IgcSmartPointer<RunWork> slow(new RunWork);
    IgcSmartPointer<ChainWork> chain(new ChainWork);
    slow->sleepMs = round == 0 ? 2500 : 50;
    chain->count = 40;
    slow->queueAt(0x38000000, 0x38000000);
    ASSERT_TRUE(waitUntil([&] { return !takePicked().empty(); }));
    chain->postRunCompleted();
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      s.waitUntilSettled();
      done = true;
    });
    const bool settled = waitUntil([&] { return done.load(); }, 20000);
    waiter.join();
    ASSERT_TRUE(settled) << round;
    EXPECT_EQ(slow->tryRuns.load(), 1) << round;
    EXPECT_EQ(chain->completions.load(), 40) << round;
    EXPECT_TRUE(s.fifoEmpty());
  }
  // A post from outside the workers just before the wait, while no worker
  // has taken it yet, is delivered too.
  IgcSmartPointer<RunWork> posted(new RunWork);
  for (int i = 1; i <= 3000; ++i) {
    posted->postRunCompleted();
    s.waitUntilSettled();
    ASSERT_EQ(posted->completions.load(), i);
  }
  // With a limit, a run longer than the limit makes the wait give up in
  // time (false); without one, the wait outlasts the run.
  IgcSmartPointer<RunWork> endless(new RunWork);
  endless->sleepMs = 3000;
  endless->queueAt(0x38000000, 0x38000000);
  ASSERT_TRUE(waitUntil([&] { return !takePicked().empty(); }));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.waitUntilSettled(200));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));
  EXPECT_TRUE(s.waitUntilSettled());
  EXPECT_EQ(endless->tryRuns.load(), 1);
  // Settled already, or without workers: at once.
  EXPECT_TRUE(s.waitUntilSettled(0));
  s.waitUntilSettled();
  s.stop();
  EXPECT_TRUE(s.waitUntilSettled());
}
