/*
 * Checks that messages posted to a work reach its handlers in order and one at a time, and that
 * rank changes, destruction and purging leave queues, reference counts and states as expected. A
 * post puts the message on the work and the work on the scheduler's FIFO; a delivery step drains
 * it into the handlers, which a recording subclass logs. The scheduler and the exception queue are
 * process-wide, so the fixture resets them, and tests step by hand unless they start workers.
 * Several tests take a soft reference before dropping the owner, to read a work after its Destroy.
 */
#include "IgcWork/IgcWork__.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Igc/IgcExceptionQueue.h"
#include "IgcWork/IgcPurger.h"
#include "IgcWork/IgcWorkException.h"
#include "IgcWork/IgcWorkScheduler.h"

namespace {

// Live RecordingWork objects; TearDown expects 0, so a reference left behind by a test or by a
// queue shows up as a failure.
std::atomic<int> gLiveWorks{0};

// A work that records every handler call, in order, as message kind bits.
class RecordingWork : public IgcWork__ {
 public:
  RecordingWork() { gLiveWorks.fetch_add(1); }
  ~RecordingWork() override { gLiveWorks.fetch_sub(1); }

  void cleanup() override {
    ++cleanups;
    if (throwOnCleanup) throw new IgcEx_LogicError(IgcHere, "cleanup failed");
  }
  void failed(IgcException*) override {}
  void discardContents() override {}
  void onTryRun() override { note(IgcWorkMsgKind_TryRun); }
  void onAttach(IgcWork__* consumer, int32_t offset, int32_t generation) override {
    note(IgcWorkMsgKind_Attach);
    lastConsumer = consumer;
    lastValue = offset + generation;
  }
  void onCatchException(IgcException* e) override {
    note(IgcWorkMsgKind_CatchException);
    caught = e;
  }
  void onDeliverResult(IgcWorkResultHolder* h) override {
    note(IgcWorkMsgKind_DeliverResult);
    holder = h;
  }
  void onDestroy() override {
    note(IgcWorkMsgKind_Destroy);
    // Unlike the other handlers, this one must pass on to the base, which does the actual
    // teardown, cleanup included.
    IgcWork__::onDestroy();
  }
  void onDetach(IgcWork__* consumer) override {
    note(IgcWorkMsgKind_Detach);
    lastConsumer = consumer;
  }
  void onDropSuppliers() override { note(IgcWorkMsgKind_DropSuppliers); }
  int onPurge() override {
    note(IgcWorkMsgKind_Purge);
    return 0;
  }
  void onRunCompleted() override { note(IgcWorkMsgKind_RunCompleted); }
  // A second delivery that enters while inside is still set marks overlap, which is how the order
  // test detects two threads in one work.
  void onSupplyIsDone(int32_t generation) override {
    // Numbered messages: producer in the top bits, sequence in the low 20.
    if (inside.exchange(true)) overlap = true;
    // Reverses numbered(): 0x300005 is producer 3, sequence 5.
    int producer = generation >> 20, seq = generation & 0xFFFFF;
    if (producer < 16) {
      if (seq != next[producer]) outOfOrder = true;
      next[producer] = seq + 1;
    }
    // Thrown before note and the delivered count, so a failed message appears in neither. inside
    // is cleared by hand first, or the next delivery would be reported as an overlap.
    if (throwOnSupply && seq == 0) {
      inside = false;
      throw new IgcEx_LogicError(IgcHere, "handler failed");
    }
    note(IgcWorkMsgKind_SupplyIsDone);
    delivered.fetch_add(1);
    inside = false;
  }
  void onSupplyIsNotDone(int32_t generation) override {
    note(IgcWorkMsgKind_SupplyIsNotDone);
    lastValue = generation;
    if (postDuringDrain) {
      postDuringDrain = false;
      postSupplyStolen(nullptr);  // posted while this work is being drained
    }
  }
  void onSupplyStolen(IgcWork__* stealer) override {
    note(IgcWorkMsgKind_SupplyStolen);
    lastConsumer = stealer;
  }

  void note(unsigned kind) {
    std::lock_guard<std::mutex> l(logMutex);
    log.push_back(kind);
  }
  std::vector<unsigned> takeLog() {
    std::lock_guard<std::mutex> l(logMutex);
    // Moving out leaves the log empty, so each call returns just the kinds noted since the last
    // one.
    return std::move(log);
  }

  std::mutex logMutex;
  std::vector<unsigned> log;
  IgcWork__* lastConsumer = nullptr;
  int32_t lastValue = 0;
  IgcExceptionPtr caught;
  IgcWorkResultHolderPtr holder;
  int cleanups = 0;
  bool throwOnCleanup = false;
  bool throwOnSupply = false;
  bool postDuringDrain = false;
  std::atomic<bool> inside{false};
  bool overlap = false;
  bool outOfOrder = false;
  int next[16] = {};
  // Raised after the other fields of a delivery are written, so a reader that has seen the full
  // count also sees overlap, outOfOrder and next, which are not atomic.
  std::atomic<int> delivered{0};
};

// A work that overrides nothing but what it must.
class BareWork : public IgcWork__ {
 public:
  void cleanup() override {}
  void failed(IgcException*) override {}
  void discardContents() override {}
  void onTryRun() override {}
};

class IgcWork__Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // A stopped scheduler delivers nothing by itself, which makes the queue and reference counts
    // in the tests repeatable.
    IgcWorkScheduler::instance().stop();
    IgcClearExceptionQueue();
  }
  void TearDown() override {
    IgcWorkScheduler::instance().stop();
    // Back to no workers, since the order test raises the count; the step loop then delivers the
    // pending Destroy messages that free the works counted below.
    IgcWorkScheduler::instance().setWorkerCount(0);
    IgcWorkStepLoop();
    EXPECT_EQ(gLiveWorks.load(), 0);
  }
};

using IgcWork__DeathTest = IgcWork__Test;

// seq must stay below 2^20 or it spills into the producer bits; numbered(1, 0) is 0x100000.
int32_t numbered(int producer, int seq) { return (producer << 20) | seq; }

}  // namespace

TEST_F(IgcWork__Test, MessagesHaveTheirNamesKindBitsAndDeliveryResults) {
  IgcSmartPointer<RecordingWork> w(new RecordingWork);
  IgcExceptionPtr e(new IgcEx_LogicError(IgcHere, "x"));
  IgcWorkResultHolderPtr h(new IgcWorkResultHolder);
  struct Case {
    IgcWorkMsg* msg;
    const char* name;
    unsigned kind;
    int result;
  } cases[] = {
      {new IgcWorkMsg_Attach(nullptr, 1, 2), "Attach", 1, 1},
      {new IgcWorkMsg_CatchException(e.get()), "CatchException", 2, 1},
      {new IgcWorkMsg_DeliverResult(h.get()), "DeliverResult", 4, 1},
      {new IgcWorkMsg_Destroy, "Destroy", 8, 1},
      {new IgcWorkMsg_Detach(nullptr), "Detach", 16, 1},
      {new IgcWorkMsg_DropSuppliers, "DropSuppliers", 32, 1},
      {new IgcWorkMsg_Finalize, "Finalize", 64, 1},
      {new IgcWorkMsg_Purge, "Purge", 128, 1},
      {new IgcWorkMsg_RunCompleted, "RunCompleted", 256, 1},
      {new IgcWorkMsg_SupplyIsDone(numbered(15, 0)), "SupplyIsDone", 512, 1},
      {new IgcWorkMsg_SupplyIsNotDone(7), "SupplyIsNotDone", 1024, 1},
      {new IgcWorkMsg_SupplyStolen(nullptr), "SupplyStolen", 2048, 1},
      {new IgcWorkMsg_TryRun, "TryRun", 4096, 2},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.msg->name(), c.name);
    EXPECT_EQ(c.msg->kindBit(), c.kind) << c.name;
    // Called directly, without a queue. The result is 1 for an ordinary message and 2 for a
    // TryRun, the same 2 that stepDeliver returns when a TryRun was in the batch.
    EXPECT_EQ(c.msg->deliver(w.get()), c.result) << c.name;
    delete c.msg;
  }
  // Every class but Finalize reached its own handler, in order.
  std::vector<unsigned> expected;
  for (const Case& c : cases)
    if (c.kind != IgcWorkMsgKind_Finalize) expected.push_back(c.kind);
  EXPECT_EQ(w->takeLog(), expected);
  EXPECT_EQ(w->caught.get(), e.get());
  EXPECT_EQ(w->holder.get(), h.get());
  w->caught.release();
  w->holder.release();
}

TEST_F(IgcWork__Test, PostedMessagesReachTheirHandlersThroughTheScheduler) {
  IgcSmartPointer<RecordingWork> w(new RecordingWork);
  RecordingWork consumer;  // only its address travels
  w->postAttach(&consumer, 3, 4);
  w->postDetach(&consumer);
  w->postDropSuppliers();
  w->postRunCompleted();
  w->postSupplyIsNotDone(9);
  w->postTryRun();
  EXPECT_EQ(w->queuedMessageCount(), 6);
  // One step drains all six messages of the work; the second finds the FIFO empty and returns 0.
  EXPECT_EQ(IgcWorkScheduler::instance().stepDeliver(), 2);  // a TryRun was among them
  EXPECT_EQ(IgcWorkScheduler::instance().stepDeliver(), 0);
  EXPECT_EQ(w->takeLog(), (std::vector<unsigned>{IgcWorkMsgKind_Attach, IgcWorkMsgKind_Detach,
                                                 IgcWorkMsgKind_DropSuppliers, IgcWorkMsgKind_RunCompleted,
                                                 IgcWorkMsgKind_SupplyIsNotDone, IgcWorkMsgKind_TryRun}));
  EXPECT_EQ(w->lastConsumer, &consumer);
  EXPECT_EQ(w->lastValue, 9);
  w->postSupplyStolen(&consumer);
  EXPECT_EQ(IgcWorkScheduler::instance().stepDeliver(), 1);
}

TEST_F(IgcWork__Test, TwoPostsToAnIdleWorkQueueItOnce) {
  IgcSmartPointer<RecordingWork> w(new RecordingWork);
  int32_t softBefore = w->softRefs();
  std::thread a([&] { w->postSupplyIsDone(numbered(0, 0)); });
  std::thread b([&] { w->postSupplyIsDone(numbered(1, 0)); });
  a.join();
  b.join();
  // The FIFO holds one soft reference per queued work, however many messages wait, and gives it
  // back after the drain.
  EXPECT_EQ(w->softRefs(), softBefore + 1);  // one FIFO entry
  EXPECT_EQ(IgcWorkScheduler::instance().stepDeliver(), 1);
  EXPECT_EQ(w->delivered.load(), 2);
  EXPECT_EQ(IgcWorkScheduler::instance().stepDeliver(), 0);
  EXPECT_EQ(w->softRefs(), softBefore);
}

TEST_F(IgcWork__Test, AMessagePostedDuringTheDrainIsDeliveredInTheSameDrain) {
  IgcSmartPointer<RecordingWork> w(new RecordingWork);
  w->postDuringDrain = true;
  w->postSupplyIsNotDone(1);
  w->postRunCompleted();
  EXPECT_EQ(IgcWorkScheduler::instance().stepDeliver(), 1);
  // The stolen message joins the end of the same queue, behind RunCompleted, and the work is not
  // put on the FIFO a second time.
  EXPECT_EQ(w->takeLog(), (std::vector<unsigned>{IgcWorkMsgKind_SupplyIsNotDone, IgcWorkMsgKind_RunCompleted,
                                                 IgcWorkMsgKind_SupplyStolen}));
  EXPECT_TRUE(IgcWorkScheduler::instance().fifoEmpty());
}

TEST_F(IgcWork__Test, AWorkWithoutOwnersStillGetsItsMessagesThenDestroy) {
  auto* raw = new RecordingWork;
  IgcSmartPointer<RecordingWork> w(raw);
  w->postRunCompleted();
  raw->addSoftRef();  // keep the memory to read the log afterwards
  w.release();        // zombie: Destroy is posted behind RunCompleted
  EXPECT_TRUE(raw->isDying());
  EXPECT_EQ(IgcWorkStepLoop(), 0);
  EXPECT_EQ(raw->takeLog(), (std::vector<unsigned>{IgcWorkMsgKind_RunCompleted, IgcWorkMsgKind_Destroy}));
  // Destroy has been delivered, but the soft reference taken above still holds the memory;
  // releasing it runs the destructor.
  EXPECT_EQ(gLiveWorks.load(), 1);
  raw->releaseSoftRef();
  EXPECT_EQ(gLiveWorks.load(), 0);
}

TEST_F(IgcWork__Test, DeliverResultHoldsTheHolderUntilDeliveredAndSkipsADyingWork) {
  IgcWorkResultHolderPtr h(new IgcWorkResultHolder);
  {
    IgcSmartPointer<RecordingWork> w(new RecordingWork);
    w->deliverResult(h.get());
    // One reference is h, the other belongs to the queued message.
    EXPECT_EQ(h->refCount(), 2);
    IgcWorkScheduler::instance().stepDeliver();
    EXPECT_EQ(w->holder.get(), h.get());
    w->holder.release();
    EXPECT_EQ(h->refCount(), 1);  // the message dropped its reference
  }
  auto* raw = new RecordingWork;
  IgcSmartPointer<RecordingWork> w(raw);
  raw->addSoftRef();
  w.release();
  // A dying work takes no result: nothing is posted and the holder gains no reference.
  raw->deliverResult(h.get());
  EXPECT_EQ(h->refCount(), 1);
  IgcWorkStepLoop();
  EXPECT_EQ(raw->takeLog(), (std::vector<unsigned>{IgcWorkMsgKind_Destroy}));
  raw->releaseSoftRef();
}

// A handler that throws used to end the drain with messageQueued still set,
// stranding every later message of the work.
TEST_F(IgcWork__Test, AHandlerExceptionIsPostedAndTheDrainGoesOn) {
  auto* raw = new RecordingWork;
  IgcSmartPointer<RecordingWork> w(raw);
  raw->addSoftRef();
  raw->throwOnSupply = true;
  w->postSupplyIsDone(numbered(0, 0));  // throws
  w->postSupplyIsDone(numbered(0, 1));
  w->postRunCompleted();
  EXPECT_EQ(IgcWorkScheduler::instance().stepDeliver(), 1);
  // The first SupplyIsDone threw before it was logged, so the one seen here is sequence 1.
  EXPECT_EQ(raw->takeLog(), (std::vector<unsigned>{IgcWorkMsgKind_SupplyIsDone, IgcWorkMsgKind_RunCompleted}));
  ASSERT_EQ(IgcExceptionQueueSize(), 1u);
  EXPECT_STREQ(IgcPopException()->rawDescription(), "handler failed");
  EXPECT_EQ(raw->messageQueuedFlag().load(), 0);
  // Later messages, Destroy included, still arrive.
  w.release();
  EXPECT_EQ(IgcWorkStepLoop(), 0);
  EXPECT_EQ(raw->takeLog(), (std::vector<unsigned>{IgcWorkMsgKind_Destroy}));
  raw->releaseSoftRef();
}

// 8 threads post numbered messages; every work sees each thread's messages in
// order and never two deliveries at once.
class IgcWork__OrderTest : public IgcWork__Test, public ::testing::WithParamInterface<int> {};

TEST_P(IgcWork__OrderTest, EachWorkSeesItsMessagesInPostingOrderOneAtATime) {
  const int workers = GetParam();
  constexpr int kThreads = 8, kPerThread = 2000;
  // One work puts all eight threads on a single queue; 32 works spread them, so that with workers
  // several deliveries can run at once.
  for (int works : {1, 32}) {
    IgcWorkScheduler& s = IgcWorkScheduler::instance();
    s.setWorkerCount(workers);
    if (workers) s.start();
    std::vector<IgcSmartPointer<RecordingWork>> ws;
    for (int i = 0; i < works; ++i) ws.emplace_back(new RecordingWork);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        // Thread t reaches the same work every works-th turn, so i / works counts up by one there.
        // With 32 works, thread 3 sends i = 0 and i = 32 to ws[3] as sequences 0 and 1.
        for (int i = 0; i < kPerThread; ++i) ws[(i + t) % works]->postSupplyIsDone(numbered(t, i / works));
      });
    const int total = kThreads * kPerThread;
    auto deliveredAll = [&] {
      int n = 0;
      for (auto& w : ws) n += w->delivered.load();
      return n;
    };
    if (!workers) {
      // The caller steps while the others post.
      while (deliveredAll() < total) IgcWorkStep();
    }
    for (auto& t : threads) t.join();
    // With workers the joins only end the posting, so the rest of the deliveries must be waited
    // for.
    while (deliveredAll() < total) {
      if (workers)
        std::this_thread::yield();
      else
        IgcWorkStep();
    }
    for (auto& w : ws) {
      EXPECT_FALSE(w->overlap);
      EXPECT_FALSE(w->outOfOrder);
    }
    EXPECT_EQ(deliveredAll(), total);
    // Workers stop before the works are let go, so that the Destroy messages are delivered by the
    // step loop on this thread and none is in flight when the next round starts.
    s.stop();
    ws.clear();
    IgcWorkStepLoop();
  }
}

INSTANTIATE_TEST_SUITE_P(StepsAndWorkers, IgcWork__OrderTest, ::testing::Values(0, 4),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return i.param ? std::string("FourWorkers") : std::string("CallerSteps");
                         });

TEST_F(IgcWork__Test, TheMessageLocksComeRoundRobinFromAPoolOfFive) {
  std::vector<IgcSmartPointer<BareWork>> ws;
  for (int i = 0; i < 10; ++i) ws.emplace_back(new BareWork);
  // Earlier works have already moved the round-robin position, so the check is relative to the
  // first lock. Ten works go twice through the pool of five; with first = 3 the indices run 3, 4,
  // 0, 1, 2 and repeat.
  int first = IgcWork__::messageLockIndex(ws[0]->messageLock());
  ASSERT_GE(first, 0);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(IgcWork__::messageLockIndex(ws[i]->messageLock()), (first + i) % IgcWork__::kMsgLockCount);
}

TEST_F(IgcWork__Test, AnOwnerRankFlowsThroughFinalizeIntoARunQueueAndATryRun) {
  IgcWorkScheduler& s = IgcWorkScheduler::instance();
  IgcSmartPointer<RecordingWork> w(new RecordingWork);
  w->setIntrinsicRank(IgcPriRank(0x38000000));
  // Setting the rank just marks the work dirty and lists it for Finalize; want and order rank
  // follow during the step loop.
  EXPECT_TRUE(w->rankDirty());
  EXPECT_EQ(s.finalizeCount(), 1);
  w->setIntrinsicRank(IgcPriRank(0x38000001));  // already pending: not listed twice
  EXPECT_EQ(s.finalizeCount(), 1);
  EXPECT_EQ(IgcWorkStepLoop(), 0);
  EXPECT_FALSE(w->rankDirty());
  // The second value wins, although the work was listed once, because the rank is read when
  // Finalize is handled.
  EXPECT_EQ(w->wantRank().value(), 0x38000001);
  EXPECT_EQ(w->orderRank().value(), 0x38000001);
  EXPECT_EQ(w->takeLog(), (std::vector<unsigned>{IgcWorkMsgKind_TryRun}));
  EXPECT_FALSE(w->isRunnable());
}

TEST_F(IgcWork__Test, SetRankMovesQueuedWorksAndSchedulesNewlyWantedOnes) {
  IgcWorkScheduler& s = IgcWorkScheduler::instance();
  IgcSmartPointer<RecordingWork> w(new RecordingWork);
  // From class 0: scheduleIfRunnable puts the Waiting work into the queue of its orderRank.
  w->setRank(IgcPriRank(0x28000000), IgcPriRank(0), IgcPriRank(0x28000000));
  // Class 2 goes to queue 1 and class 3, below, to queue 0: the higher class gets the lower queue
  // number.
  EXPECT_EQ(w->runQueue(), 1);
  // Already includes the run queue's own reference, so a move keeps the count and leaving the
  // queue lowers it by one.
  int32_t soft = w->softRefs();
  // Class 3 moves it to queue 0.
  w->setRank(IgcPriRank(0x38000000), w->wantRank(), IgcPriRank(0x38000000));
  EXPECT_EQ(w->runQueue(), 0);
  EXPECT_EQ(s.runQueueCount(1), 0);
  EXPECT_EQ(w->softRefs(), soft);
  // Class 0 takes it out and drops the queue's reference.
  w->setRank(IgcPriRank(0), w->wantRank(), IgcPriRank(0));
  EXPECT_FALSE(w->isRunnable());
  EXPECT_EQ(w->softRefs(), soft - 1);
  EXPECT_EQ(s.runQueueCount(0), 0);
}

TEST_F(IgcWork__Test, SetRankBlendsThePurgeKeyOfAListedWorkAndClearsThePendingRank) {
  IgcSmartPointer<RecordingWork> listed(new RecordingWork);
  listed->markDone();  // Done, key 0x38000000, in the purge heap
  ASSERT_TRUE(listed->isInPurgeHeap());
  ASSERT_EQ(listed->purgePri(), 0x38000000);
  // lockWeight 0.5: key = 0.5 * newWant + 0.5 * oldWant.
  listed->setRank(IgcPriRank(0x20000000), IgcPriRank(0), IgcPriRank(0x20000000));
  EXPECT_EQ(listed->purgePri(), 0x10000000);
  // A pending rank above the new want blends twice: k1 = blend(old, pending,
  // key) = pending (the key is not above it), then blend(pending, new, k1) =
  // 0.5 * new + 0.5 * pending.
  listed->setPendingRank(IgcPriRank(0x30000000));
  listed->setRank(IgcPriRank(0x20000000), IgcPriRank(0x18000000), IgcPriRank(0x20000000));
  // 0x10000000 from the new want plus 0x18000000 from the pending rank; the old want has dropped
  // out.
  EXPECT_EQ(listed->purgePri(), 0x28000000);
  EXPECT_EQ(listed->pendingRank().value(), 0);

  IgcSmartPointer<RecordingWork> unlisted(new RecordingWork);
  unlisted->setPendingRank(IgcPriRank(0x30000000));
  unlisted->setRank(IgcPriRank(0x20000000), IgcPriRank(0), IgcPriRank(0x20000000));
  // Outside the purge heap the key stays 0, but the pending rank is still used up.
  EXPECT_EQ(unlisted->purgePri(), 0);
  EXPECT_EQ(unlisted->pendingRank().value(), 0);
  EXPECT_FALSE(unlisted->isInPurgeHeap());
}

TEST_F(IgcWork__Test, ACleanupFailureOnDestroyReachesTheWorkAsCleanupFailed) {
  auto* raw = new RecordingWork;
  IgcSmartPointer<RecordingWork> w(raw);
  raw->addSoftRef();
  raw->throwOnCleanup = true;
  // Destroy runs cleanup for a Done work but not for a Waiting one, so the state is set by hand.
  raw->setWorkState(IgcWorkState::Done);
  w.release();
  EXPECT_EQ(IgcWorkStepLoop(), 0);
  EXPECT_EQ(raw->cleanups, 1);
  ASSERT_TRUE(raw->caught);
  // The thrown error arrives wrapped: the code tells which step failed, and causePtr leads to the
  // original.
  auto* we = dynamic_cast<IgcWorkEx_CleanupFailed*>(raw->caught.get());
  ASSERT_NE(we, nullptr);
  EXPECT_EQ(we->code(), 3);
  ASSERT_NE(we->causePtr(), nullptr);
  EXPECT_STREQ(we->causePtr()->rawDescription(), "cleanup failed");
  EXPECT_EQ(IgcExceptionQueueSize(), 0u);  // it never left the handler
  raw->caught.release();
  raw->releaseSoftRef();
}

TEST_F(IgcWork__Test, DestroyOfAWaitingWorkSkipsCleanupAndLeavesTheRunQueue) {
  auto* raw = new RecordingWork;
  IgcSmartPointer<RecordingWork> w(raw);
  raw->addSoftRef();
  w->setRank(IgcPriRank(0x38000000), IgcPriRank(0), IgcPriRank(0x38000000));
  ASSERT_TRUE(raw->isRunnable());
  w.release();
  // Delivering Destroy first: the work leaves its queue before run best sees it.
  EXPECT_EQ(IgcWorkScheduler::instance().stepDeliver(), 1);
  EXPECT_FALSE(raw->isRunnable());
  EXPECT_EQ(raw->cleanups, 0);
  EXPECT_EQ(IgcWorkScheduler::instance().stepRunBest(), 0);
  raw->releaseSoftRef();
}

TEST_F(IgcWork__Test, PurgeOfAWorkDiscardsOrRefusesAndReportsIt) {
  struct PurgeWork : BareWork {
    void cleanup() override { ++cleanups; }
    void discard() override {
      ++discards;
      if (throwOnDiscard) throw new IgcEx_LogicError(IgcHere, "discard failed");
    }
    void onCatchException(IgcException* e) override { caught = e; }
    int cleanups = 0, discards = 0;
    bool throwOnDiscard = false;
    IgcExceptionPtr caught;
  };
  struct Case {
    IgcWorkState state;
    int sticky;
    bool throwOnDiscard;
    // 1 means discarded, 2 that cleanup ran instead or discard failed, and 0 that a sticky use
    // refused the purge; code -1 expects no exception.
    int result, cleanups, discards, code;
  } cases[] = {
      {IgcWorkState::Done, 0, false, 1, 0, 1, -1},
      {IgcWorkState::Waiting, 0, false, 2, 1, 0, -1},
      {IgcWorkState::Done, 0, true, 2, 0, 1, IgcWorkException::PurgeFailed},
      {IgcWorkState::Done, 1, false, 0, 0, 0, -1},
  };
  for (const Case& c : cases) {
    IgcSmartPointer<PurgeWork> w(new PurgeWork);
    w->throwOnDiscard = c.throwOnDiscard;
    w->setWorkState(c.state);
    if (c.sticky) {
      w->lockUse(IgcPriRank(0x38000000), 0.5);
    }
    int32_t soft = w->softRefs();
    w->addSoftRef();  // the purge's reference
    EXPECT_EQ(w->onPurge(), c.result);
    // onPurge gives back the reference taken for it on each path, the refusal and the failed
    // discard included.
    EXPECT_EQ(w->softRefs(), soft);
    EXPECT_EQ(w->cleanups, c.cleanups);
    EXPECT_EQ(w->discards, c.discards);
    // No step has run since onPurge, so the exception reached the handler by a direct call and not
    // as a posted message.
    if (c.code >= 0) {
      auto* we = dynamic_cast<IgcWorkException*>(w->caught.get());
      ASSERT_NE(we, nullptr);
      EXPECT_EQ(we->code(), c.code);
    } else {
      EXPECT_FALSE(w->caught);
    }
    // Even a failed discard ends in Waiting; a refused purge leaves the state untouched.
    EXPECT_EQ(w->workState(), c.sticky ? c.state : IgcWorkState::Waiting);
    if (c.sticky) w->releaseUse();
    w->caught.release();
  }
  IgcWorkStepLoop();
}

TEST_F(IgcWork__DeathTest, AnUnhandledMessageEndsTheProcessAtIgcWork__) {
  // Threadsafe style runs the binary anew for the child, which avoids going on in a bare fork of a
  // process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // TryRun, Destroy and Purge are absent because BareWork or its base has a handler for them.
  struct Case {
    const char* name;
    void (*post)(IgcWork__*);
  } cases[] = {
      {"Attach", [](IgcWork__* w) { w->postAttach(nullptr, 0, 0); }},
      {"CatchException", [](IgcWork__* w) { w->postCatchException(new IgcEx_LogicError(IgcHere, "e")); }},
      {"DeliverResult", [](IgcWork__* w) { w->deliverResult(new IgcWorkResultHolder); }},
      {"Detach", [](IgcWork__* w) { w->postDetach(nullptr); }},
      {"DropSuppliers", [](IgcWork__* w) { w->postDropSuppliers(); }},
      {"RunCompleted", [](IgcWork__* w) { w->postRunCompleted(); }},
      {"SupplyIsDone", [](IgcWork__* w) { w->postSupplyIsDone(0); }},
      {"SupplyIsNotDone", [](IgcWork__* w) { w->postSupplyIsNotDone(0); }},
      {"SupplyStolen", [](IgcWork__* w) { w->postSupplyStolen(nullptr); }},
  };
  for (const Case& c : cases) {
    // EXPECT_DEATH matches the child's stderr only, so stdout is redirected there in case the text
    // is printed on it. Flushing first keeps output buffered earlier out of the match.
    EXPECT_DEATH(
        {
          std::cout.flush();
          std::fflush(stdout);
          dup2(STDERR_FILENO, STDOUT_FILENO);
          IgcSmartPointer<BareWork> w(new BareWork);
          c.post(w.get());
          IgcWorkStepLoop();
        },
        "Unrecoverable condition at IgcWork__ \\(")
        << c.name;
  }
}
