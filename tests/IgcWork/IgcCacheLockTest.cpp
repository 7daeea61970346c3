/*
 * Checks that a cache lock pins a cacheable while it is held and gives everything back on release.
 * Taking a lock adds a soft reference and, if the cacheable is Done, a sticky count with its rank
 * and weight; releasing the last one puts the cacheable into the purge heap. The tests follow
 * these counts through success, failure, relocking and the loss of the owner.
 */
#include "IgcWork/IgcCacheLock.h"

#include <gtest/gtest.h>

#include "IgcWork/IgcPurger.h"

namespace {

std::int64_t noUse() { return 0; }

class Plain : public IgcCacheable {
 public:
  void discardContents() override {}
  double retentionWeight() const override { return weight; }
  double weight = 0.5;
};

class CacheLock : public ::testing::Test {
 protected:
  // With memory use reported as zero, the real size of the process cannot influence the purger
  // during these tests.
  void SetUp() override { IgcPurger_Static::setMemoryUseOverride(noUse); }
  void TearDown() override {
    IgcPurger_Static::instance().stop();
    IgcPurger_Static::setMemoryUseOverride(nullptr);
  }
};

TEST_F(CacheLock, LocksADoneCacheableWithItsOwnWeight) {
  IgcSmartPointer<Plain> c(new Plain);
  c->markDone();
  c->weight = 0.9;
  {
    IgcCacheLock lock(c.get(), IgcPriRank::class3Half);
    EXPECT_TRUE(lock.isLocked());
    EXPECT_EQ(lock.cacheable(), c.get());
    EXPECT_EQ(c->stickyCount(), 1);
    // Weights are kept in ten-thousandths: the 0.9 from retentionWeight becomes 9000.
    EXPECT_EQ(c->lockWeight(), 9000);
    EXPECT_EQ(c->pendingRank(), IgcPriRank::class3Half);
    EXPECT_EQ(c->softRefs(), 1);
  }
  EXPECT_EQ(c->stickyCount(), 0);
  EXPECT_TRUE(c->isInPurgeHeap());
  EXPECT_EQ(c->softRefs(), 1);  // the heap's; the lock's is gone
}

TEST_F(CacheLock, AFailedLockHoldsOnlyTheReference) {
  IgcSmartPointer<Plain> c(new Plain);  // not Done
  IgcCacheLock lock(c.get(), IgcPriRank::class3Half);
  EXPECT_FALSE(lock.isLocked());
  EXPECT_EQ(c->stickyCount(), 0);
  EXPECT_EQ(c->softRefs(), 1);
  lock.unlock();
  EXPECT_EQ(c->softRefs(), 0);
  EXPECT_FALSE(c->isInPurgeHeap());  // a failed lock settles nothing
  EXPECT_EQ(lock.cacheable(), nullptr);
}

TEST_F(CacheLock, RelockingReleasesThePreviousCacheable) {
  IgcSmartPointer<Plain> a(new Plain), b(new Plain);
  a->markDone();
  b->markDone();
  IgcCacheLock lock(a.get(), IgcPriRank(0));
  EXPECT_TRUE(lock.lock(b.get(), IgcPriRank(0)));
  EXPECT_EQ(a->stickyCount(), 0);
  EXPECT_EQ(b->stickyCount(), 1);
  // Locking null returns false, yet it still releases b first.
  EXPECT_FALSE(lock.lock(nullptr, IgcPriRank(0)));
  EXPECT_EQ(b->stickyCount(), 0);
  EXPECT_EQ(lock.cacheable(), nullptr);
}

TEST_F(CacheLock, KeepsAnUnownedCacheableAlive) {
  bool gone = false;
  struct Watched : Plain {
    bool* flag;
    explicit Watched(bool* f) : flag(f) {}
    ~Watched() override { *flag = true; }
  };
  IgcCacheLock lock;
  {
    // The only owner goes away at the end of this block. The lock's soft reference keeps the
    // object as a zombie, and unlock then destroys it, which the flag shows.
    IgcSmartPointer<Watched> c(new Watched(&gone));
    c->markDone();
    lock.lock(c.get(), IgcPriRank(0));
  }
  EXPECT_FALSE(gone);
  EXPECT_TRUE(lock.cacheable()->isZombie());
  lock.unlock();
  EXPECT_TRUE(gone);
}

}  // namespace
