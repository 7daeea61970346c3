/*
 * Checks the counted start and stop of the engine layers: the first IgcWork_Grab starts the lower
 * layers, the purger and the scheduler, and the release matching it stops them again. The tests
 * compare recorded start steps, layer states and the process's thread count with a baseline taken
 * while everything is down. Because all of this is process-wide, each test has to begin and end
 * with no layer started.
 */
#include "IgcWork/IgcWork_Grab.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcHeapAlloc.h"
#include "Igc/IgcLayerGrab.h"
#include "Igc/IgcLogEvent.h"
#include "Igc/IgcLogRing.h"
#include "Igc/IgcMath_Grab.h"
#include "Igc/Igc_Grab.h"
#include "IgcIo/IgcIoNt.h"
#include "IgcIo/IgcIo_Grab.h"
#include "IgcWork/IgcPurger.h"
#include "IgcWork/IgcWorkScheduler.h"
#include "Platform/PlatModule.h"

#include "LayerGrabSupport.h"
#include "TestThreads.h"

namespace {

// True while even one layer is up, so a false result proves that all four are down.
bool anyLayerStarted() { return IgcWork_IsStarted() || IgcIo_IsGrabbed() || IgcMath_IsGrabbed() || Igc_IsGrabbed(); }

class IgcWork_GrabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(anyLayerStarted());
    // The heap compactor, started by the first engine-heap allocation, lives
    // for the whole process: start it before counting.
    IgcHeapFree(IgcHeapAlloc(16, true));
    baseline_ = testThreadCount();
    startRecordingSteps();
  }
  // A test that stops early on a failed ASSERT may still hold grabs, so they are released here
  // until the layer is down. The exception queue is checked before it is cleared, so that
  // leftovers fail this test and not the next one.
  void TearDown() override {
    IgcSetLayerFaultHook(nullptr);
    IgcLogSetLevel(0);
    while (IgcWork_IsStarted()) IgcWork_Release();
    EXPECT_FALSE(anyLayerStarted());
    EXPECT_TRUE(IgcExceptionQueueEmpty());
    IgcClearExceptionQueue();
  }

  static void expectStopped() {
    EXPECT_FALSE(anyLayerStarted());
    EXPECT_EQ(IgcWorkScheduler::instance().state(), IgcWorkScheduler::Stopped);
    EXPECT_EQ(IgcIoNt_FilePort(), nullptr);
  }

  int baseline_ = 0;
};

TEST_F(IgcWork_GrabTest, FirstGrabStartsTheLowerLayersThenThePurgerThenTheScheduler) {
  IgcWork_Grab();
  // Each lower layer starts between two IgcWork steps: Igc after step 1, IgcIo after step 2,
  // IgcMath after step 3. Steps 4 to 7 run with all three up.
  Steps expected = {{"IgcWork", 1}, {"Igc", 1},     {"Igc", 2},     {"Igc", 3},     {"Igc", 4},     {"Igc", 5},
                    {"IgcWork", 2}, {"IgcIo", 1},   {"IgcIo", 2},   {"IgcIo", 3},   {"IgcIo", 4},   {"IgcWork", 3},
                    {"IgcMath", 1}, {"IgcMath", 2}, {"IgcWork", 4}, {"IgcWork", 5}, {"IgcWork", 6}, {"IgcWork", 7}};
  EXPECT_EQ(gSteps, expected);
  EXPECT_TRUE(Igc_IsGrabbed());
  EXPECT_TRUE(IgcIo_IsGrabbed());
  EXPECT_TRUE(IgcMath_IsGrabbed());
  EXPECT_STREQ(IgcWork_Tag(), "IgcWork");
  IgcWorkScheduler& scheduler = IgcWorkScheduler::instance();
  EXPECT_EQ(scheduler.state(), IgcWorkScheduler::Running);
  EXPECT_EQ(IgcPurger_Static::instance().workerCount(), scheduler.workerCount());
  // A lower bound, not an exact count, so further threads in the process do not fail the test.
  EXPECT_GE(testThreadCount(), baseline_ + scheduler.workerCount() + 1 + IgcIoNt_FileThreadCount());
  IgcWork_Release();
  expectStopped();
  EXPECT_EQ(settledThreadCount(baseline_), baseline_);
}

TEST_F(IgcWork_GrabTest, SecondGrabStartsNothingAndItsReleaseStopsNothing) {
  IgcWork_Grab();
  int started = testThreadCount();
  // Emptied so that a step run by the second grab would show up.
  gSteps.clear();
  IgcWork_Grab();
  EXPECT_TRUE(gSteps.empty());
  IgcWork_Release();
  EXPECT_EQ(IgcWorkScheduler::instance().state(), IgcWorkScheduler::Running);
  EXPECT_TRUE(IgcIo_IsGrabbed());
  EXPECT_EQ(settledThreadCount(started), started);
  IgcWork_Release();
  expectStopped();
}

TEST_F(IgcWork_GrabTest, TenCyclesLeaveNoThreadTheLayersStarted) {
  for (int cycle = 0; cycle < 10; ++cycle) {
    IgcWork_Grab();
    // Odd cycles nest a second grab, taking the count through 1, 2, 1, 0; even cycles go 1, 0.
    if (cycle % 2) IgcWork_Grab();
    ASSERT_GT(testThreadCount(), baseline_);
    if (cycle % 2) IgcWork_Release();
    IgcWork_Release();
  }
  expectStopped();
  EXPECT_EQ(settledThreadCount(baseline_), baseline_);
}

// A release without a grab used to drive the count negative, so that the
// next grab started nothing.
TEST_F(IgcWork_GrabTest, ReleaseWithoutGrabDoesNothing) {
  IgcLogSetLevel(1);
  IgcWork_Release();
  std::ostringstream log;
  IgcLogRing::dump(log);
  EXPECT_NE(log.str().find("IgcWork release without a matching grab"), std::string::npos) << log.str();
  IgcWork_Grab();
  EXPECT_EQ(IgcWorkScheduler::instance().state(), IgcWorkScheduler::Running);
  IgcWork_Release();
  expectStopped();
}

// A failing start step used to leave the layer counted as started.
TEST_F(IgcWork_GrabTest, FailedStartStepStopsWhatStartedAndRethrows) {
  // The cases fail at different depths. IgcWork step 1 fails before any lower layer is up, IgcIo
  // step 3 fails inside a half-started layer, and IgcWork step 3 leaves Igc and IgcIo to be
  // stopped.
  const std::pair<const char*, int> cases[] = {{"IgcWork", 1}, {"IgcWork", 2}, {"IgcIo", 3},
                                               {"IgcWork", 3}, {"IgcMath", 2}, {"IgcWork", 4},
                                               {"IgcWork", 5}, {"IgcWork", 6}, {"IgcWork", 7}};
  for (const auto& [layer, step] : cases) {
    SCOPED_TRACE(std::string(layer) + " step " + std::to_string(step));
    gFailLayer = layer;
    gFailStep = step;
    // No release follows, because a grab that throws must not stay counted.
    EXPECT_TRUE(grabFails(IgcWork_Grab));
    expectStopped();
    EXPECT_EQ(settledThreadCount(baseline_), baseline_);

    // With the forced failure off, a grab has to start everything again, which shows that the
    // failed one left the count at zero.
    gFailLayer.clear();
    IgcWork_Grab();
    EXPECT_EQ(IgcWorkScheduler::instance().state(), IgcWorkScheduler::Running);
    IgcWork_Release();
    expectStopped();
  }
}

// A work that blocks a worker inside its TryRun until released.
class BlockingWork : public IgcWork__ {
 public:
  void cleanup() override {}
  void failed(IgcException*) override {}
  void discardContents() override {}
  void onTryRun() override {
    // Both flags share one mutex and one condition variable, hence notify_all. The wait gives up
    // the mutex, which lets waitEntered and release get in, and its predicate makes a release that
    // came first pass straight through.
    std::unique_lock<std::mutex> l(m_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(l, [this] { return released_; });
  }
  void waitEntered() {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [this] { return entered_; });
  }
  void release() {
    std::lock_guard<std::mutex> l(m_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool entered_ = false, released_ = false;
};

class ListedCacheable : public IgcCacheable {
 public:
  void discardContents() override {}
};

// The last release stops the scheduler while the purger and the layers below
// still run (a worker ending its step during the scheduler's stop finds them),
// then the purger (its heap lets go of its entries), then the layers below.
TEST_F(IgcWork_GrabTest, LastReleaseStopsTheSchedulerThenThePurgerThenTheLayersBelow) {
  IgcWorkScheduler& scheduler = IgcWorkScheduler::instance();
  IgcPurger_Static& purger = IgcPurger_Static::instance();
  IgcWork_Grab();
  // Without a worker the work would never be entered, and waitEntered below has no time limit.
  ASSERT_GT(scheduler.workerCount(), 0);
  IgcSmartPointer<ListedCacheable> listed(new ListedCacheable);
  listed->markDone();
  listed->setPurgeKey(0x100, true);
  IgcSmartPointer<BlockingWork> blocking(new BlockingWork);
  blocking->setRank(IgcPriRank(0x38000000), IgcPriRank(0), IgcPriRank(0x38000000));
  blocking->waitEntered();

  // The release needs its own thread: it does not return until the blocked work ends, and this
  // thread is the one that ends it.
  std::thread releasing([] { IgcWork_Release(); });
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (scheduler.state() != IgcWorkScheduler::Stopping && std::chrono::steady_clock::now() < end)
    std::this_thread::yield();
  // The scheduler's stop waits for the blocked worker.
  EXPECT_EQ(scheduler.state(), IgcWorkScheduler::Stopping);
  // These checks use EXPECT because an ASSERT would leave the test before the join, and destroying
  // a joinable std::thread terminates the process.
  EXPECT_EQ(purger.state(), 1);
  EXPECT_TRUE(listed->isInPurgeHeap());
  EXPECT_TRUE(Igc_IsGrabbed());
  EXPECT_TRUE(IgcIo_IsGrabbed());
  EXPECT_TRUE(IgcMath_IsGrabbed());
  // Must come before the join, or both threads would wait for each other.
  blocking->release();
  releasing.join();
  EXPECT_EQ(purger.state(), 0);
  EXPECT_FALSE(listed->isInPurgeHeap());
  expectStopped();
  EXPECT_EQ(settledThreadCount(baseline_), baseline_);
  // Cleared by hand, not at the end of the scope, so that the objects are let go before the step
  // loop runs. The scheduler has stopped by now, so this thread runs the loop itself.
  listed = nullptr;
  blocking = nullptr;
  IgcWorkStepLoop();  // their Destroy messages
}

// Loading a library runs its static initializers, so a thread started from a global would push the
// count above the baseline. The count is taken before the module is freed.
TEST_F(IgcWork_GrabTest, LoadingTheLibraryStartsNoThread) {
  ASSERT_TRUE(std::filesystem::exists(PICTAVO_LIBRARY_FILE)) << PICTAVO_LIBRARY_FILE;
  Plat::Module* library = Plat::loadModule(PICTAVO_LIBRARY_FILE);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(settledThreadCount(baseline_), baseline_);
  Plat::freeModule(library);
}

}  // namespace
