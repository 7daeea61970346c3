/*
 * Checks the life of a cacheable: it is made Done or produced on demand, locked by users, given a
 * purge key when the last lock goes, and finally purged back to Waiting. Ranks and weights
 * collected from the locks are blended into that key, which orders the purger's heap. The purger
 * is shared by all tests, so the fixture resets its clocks before each test and stops it
 * afterwards. Reference counts serve throughout to show who still holds an object.
 */
#include "IgcWork/IgcCacheable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "IgcWork/IgcCacheLock.h"
#include "IgcWork/IgcCacheableAllocator.h"
#include "IgcWork/IgcPurger.h"

namespace {

std::int64_t noUse() { return 0; }

class Plain : public IgcCacheable {
 public:
  void discardContents() override { discards.fetch_add(1); }
  std::atomic<int> discards{0};
};

// Makes its contents on demand when asked through a cache lock.
class Producible : public Plain {
 public:
  // Stands for success unless told otherwise: only a failure is reported, through
  // setProduced(false).
  void produce() override {
    ++produceCalls;
    if (!canProduce) setProduced(false);
  }
  bool canProduce = true;
  int produceCalls = 0;
};

class NotPurgeable : public Plain {
 public:
  bool isPurgeable() const override { return false; }
};

template <class T>
IgcSmartPointer<T> make() {
  return IgcSmartPointer<T>(new T);
}

class Cacheable : public ::testing::Test {
 protected:
  IgcPurger_Static& p = IgcPurger_Static::instance();
  void SetUp() override {
    // Zero use against a huge budget leaves the purger no reason to discard, so contents disappear
    // only where a test calls purgeNow.
    IgcPurger_Static::setMemoryUseOverride(noUse);
    p.setBudget(1e12);
    p.resetClocksForTest();
  }
  void TearDown() override {
    p.stop();
    IgcPurger_Static::setMemoryUseOverride(nullptr);
  }
};

TEST_F(Cacheable, ConstructionDefaults) {
  auto c = make<Plain>();
  // Weights are in ten-thousandths, so this is the 0.5 that retentionWeight returns below.
  EXPECT_EQ(c->lockWeight(), 5000);
  EXPECT_EQ(c->stickyCount(), 0);
  EXPECT_EQ(c->workState(), IgcWorkState::Waiting);
  EXPECT_EQ(c->wantRank(), IgcPriRank(0));
  EXPECT_EQ(c->orderRank(), IgcPriRank(0));
  EXPECT_EQ(c->purgePri(), 0);
  EXPECT_FALSE(c->isInPurgeHeap());
  EXPECT_FALSE(c->hasResult());
  EXPECT_EQ(c->cacheHash(), -1);
  EXPECT_EQ(c->rank(), IgcPriRank(0));
  EXPECT_DOUBLE_EQ(c->retentionWeight(), 0.5);
  EXPECT_TRUE(c->isPurgeable());
  // Never handed to a smart pointer, so its owner count still has the value that marks it as
  // unowned.
  Plain raw;
  EXPECT_EQ(raw.refs(), -1);  // unowned
}

TEST_F(Cacheable, StateLocksComeRoundRobinFromAPoolOfFifty) {
  std::vector<IgcSmartPointer<Plain>> all;
  for (int i = 0; i < 120; ++i) all.push_back(make<Plain>());
  // Earlier objects have already moved the round robin on, so only positions relative to this one
  // can be expected. If first were 30, object 25 would have lock 55 % 50 = 5, and object 50 would
  // share the lock of object 0.
  int first = IgcCacheable::stateLockIndex(all[0]->stateLock());
  ASSERT_GE(first, 0);
  for (int i = 0; i < 120; ++i) {
    EXPECT_EQ(IgcCacheable::stateLockIndex(all[i]->stateLock()), (first + i) % 50) << i;
    EXPECT_EQ(all[i]->stateLock(), IgcCacheable::stateLockAt((first + i) % 50));
  }
}

TEST_F(Cacheable, BlendRank) {
  struct Case {
    std::int32_t weight, a, b, c, result;
  } cases[] = {
      {5000, 1000, 0, 500, 500},       // c > b: half way from b to a
      {5000, 0, 1000, 500, 1000},      // c <= b and b >= a: b
      {5000, 1000, 500, 100, 100},     // c <= b and b < a: c
      {5000, 100, 500, 100, 500},      // c <= b, b >= a: b
      {0, 1000, 200, 900, 200},        // weight 0: b
      {10000, 1000, 200, 900, 1000},   // weight 1: a
      {2500, -1000, 1000, 2000, 500},  // 0.75 x 1000 + 0.25 x -1000
      {5000, 0x38000000, 0, 0x10000000, 0x1C000000},
      {5000, 3, 0, 1, 1},                                              // 1.5 truncated
      {5000, -3, 0, 1, -1},                                            // -1.5 truncated toward zero
      {50000, 0x38000000, 0, 1, std::numeric_limits<int32_t>::max()},  // beyond 32 bits: clamped
  };
  auto c = make<Plain>();
  for (const Case& k : cases) {
    c->setLockWeight(k.weight);
    EXPECT_EQ(c->blendRank(k.a, k.b, k.c), k.result) << k.weight << " " << k.a << " " << k.b << " " << k.c;
  }
}

TEST_F(Cacheable, LockUseSucceedsOnDoneAndRaisesPendingRankAndWeight) {
  auto c = make<Plain>();
  // A plain cacheable has no way to make its contents, so the lock fails, and it must leave
  // neither a count nor a pending rank behind.
  EXPECT_FALSE(c->lockUse(IgcPriRank::class3Half, 0.5));  // not Done, cannot be produced
  EXPECT_EQ(c->stickyCount(), 0);
  EXPECT_EQ(c->pendingRank(), IgcPriRank(0));
  c->markDone();
  EXPECT_TRUE(c->lockUse(IgcPriRank::class2Half, 0.2));
  EXPECT_EQ(c->stickyCount(), 1);
  EXPECT_EQ(c->pendingRank(), IgcPriRank::class2Half);
  EXPECT_EQ(c->lockWeight(), 5000);  // 0.2 is below the weight
  EXPECT_TRUE(c->lockUse(IgcPriRank::class3Half, 0.75));
  // Lower than the lock before it in both rank and weight: both values keep their maximum,
  // class3Half and 7500, while the count still rises.
  EXPECT_TRUE(c->lockUse(IgcPriRank::class2Half, 0.6));
  EXPECT_EQ(c->stickyCount(), 3);
  EXPECT_EQ(c->pendingRank(), IgcPriRank::class3Half);
  EXPECT_EQ(c->lockWeight(), 7500);
  // Each successful lockUse needs its own release. Only the third one, which brings the count to
  // zero, enters the heap.
  c->releaseUse();
  c->releaseUse();
  EXPECT_FALSE(c->isInPurgeHeap());  // still locked once
  c->releaseUse();
  EXPECT_TRUE(c->isInPurgeHeap());
}

TEST_F(Cacheable, LastReleaseSettlesTheKeyFromThePendingRank) {
  auto c = make<Plain>();
  c->markDone();
  // Five kilobytes advance the purge clock to 5, and the next call carries that over although it
  // inserts nothing. The stamp checked below comes from there.
  p.chargeMemory(5 * 1024);
  c->setPurgeKey(0, false);  // aging clock to 5
  ASSERT_TRUE(c->lockUse(IgcPriRank::class3Half, 0.5));
  c->releaseUse();
  // k1 = blend(0, p, 0) = p; key = blend(p, 0, p) = p / 2.
  EXPECT_EQ(c->purgePri(), 0x1C000000);
  // Cleared on settling, so the next round of locks collects its rank from zero and does not
  // inherit this one.
  EXPECT_EQ(c->pendingRank(), IgcPriRank(0));
  EXPECT_EQ(c->purgeStamp(), 5u);
  EXPECT_TRUE(c->isInPurgeHeap());
  EXPECT_EQ(c->softRefs(), 1);  // the heap's
  // A lock at no higher rank than wantRank keeps the key.
  ASSERT_TRUE(c->lockUse(IgcPriRank(0), 0.5));
  c->releaseUse();
  EXPECT_EQ(c->purgePri(), 0x1C000000);
  EXPECT_EQ(c->softRefs(), 1);
}

TEST_F(Cacheable, ALockMayProduceTheContents) {
  auto c = make<Producible>();
  // The object is not Done yet, so lockUse calls produce first and succeeds only because
  // production did.
  EXPECT_TRUE(c->lockUse(IgcPriRank(0), 0.5));
  EXPECT_EQ(c->produceCalls, 1);
  EXPECT_TRUE(c->isDone());
  EXPECT_TRUE(c->produced());
  EXPECT_TRUE(c->lockUse(IgcPriRank(0), 0.5));  // Done: no second production
  EXPECT_EQ(c->produceCalls, 1);
  c->releaseUse();
  c->releaseUse();
  auto d = make<Producible>();
  // Production now reports failure, so the lock must be refused and the object must not become
  // Done.
  d->canProduce = false;
  EXPECT_FALSE(d->lockUse(IgcPriRank(0), 0.5));
  EXPECT_FALSE(d->isDone());
}

TEST_F(Cacheable, NotPurgeableNeverEntersTheHeap) {
  auto c = make<NotPurgeable>();
  c->markDone();
  ASSERT_TRUE(c->lockUse(IgcPriRank::class3Half, 0.5));
  c->releaseUse();
  // For a purgeable object this last release would have inserted it; here isPurgeable keeps it
  // out.
  EXPECT_FALSE(c->isInPurgeHeap());
}

// Three ways to become Done differ in what the purger sees: markDone leaves the heap alone,
// markWorkDone inserts with a fixed high key although the want rank is 0, and the last takes the
// key from the want rank.
TEST_F(Cacheable, MarkDoneVariants) {
  auto plain = make<Plain>();
  plain->markDone();
  EXPECT_TRUE(plain->isDone());
  EXPECT_FALSE(plain->isInPurgeHeap());
  auto work = make<Plain>();
  work->markWorkDone();
  EXPECT_TRUE(work->isDone());
  EXPECT_TRUE(work->isInPurgeHeap());
  EXPECT_EQ(work->purgePri(), 0x38000000);
  auto atWant = make<Plain>();
  atWant->setWantRank(IgcPriRank::class2Half);
  atWant->markWorkDoneAtWantRank();
  EXPECT_EQ(atWant->purgePri(), 0x28000000);
  EXPECT_TRUE(atWant->isInPurgeHeap());
}

TEST_F(Cacheable, SetPurgeKeyMovesAnEntryInTheHeap) {
  auto a = make<Plain>(), b = make<Plain>();
  a->setPurgeKey(10, true);
  b->setPurgeKey(20, true);
  {
    // The heap may only be read under its lock. The block returns the lock before the next
    // setPurgeKey, which has to change the heap itself.
    IgcMutexLock hold(p.heapLock());
    EXPECT_EQ(p.heapTop(), a.get());
  }
  a->setPurgeKey(30, true);  // in the heap: moved, not inserted twice
  EXPECT_EQ(a->softRefs(), 1);
  IgcMutexLock hold(p.heapLock());
  // The lowest key is on top: after a moves from 10 to 30, b with 20 comes first.
  EXPECT_EQ(p.heapTop(), b.get());
  EXPECT_EQ(p.heapCount(), 2);
  EXPECT_EQ(p.purgeableList().last(), a.get());  // the latest update is last
}

TEST_F(Cacheable, SetPurgeKeyWithoutInsertOnlyStoresTheKey) {
  auto a = make<Plain>();
  a->setPurgeKey(77, false);
  EXPECT_EQ(a->purgePri(), 77);
  EXPECT_FALSE(a->isInPurgeHeap());
}

TEST_F(Cacheable, APurgeOfALockedCacheableIsRefused) {
  auto c = make<Plain>();
  c->markDone();
  IgcCacheLock lock(c.get(), IgcPriRank(0));
  ASSERT_TRUE(lock.isLocked());
  // Compared after the refused purge, so a purge that gives up must also return any reference it
  // took.
  int softBefore = c->softRefs();
  c->purgeNow();
  EXPECT_EQ(c->discards.load(), 0);
  EXPECT_TRUE(c->isDone());
  EXPECT_EQ(c->softRefs(), softBefore);
  lock.unlock();
  // With the lock gone the same call goes through: contents are discarded, the state returns to
  // Waiting and the weight drops to 0, not to the 5000 of a new object.
  c->purgeNow();
  EXPECT_EQ(c->discards.load(), 1);
  EXPECT_EQ(c->workState(), IgcWorkState::Waiting);
  EXPECT_EQ(c->lockWeight(), 0);
}

TEST_F(Cacheable, ALockTakenDuringAPurgeSeesNoContents) {
  // The purge marks the cacheable Waiting before it discards: a lock taken
  // meanwhile fails instead of reading contents that are going away.
  struct Slow : Plain {
    void discardContents() override {
      Plain::discardContents();
      // Locks from inside the discard on the purging thread, so the purge must not be holding
      // anything here that lockUse would wait for.
      lockDuringDiscard = lockUse(IgcPriRank(0), 0.5);
    }
    // Starts as true, so the test also fails if the discard never runs.
    bool lockDuringDiscard = true;
  };
  auto c = make<Slow>();
  c->markDone();
  c->purgeNow();
  EXPECT_FALSE(c->lockDuringDiscard);
}

TEST_F(Cacheable, ResultSlotHoldsOneReference) {
  auto c = make<Plain>();
  IgcSmartPointer<IgcException> e(new IgcEx_LogicError(IgcHere, "x"));
  c->setResult(e.get());
  EXPECT_TRUE(c->hasResult());
  // One reference is the test's own and one the slot's; clearing the slot with null must give back
  // exactly that one.
  EXPECT_EQ(e->refCount(), 2);
  EXPECT_EQ(c->recordedException().get(), e.get());
  c->setResult(nullptr);
  EXPECT_FALSE(c->hasResult());
  EXPECT_EQ(e->refCount(), 1);
  c->setResult(e.get());
  c.release();  // the destructor releases the slot
  EXPECT_EQ(e->refCount(), 1);
}

TEST_F(Cacheable, OneAllocatorPerCacheable) {
  auto c = make<Plain>();
  EXPECT_EQ(c->allocatorPeek(), nullptr);
  IgcSmartPointer<IgcCacheableAllocator> a = c->getAllocator(nullptr);
  // The allocator already exists, so the page pool passed here is ignored and the same object
  // comes back.
  IgcSmartPointer<IgcCacheableAllocator> b = c->getAllocator(IgcAllocator_PagePool::instance());
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a->pagePool(), nullptr);  // made over the first request's allocator
  EXPECT_EQ(a->refCount(), 3);        // the cacheable's and ours
}

// The want rank decides first, and the order rank only breaks ties: the largest possible order
// rank does not help 0x20000000 against 0x30000000. Both directions are checked because a sort
// order must answer false both ways for equal elements.
TEST_F(Cacheable, RunOrder) {
  struct Case {
    std::int32_t wantA, orderA, wantB, orderB;
    bool aFirst, bFirst;
  } cases[] = {
      {0x30000000, 0, 0x20000000, 0x7FFFFFFF, true, false},
      {0x20000000, 5, 0x20000000, 4, true, false},
      {0x20000000, 4, 0x20000000, 4, false, false},  // equal: neither strictly first
      {int32_t(0x80000000u), 0, 0, 0, false, true},  // signed: a negative rank is lowest
  };
  auto a = make<Plain>(), b = make<Plain>();
  for (const Case& k : cases) {
    a->setWantRank(IgcPriRank(k.wantA));
    a->setOrderRank(IgcPriRank(k.orderA));
    b->setWantRank(IgcPriRank(k.wantB));
    b->setOrderRank(IgcPriRank(k.orderB));
    EXPECT_EQ(IgcWorkCmp()(*a, *b), k.aFirst);
    EXPECT_EQ(IgcWorkCmp()(*b, *a), k.bFirst);
  }
}

// Six threads make 18000 lock and release pairs on one object. The count returns to exactly zero
// only if no change is lost, and the differing ranks make the threads update the pending rank at
// the same time as well.
TEST_F(Cacheable, ConcurrentLocksCountExactly) {
  auto c = make<Plain>();
  c->markDone();
  constexpr int kThreads = 6, kRounds = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // Lives for one round, so the count may reach zero and rise again many times while other
        // threads are locking.
        IgcCacheLock lock(c.get(), IgcPriRank(r + t));
        EXPECT_TRUE(lock.isLocked());
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(c->stickyCount(), 0);
  EXPECT_TRUE(c->isInPurgeHeap());
  // However often the last release came round, the object has one heap entry and so one soft
  // reference.
  EXPECT_EQ(c->softRefs(), 1);
}

}  // namespace
