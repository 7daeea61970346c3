/*
 * Exercises the process-wide list of wanters: how ranks decay as new wants arrive, when the count
 * limit or the byte limit evicts, and what becomes of the works. A test builds wanters over graph
 * nodes, hands them to want, reads the static counters and steps the scheduler to see which nodes
 * ran. The list and the purger's budget outlive a test, so the fixture saves and restores the
 * budget and expects an empty list at both ends.
 */
#include "IgcWork/IgcWork_Wanter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "IgcWork/IgcPurger.h"
#include "IgcWork/IgcWorkGraphTestNodes.h"
#include "IgcWork/IgcWorkScheduler.h"

using namespace graphtest;

namespace {

const IgcPriRank kBackground{0x18000000};  // class 1, fraction one half

using WanterPtr = IgcSmartPointer<IgcWork_Wanter>;

// An empty vector gives a wanter without works, enough for tests about rank or count alone.
WanterPtr makeWanter(const std::vector<TestNode*>& works) {
  IgcWorkNode::SupplierList edges;
  for (TestNode* w : works) edges.append(new IgcWorkSupplierNode(w));
  return WanterPtr(new IgcWork_Wanter(edges));
}

class IgcWork_WanterTest : public ::testing::Test, public GraphFixture {
 protected:
  void SetUp() override {
    setUpGraph(0);
    budget_ = IgcPurger_Static::instance().budget();
    ASSERT_EQ(IgcWork_Wanter::listedCount(), 0);
  }
  void TearDown() override {
    IgcPurger_Static::instance().setBudget(budget_);
    // The test body's smart pointers are gone by now, so a wanter still counted here was not
    // unlisted when its last reference went.
    EXPECT_EQ(IgcWork_Wanter::listedCount(), 0);
    EXPECT_EQ(IgcWork_Wanter::listedBytes(), 0);
    tearDownGraph();
  }

  double budget_ = 0;
};

TEST_F(IgcWork_WanterTest, TheWantedWorksAreComputedOneAfterAnotherAndLeftInTheCache) {
  std::vector<TestNodePtr> works{makeNode(1), makeNode(2), makeNode(3)};
  for (TestNodePtr& w : works) w->cost = 1000;
  WanterPtr wanter = makeWanter({works[0].get(), works[1].get(), works[2].get()});
  EXPECT_EQ(wanter->total(), 3000);
  IgcWork_Wanter::want(wanter.get(), kBackground);
  EXPECT_TRUE(wanter->isListed());
  EXPECT_EQ(IgcWork_Wanter::listedBytes(), 3000);
  IgcWorkStepLoop();
  EXPECT_TRUE(wanter->isDone());
  for (TestNodePtr& w : works) {
    EXPECT_EQ(w->runs.load(), 1);
    EXPECT_TRUE(w->isDone());
    // The wanter object is still held here, yet the finished works have no consumer or sticky use
    // left that would keep them from being purged.
    EXPECT_TRUE(w->isInPurgeHeap());
    EXPECT_EQ(w->stickyCount(), 0);
    EXPECT_EQ(w->consumerCount(), 0);
  }
  wanter.release();
  EXPECT_EQ(IgcWork_Wanter::listedCount(), 0);
}

TEST_F(IgcWork_WanterTest, TheThousandAndFirstWanterEvictsTheLowestRankedOne) {
  std::vector<WanterPtr> wanters;
  for (int i = 0; i < IgcWork_Wanter::kCountLimit; ++i) {
    wanters.push_back(makeWanter({}));
    IgcWork_Wanter::want(wanters.back().get(), kBackground);
  }
  EXPECT_EQ(IgcWork_Wanter::listedCount(), 1000);
  // The older ones have decayed; the oldest 990 are down to fraction 0.
  IgcPriRank lowest = wanters[0]->intrinsicPri();
  EXPECT_EQ(lowest.fraction(), 0);
  wanters.push_back(makeWanter({}));
  IgcWork_Wanter::want(wanters.back().get(), kBackground);
  EXPECT_EQ(IgcWork_Wanter::listedCount(), 1000);
  EXPECT_TRUE(wanters.back()->isListed());
  int evicted = -1;
  for (int i = 0; i < int(wanters.size()); ++i) {
    if (!wanters[i]->isListed()) {
      EXPECT_EQ(evicted, -1);
      evicted = i;
    }
  }
  ASSERT_GE(evicted, 0);
  // The last want also brings index 990 to fraction 0, since wants 991 to 1000 make ten after it,
  // each taking 0.05 from one half. Indices 0 to 990 therefore tie, and the test leaves open which
  // of them goes.
  EXPECT_LT(evicted, 991);  // one of those of the lowest rank
  // Eviction clears the whole rank, class included, whereas decay alone leaves class 1.
  EXPECT_EQ(wanters[evicted]->intrinsicPri().value(), 0);
  wanters.clear();
  IgcWorkStepLoop();
}

TEST_F(IgcWork_WanterTest, WantsOverTheByteLimitEvictFromTheTailPossiblyEverything) {
  IgcPurger_Static::instance().setBudget(15.0);  // limit 15 x 1024 x 100 / 15 = 102400 bytes
  TestNodePtr w1 = makeNode(1), w2 = makeNode(2), w3 = makeNode(3);
  w1->cost = 60000;
  w2->cost = 60000;
  w3->cost = 200000;
  WanterPtr a = makeWanter({w1.get()});
  WanterPtr b = makeWanter({w2.get()});
  WanterPtr c = makeWanter({w3.get()});
  IgcWork_Wanter::want(a.get(), kBackground);
  EXPECT_EQ(IgcWork_Wanter::lastByteLimit(), 102400);
  EXPECT_TRUE(a->isListed());
  // 60000 + 60000 = 120000 exceeds 102400, and dropping a brings the sum back to 60000, so
  // eviction stops there.
  IgcWork_Wanter::want(b.get(), kBackground);
  EXPECT_FALSE(a->isListed());  // decayed below b, so at the tail
  EXPECT_TRUE(b->isListed());
  EXPECT_EQ(IgcWork_Wanter::listedBytes(), 60000);
  // 60000 + 200000 is over the limit; with b gone, 200000 still is, so the new want is evicted as
  // well.
  IgcWork_Wanter::want(c.get(), kBackground);
  EXPECT_EQ(IgcWork_Wanter::listedCount(), 0);
  EXPECT_EQ(IgcWork_Wanter::listedBytes(), 0);
  IgcWorkStepLoop();
  for (TestNode* w : {w1.get(), w2.get(), w3.get()}) EXPECT_EQ(w->runs.load(), 0);
}

TEST_F(IgcWork_WanterTest, EachWantLowersTheEarlierWantersByAFractionOfOneTwentieth) {
  WanterPtr first = makeWanter({});
  IgcWork_Wanter::want(first.get(), kBackground);
  std::vector<WanterPtr> later;
  IgcPriRank expect = kBackground;
  for (int i = 1; i <= 11; ++i) {
    later.push_back(makeWanter({}));
    IgcWork_Wanter::want(later.back().get(), kBackground);
    // Subtracted step by step so that the expected value rounds as the listed one does; 0.5 - 9 x
    // 0.05 ends just under 0.05 instead of on it.
    expect = expect.addFraction(-0.05);
    ASSERT_EQ(first->intrinsicPri(), expect) << i;
    if (i == 9) {
      EXPECT_LT(first->intrinsicPri().fractionReal(), 0.05);
      EXPECT_GT(first->intrinsicPri().fractionReal(), 0.0499);
    }
    // The tenth step would go below zero and stops at 0; the eleventh shows that nothing is
    // borrowed from the class.
    if (i >= 10) {
      EXPECT_EQ(first->intrinsicPri().fraction(), 0) << i;
    }
    EXPECT_EQ(first->intrinsicPri().cls(), 1);
    EXPECT_TRUE(first->isListed());
  }
  first.release();
  later.clear();
  IgcWorkStepLoop();
}

TEST_F(IgcWork_WanterTest, AWantOfClassZeroListsWithoutARankUntilTheNextWant) {
  WanterPtr a = makeWanter({});
  WanterPtr b = makeWanter({});
  IgcWork_Wanter::want(a.get(), IgcPriRank(0));
  EXPECT_TRUE(a->isListed());
  EXPECT_EQ(a->intrinsicPri().value(), 0);
  // Two wanters without works are far from both limits, so a goes because of its rank of 0, not
  // for lack of room.
  IgcWork_Wanter::want(b.get(), kBackground);
  EXPECT_FALSE(a->isListed());
  EXPECT_TRUE(b->isListed());
  EXPECT_EQ(IgcWork_Wanter::listedCount(), 1);
}

TEST_F(IgcWork_WanterTest, AReleasedWanterLeavesTheListWithItsBytes) {
  TestNodePtr w = makeNode(1);
  w->cost = 5000;
  WanterPtr a = makeWanter({w.get()});
  IgcWork_Wanter::want(a.get(), kBackground);
  EXPECT_EQ(IgcWork_Wanter::listedCount(), 1);
  EXPECT_EQ(IgcWork_Wanter::listedBytes(), 5000);
  a.release();
  EXPECT_EQ(IgcWork_Wanter::listedCount(), 0);
  EXPECT_EQ(IgcWork_Wanter::listedBytes(), 0);
}

// Budgets above about 300 MB take the byte limit past 2^31; a large want
// still fits it.
TEST_F(IgcWork_WanterTest, LargeBudgetsAndLargeWantsDoNotOverflowTheByteSums) {
  struct Case {
    double budgetKB;
    int64_t cost;
    // The quotient is truncated: 409600 x 1024 x 100 / 15 = 2796202666.67 gives 2796202666.
    int64_t limit;
  } cases[] = {
      {409600.0, 1 << 20, 2796202666},        // 400 MB
      {4194304.0, 3000000000, 28633115306},   // 4 GB, a 3 GB want
      {4194304.0, 30000000000, 28633115306},  // 4 GB, a 30 GB want: over the limit

  };
  for (const Case& k : cases) {
    EXPECT_EQ(IgcWork_Wanter::byteLimitFor(k.budgetKB, 15), k.limit);
    IgcPurger_Static::instance().setBudget(k.budgetKB);
    TestNodePtr w = makeNode(1);
    w->cost = k.cost;
    WanterPtr a = makeWanter({w.get()});
    IgcWork_Wanter::want(a.get(), kBackground);
    EXPECT_EQ(IgcWork_Wanter::lastByteLimit(), k.limit);
    // A want larger than the whole limit evicts itself, which leaves the byte sum at 0.
    EXPECT_EQ(a->isListed(), k.cost <= k.limit) << k.budgetKB;
    EXPECT_EQ(IgcWork_Wanter::listedBytes(), k.cost <= k.limit ? k.cost : 0);
    a.release();
    IgcWorkStepLoop();
  }
}

}  // namespace
