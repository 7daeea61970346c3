/*
 * Checks that memory allocated for a cacheable is charged to the purger and that going over budget
 * makes room. Allocations pass through the cacheable's allocator to a page pool, or to the heap
 * when none is given, and raise the purger's byte count and clock. A fake memory use, a small
 * budget and a counting wake hook make the effects exact. All tests share the one purger, so the
 * fixture sets it up and stops it around each of them.
 */
#include "IgcWork/IgcCacheableAllocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "IgcWork/IgcPurger.h"
#include "IgcWork/IgcWorkHooks.h"

namespace {

// The memory use reported to the purger, in the same unit as the budget. Tests set it directly and
// a discard lowers it.
std::atomic<std::int64_t> gUse{0};
std::int64_t fakeUse() { return gUse.load(); }

std::atomic<int> gWakes{0};
// Static, because the installer is given its address and the hooks must outlive each test that
// uses them.
const IgcWorkSchedulerHooks kHooks = [] {
  IgcWorkSchedulerHooks h;
  h.wakeIdleWorker = [] { gWakes.fetch_add(1); };
  return h;
}();

class Plain : public IgcCacheable {
 public:
  // Lowers the fake use by 100, so the purger can see that discarding helped.
  void discardContents() override {
    discards.fetch_add(1);
    gUse -= 100;
  }
  std::atomic<int> discards{0};
};

// An allocator that has no memory.
class Empty : public IgcAllocator {
 public:
  void* allocate(std::size_t) override { return nullptr; }
  void free(void*, std::size_t) override {}
  bool isPagePool() const override { return true; }
};

class CacheableAllocator : public ::testing::Test {
 protected:
  IgcPurger_Static& p = IgcPurger_Static::instance();
  void SetUp() override {
    IgcPurger_Static::setMemoryUseOverride(fakeUse);
    gUse = 0;
    p.setBudget(1000);
    // Keeps purging on the allocating thread, so a test can check its effect as soon as allocate
    // returns.
    p.setThreadedPurging(false);
    // The tests compare the purge clock with absolute values such as 10 and 3, so it must start
    // again from zero.
    p.resetClocksForTest();
    IgcWorkInstallSchedulerHooks(&kHooks);
    gWakes = 0;
  }
  void TearDown() override {
    IgcWorkInstallSchedulerHooks(nullptr);
    p.stop();
    IgcPurger_Static::setMemoryUseOverride(nullptr);
  }
};

TEST_F(CacheableAllocator, ChargesThePurgerAndUnchargesOnFree) {
  IgcSmartPointer<Plain> c(new Plain);
  IgcSmartPointer<IgcCacheableAllocator> a = c->getAllocator(nullptr);
  EXPECT_FALSE(a->isPagePool());
  // The purger outlives the tests and may carry bytes already, so only the difference from this
  // value is checked.
  std::int64_t bytes = p.cacheableBytes();
  void* block = a->allocate(10 * 1024 + 1000);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xAB, 10 * 1024 + 1000);
  EXPECT_EQ(p.cacheableBytes(), bytes + 10 * 1024 + 1000);
  // 10 x 1024 + 1000 = 11240 bytes advance the clock by 10; the last 1000 bytes do not make a
  // whole kilobyte.
  EXPECT_EQ(p.purgeClock(), 10u);  // whole kilobytes
  a->free(block, 10 * 1024 + 1000);
  EXPECT_EQ(p.cacheableBytes(), bytes);
  EXPECT_EQ(gWakes.load(), 1);  // works waiting for memory are retried
}

TEST_F(CacheableAllocator, DrawsFromThePagePool) {
  // This test measures the real memory use, so the fake one is removed. The huge budget set below
  // then keeps that real figure from starting a purge.
  IgcPurger_Static::setMemoryUseOverride(nullptr);
  IgcSmartPointer<Plain> c(new Plain);
  IgcSmartPointer<IgcCacheableAllocator> a = c->getAllocator(IgcAllocator_PagePool::instance());
  EXPECT_EQ(a->pagePool(), IgcAllocator_PagePool::instance());
  p.setBudget(1e12);
  std::int64_t before = IgcPurger_Static::memoryUse();
  constexpr std::size_t kBytes = 256 * 1024;  // own virtual memory in the page pool
  void* block = a->allocate(kBytes);
  // Memory use counts in kilobytes, so 256 * 1024 bytes must raise it by at least 256.
  EXPECT_GE(IgcPurger_Static::memoryUse(), before + 256);
  a->free(block, kBytes);
  EXPECT_EQ(IgcPurger_Static::memoryUse(), before);
}

// Zero-filled blocks are those of the page pool under it; the heap's are not.
TEST_F(CacheableAllocator, ZeroFillsAsThePagePoolUnderIt) {
  IgcSmartPointer<Plain> c(new Plain);
  IgcSmartPointer<IgcCacheableAllocator> pages = c->getAllocator(IgcAllocator_PagePool::instance());
  EXPECT_TRUE(pages->zeroFills(2048));
  EXPECT_TRUE(pages->zeroFills(256 * 1024));
  // One byte less than the 2048 accepted above: the smaller size is no longer promised as
  // zero-filled.
  EXPECT_FALSE(pages->zeroFills(2047));
  IgcSmartPointer<Plain> d(new Plain);
  EXPECT_FALSE(d->getAllocator(nullptr)->zeroFills(256 * 1024));
}

TEST_F(CacheableAllocator, AnAllocationPastTheBudgetPurgesOnThisThread) {
  IgcSmartPointer<Plain> victim(new Plain);
  victim->markDone();
  // Inserting it with a key makes it a candidate for purging; markDone alone would not put it into
  // the heap.
  victim->setPurgeKey(10, true);
  IgcSmartPointer<Plain> c(new Plain);
  IgcSmartPointer<IgcCacheableAllocator> a = c->getAllocator(nullptr);
  // 50 over the budget of 1000. One discard brings the use to 950, so the purge has no need to go
  // on after the victim.
  gUse = 1050;
  void* block = a->allocate(64);
  EXPECT_EQ(victim->discards.load(), 1);
  EXPECT_EQ(gUse.load(), 950);
  a->free(block, 64);
}

TEST_F(CacheableAllocator, ChargeMemoryAloneCountsToo) {
  std::int64_t bytes = p.cacheableBytes();
  IgcCacheableAllocator::chargeMemory(3 * 1024);
  EXPECT_EQ(p.cacheableBytes(), bytes + 3 * 1024);
  EXPECT_EQ(p.purgeClock(), 3u);
}

TEST_F(CacheableAllocator, AnEmptyAllocatorRaisesOutOfMemory) {
  IgcSmartPointer<IgcAllocator> empty(new Empty);
  IgcCacheableAllocator a(empty.get());
  a.adopt();
  std::int64_t bytes = p.cacheableBytes();
  bool raised = false;
  try {
    a.allocate(4096);
  } catch (IgcException* e) {
    IgcSmartPointer<IgcException> hold(e);
    raised = dynamic_cast<IgcEx_Alloc*>(e) != nullptr;
  }
  EXPECT_TRUE(raised);
  EXPECT_EQ(p.cacheableBytes(), bytes);  // nothing charged
}

}  // namespace
