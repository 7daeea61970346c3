#include "Igc/IgcMutex.h"

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcHeapAlloc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Never used before their test: plain constant storage at load.
constinit IgcMutex RaceMutex2("IgcMutexTest::Race2");
constinit IgcMutex RaceMutex8("IgcMutexTest::Race8");
constinit IgcMutex TryMutex("IgcMutexTest::Try");
constinit IgcMutex HoldMutex("IgcMutexTest::Hold");
constinit IgcMutex AdaptiveStatic("IgcMutexTest::Adaptive", IgcMutexKind::Adaptive);
constinit IgcMutex RecursiveAdaptiveStatic("IgcMutexTest::RecursiveAdaptive", IgcMutexKind::RecursiveAdaptive);
constinit IgcOnce RaceOnce;
constinit IgcSpinWord Spin{0};

bool tryFromOtherThread(IgcMutex& m) {
  bool got = false;
  std::thread([&] {
    got = m.tryLock();
    if (got) m.unlock();
  }).join();
  return got;
}

// Threads start together on a mutex nobody has used; each enters it three
// deep and bumps an unguarded counter.
TEST(IgcMutex, ThreadsRacingOnNeverUsedStaticMutexEnterInTurn) {
  struct Case {
    IgcMutex* m;
    int threads;
  } cases[] = {{&RaceMutex2, 2}, {&RaceMutex8, 8}};
  for (const Case& c : cases) {
    ASSERT_FALSE(c.m->isInitialised());
    const int rounds = 2000;
    long counter = 0;
    int inside = 0, maxInside = 0;
    std::latch start(c.threads);
    std::vector<std::thread> ts;
    for (int t = 0; t < c.threads; ++t)
      ts.emplace_back([&] {
        start.arrive_and_wait();
        for (int i = 0; i < rounds; ++i) {
          IgcMutexLock l1(*c.m);
          IgcMutexLock l2(c.m);
          c.m->lock();
          if (++inside > maxInside) maxInside = inside;
          ++counter;
          --inside;
          c.m->unlock();
        }
      });
    for (auto& t : ts) t.join();
    EXPECT_TRUE(c.m->isInitialised());
    EXPECT_EQ(counter, long(c.threads) * rounds);
    EXPECT_EQ(maxInside, 1);
    EXPECT_TRUE(tryFromOtherThread(*c.m));
  }
}

TEST(IgcMutex, TryLockOnNeverUsedStaticMutexInitialisesIt) {
  ASSERT_FALSE(TryMutex.isInitialised());
  ASSERT_TRUE(TryMutex.tryLock());
  EXPECT_TRUE(TryMutex.isInitialised());
  EXPECT_TRUE(TryMutex.tryLock());  // recursive
  EXPECT_FALSE(tryFromOtherThread(TryMutex));
  TryMutex.unlock();
  EXPECT_FALSE(tryFromOtherThread(TryMutex));
  TryMutex.unlock();
  EXPECT_TRUE(tryFromOtherThread(TryMutex));
}

TEST(IgcMutex, MemberFormsAreInitialisedAtOnce) {
  IgcMutex m;
  IgcLock named("IgcMutexTest::Member");
  EXPECT_TRUE(m.isInitialised());
  EXPECT_TRUE(named.isInitialised());
  {
    IgcMutexLock l(named);
    EXPECT_FALSE(tryFromOtherThread(named));
  }
  EXPECT_TRUE(tryFromOtherThread(named));
}

TEST(IgcMutex, KeepsItsNameAndKindForDumps) {
  IgcLock member("IgcMutexTest::Named");
  IgcMutex unnamed;
  IgcMutex adaptiveMember(IgcMutexKind::Adaptive, "IgcMutexTest::AdaptiveMember");
  IgcMutex recursiveAdaptiveMember(IgcMutexKind::RecursiveAdaptive);
  struct Case {
    const IgcMutex* m;
    const char* name;
    bool recursive;
    const char* dump;
  } cases[] = {
      {&RaceMutex2, "IgcMutexTest::Race2", true, "mutex IgcMutexTest::Race2 (recursive)"},
      {&member, "IgcMutexTest::Named", true, "mutex IgcMutexTest::Named (recursive)"},
      {&unnamed, nullptr, true, "mutex (unnamed) (recursive)"},
      {&AdaptiveStatic, "IgcMutexTest::Adaptive", false, "mutex IgcMutexTest::Adaptive (adaptive)"},
      {&adaptiveMember, "IgcMutexTest::AdaptiveMember", false, "mutex IgcMutexTest::AdaptiveMember (adaptive)"},
      {&RecursiveAdaptiveStatic, "IgcMutexTest::RecursiveAdaptive", true,
       "mutex IgcMutexTest::RecursiveAdaptive (recursive, adaptive)"},
      {&recursiveAdaptiveMember, nullptr, true, "mutex (unnamed) (recursive, adaptive)"},
  };
  for (const Case& c : cases) {
    if (c.name)
      EXPECT_STREQ(c.m->name(), c.name);
    else
      EXPECT_EQ(c.m->name(), nullptr);
    EXPECT_EQ(c.m->isRecursive(), c.recursive) << c.dump;
    std::ostringstream os;
    c.m->dump(os);
    EXPECT_EQ(os.str(), c.dump);
  }
}

// Threads that contend all the time, each entering depth times (by lock,
// then by try-lock), are inside one at a time and all get through.
void expectContendersEnterInTurn(IgcMutex& m, int depth) {
  const int threads = 8, rounds = 20000;
  long counter = 0;
  int inside = 0, maxInside = 0;
  std::latch start(threads);
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t)
    ts.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < rounds; ++i) {
        IgcMutexLock l(m);
        for (int d = 1; d < depth; ++d)
          while (!m.tryLock()) {
          }
        if (++inside > maxInside) maxInside = inside;
        ++counter;
        --inside;
        for (int d = 1; d < depth; ++d) m.unlock();
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(counter, long(threads) * rounds);
  EXPECT_EQ(maxInside, 1);
}

// The adaptive form: not recursive (a second try by the owner fails), a
// try-lock, and exclusion among threads that contend all the time.
TEST(IgcMutex, AdaptiveMutexExcludesAndIsNotRecursive) {
  EXPECT_TRUE(AdaptiveStatic.isInitialised());  // usable from constant storage, no set-up
  ASSERT_TRUE(AdaptiveStatic.tryLock());
  EXPECT_FALSE(AdaptiveStatic.tryLock());
  EXPECT_FALSE(tryFromOtherThread(AdaptiveStatic));
  AdaptiveStatic.unlock();
  EXPECT_TRUE(tryFromOtherThread(AdaptiveStatic));

  expectContendersEnterInTurn(AdaptiveStatic, 1);
}

// The recursive adaptive form: the owner enters again by lock and by
// try-lock, another thread gets in only once every entry was left, and
// threads that contend all the time, each three deep, enter in turn.
TEST(IgcMutex, RecursiveAdaptiveMutexIsRecursiveAndExcludes) {
  IgcMutex member(IgcMutexKind::RecursiveAdaptive);
  for (IgcMutex* m : {&RecursiveAdaptiveStatic, &member}) {
    EXPECT_TRUE(m->isInitialised());  // usable from constant storage, no set-up
    m->lock();
    EXPECT_TRUE(m->tryLock());
    m->lock();
    EXPECT_FALSE(tryFromOtherThread(*m));
    m->unlock();
    m->unlock();
    EXPECT_FALSE(tryFromOtherThread(*m));
    m->unlock();
    EXPECT_TRUE(tryFromOtherThread(*m));
    // Taken by another thread: a try here fails, and a thread that took it
    // and left it leaves no owner behind.
    std::latch taken(1), release(1);
    std::thread holder([&] {
      m->lock();
      taken.count_down();
      release.wait();
      m->unlock();
    });
    taken.wait();
    EXPECT_FALSE(m->tryLock());
    release.count_down();
    holder.join();
    ASSERT_TRUE(m->tryLock());
    m->unlock();

    expectContendersEnterInTurn(*m, 3);
    EXPECT_TRUE(tryFromOtherThread(*m));
  }
}

// The hot locks of the core and work layers are adaptive and keep their names.
TEST(IgcMutex, PoolStripeLocksAreAdaptive) {
  IgcAllocPool_Static& pool = IgcAllocPool_Static::sharedFor(24);
  IgcAllocPoolFree(IgcAllocPoolNew(24));
  ASSERT_TRUE(pool.initialised());
  for (int i = 0; i < pool.stripeCount(); ++i) {
    EXPECT_FALSE(pool.stripe(i)->mutex().isRecursive());
    EXPECT_STREQ(pool.stripe(i)->mutex().name(), "IgcAllocPool_Imp_::mutex_");
  }
}

// The heap slots' locks, taken for every allocation above the pools' sizes,
// are recursive and spin before they sleep.
TEST(IgcMutex, HeapSlotLocksAreRecursiveAdaptive) {
  IgcHeapInit();
  ASSERT_GT(IgcHeapCount(), 0);
  for (int i = 0; i < IgcHeapCount(); ++i) {
    EXPECT_EQ(IgcHeapSlot(i)->mutex().kind(), IgcMutexKind::RecursiveAdaptive);
    EXPECT_STREQ(IgcHeapSlot(i)->mutex().name(), "IgcHeap_Imp_::mutex_");
  }
}

TEST(IgcMutexHold, LeavesAtScopeEndOnlyWhileHeld) {
  {
    IgcMutexHold h(HoldMutex);
    EXPECT_TRUE(h.held());
    h.unlock();
    EXPECT_FALSE(h.held());
    EXPECT_TRUE(tryFromOtherThread(HoldMutex));
    h.lock();
    EXPECT_FALSE(tryFromOtherThread(HoldMutex));
  }
  EXPECT_TRUE(tryFromOtherThread(HoldMutex));
  {
    IgcMutexHold h(HoldMutex);
    h.unlock();
  }
  EXPECT_TRUE(tryFromOtherThread(HoldMutex));
  {
    IgcMutexHold h(HoldMutex, false);
    EXPECT_FALSE(h.held());
  }
  EXPECT_TRUE(tryFromOtherThread(HoldMutex));
}

TEST(IgcOnce, ThrowingBuildLeavesItUndoneAndTheNextCallerBuilds) {
  IgcOnce once;
  int builds = 0;
  EXPECT_THROW(once.call([&] {
    ++builds;
    throw std::runtime_error("build failed");
  }),
               std::runtime_error);
  EXPECT_FALSE(once.isDone());
  // The spin word was given back: a second call is not locked out.
  once.call([&] { ++builds; });
  EXPECT_TRUE(once.isDone());
  once.call([&] { ++builds; });
  EXPECT_EQ(builds, 2);
}

TEST(IgcOnce, RacingCallersBuildOnceAndAllSeeTheObject) {
  const int threads = 8;
  std::atomic<int> builds{0};
  int* object = nullptr;
  int seen = 0;
  std::latch start(threads);
  std::vector<std::thread> ts;
  std::atomic<int> sawBuilt{0};
  for (int t = 0; t < threads; ++t)
    ts.emplace_back([&] {
      start.arrive_and_wait();
      RaceOnce.call([&] {
        ++builds;
        static int value = 42;
        object = &value;
      });
      if (object != nullptr && *object == 42) ++sawBuilt;
    });
  for (auto& t : ts) t.join();
  seen = sawBuilt.load();
  EXPECT_EQ(builds.load(), 1);
  EXPECT_EQ(seen, threads);
}

TEST(IgcOnceHold, BuildsOnceAndAnExceptionLeavesTheRecordUndone) {
  IgcOnce once;
  int builds = 0;
  try {
    IgcOnceHold hold(once);
    ASSERT_TRUE(hold.building());
    ++builds;
    throw std::runtime_error("build failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(once.isDone());
  EXPECT_EQ(once.spin.load(), 0);
  for (int i = 0; i < 2; ++i) {
    IgcOnceHold hold(once);
    if (hold.building()) ++builds;
  }
  EXPECT_TRUE(once.isDone());
  EXPECT_EQ(once.spin.load(), 0);
  EXPECT_EQ(builds, 2);
}

TEST(IgcSpinLock, HoldExcludesOtherThreads) {
  const int threads = 4, rounds = 300;
  long counter = 0;
  std::latch start(threads);
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t)
    ts.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < rounds; ++i) {
        IgcSpinLockHold h(Spin);
        ++counter;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(counter, long(threads) * rounds);
  EXPECT_EQ(Spin.load(), 0);
}

TEST(IgcSpinLock, HoldReleasesOnlyWhatItHolds) {
  IgcSpinWord w{0};
  { IgcSpinLockHold h(w, false); }
  EXPECT_EQ(w.load(), 0);
  {
    IgcSpinLockHold h(w);
    EXPECT_EQ(w.load(), 1);
    h.release();
    EXPECT_EQ(w.load(), 0);
    IgcSpinLockAcquire(w);
  }
  EXPECT_EQ(w.load(), 1);  // released by hand, not by the hold
  IgcSpinLockRelease(w);
}

}  // namespace
