/*
 * Checks that settings written with applyWorkSettings reach the purger and, through an installed
 * hook table, a scheduler, and that IgcWorkSettings::current() reads them back. The purger and the
 * settings are process-wide, so the fixture saves them before each test and restores them
 * afterwards. The fake scheduler and the fake memory use are globals too, and they keep their last
 * values from one test to the next.
 */
#include "IgcWork/IgcWorkSettings.h"

#include <gtest/gtest.h>

#include <atomic>

#include "IgcWork/IgcCacheable.h"
#include "IgcWork/IgcPurger.h"
#include "IgcWork/IgcWorkHooks.h"

namespace {

// A scheduler as the settings see it.
struct FakeScheduler {
  std::atomic<int> workers{6};
  std::atomic<int> setWorkerCalls{0};
  std::atomic<int> restartLimit{15};
  std::atomic<int> minimumClass{1};
  std::atomic<int> wakes{0};
} gScheduler;

// Filled by a lambda called on the spot, so that the table can be const. It has static storage, so
// its address stays valid for as long as it is installed.
const IgcWorkSchedulerHooks kHooks = [] {
  IgcWorkSchedulerHooks h;
  h.workerCount = [] { return gScheduler.workers.load(); };
  h.setWorkerCount = [](int n) {
    gScheduler.setWorkerCalls.fetch_add(1);
    gScheduler.workers = n;
  };
  h.restartLimit = [] { return gScheduler.restartLimit.load(); };
  h.setRestartLimit = [](int t) { gScheduler.restartLimit = t; };
  h.minimumClass = [] { return gScheduler.minimumClass.load(); };
  // Hands back the previous class, unlike the restart limit setter above.
  h.setMinimumClass = [](int c) { return gScheduler.minimumClass.exchange(c); };
  h.wakeIdleWorker = [] { gScheduler.wakes.fetch_add(1); };
  return h;
}();

std::atomic<std::int64_t> gUse{0};
std::int64_t fakeUse() { return gUse.load(); }

class Plain : public IgcCacheable {
 public:
  // Makes a purge visible in the fake memory use: each discarded object lowers it by 10.
  void discardContents() override { gUse -= 10; }
};

class WorkSettings : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = IgcWorkSettings::current(); }
  // The hooks go first, so that restoring the saved values does not write into the fake scheduler.
  void TearDown() override {
    IgcWorkInstallSchedulerHooks(nullptr);
    applyWorkSettings(saved_);
    IgcPurger_Static::instance().stop();
    IgcPurger_Static::setMemoryUseOverride(nullptr);
  }
  IgcWorkSettings saved_;
};

TEST_F(WorkSettings, DefaultsOfARunningEngine) {
  IgcWorkSettings s = IgcWorkSettings::current();
  EXPECT_EQ(s.workerCount, 0);  // no scheduler in this process
  EXPECT_EQ(s.restartLimit, 15);
  EXPECT_DOUBLE_EQ(s.memoryBudget, IgcPurger_Static::instance().budget());
  EXPECT_EQ(s.memoryReserve, 31457280);
  EXPECT_EQ(s.restartFactor, 1);
  EXPECT_DOUBLE_EQ(s.purgeDecay, -274877906944.0);
  EXPECT_FALSE(s.threadedPurging);
  EXPECT_FALSE(s.nodeConnectFlag);
  EXPECT_EQ(s.wanterDivisor, 15);
  EXPECT_EQ(s.nodeConnectBytes, 8388608);
  EXPECT_EQ(s.minimumClass, 1);
  EXPECT_EQ(IgcPurger_Static::instance().keyStep(), -256);
  EXPECT_EQ(IgcWorkSettings::kMinimumWorkerCount, 2);
  EXPECT_EQ(IgcWorkSettings::kMaximumWorkerCount, 100);
}

TEST_F(WorkSettings, ApplyStoresEveryFieldAndReadsBack) {
  IgcWorkSettings s;
  s.restartLimit = 30;
  s.memoryBudget = 123456.0;
  s.memoryReserve = std::int64_t(5) << 32;  // 64-bit
  s.restartFactor = 2;
  // The key step varies inversely with the decay: -2^38 gives -256, so half of it, -2^37, gives
  // -512.
  s.purgeDecay = -137438953472.0;  // -2^37
  s.threadedPurging = true;
  s.nodeConnectFlag = true;
  s.wanterDivisor = 7;
  s.nodeConnectBytes = std::int64_t(3) << 33;
  s.minimumClass = 2;
  applyWorkSettings(s);
  IgcWorkSettings r = IgcWorkSettings::current();
  EXPECT_EQ(r.restartLimit, 30);
  EXPECT_DOUBLE_EQ(r.memoryBudget, 123456.0);
  EXPECT_EQ(r.memoryReserve, std::int64_t(5) << 32);
  EXPECT_EQ(r.restartFactor, 2);
  EXPECT_DOUBLE_EQ(r.purgeDecay, -137438953472.0);
  EXPECT_EQ(IgcPurger_Static::instance().keyStep(), -512);
  EXPECT_TRUE(r.threadedPurging);
  EXPECT_TRUE(r.nodeConnectFlag);
  EXPECT_EQ(r.wanterDivisor, 7);
  EXPECT_EQ(IgcWorkSettings::liveWanterDivisor(), 7);
  EXPECT_EQ(r.nodeConnectBytes, std::int64_t(3) << 33);
  EXPECT_EQ(r.minimumClass, 2);
}

TEST_F(WorkSettings, ApplyGoesThroughTheScheduler) {
  IgcWorkInstallSchedulerHooks(&kHooks);
  IgcWorkSettings s = IgcWorkSettings::current();
  EXPECT_EQ(s.workerCount, 6);
  struct Case {
    int requested, stored, restarts;
  } cases[] = {
      {6, 6, 0},  // unchanged: no restart
      {10, 10, 1},
      {100, 24, 1},  // capped at the 24 slots
      {24, 24, 0},
  };
  // Each row starts from the worker count the previous one left: 6 stays, 10 is set, 100 is set as
  // 24, and 24 then matches. The fake stores whatever it is given, so the cap must be applied
  // before the hook is called.
  for (const Case& c : cases) {
    int calls = gScheduler.setWorkerCalls.load();
    int wakes = gScheduler.wakes.load();
    s.workerCount = c.requested;
    s.minimumClass = 3;
    s.restartLimit = 45;
    applyWorkSettings(s);
    EXPECT_EQ(gScheduler.workers.load(), c.stored) << c.requested;
    EXPECT_EQ(gScheduler.setWorkerCalls.load() - calls, c.restarts) << c.requested;
    // One wake per apply, even when the worker count did not change.
    EXPECT_EQ(gScheduler.wakes.load() - wakes, 1);
    EXPECT_EQ(IgcWorkSettings::current().workerCount, c.stored);
  }
  EXPECT_EQ(gScheduler.minimumClass.load(), 3);
  EXPECT_EQ(gScheduler.restartLimit.load(), 45);
  EXPECT_EQ(IgcWorkSettings::current().minimumClass, 3);
}

TEST_F(WorkSettings, ALowerBudgetPurgesAtOnce) {
  IgcPurger_Static::setMemoryUseOverride(fakeUse);
  IgcPurger_Static& p = IgcPurger_Static::instance();
  IgcSmartPointer<Plain> a(new Plain), b(new Plain);
  a->markDone();
  b->markDone();
  a->setPurgeKey(1, true);
  b->setPurgeKey(2, true);
  // One purge is not enough: 1015 drops to 1005, still above 1000, and the second brings it to
  // 995. So both objects must have left the heap by the time applyWorkSettings returns.
  gUse = 1015;
  IgcWorkSettings s = IgcWorkSettings::current();
  s.memoryBudget = 1000;
  applyWorkSettings(s);
  EXPECT_EQ(gUse.load(), 995);
  EXPECT_FALSE(a->isInPurgeHeap());
  EXPECT_FALSE(b->isInPurgeHeap());
  EXPECT_EQ(p.budget(), 1000.0);
}

}  // namespace
