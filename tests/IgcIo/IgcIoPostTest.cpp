/*
 * Exercises the posted road, where an issued transfer becomes a queue entry that one of 32 threads
 * later carries out on a real temporary file. Several tests issue before the threads start, which
 * holds the entries in the queue, so that its count and the cancel or stop that follows do not
 * race with a thread. The fixture fills the file with a known pattern, and after each test it
 * expects no thread, queue entry or issued transfer to be left.
 */
#include "IgcIo/IgcIoPost.h"

#include <gtest/gtest.h>

#include <cstring>

#include "Igc/IgcHeapAlloc.h"
#include "IgcIo/IgcAsyncTestSupport.h"
#include "TestThreads.h"
#include "IgcIo/IgcIoSettings.h"
#include "Platform/PlatThread.h"

using iotest::FdDevice;
using iotest::newRequest;
using iotest::Receiver;
using iotest::RequestPtr;
using iotest::TempFile;
using S = IgcIoRequestState;

namespace {

class IgcIoPostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IgcHeapInit();  // its compactor thread runs before the counts below
    IgcSetWin9xRoad(true);
    IgcClearExceptionQueue();
    baseline_ = testThreadCount();
    std::vector<char> bytes(4096);
    // The byte at offset i is i * 7 cut to 8 bits, so a read shows where it came from within a
    // stretch of 256 bytes: offset 100 holds 700 - 512 = 188.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    ASSERT_EQ(Plat::writeFileAt(file_.fd(), bytes.data(), bytes.size(), 0), 4096);
  }
  void TearDown() override {
    IgcIoPost_Stop();
    IgcSetWin9xRoad(false);
    EXPECT_EQ(settledThreadCount(baseline_), baseline_);
    EXPECT_EQ(IgcIoPost_LiveThreads(), 0);
    EXPECT_EQ(IgcIoPost::queuedCount(), 0);
    EXPECT_EQ(IgcIoDeviceFile::issuedCount(), 0);
    IgcClearExceptionQueue();
  }
  int baseline_ = 0;
  TempFile file_;
};

TEST_F(IgcIoPostTest, StartsThirtyTwoThreadsAndStopJoinsThemAll) {
  IgcIoPost_Start();
  EXPECT_TRUE(IgcIoSettings::instance().running());
  EXPECT_EQ(IgcIoPost_ThreadCount(), 32);
  EXPECT_EQ(IgcIoPost_LiveThreads(), 32);
  EXPECT_EQ(testThreadCount(), baseline_ + 32);
  IgcIoPost_Start();  // a second start changes nothing
  EXPECT_EQ(testThreadCount(), baseline_ + 32);
  IgcIoPost_Stop();
  EXPECT_FALSE(IgcIoSettings::instance().running());
  EXPECT_EQ(IgcIoPost_ThreadCount(), 0);
  EXPECT_EQ(IgcIoPost_LiveThreads(), 0);
  EXPECT_EQ(settledThreadCount(baseline_), baseline_);
}

TEST_F(IgcIoPostTest, AStartedTransferWaitsInTheQueueUntilTheThreadsStart) {
  auto dev = FdDevice::create(file_.fd());
  Receiver rec;
  RequestPtr r = newRequest(100, 50);
  r->attachReceiver(&rec);
  dev->issueAs(r.get(), IgcIoRequestKind::Read);
  EXPECT_EQ(IgcIoPost::queuedCount(), 1);
  EXPECT_EQ(r->state(), S::InFlight);
  IgcIoPost_Start();
  EXPECT_EQ(rec.waitDone(), S::Done);
  EXPECT_EQ(static_cast<unsigned char*>(r->data())[0], static_cast<unsigned char>(100 * 7));
}

TEST_F(IgcIoPostTest, AWriteCancelledInFlightLeavesTheFileUnchanged) {
  auto dev = FdDevice::create(file_.fd());
  Receiver rec;
  RequestPtr w = newRequest(100, 50);
  std::memset(w->data(), 'X', 50);
  w->attachReceiver(&rec);
  dev->issueAs(w.get(), IgcIoRequestKind::Write);
  EXPECT_EQ(w->state(), S::InFlight);  // its entry waits for a thread
  // The cancel reaches a request that is in flight but not yet served. The thread that later takes
  // the entry must end it without writing, and no exception is queued, because a cancel is no
  // failure.
  w->cancel();
  IgcIoPost_Start();
  EXPECT_EQ(rec.waitDone(), S::CancelledInFlight);
  std::vector<char> back(4096);
  ASSERT_EQ(Plat::readFileAt(file_.fd(), back.data(), back.size(), 0), 4096);
  // The whole file is compared, so a write at a wrong offset would show as well as one at 100 to
  // 149.
  for (std::size_t i = 0; i < back.size(); ++i) ASSERT_EQ(back[i], static_cast<char>(i * 7)) << i;
  EXPECT_TRUE(IgcExceptionQueueEmpty());
}

TEST_F(IgcIoPostTest, TheStopEndsEntriesLeftInTheQueueAsAborted) {
  auto dev = FdDevice::create(file_.fd());
  std::vector<RequestPtr> requests;
  std::vector<std::unique_ptr<Receiver>> receivers;
  for (int i = 0; i < 6; ++i) {
    receivers.push_back(std::make_unique<Receiver>());
    requests.push_back(newRequest(i * 10, 10));
    requests.back()->attachReceiver(receivers.back().get());
    dev->issueAs(requests.back().get(), IgcIoRequestKind::Read);
  }
  EXPECT_EQ(IgcIoPost::queuedCount(), 4);  // two wait for a place
  IgcIoPost_Stop();                        // no thread serves them
  // Only the first four had entries. Each must be told once and give back its issue, which lets
  // requests 4 and 5 enter the queue by the time the stop returns.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(receivers[i]->done(), 1) << i;
    EXPECT_EQ(receivers[i]->state(), S::Aborted) << i;
    EXPECT_EQ(requests[i]->issueCount(), 0) << i;
  }
  // The places were freed: the two others started and wait for the threads.
  EXPECT_EQ(IgcIoPost::queuedCount(), 2);
  IgcIoPost_Start();
  for (int i = 4; i < 6; ++i) EXPECT_EQ(receivers[i]->waitDone(), S::Done) << i;
}

TEST_F(IgcIoPostTest, AFailedReadIsPostedAbortedAndTheNextIsServed) {
  IgcIoPost_Start();
  auto dev = FdDevice::create(file_.fd());
  Receiver bad, good;
  // Asks for bytes 4000 to 4199 of a file of 4096, so 104 are missing.
  RequestPtr past = newRequest(4000, 200);  // runs past the end of the file
  RequestPtr inside = newRequest(0, 200);
  past->attachReceiver(&bad);
  inside->attachReceiver(&good);
  dev->issueAs(past.get(), IgcIoRequestKind::Read);
  EXPECT_EQ(bad.waitDone(), S::Aborted);
  // Counted as soon as waitDone returns, so the failure must be queued before the receiver is
  // told.
  EXPECT_EQ(iotest::drainExceptions<IgcIoEx_ReadFailure>(), 1);
  dev->issueAs(inside.get(), IgcIoRequestKind::Read);
  EXPECT_EQ(good.waitDone(), S::Done);
}

TEST_F(IgcIoPostTest, AThreadThatCannotStartUndoesTheStart) {
  // One failure only: the second start below gets all 32 threads, which shows that the undone
  // start does not block a new one.
  Plat::failNextThreadStart();
  try {
    IgcIoPost_Start();
    FAIL();
  } catch (IgcException* e) {
    IgcExceptionPtr hold(e);
    EXPECT_NE(dynamic_cast<IgcEx_System*>(e), nullptr);
  }
  EXPECT_FALSE(IgcIoSettings::instance().running());
  EXPECT_EQ(IgcIoPost_ThreadCount(), 0);
  EXPECT_EQ(IgcIoPost_LiveThreads(), 0);
  IgcIoPost_Start();  // and a later start works
  EXPECT_EQ(IgcIoPost_LiveThreads(), 32);
}

}  // namespace
