/*
 * Checks what IgcWaiter::wait returns and what it leaves behind: wait state, intrinsic rank,
 * exception and the pin on the result. The fixture cases use no workers, so work moves only when
 * wait or IgcWorkStepLoop steps it on the test thread, which makes message and pin counts exact.
 * The last case starts four workers and wait blocks instead. The memory override and the minimum
 * class outlive a test, so the fixture resets both.
 */
#include "IgcWork/IgcWaiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "IgcWork/IgcPurger.h"
#include "IgcWork/IgcWorkGraphTestNodes.h"
#include "IgcWork/IgcWorkScheduler.h"

using namespace graphtest;

namespace {

const IgcPriRank kView = IgcPriRank::class3Half;
// This value lies in class 1: a minimum class of 2 shuts it out, a minimum of 1 lets it in.
const IgcPriRank kBackground{0x18000000};

std::atomic<int64_t> gMemoryUse{0};
// The override is a plain function pointer and carries no state, so the amount it reports lives in
// a global.
int64_t injectedMemoryUse() { return gMemoryUse.load(); }

class IgcWaiterTest : public ::testing::Test, public GraphFixture {
 protected:
  void SetUp() override { setUpGraph(0); }
  void TearDown() override {
    IgcWorkScheduler::instance().setMinimumClass(1);
    tearDownGraph();
  }
};

TEST_F(IgcWaiterTest, AWaitThatStallsOnMemoryReturnsFalseAndAFreedBudgetLetsItFinish) {
  // A done entry on top of the purge heap keeps a class-1 run from being
  // admitted while the run's cost would take memory past the budget.
  TestNodePtr top = makeNode(1);
  top->markWorkDone();
  ASSERT_TRUE(top->isInPurgeHeap());
  gMemoryUse = int64_t(IgcPurger_Static::instance().budget());  // at the budget, not over it
  IgcPurger_Static::setMemoryUseOverride(&injectedMemoryUse);

  TestNodePtr s = makeNode(7);
  s->cost = 1 << 20;
  IgcWaiter w(s.get());
  EXPECT_FALSE(w.wait(kBackground));
  EXPECT_EQ(w.node()->waitState(), IgcWaiterNode_::GaveUp);
  EXPECT_EQ(w.node()->intrinsicPri().value(), 0);  // dropped again
  EXPECT_FALSE(s->isDone());

  IgcPurger_Static::setMemoryUseOverride(&memoryUseZero);
  EXPECT_TRUE(w.wait(kBackground));
  EXPECT_EQ(s->value(), 7);
  EXPECT_EQ(w.node()->waitState(), IgcWaiterNode_::Done);
}

TEST_F(IgcWaiterTest, AWaitAfterAnExceptionReturnsFalseAtOnceWithoutRankOrSteps) {
  TestNodePtr s = makeNode(1);
  s->throwInRun = true;
  IgcWaiter w(s.get());
  EXPECT_FALSE(w.wait(kView));
  ASSERT_TRUE(w.exception());
  EXPECT_EQ(w.exception()->rootCause(), s->recordedException()->causePtr());

  TestNodePtr other = makeNode(2);
  // A probe message: had the second wait stepped the scheduler, it would be delivered and the
  // count below would be 0, not 1.
  other->postSupplyIsNotDone(0);
  EXPECT_FALSE(w.wait(kView));
  EXPECT_EQ(w.node()->intrinsicPri().value(), 0);
  EXPECT_EQ(other->queuedMessageCount(), 1);  // nothing was stepped
  IgcWorkStepLoop();
}

TEST_F(IgcWaiterTest, TheLockedResultStaysPinnedUntilTheWaiterGoes) {
  TestNodePtr s = makeNode(3);
  {
    IgcWaiter w(s.get());
    ASSERT_TRUE(w.wait(kView));
    EXPECT_EQ(w.node()->lockedCacheable(), s.get());
    EXPECT_EQ(s->stickyCount(), 1);
    // A second wait returns at once.
    EXPECT_TRUE(w.wait(kView));
    s->purgeNow();
    IgcWorkStepLoop();
    EXPECT_TRUE(s->isDone());
    EXPECT_EQ(s->cleanups.load(), 0);
  }
  // The destroyed waiter's unlock takes effect by stepping; only then is the sticky count 0 and
  // the next purge able to discard the result.
  IgcWorkStepLoop();
  EXPECT_EQ(s->stickyCount(), 0);
  s->purgeNow();
  IgcWorkStepLoop();
  EXPECT_EQ(s->cleanups.load(), 1);
}

TEST_F(IgcWaiterTest, AWaitBelowTheMinimumClassGivesUp) {
  TestNodePtr s = makeNode(4);
  IgcWaiter w(s.get());
  IgcWorkScheduler::instance().setMinimumClass(2);
  EXPECT_FALSE(w.wait(kBackground));
  EXPECT_EQ(w.node()->waitState(), IgcWaiterNode_::GaveUp);
  // The rank it dropped reaches the node; a later wait wants it afresh.
  IgcWorkScheduler::instance().setMinimumClass(1);
  IgcWorkStepLoop();
  EXPECT_EQ(w.node()->wantRank().value(), 0);
  EXPECT_TRUE(w.wait(kBackground));
}

TEST_F(IgcWaiterTest, AWaitOnAWorkThatWasDyingReturnsFalseAtOnce) {
  // The soft pointer keeps the object in memory, while the end of the inner block drops the last
  // strong reference and makes it dying.
  IgcSoftPointer<TestNode> keep;
  {
    TestNodePtr s = makeNode(5);
    keep = s.get();
  }
  ASSERT_TRUE(keep->isDying());
  IgcWaiter w(keep.get());
  EXPECT_FALSE(w.wait(kView));
  keep.release();
}

TEST(IgcWaiterWorkers, AThreadBlocksUntilTheResultIsLockedOrAFailureArrives) {
  GraphFixture f;
  f.setUpGraph(4);
  {
    // The inner block releases the nodes before tearDownGraph, which waits for the live count to
    // reach 0.
    TestNodePtr a = makeNode(1);
    TestNodePtr b = makeNode(2, {a.get()});
    IgcWaiter ok(b.get());
    EXPECT_TRUE(ok.wait(kView));
    EXPECT_EQ(b->value(), 3);

    TestNodePtr bad = makeNode(3);
    bad->throwInRun = true;
    TestNodePtr c = makeNode(4, {bad.get()});
    IgcWaiter fails(c.get());
    EXPECT_FALSE(fails.wait(kView));
    EXPECT_TRUE(fails.exception());
    EXPECT_FALSE(fails.wait(kView));
  }
  f.tearDownGraph();
}

}  // namespace
