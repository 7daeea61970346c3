#include "IgcWork/IgcWorkNode.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Igc/IgcExceptionQueue.h"
#include "IgcWork/IgcPriRank.h"
#include "IgcWork/IgcPurger.h"
#include "IgcWork/IgcWaiter.h"
#include "IgcWork/IgcWorkException.h"
#include "IgcWork/IgcWorkGraphTestNodes.h"
#include "IgcWork/IgcWorkScheduler.h"

using namespace graphtest;

namespace {

const IgcPriRank kView = IgcPriRank::class3Half;

// ---- whole graphs, stepped on the test thread and run by workers ----

class GraphRun : public ::testing::TestWithParam<int>, public GraphFixture {
 protected:
  void SetUp() override { setUpGraph(GetParam()); }
  void TearDown() override { tearDownGraph(); }

  // Wants root at the view rank until its result is locked.
  static bool compute(IgcWork__* root) {
    IgcWaiter w(root);
    return w.wait(kView);
  }
};

INSTANTIATE_TEST_SUITE_P(Stepping, GraphRun, ::testing::Values(0));
INSTANTIATE_TEST_SUITE_P(Workers, GraphRun, ::testing::Values(8));

TEST_P(GraphRun, ADiamondRunsEveryNodeOnceAndHandsResultsOn) {
  TestNodePtr a = makeNode(1);
  TestNodePtr b = makeNode(2, {a.get()});
  TestNodePtr c = makeNode(3, {a.get()});
  TestNodePtr d = makeNode(4, {b.get(), c.get()});
  ASSERT_TRUE(compute(d.get()));
  EXPECT_EQ(d->value(), 4 + (2 + 1) + (3 + 1));
  for (TestNode* n : {a.get(), b.get(), c.get(), d.get()}) {
    EXPECT_EQ(n->runs.load(), 1) << n->id();
    EXPECT_TRUE(n->isDone()) << n->id();
    EXPECT_FALSE(n->suppliedNotDone) << n->id();
  }
  EXPECT_EQ(d->lastRangeSize, 2);
  EXPECT_TRUE(IgcExceptionQueueEmpty());
}

TEST_P(GraphRun, AChainOfAThousandRunsBottomUp) {
  std::vector<TestNodePtr> chain;
  chain.push_back(makeNode(0));
  for (int i = 1; i < 1000; ++i) chain.push_back(makeNode(i, {chain.back().get()}));
  ASSERT_TRUE(compute(chain.back().get()));
  EXPECT_EQ(chain.back()->value(), int64_t(999) * 1000 / 2);
  for (const TestNodePtr& n : chain) ASSERT_EQ(n->runs.load(), 1) << n->id();
  if (GetParam() == 0) {
    // Consumed suppliers are detached: no edge is left in the finished graph.
    IgcWorkStepLoop();
    for (const TestNodePtr& n : chain) {
      EXPECT_EQ(n->supplierCount(), 0) << n->id();
      EXPECT_EQ(n->consumerCount(), 0) << n->id();
    }
  }
}

TEST_P(GraphRun, AWideFanInRunsOnceWithEverySupplierLocked) {
  std::vector<TestNodePtr> leaves;
  std::vector<IgcWork__*> inputs;
  for (int i = 1; i <= 3000; ++i) {
    leaves.push_back(makeNode(i));
    inputs.push_back(leaves.back().get());
  }
  TestNodePtr root = makeNode(0, inputs);
  ASSERT_TRUE(compute(root.get()));
  EXPECT_EQ(root->value(), int64_t(3000) * 3001 / 2);
  EXPECT_EQ(root->runs.load(), 1);
  EXPECT_EQ(root->lastRangeSize, 3000);
  for (const TestNodePtr& n : leaves) ASSERT_EQ(n->stickyCount(), 0);
}

TEST_P(GraphRun, AFailingSupplierFailsItsConsumersWithItsException) {
  struct Case {
    bool foreign;
  } cases[] = {{false}, {true}};
  for (const Case& k : cases) {
    TestNodePtr a = makeNode(1);
    a->throwInRun = !k.foreign;
    a->throwForeign = k.foreign;
    {
      TestNodePtr b = makeNode(2, {a.get()});
      TestNodePtr c = makeNode(3, {a.get()});
      TestNodePtr d = makeNode(4, {b.get(), c.get()});
      IgcWaiter w(d.get());
      EXPECT_FALSE(w.wait(kView));
      IgcExceptionPtr e = w.exception();
      ASSERT_TRUE(e);
      // The failing node wraps what its run threw as IgcWorkEx_RunFailed.
      IgcExceptionPtr own = a->recordedException();
      auto* runFailed = dynamic_cast<IgcWorkEx_RunFailed*>(own.get());
      ASSERT_NE(runFailed, nullptr);
      EXPECT_EQ(runFailed->code(), IgcWorkException::RunFailed);
      IgcException* thrown = own->causePtr();
      ASSERT_NE(thrown, nullptr);
      if (k.foreign) {
        EXPECT_NE(dynamic_cast<IgcEx_Unknown*>(thrown), nullptr);
      } else {
        EXPECT_NE(dynamic_cast<IgcEx_LogicError*>(thrown), nullptr);
      }
      // With workers a consumer may attach after the failure and pass on an
      // IgcWorkEx_AttachFailed around it; stepped, every node on the way holds
      // the one exception, and the waiter gets it.
      std::vector<TestNode*> settled{a.get(), d.get()};
      if (GetParam() == 0) {
        IgcWorkStepLoop();
        settled = {a.get(), b.get(), c.get(), d.get()};
        EXPECT_EQ(e.get(), own.get());
      }
      EXPECT_NE(dynamic_cast<IgcWorkException*>(e.get()), nullptr);
      EXPECT_EQ(e->rootCause(), thrown);
      for (TestNode* n : settled) {
        EXPECT_TRUE(n->isDisabled()) << n->id();
        EXPECT_EQ(n->recordedException()->rootCause(), thrown) << n->id();
        if (GetParam() == 0) {
          EXPECT_EQ(n->recordedException().get(), own.get()) << n->id();
        }
        EXPECT_EQ(n->failedCalls.load(), 0) << n->id();
      }
      EXPECT_EQ(b->runs.load() + c->runs.load() + d->runs.load(), 0);
      EXPECT_TRUE(IgcExceptionQueueEmpty());
    }
    // A message still queued may yet give b or c its first run, which
    // attaches a through the raw pointer in inputs: a goes last.
    EXPECT_TRUE(settle([] { return liveNodes().live() <= 1; }));
  }
}

TEST_P(GraphRun, APurgedResultIsRecomputedWhenWantedAgain) {
  TestNodePtr a = makeNode(5);
  TestNodePtr b = makeNode(7, {a.get()});
  TestNodePtr c = makeNode(11, {b.get()});
  ASSERT_TRUE(compute(c.get()));
  ASSERT_EQ(c->value(), 23);
  // The consumed suppliers keep their results in the cache, unpinned (with
  // workers, once the consumers' unlocks have been delivered).
  ASSERT_TRUE(settle([&] {
    return a->isInPurgeHeap() && b->isInPurgeHeap() && a->stickyCount() == 0 && b->stickyCount() == 0;
  }));
  for (TestNode* n : {a.get(), b.get()}) {
    EXPECT_TRUE(n->isDone());
    EXPECT_TRUE(n->isInPurgeHeap());
    EXPECT_EQ(n->stickyCount(), 0);
  }
  for (TestNode* n : {b.get(), a.get()}) n->purgeNow();
  // A work's purge is a message: both must have run before b is wanted again.
  ASSERT_TRUE(settle([&] { return a->cleanups.load() == 1 && b->cleanups.load() == 1; }));
  ASSERT_TRUE(compute(b.get()));
  EXPECT_EQ(b->value(), 12);
  EXPECT_EQ(a->runs.load(), 2);
  EXPECT_EQ(b->runs.load(), 2);
  EXPECT_EQ(c->runs.load(), 1);
  EXPECT_EQ(a->cleanups.load(), 1);
  EXPECT_EQ(b->cleanups.load(), 1);
}

// ---- edge cases, stepped ----

void attach(IgcWorkNode* n, std::vector<IgcWork__*> suppliers, bool serial) {
  IgcWorkNode::SupplierList edges;
  for (IgcWork__* s : suppliers) edges.append(new IgcWorkSupplierNode(s));
  if (serial)
    n->addSuppliersInOrder(edges);
  else
    n->addSuppliers(edges);
}

class IgcWorkNodeTest : public ::testing::Test, public GraphFixture {
 protected:
  void SetUp() override { setUpGraph(0); }
  void TearDown() override { tearDownGraph(); }
};

using IgcWorkNodeDeathTest = IgcWorkNodeTest;

TEST_F(IgcWorkNodeTest, ABatchNodeRunsOnceAfterTheLastSupplyOfItsGeneration) {
  TestNodePtr s1 = makeNode(1), s2 = makeNode(2), s3 = makeNode(3);
  TestNodePtr n = makeNode(10);
  attach(n.get(), {s1.get(), s2.get(), s3.get()}, false);
  IgcWorkStepLoop();
  EXPECT_EQ(n->suppliersLeft(), 3);
  EXPECT_EQ(n->suppliersAdded(), 3);
  EXPECT_EQ(n->runsRemaining(), 1);
  const int gen = n->batchGeneration();
  // Supplies of another generation change nothing.
  n->postSupplyIsDone(gen - 1);
  n->postSupplyIsDone(gen + 1);
  IgcWorkStepLoop();
  EXPECT_EQ(n->suppliersLeft(), 3);

  n->setIntrinsicRank(kView);
  IgcWorkStepLoop();
  EXPECT_EQ(n->runs.load(), 1);
  EXPECT_EQ(n->lastRangeSize, 3);
  EXPECT_EQ(n->value(), 16);
  EXPECT_TRUE(n->isDone());
  EXPECT_FALSE(n->holdsSelf());
}

// Delivers messages and posts Finalize until neither has anything left, but
// never takes a work from the run queues.
void settleWithoutRunning() {
  IgcWorkScheduler& s = IgcWorkScheduler::instance();
  while (s.stepDeliver() != 0 || s.stepFinalize()) {
  }
}

// The consumer was queued with both supplies done; the second supplier's
// result went before its TryRun. The run must not go ahead with the first
// supplier alone: it lets the first go again and waits for the second.
TEST_F(IgcWorkNodeTest, ABatchNodeWhoseSecondSupplierIsPurgedAfterItWasQueuedWaitsForIt) {
  TestNodePtr s1 = makeNode(1), s2 = makeNode(2);
  for (TestNode* sup : {s1.get(), s2.get()}) {
    IgcWaiter w(sup);
    ASSERT_TRUE(w.wait(kView));
  }
  IgcWorkStepLoop();
  TestNodePtr n = makeNode(10);
  attach(n.get(), {s1.get(), s2.get()}, false);
  IgcWorkStepLoop();
  ASSERT_EQ(n->suppliersLeft(), 0);
  n->setIntrinsicRank(kView);
  settleWithoutRunning();
  ASSERT_TRUE(n->isRunnable());
  s2->purgeNow();
  IgcWorkStepLoop();
  EXPECT_EQ(s2->cleanups.load(), 1);
  EXPECT_EQ(s2->runs.load(), 2);  // recomputed for the consumer
  EXPECT_EQ(s1->runs.load(), 1);
  EXPECT_EQ(n->runs.load(), 1);
  EXPECT_EQ(n->lastRangeSize, 2);
  EXPECT_EQ(n->value(), 13);
  EXPECT_FALSE(n->suppliedNotDone);
  EXPECT_TRUE(n->isDone());
  for (TestNode* sup : {s1.get(), s2.get()}) EXPECT_EQ(sup->stickyCount(), 0) << sup->id();
}

int64_t memoryUseOverAnyBudget() { return int64_t(1) << 50; }

// Two done suppliers and a wanted consumer attached to both that has not
// run: a purge pass over any budget sets both aside, purging neither.
struct AwaitedSuppliers {
  TestNodePtr s1, s2, n;
};
AwaitedSuppliers setAsideAwaitedSuppliers() {
  AwaitedSuppliers a{makeNode(1), makeNode(2), makeNode(10)};
  for (TestNode* sup : {a.s1.get(), a.s2.get()}) {
    IgcWaiter w(sup);
    EXPECT_TRUE(w.wait(kView));
  }
  IgcWorkStepLoop();
  attach(a.n.get(), {a.s1.get(), a.s2.get()}, false);
  a.n->setIntrinsicRank(kView);
  settleWithoutRunning();
  for (TestNode* sup : {a.s1.get(), a.s2.get()}) EXPECT_TRUE(sup->isInPurgeHeap()) << sup->id();

  IgcPurger_Static::setMemoryUseOverride(&memoryUseOverAnyBudget);
  EXPECT_TRUE(IgcPurger_Static::instance().purgePass());  // no work was handed over
  settleWithoutRunning();
  for (TestNode* sup : {a.s1.get(), a.s2.get()}) {
    EXPECT_EQ(sup->cleanups.load(), 0) << sup->id();
    EXPECT_TRUE(sup->isDone()) << sup->id();
    EXPECT_FALSE(sup->isInPurgeHeap()) << sup->id();
  }
  return a;
}

// Passes over any budget, one for each work they hand over.
void purgeTwoWorks() {
  for (int pass = 0; pass < 2; ++pass) {
    IgcPurger_Static::instance().purgePass();
    settleWithoutRunning();
  }
  IgcPurger_Static::setMemoryUseOverride(&memoryUseZero);
}

// Results a wanted consumer has not taken yet are set aside by a purge pass
// (purged, they would be computed again at once for it), and are purgeable
// again once the consumer lets them go without taking them.
// (One supplier is wanted by its owner too: the consumer's leaving, not a
// change of its want, puts it back.)
TEST_F(IgcWorkNodeTest, APurgePassSetsAsideResultsAConsumerWaitsForUntilItLetsThemGo) {
  AwaitedSuppliers a = setAsideAwaitedSuppliers();
  a.s1->setIntrinsicRank(kView);
  settleWithoutRunning();
  a.n->postDropSuppliers();
  settleWithoutRunning();
  EXPECT_EQ(a.s1->wantRank(), kView);
  for (TestNode* sup : {a.s1.get(), a.s2.get()}) EXPECT_TRUE(sup->isInPurgeHeap()) << sup->id();
  purgeTwoWorks();
  for (TestNode* sup : {a.s1.get(), a.s2.get()}) EXPECT_EQ(sup->cleanups.load(), 1) << sup->id();
  EXPECT_EQ(a.n->runs.load(), 0);
}

// The consumer stays attached but no longer wants the results (its want
// dropped): they are no longer awaited, and the next passes purge them.
TEST_F(IgcWorkNodeTest, ResultsSetAsideForAConsumerWhoseWantDropsArePurgedByTheNextPass) {
  AwaitedSuppliers a = setAsideAwaitedSuppliers();
  a.n->setIntrinsicRank(IgcPriRank(0));
  settleWithoutRunning();
  EXPECT_EQ(a.n->supplierCount(), 2);
  for (TestNode* sup : {a.s1.get(), a.s2.get()}) {
    EXPECT_EQ(sup->consumerCount(), 1) << sup->id();
    EXPECT_FALSE(sup->wantRank().isWanted()) << sup->id();
    EXPECT_TRUE(sup->isInPurgeHeap()) << sup->id();
  }
  purgeTwoWorks();
  for (TestNode* sup : {a.s1.get(), a.s2.get()}) EXPECT_EQ(sup->cleanups.load(), 1) << sup->id();
  EXPECT_EQ(a.n->runs.load(), 0);
}

// The consumer takes the results: each is back in the heap from its lock's
// release, and purgeable once the consumer has detached.
TEST_F(IgcWorkNodeTest, ResultsSetAsideForAConsumerThatTakesThemArePurgedByTheNextPass) {
  AwaitedSuppliers a = setAsideAwaitedSuppliers();
  IgcPurger_Static::setMemoryUseOverride(&memoryUseZero);
  IgcWorkStepLoop();
  EXPECT_EQ(a.n->runs.load(), 1);
  for (TestNode* sup : {a.s1.get(), a.s2.get()}) {
    EXPECT_EQ(sup->consumerCount(), 0) << sup->id();
    EXPECT_TRUE(sup->isInPurgeHeap()) << sup->id();
  }
  IgcPurger_Static::setMemoryUseOverride(&memoryUseOverAnyBudget);
  purgeTwoWorks();
  for (TestNode* sup : {a.s1.get(), a.s2.get()}) EXPECT_EQ(sup->cleanups.load(), 1) << sup->id();
}

// A TryRun already posted finds the work no longer wanted: nothing runs.
TEST_F(IgcWorkNodeTest, ATryRunAfterTheRankFellToZeroRunsNothing) {
  TestNodePtr n = makeNode(3);
  n->setIntrinsicRank(kView);
  settleWithoutRunning();
  ASSERT_TRUE(n->isRunnable());
  IgcWorkScheduler& s = IgcWorkScheduler::instance();
  ASSERT_EQ(s.stepRunBest(), 1);  // its TryRun waits in the FIFO
  n->setRank(IgcPriRank(0), n->wantRank(), IgcPriRank(0));
  EXPECT_EQ(s.stepDeliver(), 2);
  EXPECT_EQ(n->runs.load(), 0);
  EXPECT_EQ(n->workState(), IgcWorkState::Waiting);
  EXPECT_FALSE(n->holdsSelf());
  EXPECT_EQ(IgcWorkScheduler::runningNodes().load(), 0);
  n->dropIntrinsicRank();
  IgcWorkStepLoop();
  EXPECT_EQ(n->runs.load(), 0);
}

// A wanted batch node is not queued while one of its supplies is still to come.
TEST_F(IgcWorkNodeTest, ANodeIsNotRunnableWhileASupplierIsPending) {
  TestNodePtr s1 = makeNode(1);
  {
    IgcWaiter w(s1.get());
    ASSERT_TRUE(w.wait(kView));
  }
  IgcWorkStepLoop();
  TestNodePtr s2 = makeNode(2);
  TestNodePtr n = makeNode(10);
  attach(n.get(), {s1.get(), s2.get()}, false);
  n->setIntrinsicRank(kView);
  settleWithoutRunning();
  EXPECT_EQ(n->suppliersLeft(), 1);
  EXPECT_TRUE(s2->isRunnable());  // pulled up by the consumer
  EXPECT_FALSE(n->isRunnable());
  IgcWorkStepLoop();
  EXPECT_EQ(n->runs.load(), 1);
  EXPECT_EQ(n->value(), 13);
}

TEST_F(IgcWorkNodeTest, ASerialNodeRunsOncePerSupplierTakingTheFirstLockableOne) {
  // s1 waits for a gate whose run never completes by itself.
  TestNodePtr gate = makeNode(100);
  gate->async = true;
  TestNodePtr s1 = makeNode(1, {gate.get()});
  TestNodePtr s2 = makeNode(2), s3 = makeNode(3);
  TestNodePtr n = makeNode(0, {s1.get(), s2.get(), s3.get()}, true);
  n->setIntrinsicRank(kView);
  ASSERT_TRUE(stepUntil([&] { return n->runs.load() == 2; }));
  EXPECT_FALSE(s1->isDone());
  gate->postRunCompleted();
  IgcWorkStepLoop();
  EXPECT_EQ(n->runs.load(), 3);
  EXPECT_TRUE(n->isDone());
  EXPECT_EQ(n->value(), 0 + 2 + 3 + (1 + 100));
  std::vector<IgcWork__*> order = n->supplierLog();
  EXPECT_EQ(order, (std::vector<IgcWork__*>{s2.get(), s3.get(), s1.get()}));
  for (TestNode* s : {s1.get(), s2.get(), s3.get()}) EXPECT_EQ(s->consumerCount(), 0);
  EXPECT_EQ(n->supplierCount(), 0);
}

TEST_F(IgcWorkNodeTest, ANodeWithoutSuppliersRunsOnceAndNotAgainWhileItsRunIsPending) {
  TestNodePtr g = makeNode(9);
  g->async = true;
  g->setIntrinsicRank(kView);
  ASSERT_TRUE(stepUntil([&] { return g->runs.load() == 1; }));
  EXPECT_EQ(g->runsPending(), 1);
  EXPECT_TRUE(g->holdsSelf());
  EXPECT_EQ(IgcWorkScheduler::runningNodes().load(), 1);
  // A step reports progress while a node runs.
  EXPECT_EQ(IgcWorkStep(), 1);
  g->postTryRun();
  for (int i = 0; i < 20; ++i) IgcWorkStep();
  EXPECT_EQ(g->runs.load(), 1);
  g->postRunCompleted();
  IgcWorkStepLoop();
  EXPECT_TRUE(g->isDone());
  EXPECT_EQ(g->runsPending(), 0);
  EXPECT_FALSE(g->holdsSelf());
  EXPECT_EQ(IgcWorkScheduler::runningNodes().load(), 0);
}

TEST_F(IgcWorkNodeTest, ADoneSupplierAnswersANewConsumerAtOnce) {
  TestNodePtr s = makeNode(1);
  {
    IgcWaiter w(s.get());
    ASSERT_TRUE(w.wait(kView));
  }
  TestNodePtr c = makeNode(2);
  attach(c.get(), {s.get()}, false);
  IgcWorkStepLoop();
  EXPECT_EQ(c->suppliersLeft(), 0);
  EXPECT_EQ(s->consumerCount(), 1);
  EXPECT_EQ(s->runs.load(), 1);
  c.release();
  IgcWorkStepLoop();
  EXPECT_EQ(s->consumerCount(), 0);
}

TEST_F(IgcWorkNodeTest, AFailedSupplierAnswersANewConsumerWithAttachFailed) {
  TestNodePtr s = makeNode(1);
  s->throwInRun = true;
  IgcExceptionPtr original;
  {
    IgcWaiter w(s.get());
    ASSERT_FALSE(w.wait(kView));
    original = w.exception();
  }
  ASSERT_TRUE(original);
  TestNodePtr c = makeNode(2);  // no consumers: the end of the chain
  attach(c.get(), {s.get()}, false);
  IgcWorkStepLoop();
  ASSERT_EQ(c->failedCalls.load(), 1);
  IgcExceptionPtr e = c->failure();
  auto* af = dynamic_cast<IgcWorkEx_AttachFailed*>(e.get());
  ASSERT_NE(af, nullptr);
  EXPECT_EQ(af->code(), IgcWorkException::AttachFailed);
  EXPECT_EQ(e->causePtr(), original.get());
  EXPECT_TRUE(c->isDisabled());
}

TEST_F(IgcWorkNodeTest, AnExceptionReachingANodeTwiceIsForwardedOnce) {
  TestNodePtr a = makeNode(1);
  a->throwInRun = true;
  TestNodePtr b = makeNode(2, {a.get()});
  TestNodePtr c = makeNode(3, {a.get()});
  TestNodePtr d = makeNode(4, {b.get(), c.get()});
  d->setIntrinsicRank(kView);
  IgcWorkStepLoop();
  EXPECT_EQ(d->failedCalls.load(), 1);
  auto* we = dynamic_cast<IgcWorkException*>(d->failure().get());
  ASSERT_NE(we, nullptr);
  // The exception passed a, b, c and d.
  EXPECT_EQ(we->visitCount(), 4);
  EXPECT_EQ(a->failedCalls.load() + b->failedCalls.load() + c->failedCalls.load(), 0);
}

TEST_F(IgcWorkNodeTest, SerialAttachOffsetsKeepGrowingAcrossDroppedSuppliers) {
  TestNodePtr n = makeNode(0);
  TestNodePtr s1 = makeNode(1), s2 = makeNode(2), s3 = makeNode(3);
  attach(n.get(), {s1.get(), s2.get()}, true);
  IgcWorkStepLoop();
  n->postDropSuppliers();
  IgcWorkStepLoop();
  EXPECT_EQ(s1->consumerCount(), 0);
  attach(n.get(), {s3.get()}, true);
  n->setIntrinsicRank(kView);
  ASSERT_TRUE(stepUntil([&] { return s3->orderRank().value() != 0; }));
  EXPECT_EQ(IgcWorkNode::attachOffset(2, true), 5369);
  EXPECT_EQ(n->orderRank().value() - s3->orderRank().value(), 5369);
  EXPECT_EQ(s3->wantRank(), n->wantRank());
  IgcWorkStepLoop();
}

// More suppliers than 16-bit counters hold.
TEST_F(IgcWorkNodeTest, FortyThousandSuppliersCountAndOffsetWithoutOverflow) {
  constexpr int kCount = 40000;
  std::vector<TestNodePtr> leaves;
  std::vector<IgcWork__*> inputs;
  for (int i = 0; i < kCount; ++i) {
    leaves.push_back(makeNode(1));
    inputs.push_back(leaves.back().get());
  }
  TestNodePtr batch = makeNode(0);
  attach(batch.get(), inputs, false);
  IgcWorkStepLoop();
  EXPECT_EQ(batch->suppliersLeft(), kCount);
  EXPECT_EQ(batch->suppliersAdded(), kCount);
  batch->setIntrinsicRank(kView);
  IgcWorkStepLoop();
  EXPECT_TRUE(batch->isDone());
  EXPECT_EQ(batch->runs.load(), 1);
  EXPECT_EQ(batch->value(), kCount);

  // A serial node: every supplier's order rank is lowered by its offset
  // 1 + i x 2684, the last one's by 107357317, staying inside the class.
  TestNodePtr serial = makeNode(0);
  attach(serial.get(), inputs, true);
  IgcWorkStepLoop();
  EXPECT_EQ(serial->runsRemaining(), kCount);
  EXPECT_EQ(serial->suppliersAdded(), kCount);
  serial->setIntrinsicRank(kView);
  TestNode* last = leaves.back().get();
  ASSERT_TRUE(stepUntil([&] { return last->orderRank().value() != 0; }, 10 * kCount));
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(leaves[i]->orderRank().value(), kView.value() - (1 + int64_t(i) * 2684)) << i;
  }
  EXPECT_EQ(last->orderRank().cls(), 3);
  EXPECT_EQ(IgcWorkNode::attachOffset(kCount - 1, true), 107357317);
  // Offsets past the 32-bit range saturate instead of wrapping.
  EXPECT_EQ(IgcWorkNode::attachOffset(int64_t(1) << 30, true), INT32_MAX);
  serial->postDropSuppliers();
  while (IgcWorkStepLoop() != 0) {
  }
  EXPECT_EQ(serial->suppliersLeft(), 0);
  EXPECT_EQ(serial->runsRemaining(), 0);
}

TEST_F(IgcWorkNodeTest, RankEstimatesFollowConsumersAndOffsets) {
  struct Case {
    int32_t intrinsic, rankOffset;
    int32_t consumerWant[2], consumerOrder[2], offset[2];
    int32_t want, order;
  } cases[] = {
      // The consumers' best want; the best order less its offset.
      {0, 0, {0x38000000, 0x28000000}, {0x38000000, 0x38000100}, {1, 0x200}, 0x38000000, 0x37FFFFFF},
      // The own rank wins when it is above.
      {0x3A000000, 0, {0x28000000, 0}, {0x28000000, 0}, {1, 1}, 0x3A000000, 0x3A000000},
      // The own rank less the rank offset, but not below its class base.
      {0x30000010, 0x100, {0x10000000, 0}, {0x10000000, 0}, {1, 1}, 0x30000010, 0x30000000},
      {0x30001000, 0x100, {0x10000000, 0}, {0x10000000, 0}, {1, 1}, 0x30001000, 0x30000F00},
      // A consumer's order rank near the bottom does not wrap.
      {0, 0, {0x38000000, 0}, {int32_t(0x80000000), 0}, {0x7FFFFFFF, 1}, 0x38000000, 0},
  };
  for (const Case& k : cases) {
    TestNodePtr s = makeNode(0);
    TestNodePtr c0 = makeNode(1), c1 = makeNode(2);
    c0->setWantRank(IgcPriRank(k.consumerWant[0]));
    c0->setOrderRank(IgcPriRank(k.consumerOrder[0]));
    c1->setWantRank(IgcPriRank(k.consumerWant[1]));
    c1->setOrderRank(IgcPriRank(k.consumerOrder[1]));
    s->exchangeIntrinsicPri(IgcPriRank(k.intrinsic));
    s->setRankOffsetField(k.rankOffset);
    // As the Attach messages of two consumers would.
    c0->addSoftRef();
    c1->addSoftRef();
    s->onAttach(c0.get(), k.offset[0], 0);
    s->onAttach(c1.get(), k.offset[1], 0);
    IgcPriRank want, order;
    s->estimate(want, order);
    EXPECT_EQ(want.value(), k.want) << std::hex << k.intrinsic;
    EXPECT_EQ(order.value(), k.order) << std::hex << k.intrinsic;
    s->onDetach(c0.get());
    s->onDetach(c1.get());
    s->exchangeIntrinsicPri(IgcPriRank(0));
    IgcWorkStepLoop();
  }
}

TEST_F(IgcWorkNodeTest, WantingARootPullsItsSuppliersUpAndLettingGoDropsThem) {
  TestNodePtr leaf = makeNode(1);
  TestNodePtr mid = makeNode(2);
  TestNodePtr root = makeNode(3);
  attach(mid.get(), {leaf.get()}, false);
  attach(root.get(), {mid.get()}, false);
  IgcWorkStepLoop();
  // Not wanted: nothing ran, the ranks are 0.
  EXPECT_EQ(leaf->runs.load(), 0);
  EXPECT_EQ(leaf->wantRank().value(), 0);
  leaf->async = true;  // keeps the leaf running, so the graph stays wanted
  root->setIntrinsicRank(kView);
  ASSERT_TRUE(stepUntil([&] { return leaf->runs.load() == 1; }));
  EXPECT_EQ(mid->wantRank(), kView);
  EXPECT_EQ(leaf->wantRank(), kView);
  EXPECT_EQ(mid->orderRank().value(), kView.value() - 1);
  EXPECT_EQ(leaf->orderRank().value(), kView.value() - 2);
  root->dropIntrinsicRank();
  ASSERT_TRUE(stepUntil([&] { return leaf->wantRank().value() == 0; }, 1000));
  EXPECT_EQ(mid->wantRank().value(), 0);
  leaf->postRunCompleted();
  IgcWorkStepLoop();
  EXPECT_EQ(mid->runs.load(), 0);  // done supply, but no longer wanted
  EXPECT_EQ(mid->suppliersLeft(), 0);
}

TEST_F(IgcWorkNodeTest, PurgeIsRefusedWhileARunIsPendingAndTellsConsumersOfADiscardedResult) {
  TestNodePtr s = makeNode(1);
  s->async = true;
  s->setIntrinsicRank(kView);
  ASSERT_TRUE(stepUntil([&] { return s->runs.load() == 1; }));
  s->purgeNow();
  IgcWorkStep();
  EXPECT_EQ(s->cleanups.load(), 0);
  EXPECT_EQ(s->softRefs(), 2);  // the self hold and the purge heap; the purge's reference is gone
  s->postRunCompleted();
  IgcWorkStepLoop();
  ASSERT_TRUE(s->isDone());

  // A consumer that counted the supply gets it back as not done.
  TestNodePtr c = makeNode(2);
  attach(c.get(), {s.get()}, false);
  IgcWorkStepLoop();
  ASSERT_EQ(c->suppliersLeft(), 0);
  s->dropIntrinsicRank();
  IgcWorkStepLoop();
  s->purgeNow();
  IgcWorkStepLoop();
  EXPECT_EQ(s->cleanups.load(), 1);
  EXPECT_EQ(s->workState(), IgcWorkState::Waiting);
  EXPECT_EQ(c->suppliersLeft(), 1);
}

// A node that takes its result from a DeliverResult message.
class ResultNode : public TestNode {
 public:
  void acceptResult(IgcWorkResultHolder* h) override {
    if (throwInAccept) throw new IgcEx_LogicError(IgcHere, "accept failed");
    holder = h;
  }
  void onDone() override { ++dones; }
  bool throwInAccept = false;
  IgcWorkResultHolderPtr holder;
  int dones = 0;
};

TEST_F(IgcWorkNodeTest, ADeliveredResultDropsTheSuppliersAndMakesTheNodeDone) {
  IgcSmartPointer<ResultNode> n(new ResultNode);
  TestNodePtr s = makeNode(1);
  TestNodePtr c = makeNode(2);
  attach(n.get(), {s.get()}, false);
  attach(c.get(), {n.get()}, false);
  IgcWorkStepLoop();
  ASSERT_EQ(c->suppliersLeft(), 1);
  IgcWorkResultHolderPtr h(new IgcWorkResultHolder);
  n->deliverResult(h.get());
  IgcWorkStepLoop();
  EXPECT_TRUE(n->isDone());
  EXPECT_EQ(n->holder.get(), h.get());
  EXPECT_EQ(n->dones, 1);
  EXPECT_EQ(n->supplierCount(), 0);
  EXPECT_EQ(s->consumerCount(), 0);
  EXPECT_EQ(c->suppliersLeft(), 0);
  EXPECT_EQ(s->runs.load(), 0);

  IgcSmartPointer<ResultNode> bad(new ResultNode);
  bad->throwInAccept = true;
  bad->deliverResult(h.get());
  IgcWorkStepLoop();
  EXPECT_FALSE(bad->isDone());
  ASSERT_EQ(bad->failedCalls.load(), 1);
  auto* we = dynamic_cast<IgcWorkEx_DeliverResultFailed*>(bad->failure().get());
  ASSERT_NE(we, nullptr);
  EXPECT_EQ(we->code(), IgcWorkException::DeliverResultFailed);
}

TEST_F(IgcWorkNodeTest, AResultDeliveredToARunThatContinuesElsewhereEndsThatRun) {
  // A run handed to asynchronous I/O (doWork returned non-null) finishes with a
  // delivered result: the run ends there, so the node lets go of itself and is
  // no longer counted as running (the step loop would otherwise wait for it
  // for ever).
  const int32_t runningBefore = IgcWorkScheduler::runningNodes().load();
  const int liveBefore = liveNodes().live();
  // Steps until nothing is left to do or the round limit is reached.
  auto settle = [] {
    for (int i = 0; i < 200; ++i)
      if (IgcWorkStep() != 1) return;
  };
  {
    IgcSmartPointer<ResultNode> n(new ResultNode);
    n->async = true;
    IgcPriRank::assignIntrinsicRank3(n.get());
    settle();
    ASSERT_EQ(n->runs.load(), 1);
    ASSERT_EQ(n->runsPending(), 1);
    EXPECT_EQ(IgcWorkScheduler::runningNodes().load(), runningBefore + 1);
    IgcWorkResultHolderPtr h(new IgcWorkResultHolder);
    n->deliverResult(h.get());
    settle();
    EXPECT_TRUE(n->isDone());
    EXPECT_EQ(n->dones, 1);
    EXPECT_EQ(n->runsPending(), 0);
    EXPECT_EQ(IgcWorkScheduler::runningNodes().load(), runningBefore);
    n->dropIntrinsicRank();
    settle();
  }
  settle();
  EXPECT_EQ(liveNodes().live(), liveBefore) << "the node's hold on itself outlived its run";
}

// The result of a run that continued elsewhere (an asynchronous read) reaches
// the node while it is dying, kept by its cache (a tile whose read was
// issued has pixels): the result is dropped, and the node the cache takes
// back computes again instead of staying Running with no run to end it.
TEST_F(IgcWorkNodeTest, ANodeTakenBackAfterItsResultWasDroppedWhileDyingRunsAgain) {
  IgcSoftPointer<ResultNode> cache;
  IgcWorkResultHolderPtr h(new IgcWorkResultHolder);
  {
    IgcSmartPointer<ResultNode> n(new ResultNode);
    n->async = true;
    n->kept = true;
    cache = n.get();
    n->setIntrinsicRank(kView);
    ASSERT_TRUE(stepUntil([&] { return n->runsPending() == 1; }, 1000));
    n->deliverResult(h.get());
  }
  ASSERT_TRUE(cache->isDying());
  IgcWorkStepLoop();  // the result is delivered to the dying node
  EXPECT_EQ(cache->runsPending(), 0);
  EXPECT_EQ(cache->dones, 0);
  cache->addRefOrRevive();
  IgcSmartPointer<ResultNode> back = IgcSmartPointer<ResultNode>::adopting(cache.get());
  EXPECT_TRUE(stepUntil([&] { return back->runs.load() == 2; }, 1000));
  back->deliverResult(h.get());
  EXPECT_TRUE(stepUntil([&] { return back->isDone(); }, 1000));
  EXPECT_EQ(back->dones, 1);
  back->kept = false;
  back->dropIntrinsicRank();
}

TEST_F(IgcWorkNodeTest, ANodeWithARankNodeFallsBehindNewerRequestsWhenDone) {
  TestNodePtr n = makeNode(1);
  TestNodePtr later = makeNode(2);
  later->async = true;  // assigned before n finishes, and does not finish itself
  IgcPriRank::assignIntrinsicRank3(n.get());
  IgcPriRank::assignIntrinsicRank3(later.get());
  ASSERT_GT(n->intrinsicPri(), later->intrinsicPri());
  ASSERT_TRUE(stepUntil([&] { return n->isDone(); }));
  EXPECT_LT(n->intrinsicPri(), later->intrinsicPri());
  EXPECT_EQ(n->intrinsicPri().cls(), 3);
  ASSERT_TRUE(stepUntil([&] { return later->runs.load() == 1; }));
  later->postRunCompleted();
  IgcWorkStepLoop();
  n->dropIntrinsicRank();
  later->dropIntrinsicRank();
}

TEST_F(IgcWorkNodeTest, SuppliersHandedToADyingNodeAreLetGo) {
  TestNodePtr s = makeNode(1);
  IgcSoftPointer<TestNode> keep;
  {
    TestNodePtr n = makeNode(2);
    keep = n.get();
  }
  ASSERT_TRUE(keep->isDying());
  attach(keep.get(), {s.get()}, false);
  EXPECT_EQ(s->refs(), 1);  // only ours
  EXPECT_EQ(keep->supplierCount(), 0);
  IgcWorkStepLoop();
  EXPECT_EQ(s->consumerCount(), 0);
  keep.release();
}

// A node kept after its last release (a cached tile whose consumer, a view's
// render node, went at a zoom) is taken back by a lookup of the next render.
// Its supplier finished while it was dying: that supply still counts, and the
// node taken back runs once it can (it was wanted all along, so no change of
// rank would schedule it again).
TEST_F(IgcWorkNodeTest, ANodeTakenBackAfterItsLastReleaseRunsOnWhatItHeardWhileDying) {
  TestNodePtr s = makeNode(1);
  IgcSoftPointer<TestNode> cache;
  {
    TestNodePtr n = makeNode(10);
    n->kept = true;
    cache = n.get();
    attach(n.get(), {s.get()}, false);
    n->setIntrinsicRank(kView);
    settleWithoutRunning();
    ASSERT_TRUE(s->isRunnable());
    ASSERT_EQ(n->suppliersLeft(), 1);
  }
  ASSERT_TRUE(cache->isDying());
  IgcWorkStepLoop();  // the supplier runs and tells the dying node
  ASSERT_TRUE(s->isDone());
  cache->addRefOrRevive();
  TestNodePtr back = TestNodePtr::adopting(cache.get());
  EXPECT_TRUE(stepUntil([&] { return back->isDone(); }, 1000));
  EXPECT_EQ(back->runs.load(), 1);
  EXPECT_EQ(back->value(), 11);
  back->kept = false;
  back->dropIntrinsicRank();
}

TEST_F(IgcWorkNodeTest, TheGraphDumpShowsStateCountsAndNeighbours) {
  TestNodePtr s = makeNode(1);
  TestNodePtr n = makeNode(2);
  attach(n.get(), {s.get()}, true);
  IgcWorkStepLoop();
  std::ostringstream os;
  n->graphDump(os, IgcDumpContext{"node", 0, nullptr});
  const std::string text = os.str();
  for (const char* want : {"workState    : Waiting", "suppliers    : 1", "graphtest::TestNode", "consumers    : 0",
                           "refs         : 1", "runsRemaining: 1", "runsPending  : 0", "suppliersLeft: 1 [serial]",
                           "stickyCount  : 0", "intrinsicPri : 0 [int 0]", "purgePri     : 0"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  n->postDropSuppliers();
  IgcWorkStepLoop();
}

// Snapshots while workers edit the lists of a node: each copy is whole.
TEST(IgcWorkNodeGraphEdit, SnapshotsNeverCopyAListMidEdit) {
  GraphFixture f;
  f.setUpGraph(8);
  {
    std::vector<TestNodePtr> leaves;
    std::vector<IgcWork__*> inputs;
    for (int i = 0; i < 400; ++i) {
      leaves.push_back(makeNode(1));
      inputs.push_back(leaves.back().get());
    }
    TestNodePtr root = makeNode(0, inputs, true);
    std::atomic<bool> stop{false};
    std::atomic<int> copies{0};
    std::thread snap([&] {
      std::vector<IgcWork__*> sup, con;
      while (!stop.load() || copies.load() == 0) {
        if (IgcWorkNode::test_getSuppliersConsumers(root.get(), sup, con)) {
          copies.fetch_add(1);
          EXPECT_LE(sup.size(), 400u);
          for (IgcWork__* w : sup) EXPECT_NE(w, nullptr);
          EXPECT_LE(con.size(), 1u);
        }
      }
    });
    IgcWaiter w(root.get());
    EXPECT_TRUE(w.wait(kView));
    stop = true;
    snap.join();
    EXPECT_GT(copies.load(), 0);
    EXPECT_EQ(root->value(), 400);
    // A worker may still be in an edit that follows the root's result (the
    // root drops its suppliers); every edit ends.
    for (int i = 0; i < 5000 && IgcWorkNode::graphEditCount() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(IgcWorkNode::graphEditCount(), 0);
    EXPECT_EQ(IgcWorkNode::graphSnapshotCount(), 0);
  }
  f.tearDownGraph();
}

TEST_F(IgcWorkNodeDeathTest, ADetachOfAConsumerNotAttachedEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TestNodePtr s = makeNode(1);
  TestNodePtr c = makeNode(2);
  EXPECT_DEATH(
      {
        std::fflush(stdout);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        s->onDetach(c.get());
      },
      "Unrecoverable condition at .*IgcWork_I");
}

}  // namespace
