/*
 * Drives IgcIoDeviceFile through a recording device whose started transfers stay pending until a
 * test calls complete, so the states between issue and end can be checked. The count of issued
 * requests and the top waiting class are static and shared by all devices. Four transfers may be
 * in flight; further requests wait in their device's queue for their priority class, and a
 * completion passes its place to the next one. Most tests therefore fill the four places, queue
 * more requests and then complete transfers one by one. Each must end what it started, because the
 * fixture checks the shared counters before and after.
 */
#include "IgcIo/IgcIoDeviceFile.h"

#include <gtest/gtest.h>

#include "IgcIo/IgcAsyncTestSupport.h"

using iotest::complete;
using iotest::newRequest;
using iotest::Receiver;
using iotest::RecordingDevice;
using iotest::RequestPtr;
using S = IgcIoRequestState;

namespace {

class IgcIoDeviceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IgcClearExceptionQueue();
    // A request left over from an earlier test would shift the counts below. A fatal failure here
    // keeps the test body from running.
    ASSERT_EQ(IgcIoDeviceFile::issuedCount(), 0);
    ASSERT_EQ(IgcIoDeviceFile::topClass(), -1);
  }
  void TearDown() override {
    // Every test leaves nothing in flight and nothing waiting.
    EXPECT_EQ(IgcIoDeviceFile::issuedCount(), 0);
    // The value -1 means that no class has a waiting request.
    EXPECT_EQ(IgcIoDeviceFile::topClass(), -1);
    IgcClearExceptionQueue();
  }

  // Fills the four places with reads of dev at offsets 0..3.
  std::vector<RequestPtr> fill(RecordingDevice* dev) {
    // Needs all four places free: with one taken, the last read would be queued and fail the
    // InFlight check. The returned pointers keep the requests alive for later checks.
    std::vector<RequestPtr> v;
    for (int i = 0; i < 4; ++i) {
      v.push_back(newRequest(i, 8));
      dev->issueRead(v.back().get());
      EXPECT_EQ(v.back()->state(), S::InFlight);
    }
    EXPECT_EQ(IgcIoDeviceFile::issuedCount(), 4);
    return v;
  }
  // Ends every recorded transfer from index `from` on, in order.
  static void completeFrom(RecordingDevice* dev, std::size_t from) {
    // The list can grow while the loop runs, since a completion may start a waiting request. Such
    // requests are ended too, and the loop stops at the null that follows the last started one.
    for (std::size_t i = from; IgcIoRequest* r = dev->startedAt(i); ++i) complete(r, r->length());
  }
};

// The device's and the request's locks, taken several times a transfer, are
// recursive and spin before they sleep.
TEST_F(IgcIoDeviceFileTest, TheLocksOfATransferAreRecursiveAdaptive) {
  auto dev = RecordingDevice::create();
  RequestPtr r = newRequest(0, 8);
  EXPECT_EQ(dev->deviceMutex().kind(), IgcMutexKind::RecursiveAdaptive);
  EXPECT_EQ(r->mutex().kind(), IgcMutexKind::RecursiveAdaptive);
}

TEST_F(IgcIoDeviceFileTest, WaitingRequestsStartByClassThenQueuePriorityThenOffset) {
  auto a = RecordingDevice::create();
  auto b = RecordingDevice::create();
  auto c = RecordingDevice::create();
  std::vector<RequestPtr> busy = fill(a.get());
  // The class follows the top hex digit of the priority: 0x2F000000 gives 2, 0x30000001 gives 3.
  RequestPtr a100 = newRequest(100, 8, 0x2F000000);  // class 2
  RequestPtr b300 = newRequest(300, 8, 0x30000001);  // class 3, low queue priority
  RequestPtr b200 = newRequest(200, 8, 0x30000001);
  RequestPtr c900 = newRequest(900, 8, 0x38000000);  // class 3, high queue priority
  a->issueRead(a100.get());
  b->issueRead(b300.get());
  b->issueRead(b200.get());
  c->issueRead(c900.get());
  EXPECT_EQ(IgcIoDeviceFile::topClass(), 3);
  // c's request goes first despite the largest offset, because its queue has the highest priority
  // in class 3. In b's queue offset 200 precedes 300. The class 2 request comes last although its
  // offset is the smallest.
  IgcIoRequest* expected[] = {c900.get(), b200.get(), b300.get(), a100.get()};
  for (int i = 0; i < 4; ++i) {
    // Those not yet due must still wait, so a completion that started two requests at once would
    // fail here.
    for (int j = i; j < 4; ++j) EXPECT_EQ(expected[j]->state(), S::Queued) << i << " " << j;
    complete(busy[i].get(), 8);
    EXPECT_EQ(busy[i]->state(), S::Done);
    EXPECT_EQ(expected[i]->state(), S::InFlight) << i;
    EXPECT_EQ(IgcIoDeviceFile::issuedCount(), 4);  // one ended, one started
  }
  EXPECT_EQ(IgcIoDeviceFile::topClass(), -1);
  for (IgcIoRequest* r : expected) complete(r, 8);
}

TEST_F(IgcIoDeviceFileTest, EqualOffsetsStartLatestFirst) {
  auto a = RecordingDevice::create();
  std::vector<RequestPtr> busy = fill(a.get());
  // Same device, offset and priority, so only the order of issue can decide.
  RequestPtr first = newRequest(64, 8);
  RequestPtr second = newRequest(64, 8);
  a->issueRead(first.get());
  a->issueRead(second.get());
  complete(busy[0].get(), 8);
  EXPECT_EQ(second->state(), S::InFlight);
  EXPECT_EQ(first->state(), S::Queued);
  // The first of these completions starts the request still queued, so both can be ended below.
  for (std::size_t i = 1; i < 4; ++i) complete(busy[i].get(), 8);
  complete(second.get(), 8);
  complete(first.get(), 8);
}

TEST_F(IgcIoDeviceFileTest, CancelledWhileQueuedEndsWithoutATransfer) {
  auto a = RecordingDevice::create();
  std::vector<RequestPtr> busy = fill(a.get());
  Receiver rec;
  RequestPtr cancelled = newRequest(10, 8);
  RequestPtr next = newRequest(20, 8);
  cancelled->attachReceiver(&rec);
  a->issueRead(cancelled.get());
  a->issueRead(next.get());
  cancelled->cancel();
  EXPECT_EQ(cancelled->state(), S::CancelledQueued);
  // One completion deals with both waiting requests: offset 10 is ended without a transfer, and
  // the free place goes to offset 20.
  complete(busy[0].get(), 8);
  EXPECT_EQ(rec.done(), 1);
  EXPECT_EQ(rec.state(), S::CancelledQueued);
  EXPECT_EQ(cancelled->issueCount(), 0);
  EXPECT_EQ(next->state(), S::InFlight);  // the loop went on
  // Four from fill and one for offset 20; a transfer for the cancelled request would make six.
  EXPECT_EQ(a->started().size(), 5u);
  completeFrom(a.get(), 1);
}

TEST_F(IgcIoDeviceFileTest, CancelledBeforeIssueStaysUnissued) {
  auto a = RecordingDevice::create();
  Receiver rec;
  {
    RequestPtr r = newRequest(0, 8);
    r->attachReceiver(&rec);
    r->cancel();
    // Issuing a request that is already cancelled neither throws nor starts anything.
    a->issueRead(r.get());
    EXPECT_EQ(r->state(), S::CancelledNew);
    EXPECT_EQ(r->issueCount(), 0);
    EXPECT_TRUE(a->started().empty());
    // The receiver hears nothing while r still holds the request.
    EXPECT_EQ(rec.done(), 0);
  }
  // Leaving the block released the request, and that is what told the receiver. It sees Aborted,
  // not the CancelledNew state read above.
  EXPECT_EQ(rec.done(), 1);
  EXPECT_EQ(rec.state(), S::Aborted);
}

TEST_F(IgcIoDeviceFileTest, IssueWithThreeReceiversFailsUnchanged) {
  auto a = RecordingDevice::create();
  Receiver x, y, z;
  RequestPtr r = newRequest(0, 8);
  r->attachReceiver(&x);
  r->attachReceiver(&y);
  // Attaching the third receiver is accepted; the refusal comes from issueRead.
  r->attachReceiver(&z);
  try {
    a->issueRead(r.get());
    FAIL();
  } catch (IgcException* e) {
    IgcExceptionPtr hold(e);
    EXPECT_NE(std::strstr(e->description(), "too many receivers for IgcIoRequest"), nullptr);
  }
  // The refusal leaves no trace on the request: the state, the issue count and the device's list
  // are as before.
  EXPECT_EQ(r->state(), S::New);
  EXPECT_EQ(r->issueCount(), 0);
  EXPECT_TRUE(a->started().empty());
}

TEST_F(IgcIoDeviceFileTest, RaisingToAHigherClassMovesAtOnce) {
  auto a = RecordingDevice::create();
  auto b = RecordingDevice::create();
  std::vector<RequestPtr> busy = fill(a.get());
  // Class 1 against class 2 for the other request, so without the raise this one would start
  // second.
  RequestPtr raised = newRequest(10, 8, 0x10000000);
  RequestPtr other = newRequest(20, 8, 0x28000000);
  a->issueRead(raised.get());
  b->issueRead(other.get());
  raised->setPriority(0x30000000);
  EXPECT_EQ(raised->priority(), 0x30000000);
  EXPECT_EQ(raised->state(), S::Queued);
  EXPECT_EQ(IgcIoDeviceFile::topClass(), 3);
  // It was the only request in a's class 1 queue, which must leave the shared list as soon as it
  // is empty, before any completion.
  EXPECT_FALSE(a->queue(1).isLinked());
  complete(busy[0].get(), 8);
  EXPECT_EQ(raised->state(), S::InFlight);
  EXPECT_EQ(other->state(), S::Queued);
  for (std::size_t i = 1; i < 4; ++i) complete(busy[i].get(), 8);
  complete(raised.get(), 8);
  complete(other.get(), 8);
}

TEST_F(IgcIoDeviceFileTest, LoweringLeavesTheQueuePriorityUntilItsRequestLeaves) {
  struct Case {
    bool lower;
    bool otherBeforeSecond;  // device b's request starts before a's second one
  } cases[] = {{false, true}, {true, false}};
  for (const Case& c : cases) {
    auto a = RecordingDevice::create();
    auto b = RecordingDevice::create();
    std::vector<RequestPtr> busy = fill(a.get());
    // All three are in class 2, so the priorities of the two queues decide: a's stands at
    // 0x2F000000 through this request, b's at 0x28000000.
    RequestPtr first = newRequest(10, 8, 0x2F000000);
    RequestPtr second = newRequest(20, 8, 0x21000000);
    RequestPtr other = newRequest(5, 8, 0x28000000);
    a->issueRead(first.get());
    a->issueRead(second.get());
    b->issueRead(other.get());
    if (c.lower) {
      first->setPriority(0x20000000);
      // The queue keeps the old value although its requests now have only 0x20000000 and
      // 0x21000000.
      EXPECT_EQ(a->queue(2).priority(), 0x2F000000);
    }
    complete(busy[0].get(), 8);
    // Starts first in both cases: a's queue ranks ahead of b's, and offset 10 comes before 20.
    EXPECT_EQ(first->state(), S::InFlight);
    // If nothing was lowered, a's queue is left with 0x21000000 once its first request has gone,
    // so b's 0x28000000 wins. After the lowering a's queue still ranks ahead, and its second
    // request starts before b's.
    complete(busy[1].get(), 8);
    EXPECT_EQ(other->state(), c.otherBeforeSecond ? S::InFlight : S::Queued) << c.lower;
    EXPECT_EQ(second->state(), c.otherBeforeSecond ? S::Queued : S::InFlight) << c.lower;
    // The first of these two completions starts the request still queued, so all three are in
    // flight for the loop below.
    for (std::size_t i = 2; i < 4; ++i) complete(busy[i].get(), 8);
    for (auto* r : {first.get(), second.get(), other.get()}) complete(r, 8);
  }
}

TEST_F(IgcIoDeviceFileTest, PrioritiesOutsideTheClassesUseTheNearestQueue) {
  auto a = RecordingDevice::create();
  std::vector<RequestPtr> busy = fill(a.get());
  RequestPtr negative = newRequest(10, 8, -5);
  RequestPtr huge = newRequest(20, 8, 0x7FFFFFFF);
  a->issueRead(negative.get());
  a->issueRead(huge.get());
  // The priority -5 lands in class 0, and 0x7FFFFFFF, whose top digit is 7, in class 3.
  EXPECT_TRUE(a->queue(0).isLinked());
  EXPECT_TRUE(a->queue(3).isLinked());
  EXPECT_EQ(IgcIoDeviceFile::topClass(), 3);
  huge->setPriority(INT32_MIN);  // moves to class 0
  EXPECT_FALSE(a->queue(3).isLinked());
  EXPECT_EQ(IgcIoDeviceFile::topClass(), 0);
  // Six transfers end here: the four from fill and the two waiting requests they start.
  completeFrom(a.get(), 0);
  EXPECT_EQ(negative->state(), S::Done);
  EXPECT_EQ(huge->state(), S::Done);
}

TEST_F(IgcIoDeviceFileTest, AFailedStartEndsTheRequestAsAbortedAtOnce) {
  auto a = RecordingDevice::create();
  // In issue: a write failure.
  Receiver rec;
  RequestPtr r = newRequest(0, 8);
  r->attachReceiver(&rec);
  // With a write failure issueRead returns normally, and the receiver learns of it through the
  // Aborted state.
  a->failNextStarts(1, /*asRead=*/false);
  a->issueRead(r.get());
  EXPECT_EQ(rec.done(), 1);
  EXPECT_EQ(rec.state(), S::Aborted);
  EXPECT_EQ(r->issueCount(), 0);
  EXPECT_EQ(IgcIoDeviceFile::issuedCount(), 0);

  // In issueQueued: the failed one ends, the next waiting one starts.
  std::vector<RequestPtr> busy = fill(a.get());
  Receiver rec2;
  RequestPtr failing = newRequest(100, 8);
  RequestPtr after = newRequest(200, 8);
  failing->attachReceiver(&rec2);
  a->issueRead(failing.get());
  a->issueRead(after.get());
  // Set only after fill and the queueing, so it strikes the start that the next completion makes,
  // that of offset 100.
  a->failNextStarts(1, false);
  complete(busy[0].get(), 8);
  EXPECT_EQ(rec2.state(), S::Aborted);
  EXPECT_EQ(rec2.done(), 1);
  EXPECT_EQ(after->state(), S::InFlight);
  completeFrom(a.get(), 1);
}

TEST_F(IgcIoDeviceFileTest, AReadFailureAtTheStartReachesTheIssuer) {
  auto a = RecordingDevice::create();
  Receiver rec;
  RequestPtr r = newRequest(0, 8);
  r->attachReceiver(&rec);
  // Unlike the write failure in the test before, a read failure is thrown to the caller of
  // issueRead.
  a->failNextStarts(1, /*asRead=*/true);
  try {
    a->issueRead(r.get());
    FAIL();
  } catch (IgcException* e) {
    IgcExceptionPtr hold(e);
    EXPECT_NE(dynamic_cast<IgcIoEx_ReadFailure*>(e), nullptr);
  }
  // The count and the place are already given back when the exception arrives.
  EXPECT_EQ(r->issueCount(), 0);
  EXPECT_EQ(IgcIoDeviceFile::issuedCount(), 0);
  // Every receiver hears at once, not when the issuer lets the request go.
  EXPECT_EQ(rec.done(), 1);
  EXPECT_EQ(rec.disposed(), 1);
  EXPECT_EQ(rec.state(), S::Aborted);
  EXPECT_TRUE(r->isFinished());
  // Letting the request go must not tell the receiver a second time.
  r.release();
  EXPECT_EQ(rec.done(), 1);
}

TEST_F(IgcIoDeviceFileTest, ShortCompletionsEndAbortedAndFreeTheirPlaces) {
  auto a = RecordingDevice::create();
  std::vector<RequestPtr> busy = fill(a.get());
  std::vector<RequestPtr> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.push_back(newRequest(100 + i, 8));
    a->issueRead(waiting.back().get());
  }
  Receiver rec;
  busy[0]->attachReceiver(&rec);
  // Four short completions would hold all four places if they stayed unfinished.
  for (auto& r : busy) complete(r.get(), 3);
  // Only 3 of the 8 requested bytes arrived, and a short read ends as Aborted, not Done.
  EXPECT_EQ(rec.state(), S::Aborted);
  for (auto& r : busy) {
    EXPECT_EQ(r->state(), S::Aborted);
    EXPECT_TRUE(r->isFinished());
    EXPECT_EQ(r->issueCount(), 0);
  }
  // These failures were not thrown out of complete; they wait in the exception queue, one for each
  // short read. Draining them also checks their type.
  EXPECT_EQ(iotest::drainExceptions<IgcIoEx_ReadFailure>(), 4);
  // Each short read passed its place on to one waiting request.
  for (auto& r : waiting) EXPECT_EQ(r->state(), S::InFlight);
  // Indexes 0 to 3 are the short reads; the requests they let in follow from 4.
  completeFrom(a.get(), 4);
}

TEST_F(IgcIoDeviceFileTest, CancelAllFinishesQueuedAndInFlightAndTheLaterCompletionStartsOthers) {
  auto a = RecordingDevice::create();
  auto b = RecordingDevice::create();
  std::vector<RequestPtr> busy = fill(a.get());
  Receiver queuedRec, flightRec;
  RequestPtr queued = newRequest(100, 8);
  RequestPtr otherDevice = newRequest(0, 8);
  queued->attachReceiver(&queuedRec);
  busy[0]->attachReceiver(&flightRec);
  a->issueRead(queued.get());
  b->issueRead(otherDevice.get());
  // Concerns only a's requests. b's stays queued, because the cancelled transfers keep their
  // places until they end.
  a->cancelAll();
  EXPECT_EQ(queuedRec.state(), S::CancelledQueued);
  EXPECT_EQ(queued->issueCount(), 0);
  EXPECT_EQ(flightRec.state(), S::CancelledInFlight);
  // The request has let go of its device, so its completion has to manage without one.
  EXPECT_FALSE(busy[0]->device());
  EXPECT_EQ(busy[0]->issueCount(), 1);  // the transfer still ends later
  EXPECT_EQ(otherDevice->state(), S::Queued);
  // The transfers end on a thread that finds no device; b's request starts.
  complete(busy[0].get(), 8);
  EXPECT_EQ(busy[0]->issueCount(), 0);
  EXPECT_EQ(otherDevice->state(), S::InFlight);
  for (std::size_t i = 1; i < 4; ++i) complete(busy[i].get(), 8);
  complete(otherDevice.get(), 8);
  // Told once, by cancelAll; the late completion adds no second call.
  EXPECT_EQ(flightRec.done(), 1);
}

TEST_F(IgcIoDeviceFileTest, RequestsCancelledInFlightFinishWithTheirCancelledState) {
  auto a = RecordingDevice::create();
  Receiver rec;
  RequestPtr r = newRequest(0, 8);
  r->attachReceiver(&rec);
  a->issueRead(r.get());
  // Cancelling marks the request but does not end its transfer; the completion below does that.
  r->cancel();
  EXPECT_EQ(r->state(), S::CancelledInFlight);
  // All 8 bytes arrive, yet the request keeps its cancelled state and does not become Done.
  complete(r.get(), 8);
  EXPECT_EQ(rec.state(), S::CancelledInFlight);
  r->cancel();
  EXPECT_EQ(r->state(), S::CancelledInFlight);  // stays
}

TEST_F(IgcIoDeviceFileTest, DoneThenCancelledBecomesCancelledFinished) {
  auto a = RecordingDevice::create();
  RequestPtr r = newRequest(0, 8);
  a->issueRead(r.get());
  complete(r.get(), 8);
  EXPECT_EQ(r->state(), S::Done);
  // A finished request can still be cancelled. Done changes here, whereas a request cancelled in
  // flight kept its state in the test above.
  r->cancel();
  EXPECT_EQ(r->state(), S::CancelledFinished);
}

TEST_F(IgcIoDeviceFileTest, ARequestReleasedByItsUserLivesUntilItsTransferEnds) {
  auto a = RecordingDevice::create();
  Receiver rec;
  // A plain pointer that holds no reference, so it cannot be what keeps the request alive.
  IgcIoRequest* raw;
  {
    RequestPtr r = newRequest(0, 8);
    r->attachReceiver(&rec);
    a->issueRead(r.get());
    raw = r.get();
  }
  EXPECT_EQ(rec.done(), 0);
  // The pending transfer keeps the request alive, so raw may still be used although r is gone.
  EXPECT_EQ(raw->issueCount(), 1);
  complete(raw, 8);  // drops the last reference
  // Read through the receiver, because raw must not be touched after the completion.
  EXPECT_EQ(rec.state(), S::Done);
  EXPECT_EQ(rec.done(), 1);
}

}  // namespace
