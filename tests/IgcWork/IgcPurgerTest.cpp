#include "IgcWork/IgcPurger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcMisc.h"
#include "Igc/IgcVirtualMemory.h"
#include "IgcWork/IgcCacheLock.h"
#include "Platform/PlatSystem.h"

namespace {

// Memory use as the tests set it, in kilobytes.
std::atomic<std::int64_t> gUse{0};
std::int64_t fakeUse() { return gUse.load(); }

// The order in which entries were discarded.
std::mutex gOrderMutex;
std::vector<int> gOrder;

// A plain cacheable whose contents weigh kb of memory use.
class Entry : public IgcCacheable {
 public:
  explicit Entry(int id = 0, std::int64_t kb = 1) : id_(id), kb_(kb) {}
  ~Entry() override {
    if (destroyed_) *destroyed_ = true;
  }
  void discardContents() override {
    discards.fetch_add(1);
    gUse -= kb_;
    {
      std::lock_guard<std::mutex> hold(gOrderMutex);
      gOrder.push_back(id_);
    }
    if (alsoOnDiscard) alsoOnDiscard();
    if (throwOnDiscard) throw new IgcEx_LogicError(IgcHere, "discard failed");
  }
  // The admission test orders entries by rank(): here the orderRank, as for works.
  IgcPriRank rank() const override { return orderRank(); }

  std::atomic<int> discards{0};
  bool throwOnDiscard = false;
  std::function<void()> alsoOnDiscard;  // runs inside the discard
  bool* destroyed_ = nullptr;

 private:
  int id_;
  std::int64_t kb_;
};

// Stands in for a work: its purge hands it over (keeping the soft reference
// purgeNow took, as a posted Purge message does) and lets the pass stop.
class WorkLike : public Entry {
 public:
  using Entry::Entry;
  void purge() override { handed.fetch_add(1); }
  // What the Purge handler does later on a worker.
  void deliverPurge() {
    discardContents();
    resetAfterPurge(true);
  }
  std::atomic<int> handed{0};
};

using EntryPtr = IgcSmartPointer<Entry>;

class Purger : public ::testing::Test {
 protected:
  IgcPurger_Static& p = IgcPurger_Static::instance();

  void SetUp() override {
    IgcPurger_Static::setMemoryUseOverride(fakeUse);
    gUse = 0;
    p.setBudget(1000);
    p.setThreadedPurging(false);
    p.setDecay(IgcPurger_Static::kDefaultDecay);
    p.resetClocksForTest();
    gOrder.clear();
    IgcClearExceptionQueue();
  }
  void TearDown() override {
    p.stop();
    gUse = 0;
    IgcPurger_Static::setMemoryUseOverride(nullptr);
    p.setThreadedPurging(false);
  }

  // A Done entry in the heap with the given key.
  EntryPtr entry(int id, std::int32_t key, std::int64_t kb = 1) {
    EntryPtr e(new Entry(id, kb));
    e->markDone();
    e->setPurgeKey(key, true);
    return e;
  }
  std::int32_t heapCount() {
    IgcMutexLock hold(p.heapLock());
    return p.heapCount();
  }
};

TEST(PurgerBudget, FormulaFromPhysicalMemory) {
  struct Case {
    std::int64_t physKB;
    double budget;
  } cases[] = {
      {65536, 17408.0},  // 64 MB
      {16384, 8192.0},   // 16 MB: the minimum
      {0, 8192.0},
      {30720, 8192.0},
      {16777216, 8373248.0},  // 16 GB
      {std::int64_t(1) << 40, (double(std::int64_t(1) << 40) - 30720.0) * 0.5},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(IgcPurger_Static::budgetFor(c.physKB, IgcPurger_Static::kDefaultReserve), c.budget) << c.physKB;
  EXPECT_DOUBLE_EQ(IgcPurger_Static::budgetFor(65536, 0), 32768.0);
}

// A small /proc and /sys tree: 64 GiB of physical memory, and optionally a
// memory control group limit.
class StatusTree {
 public:
  explicit StatusTree(const char* limit) {
    root_ = std::filesystem::temp_directory_path() /
            ("pictavo-purger-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(root_ / "proc/self");
    std::filesystem::create_directories(root_ / "sys/fs/cgroup");
    write("proc/meminfo", "MemTotal:       67108864 kB\nMemFree:        60000000 kB\nMemAvailable:   60000000 kB\n");
    write("proc/self/cgroup", "0::/\n");
    write("proc/self/mountinfo", "30 1 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n");
    if (limit) write("sys/fs/cgroup/memory.max", limit);
  }
  ~StatusTree() { std::filesystem::remove_all(root_); }
  std::string root() const { return root_.string(); }

 private:
  void write(const char* name, const std::string& text) { std::ofstream(root_ / name) << text; }
  std::filesystem::path root_;
};

TEST(PurgerBudget, ControlGroupLimitBoundsTheBudget) {
  struct Case {
    const char* limit;
    double budget;
  } cases[] = {
      {"67108864\n", 17408.0},                            // a 64 MiB container
      {"16777216\n", 8192.0},                             // 16 MiB
      {"max\n", (67108864.0 - 30720.0) * 0.5},            // no limit: the machine
      {nullptr, (67108864.0 - 30720.0) * 0.5},            // no group file
      {"1099511627776\n", (67108864.0 - 30720.0) * 0.5},  // a limit above the machine
  };
  for (const Case& c : cases) {
    StatusTree tree(c.limit);
    Plat::MemoryStatus s = Plat::memoryStatusUnder(tree.root().c_str());
    EXPECT_DOUBLE_EQ(IgcPurger_Static::budgetForStatus(s, IgcPurger_Static::kDefaultReserve), c.budget)
        << (c.limit ? c.limit : "none");
  }
}

TEST(PurgerBudget, LiveBudgetComesFromTheGroupAwareStatus) {
  // The purger is built from the snapshot; the snapshot's physical memory is
  // the control group's limit when that is smaller.
  IgcPurger_Static& p = IgcPurger_Static::instance();
  p.recomputeBudget(IgcMemoryStatus().totalPhys);
  EXPECT_DOUBLE_EQ(p.budget(), IgcPurger_Static::budgetForStatus(Plat::memoryStatus(), p.memoryReserve()));
}

TEST(PurgerMemory, UseIsCommittedMemoryInWholePages) {
  IgcPurger_Static::setMemoryUseOverride(nullptr);
  auto expected = [] {
    std::int64_t page = std::int64_t(IgcPageSize());
    std::int64_t committed = IgcVirtualCommittedBytes();
    return committed <= 0 ? 0 : (committed + page - 1) / page * page / 1024;
  };
  std::int64_t before = IgcPurger_Static::memoryUse();
  EXPECT_EQ(before, expected());
  void* block = IgcVirtualAlloc(1 << 20);
  EXPECT_EQ(IgcPurger_Static::memoryUse(), before + 1024);
  void* odd = IgcVirtualAlloc(100);  // one page
  EXPECT_EQ(IgcPurger_Static::memoryUse(), before + 1024 + std::int64_t(IgcPageSize()) / 1024);
  IgcVirtualFree(odd, 100);
  IgcVirtualFree(block, 1 << 20);
  EXPECT_EQ(IgcPurger_Static::memoryUse(), before);
}

TEST(PurgerMemory, KeyStepFromDecay) {
  struct Case {
    double decay;
    std::int32_t step;
  } cases[] = {
      {-274877906944.0, -256},  // -2^38: one class per 2^38 bytes
      {-137438953472.0, -512},
      {-70368744177664.0, -1},  // -2^46
      {274877906944.0, 256},
      {0.0, std::numeric_limits<std::int32_t>::max()},
      {-1e-300, std::numeric_limits<std::int32_t>::min()},
  };
  for (const Case& c : cases) EXPECT_EQ(IgcPurger_Static::keyStepFor(c.decay), c.step) << c.decay;
}

TEST_F(Purger, KeysAgeWithAllocationButNeverBelowZero) {
  p.chargeMemory(150 * 1024);  // 150 KB: within budget, no pass
  EXPECT_EQ(p.purgeClock(), 150u);
  // Inserted now, never settled (stamp 0): aged by the whole clock.
  EntryPtr a = entry(1, 100);
  EntryPtr b = entry(2, 1000);
  EXPECT_EQ(p.agingClock(), 150u);
  {
    IgcMutexLock hold(p.heapLock());
    EXPECT_TRUE(p.purgeBefore(*a, *b));
  }
  EXPECT_EQ(a->purgePri(), 0);  // not -50
  EXPECT_EQ(a->purgePriFraction(), 0);
  EXPECT_EQ(b->purgePri(), 850);
  EXPECT_EQ(b->purgeStamp(), 150u);
}

TEST_F(Purger, AgingCarriesIntoTheFraction) {
  p.setDecay(-70368744177664.0);  // key step -1: 1/256 per kilobyte
  p.chargeMemory(300 * 1024);
  EntryPtr a = entry(1, 100);
  {
    IgcMutexLock hold(p.heapLock());
    p.age(*a);
  }
  // 100 x 256 - 300 = 25300 = 98 x 256 + 212
  EXPECT_EQ(a->purgePri(), 98);
  EXPECT_EQ(a->purgePriFraction(), 212);
}

// The clock difference is taken modulo 2^32 as an unsigned count: 2^31
// kilobytes or more since an entry's stamp still age it down (taken as a
// signed difference they raised its key to the top), and a clock that
// wrapped past 2^32 ages it by what was allocated.
TEST_F(Purger, AgingTakesTheClockDifferenceModuloTwoToThe32) {
  struct Case {
    std::uint32_t stampedAt, advanceKb;
    std::int32_t key, aged;
  } cases[] = {
      {0, 1u << 31, 1000, 0},
      {0, (1u << 31) + 5, std::numeric_limits<std::int32_t>::max(), 0},
      {0, 0xFFFFFFFFu, std::numeric_limits<std::int32_t>::max(), 0},
      {0xFFFFFF00u, 0x200, 1000, 1000 - 0x200},
      {0x80000000u, 0x7FFFFFFFu, std::numeric_limits<std::int32_t>::max(), 0},
  };
  auto charge = [&](std::uint32_t kb) {
    p.chargeMemory(std::int64_t(kb) * 1024);
    p.releaseMemory(std::int64_t(kb) * 1024);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stampedAt);
    SCOPED_TRACE(c.advanceKb);
    p.resetClocksForTest();
    charge(c.stampedAt);
    EntryPtr a = entry(1, 0);
    {
      IgcMutexLock hold(p.heapLock());
      p.age(*a);  // stamped at the clock
    }
    a->setPurgeKey(c.key, true);
    ASSERT_EQ(a->purgeStamp(), c.stampedAt);
    charge(c.advanceKb);
    a->setPurgeKey(c.key, true);  // the aging clock follows
    ASSERT_EQ(p.agingClock(), std::uint32_t(c.stampedAt + c.advanceKb));
    {
      IgcMutexLock hold(p.heapLock());
      p.age(*a);
    }
    EXPECT_EQ(a->purgePri(), c.aged);
    EXPECT_EQ(a->purgeStamp(), std::uint32_t(c.stampedAt + c.advanceKb));
    p.stop();
  }
}

TEST_F(Purger, PassPurgesInKeyOrderUntilUnderBudget) {
  EntryPtr e3 = entry(3, 30), e1 = entry(1, 10), e4 = entry(4, 40), e2 = entry(2, 20);
  gUse = 1002;
  EXPECT_TRUE(p.purgePass());
  EXPECT_EQ(gOrder, (std::vector<int>{1, 2}));
  EXPECT_EQ(heapCount(), 2);
  EXPECT_FALSE(e1->isInPurgeHeap());
  EXPECT_EQ(e1->workState(), IgcWorkState::Waiting);
  EXPECT_EQ(e1->lockWeight(), 0);
  EXPECT_EQ(e1->softRefs(), 0);  // the heap's and the purge's references are gone
  EXPECT_EQ(e3->discards.load(), 0);
}

TEST_F(Purger, EqualKeysGoInOrderOfTheirFractions) {
  p.setDecay(-70368744177664.0);  // key step -1
  EntryPtr a = entry(1, 10);      // never settled: stamp 0
  p.chargeMemory(1024);           // clock 1
  // b settles at the current clock (stamp 1) with key 9.
  EntryPtr b(new Entry(2));
  b->markDone();
  ASSERT_TRUE(b->lockUse(IgcPriRank(0), 0.5));
  b->setPurgeKey(9, false);
  b->releaseUse();
  {
    IgcMutexLock hold(p.heapLock());
    p.age(*a);
  }
  ASSERT_EQ(a->purgePri(), 9);  // 10 x 256 - 1 = 9 x 256 + 255
  ASSERT_EQ(a->purgePriFraction(), 255);
  ASSERT_EQ(b->purgePri(), 9);
  ASSERT_EQ(b->purgePriFraction(), 0);
  gUse = 1002;
  p.purgePass();
  EXPECT_EQ(gOrder, (std::vector<int>{2, 1}));
}

TEST_F(Purger, LockedEntriesAreSetAsideAndComeBackWhenReleased) {
  EntryPtr locked = entry(1, 10), free1 = entry(2, 20);
  IgcCacheLock lock(locked.get(), IgcPriRank(0));
  ASSERT_TRUE(lock.isLocked());
  gUse = 1001;
  EXPECT_TRUE(p.purgePass());
  EXPECT_EQ(gOrder, (std::vector<int>{2}));
  EXPECT_EQ(locked->discards.load(), 0);
  EXPECT_FALSE(locked->isInPurgeHeap());
  EXPECT_TRUE(locked->isDone());
  lock.unlock();
  EXPECT_TRUE(locked->isInPurgeHeap());
  EXPECT_EQ(heapCount(), 1);
}

// A locked work at the top is set aside like a locked plain entry: it is
// not handed to the scheduler (which would stop the pass), and the pass goes
// on with the plain entries behind it.
TEST_F(Purger, ALockedWorkAtTheTopIsSetAsideAndThePassGoesOn) {
  IgcSmartPointer<WorkLike> work(new WorkLike(1, 1));
  work->markDone();
  work->setPurgeKey(5, true);
  EntryPtr plain2 = entry(2, 20), plain3 = entry(3, 30);
  IgcCacheLock lock(work.get(), IgcPriRank(0));
  ASSERT_TRUE(lock.isLocked());
  gUse = 1002;
  EXPECT_TRUE(p.purgePass());
  EXPECT_EQ(work->handed.load(), 0);
  EXPECT_EQ(gOrder, (std::vector<int>{2, 3}));
  EXPECT_FALSE(work->isInPurgeHeap());
  EXPECT_TRUE(work->isDone());
  lock.unlock();
  EXPECT_TRUE(work->isInPurgeHeap());
  EXPECT_EQ(heapCount(), 1);
}

TEST_F(Purger, RunningEntriesAreSetAside) {
  EntryPtr running = entry(1, 10), other = entry(2, 20);
  running->setWorkState(IgcWorkState::Running);
  gUse = 1001;
  EXPECT_TRUE(p.purgePass());
  EXPECT_EQ(gOrder, (std::vector<int>{2}));
  EXPECT_FALSE(running->isInPurgeHeap());
}

TEST_F(Purger, PassStopsAfterHandingOneWorkOver) {
  EntryPtr plain1 = entry(1, 10), plain3 = entry(3, 30);
  IgcSmartPointer<WorkLike> work(new WorkLike(2, 1));
  work->markDone();
  work->setPurgeKey(20, true);
  gUse = 1003;
  EXPECT_FALSE(p.purgePass());  // stopped early
  EXPECT_EQ(gOrder, (std::vector<int>{1}));
  EXPECT_EQ(work->handed.load(), 1);
  EXPECT_EQ(plain3->discards.load(), 0);
  EXPECT_TRUE(plain3->isInPurgeHeap());
  EXPECT_EQ(work->softRefs(), 1);  // carried by the hand-over
  // The handler purges the work; memory still over budget, its reset runs a pass.
  work->deliverPurge();
  EXPECT_EQ(gOrder, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(work->softRefs(), 0);
  EXPECT_EQ(heapCount(), 0);
}

TEST_F(Purger, OnePassPurgesAllEntriesWithoutNestedPasses) {
  constexpr int kN = 200000;
  std::vector<EntryPtr> all;
  all.reserve(kN);
  for (int i = 0; i < kN; ++i) all.push_back(entry(i, i));
  gUse = 1000 + kN;
  EXPECT_TRUE(p.purgePass());
  EXPECT_EQ(heapCount(), 0);
  EXPECT_EQ(gUse.load(), 1000);
  ASSERT_EQ(gOrder.size(), size_t(kN));
  for (int i = 0; i < kN; ++i) ASSERT_EQ(gOrder[i], i);
}

// The reset after a purge tells the two kinds apart: a work's Purge handler
// runs a pass of its own under the pass lock, even when it is delivered inside
// a pass on the same thread (a plain cacheable's reset leaves the rest to the
// pass that purged it: OnePassPurgesAllEntriesWithoutNestedPasses).
TEST_F(Purger, AWorksResetRunsAPassOfItsOwnEvenInsideAPass) {
  IgcSmartPointer<WorkLike> work(new WorkLike(9, 1));
  work->markDone();
  EntryPtr a = entry(1, 10), b = entry(2, 20), c = entry(3, 30);
  int laterPurgedInside = -1;
  a->alsoOnDiscard = [&] {
    work->addSoftRef();  // the reference a hand-over carries
    work->deliverPurge();
    laterPurgedInside = b->discards.load() + c->discards.load();
  };
  gUse = 1004;  // a, the work, b and c must go
  EXPECT_TRUE(p.purgePass());
  EXPECT_EQ(laterPurgedInside, 2);  // the work's reset purged b and c at once
  EXPECT_EQ(gOrder, (std::vector<int>{1, 9, 2, 3}));
  EXPECT_EQ(work->softRefs(), 0);
  EXPECT_EQ(heapCount(), 0);
}

TEST_F(Purger, AFailedDiscardIsPostedAndThePassGoesOn) {
  EntryPtr bad = entry(1, 10), good = entry(2, 20);
  bad->throwOnDiscard = true;
  gUse = 1002;
  EXPECT_TRUE(p.purgePass());
  EXPECT_EQ(gOrder, (std::vector<int>{1, 2}));
  EXPECT_EQ(IgcExceptionQueueSize(), 1u);
  IgcSmartPointer<IgcException> e = IgcPopException();
  ASSERT_TRUE(e);
  EXPECT_NE(std::string(e->description()).find("discard failed"), std::string::npos);
  EXPECT_EQ(bad->workState(), IgcWorkState::Waiting);
  EXPECT_EQ(bad->softRefs(), 0);
}

TEST_F(Purger, ChargingPastTheBudgetRunsAPass) {
  EntryPtr e = entry(1, 10);
  p.chargeMemory(4096);
  EXPECT_EQ(e->discards.load(), 0);  // within budget
  gUse = 1001;
  p.chargeMemory(4096);
  EXPECT_EQ(e->discards.load(), 1);
  EXPECT_EQ(p.purgeClock(), 8u);
}

TEST_F(Purger, AZombieLeavesTheHeapAndIsNeverPutBack) {
  bool destroyed = false;
  Entry* raw;
  {
    EntryPtr e = entry(1, 10);
    raw = e.get();
    raw->destroyed_ = &destroyed;
    EXPECT_EQ(heapCount(), 1);
  }
  EXPECT_TRUE(destroyed);  // out of the heap, the heap's reference dropped
  EXPECT_EQ(heapCount(), 0);

  destroyed = false;
  IgcCacheLock lock;
  {
    EntryPtr e = entry(2, 10);
    e->destroyed_ = &destroyed;
    ASSERT_TRUE(lock.lock(e.get(), IgcPriRank(0)));
  }
  EXPECT_FALSE(destroyed);  // kept by the lock's soft reference
  EXPECT_EQ(heapCount(), 0);
  lock.unlock();  // the last lock would settle the key: a zombie stays out
  EXPECT_EQ(heapCount(), 0);
  EXPECT_TRUE(destroyed);
}

TEST_F(Purger, StopEmptiesTheHeapAndDropsItsReferences) {
  EntryPtr a = entry(1, 10), b = entry(2, 20);
  EXPECT_EQ(a->softRefs(), 1);
  p.stop();
  EXPECT_EQ(heapCount(), 0);
  EXPECT_EQ(p.listCount(), 0);
  EXPECT_EQ(a->softRefs(), 0);
  EXPECT_EQ(b->softRefs(), 0);
  EXPECT_FALSE(a->isInPurgeHeap());
  EXPECT_EQ(p.state(), 0);
}

TEST_F(Purger, AdmissionTest) {
  constexpr std::int32_t kNone = -1;
  struct Case {
    const char* name;
    std::int32_t topKey, topOrder;  // the heap's top entry (kNone: empty heap)
    std::int32_t otherOrder;        // a second entry with key 500
    std::int32_t want, order, lockWeight;
    bool admitted;
    int verdict;
    bool otherPurged;
  } cases[] = {
      {"empty heap", kNone, 0, kNone, 0x38000000, 0x38000000, 5000, true, 0, false},
      {"class 1 above the top", 100, 0, kNone, 0x18000000, 0x18000000, 5000, true, 0, false},
      {"class 1 below the top key", 0x0B000000, 0, kNone, 0x18000000, 0x18000000, 5000, false, 2, false},
      {"class 1 below the top order", 100, 0x0B000000, kNone, 0x18000000, 0x18000000, 5000, false, 2, false},
      {"class 1, heavier lock weight", 0x0B000000, 0, kNone, 0x18000000, 0x18000000, 10000, true, 0, false},
      {"class 0", 100, 0, kNone, 0x08000000, 0x08000000, 5000, true, 0, false},
      {"negative rank", 100, 0, kNone, int32_t(0x80000000u), 0, 5000, false, 2, false},
      {"class 3 at the top order", 100, 0x38000000, kNone, 0x38000000, 0x38000000, 5000, true, 0, false},
      {"class 2 below, room below it", 100, 0x38000000, 0x10000000, 0x28000000, 0x28000000, 5000, false, 1, true},
      {"class 3 below, nothing below it", 100, 0x38000000, 0x38000000, 0x38000000, 0x30000000, 5000, false, 2, false},
      {"class 3 below, equal rank is not below", 100, 0x38000000, 0x30000000, 0x38000000, 0x30000000, 5000, false, 2,
       false},
  };
  for (const Case& c : cases) {
    p.stop();
    p.resetClocksForTest();
    gOrder.clear();
    EntryPtr top, other;
    if (c.topKey != kNone) {
      top = entry(1, c.topKey);
      top->setOrderRank(IgcPriRank(c.topOrder));
    }
    if (c.otherOrder != kNone) {
      other = entry(2, 0x7FFFFFF0);
      other->setOrderRank(IgcPriRank(c.otherOrder));
    }
    EntryPtr work(new Entry(3));
    work->setWantRank(IgcPriRank(c.want));
    work->setOrderRank(IgcPriRank(c.order));
    work->setLockWeight(c.lockWeight);
    int verdict = 0;
    EXPECT_EQ(p.admitRun(work.get(), &verdict), c.admitted) << c.name;
    EXPECT_EQ(verdict, c.verdict) << c.name;
    if (other) {
      EXPECT_EQ(other->discards.load(), c.otherPurged ? 1 : 0) << c.name;
      EXPECT_EQ(other->isInPurgeHeap(), !c.otherPurged) << c.name;
    }
    if (top) {
      EXPECT_EQ(top->discards.load(), 0) << c.name;
    }
  }
}

TEST_F(Purger, ThreadedPurgingRunsOnThePurgerThread) {
  struct Signal : Entry {
    using Entry::Entry;
    void discardContents() override {
      Entry::discardContents();
      std::lock_guard<std::mutex> hold(m);
      thread = std::this_thread::get_id();
      done = true;
      cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread::id thread;
  };
  IgcSmartPointer<Signal> e(new Signal(1, 10));
  e->markDone();
  e->setPurgeKey(10, true);
  p.setThreadedPurging(true);
  p.start(2);
  gUse = 1001;
  p.chargeMemory(0);  // over budget: wakes the thread instead of purging here
  {
    std::unique_lock<std::mutex> hold(e->m);
    e->cv.wait(hold, [&] { return e->done; });
    EXPECT_NE(e->thread, std::this_thread::get_id());
  }
  p.stop();
  EXPECT_EQ(p.state(), 0);
  EXPECT_EQ(e->discards.load(), 1);
}

TEST_F(Purger, ConcurrentLocksAndPassesKeepTheHeapConsistent) {
  constexpr int kEntries = 64, kThreads = 4, kRounds = 2000;
  std::vector<EntryPtr> all;
  for (int i = 0; i < kEntries; ++i) all.push_back(entry(i, i * 10, 0));
  std::atomic<bool> stop{false};
  std::vector<std::thread> lockers;
  for (int t = 0; t < kThreads; ++t)
    lockers.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        IgcCacheLock lock(all[(t * 7 + r) % kEntries].get(), IgcPriRank::class3Half);
        if (!lock.isLocked()) all[(t * 7 + r) % kEntries]->markDone();
      }
    });
  std::thread purging([&] {
    while (!stop.load()) {
      gUse = 1001;
      p.chargeMemory(1024);
      gUse = 0;
      p.purgePass();
    }
  });
  for (auto& th : lockers) th.join();
  stop = true;
  purging.join();
  for (auto& e : all) EXPECT_EQ(e->stickyCount(), 0);
  IgcMutexLock hold(p.heapLock());
  EXPECT_EQ(p.heapCount(), p.listCount());
}

}  // namespace
