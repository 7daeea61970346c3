/*
 * Exercises the completion port road: starting and stopping its threads, undoing a start that
 * fails, and turning completion packets into request states. The fixture notes the thread count
 * before a test and expects it back afterwards, with no transfer left issued. In the transfer
 * tests a RecordingDevice takes the requests and the test itself posts the packets with chosen
 * byte counts, keys and errors, so each outcome can be forced. A request must be in flight before
 * its packet is posted, since the packet names it by its overlapped block.
 */
#include "IgcIo/IgcIoNt.h"

#include <gtest/gtest.h>

#include "Igc/IgcHeapAlloc.h"
#include "Igc/IgcModule.h"
#include "Igc/IgcSemaphore.h"
#include "IgcIo/IgcAsyncTestSupport.h"
#include "TestThreads.h"
#include "IgcIo/IgcIoSettings.h"
#include "Platform/PlatSystem.h"
#include "Platform/PlatThread.h"

using iotest::newRequest;
using iotest::Receiver;
using iotest::RecordingDevice;
using iotest::RequestPtr;
using S = IgcIoRequestState;

namespace {

class IgcIoNtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IgcHeapInit();  // its compactor thread runs before the counts below
    IgcSetWin9xRoad(false);
    IgcClearExceptionQueue();
    baseline_ = testThreadCount();
  }
  void TearDown() override {
    IgcIoNt_Stop();
    // A thread count set in one test stays in the settings, as does the processor override below;
    // both go back to 0 so that they do not shape the next test's start.
    IgcIoSettings::instance().setCompletionThreads(0);
    IgcIoSettings::instance().setNetworkOn(false);
    Plat::setCpuCountOverride(0);
    EXPECT_EQ(settledThreadCount(baseline_), baseline_);
    EXPECT_EQ(IgcIoDeviceFile::issuedCount(), 0);
    IgcClearExceptionQueue();
  }
  int baseline_ = 0;
};

TEST_F(IgcIoNtTest, TwoProcessorsGiveFourThreadsAndConcurrencyTwo) {
  Plat::setCpuCountOverride(2);
  IgcIoNt_Start();
  ASSERT_NE(IgcIoNt_FilePort(), nullptr);
  EXPECT_EQ(IgcIoSettings::instance().completionThreads(), 4);
  EXPECT_EQ(IgcIoNt_FileThreadCount(), 4);
  EXPECT_EQ(IgcIoNt_Concurrency(), 2);
  EXPECT_EQ(Plat::completionPortConcurrency(IgcIoNt_FilePort()), 2);
  // The port runs executor threads of its own beside the four completion threads, so they must be
  // added to the expected total.
  int executors = Plat::completionPortExecutorThreads(IgcIoNt_FilePort());
  EXPECT_EQ(testThreadCount(), baseline_ + 4 + executors);
  EXPECT_EQ(IgcIoNt_NetPort(), nullptr);
  IgcIoNt_Start();  // a second start changes nothing
  EXPECT_EQ(testThreadCount(), baseline_ + 4 + executors);
  IgcIoNt_Stop();
  EXPECT_EQ(IgcIoNt_FilePort(), nullptr);
  EXPECT_EQ(settledThreadCount(baseline_), baseline_);
}

TEST_F(IgcIoNtTest, ClosingAPortReturnsAfterAllItsThreadsEnded) {
  IgcSemaphore stop;
  Plat::CompletionPort* port = IgcIoNt_CreatePort(1, 5, &stop);
  int executors = Plat::completionPortExecutorThreads(port);
  EXPECT_EQ(testThreadCount(), baseline_ + 5 + executors);
  // Takes the same count and semaphore as the create call, because the close waits for one release
  // from each of the five threads.
  IgcIoNt_ClosePort(port, 5, &stop);
  EXPECT_EQ(settledThreadCount(baseline_), baseline_);
  EXPECT_EQ(stop.count(), 0);  // each thread released it once, the close took all five
}

TEST_F(IgcIoNtTest, TheNetworkSwitchFailsTheStartCleanly) {
  IgcIoSettings::instance().setNetworkOn(true);
  try {
    IgcIoNt_Start();
    FAIL();
  } catch (IgcException* e) {
    // The exception arrives as a bare pointer; the holder takes it over, so it is released when
    // the handler ends.
    IgcExceptionPtr hold(e);
    EXPECT_NE(dynamic_cast<IgcEx_Module*>(e), nullptr) << e->description();
  }
  EXPECT_EQ(IgcIoNt_FilePort(), nullptr);
  EXPECT_EQ(IgcIoNt_NetPort(), nullptr);
  EXPECT_EQ(settledThreadCount(baseline_), baseline_);
}

TEST_F(IgcIoNtTest, AFailedThreadStartUndoesThePort) {
  IgcSemaphore stop;
  // The failure hits the next thread started, so it is armed just before the create call. A create
  // that did not throw would set port, and the null check below would fail.
  Plat::failNextThreadStart();
  // The port's executor threads start first and take the failure.
  Plat::CompletionPort* port = nullptr;
  try {
    port = IgcIoNt_CreatePort(1, 3, &stop);
  } catch (IgcException* e) {
    IgcExceptionPtr hold(e);
    EXPECT_NE(dynamic_cast<IgcEx_System*>(e), nullptr);
  }
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(settledThreadCount(baseline_), baseline_);
}

// The outcome of each kind of completion, served by one completion thread so
// that a later success packet shows the earlier one was handled.
TEST_F(IgcIoNtTest, CompletionOutcomes) {
  IgcIoSettings::instance().setCompletionThreads(1);
  IgcIoNt_Start();
  Plat::CompletionPort* port = IgcIoNt_FilePort();
  auto dev = RecordingDevice::create();
  constexpr std::uintptr_t kKey = 42;
  // A read failure is queued whenever fewer than the 8 requested bytes arrive, whatever the error:
  // 3 bytes with error 0 give one, while access denied with all 8 bytes gives only the system
  // error. The key matters for the empty packet, where 0 brings a closed notification.
  struct Case {
    const char* name;
    int error;
    std::uint32_t bytes;
    std::uintptr_t key;
    S state;
    int closed;
    int systemPosts;
    int readFailurePosts;
  } cases[] = {
      {"success", 0, 8, kKey, S::Done, 0, 0, 0},
      {"operation aborted", Plat::kErrorOperationAborted, 0, kKey, S::Aborted, 0, 0, 1},
      {"invalid handle", Plat::kErrorInvalidHandle, 0, kKey, S::Aborted, 0, 0, 1},
      {"connection closed", Plat::kErrorNetnameDeleted, 0, kKey, S::Aborted, 1, 0, 1},
      {"other error", Plat::kErrorAccessDenied, 0, kKey, S::Aborted, 0, 1, 1},
      {"empty packet of key 0", 0, 0, 0, S::Aborted, 1, 0, 1},
      {"short transfer", 0, 3, kKey, S::Aborted, 0, 0, 1},
      {"failed with all bytes", Plat::kErrorAccessDenied, 8, kKey, S::Aborted, 0, 1, 0},
  };
  for (const Case& c : cases) {
    Receiver rec;
    RequestPtr r = newRequest(0, 8);
    r->attachReceiver(&rec);
    dev->issueRead(r.get());
    ASSERT_EQ(r->state(), S::InFlight);
    // All rows share one device, so the notifications are counted as a difference.
    int closedBefore = dev->closedNotifications();
    Plat::postCompletion(port, c.bytes, c.key, r->overlapped(), c.error);
    EXPECT_EQ(rec.waitDone(), c.state) << c.name;
    // A success packet behind it: once it is served, the case is complete.
    Receiver after;
    RequestPtr sentinel = newRequest(0, 8);
    sentinel->attachReceiver(&after);
    dev->issueRead(sentinel.get());
    Plat::postCompletion(port, 8, kKey, sentinel->overlapped());
    EXPECT_EQ(after.waitDone(), S::Done);
    EXPECT_EQ(rec.done(), 1) << c.name;
    EXPECT_EQ(r->issueCount(), 0) << c.name;
    EXPECT_EQ(dev->closedNotifications() - closedBefore, c.closed) << c.name;
    int system = 0, readFailure = 0;
    // Empties the queue, so the next row counts only its own exceptions.
    while (!IgcExceptionQueueEmpty()) {
      IgcSmartPointer<IgcException> e = IgcPopException();
      if (auto* s = dynamic_cast<IgcEx_System*>(e.get())) {
        ++system;
        EXPECT_EQ(s->code(), c.error);
      }
      if (dynamic_cast<IgcIoEx_ReadFailure*>(e.get())) ++readFailure;
    }
    EXPECT_EQ(system, c.systemPosts) << c.name;
    EXPECT_EQ(readFailure, c.readFailurePosts) << c.name;
  }
  EXPECT_EQ(IgcIoDeviceFile::issuedCount(), 0);
}

TEST_F(IgcIoNtTest, FourShortTransfersDoNotStallTheOthers) {
  IgcIoNt_Start();
  Plat::CompletionPort* port = IgcIoNt_FilePort();
  auto dev = RecordingDevice::create();
  std::vector<RequestPtr> requests;
  std::vector<std::unique_ptr<Receiver>> receivers;
  for (int i = 0; i < 8; ++i) {
    receivers.push_back(std::make_unique<Receiver>());
    requests.push_back(newRequest(i, 8));
    requests.back()->attachReceiver(receivers.back().get());
    dev->issueRead(requests.back().get());
  }
  // Requests 0 to 3 hold the device's four places and end with 1 byte of 8; requests 4 to 7 wait
  // behind them.
  for (int i = 0; i < 4; ++i) Plat::postCompletion(port, 1, 7, requests[i]->overlapped());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(receivers[i]->waitDone(), S::Aborted);
  dev->waitStarted(8);
  // The four waiting ones were started as the short ones ended.
  for (int i = 4; i < 8; ++i) {
    IgcIoRequest* started = nullptr;
    for (IgcIoRequest* r : dev->started())
      if (r == requests[i].get()) started = r;
    ASSERT_EQ(started, requests[i].get()) << i;
    Plat::postCompletion(port, 8, 7, started->overlapped());
  }
  for (int i = 4; i < 8; ++i) EXPECT_EQ(receivers[i]->waitDone(), S::Done);
  // The receivers were declared last and would be destroyed first; this drops the requests while
  // their receivers still exist.
  requests.clear();
}

}  // namespace
