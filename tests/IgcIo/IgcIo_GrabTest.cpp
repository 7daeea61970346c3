/*
 * Checks the counted grab of the I/O layer: the first grab starts the core and then the I/O
 * threads, nested ones only add to the count, and the last release stops the threads before it
 * releases the core. Hooks record the start steps, make a chosen one fail, or record the steps on
 * the way down. The tests cover both roads, the completion port and the posted threads, and use
 * thread counts to show that a last release or a failed grab leaves none behind.
 */
#include "IgcIo/IgcIo_Grab.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcHeapAlloc.h"
#include "Igc/IgcLayerGrab.h"
#include "Igc/IgcLogEvent.h"
#include "Igc/IgcLogRing.h"
#include "Igc/IgcMisc.h"
#include "Igc/Igc_Grab.h"
#include "IgcIo/IgcIoNt.h"
#include "IgcIo/IgcIoPost.h"

#include "LayerGrabSupport.h"
#include "TestThreads.h"

namespace {

class IgcIo_GrabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Grab counts belong to the process, so one left by an earlier test would spoil this one; a
    // failed assertion here skips the test body.
    ASSERT_FALSE(IgcIo_IsGrabbed());
    ASSERT_FALSE(Igc_IsGrabbed());
    // The heap compactor, started by the first engine-heap allocation, lives
    // for the whole process: start it before counting.
    IgcHeapFree(IgcHeapAlloc(16, true));
    baseline_ = testThreadCount();
    startRecordingSteps();
  }
  void TearDown() override {
    IgcSetLayerFaultHook(nullptr);
    IgcSetWin9xRoad(false);
    IgcLogSetLevel(0);
    while (IgcIo_IsGrabbed()) IgcIo_Release();
    while (Igc_IsGrabbed()) Igc_Release();
    EXPECT_TRUE(IgcExceptionQueueEmpty());
    IgcClearExceptionQueue();
  }
  int baseline_ = 0;
};

TEST_F(IgcIo_GrabTest, FirstGrabStartsTheCoreThenTheCompletionThreads) {
  IgcIo_Grab();
  // The five core steps all fall between IgcIo's first and second, so the core is up before the
  // I/O layer goes on.
  Steps expected = {{"IgcIo", 1}, {"Igc", 1},   {"Igc", 2},   {"Igc", 3},  {"Igc", 4},
                    {"Igc", 5},   {"IgcIo", 2}, {"IgcIo", 3}, {"IgcIo", 4}};
  EXPECT_EQ(gSteps, expected);
  EXPECT_TRUE(Igc_IsGrabbed());
  EXPECT_STREQ(IgcIo_Tag(), "IgcIo");
  ASSERT_NE(IgcIoNt_FilePort(), nullptr);
  EXPECT_EQ(IgcIoNt_FileThreadCount(), 2 * IgcCpuCount());
  // At least, because the port adds executor threads of its own.
  EXPECT_GE(testThreadCount(), baseline_ + IgcIoNt_FileThreadCount());

  gSteps.clear();
  IgcIo_Grab();  // nested: starts nothing
  EXPECT_TRUE(gSteps.empty());
  IgcIo_Release();
  EXPECT_NE(IgcIoNt_FilePort(), nullptr);

  IgcIo_Release();
  EXPECT_EQ(IgcIoNt_FilePort(), nullptr);
  EXPECT_FALSE(Igc_IsGrabbed());
  EXPECT_EQ(settledThreadCount(baseline_), baseline_);
}

TEST_F(IgcIo_GrabTest, LastReleaseStopsTheThreadsAndLeavesACoreGrabbedElsewhere) {
  // The test's own grab makes the core's count 2 once the I/O layer grabs it, so the layer's
  // release leaves 1.
  Igc_Grab();
  IgcIo_Grab();
  IgcIo_Release();
  EXPECT_EQ(IgcIoNt_FilePort(), nullptr);
  EXPECT_EQ(settledThreadCount(baseline_), baseline_);
  EXPECT_TRUE(Igc_IsGrabbed());
  Igc_Release();
  EXPECT_FALSE(Igc_IsGrabbed());
}

TEST_F(IgcIo_GrabTest, PostedRoadStartsThePostedThreadsAndTheStopEndsTheRoadThatWasStarted) {
  IgcSetWin9xRoad(true);
  IgcIo_Grab();
  EXPECT_EQ(IgcIoNt_FilePort(), nullptr);
  EXPECT_EQ(IgcIoPost_ThreadCount(), IgcIoPost_postThreadCount);
  EXPECT_GE(testThreadCount(), baseline_ + IgcIoPost_postThreadCount);
  // The release must stop the threads that were started; if it went by the switch as it stands
  // now, the posted threads would stay.
  IgcSetWin9xRoad(false);  // the switch changes while started
  IgcIo_Release();
  EXPECT_EQ(IgcIoPost_LiveThreads(), 0);
  EXPECT_EQ(IgcIoPost_ThreadCount(), 0);
  EXPECT_EQ(settledThreadCount(baseline_), baseline_);
}

// What the stop hook saw: each stop step, and whether I/O threads still ran
// when the core's release began.
std::vector<IgcLayerSteps_::Action> gStopSteps;
bool gIoThreadsAtCoreRelease = false;
void recordStop(IgcLayerSteps_::Action step) {
  gStopSteps.push_back(step);
  if (step == &Igc_Release) gIoThreadsAtCoreRelease = IgcIoNt_FilePort() != nullptr || IgcIoPost_LiveThreads() > 0;
}

TEST_F(IgcIo_GrabTest, TheLastReleaseStopsTheIoThreadsBeforeItReleasesTheCore) {
  for (bool posted : {false, true}) {
    SCOPED_TRACE(posted ? "posted" : "port");
    IgcSetWin9xRoad(posted);
    IgcIo_Grab();
    gStopSteps.clear();
    // Set to true so that false afterwards proves the hook ran at the core's release.
    gIoThreadsAtCoreRelease = true;
    IgcSetLayerStopHook(recordStop);
    IgcIo_Release();
    // Removed before the assertions, since a failed ASSERT_GE leaves the test at once and the hook
    // would stay set.
    IgcSetLayerStopHook(nullptr);
    // The I/O layer's own two steps: its threads, then the core (whose own
    // stop steps follow inside).
    ASSERT_GE(gStopSteps.size(), 2u);
    EXPECT_NE(gStopSteps[0], &Igc_Release);
    EXPECT_EQ(gStopSteps[1], &Igc_Release);
    EXPECT_FALSE(gIoThreadsAtCoreRelease);
    EXPECT_FALSE(Igc_IsGrabbed());
  }
}

TEST_F(IgcIo_GrabTest, TenGrabReleaseCyclesLeaveNoThread) {
  for (int cycle = 0; cycle < 10; ++cycle) {
    // Cycles 2, 5 and 8 take the posted road, the others the port, so each road also follows the
    // other.
    IgcSetWin9xRoad(cycle % 3 == 2);
    IgcIo_Grab();
    IgcIo_Grab();
    IgcIo_Release();
    IgcIo_Release();
    ASSERT_EQ(testThreadCount(), baseline_) << "cycle " << cycle;
  }
}

// A release without a grab used to drive the count negative, so that the
// next grab started nothing.
TEST_F(IgcIo_GrabTest, ReleaseWithoutGrabDoesNothing) {
  IgcLogSetLevel(1);
  IgcIo_Release();
  std::ostringstream log;
  IgcLogRing::dump(log);
  EXPECT_NE(log.str().find("IgcIo release without a matching grab"), std::string::npos) << log.str();
  IgcIo_Grab();
  EXPECT_NE(IgcIoNt_FilePort(), nullptr);
  IgcIo_Release();
  EXPECT_EQ(IgcIoNt_FilePort(), nullptr);
  EXPECT_FALSE(IgcIo_IsGrabbed());
}

// A failing start step used to leave the layer counted as started.
TEST_F(IgcIo_GrabTest, FailedStartStepStopsWhatStartedAndRethrows) {
  struct Case {
    const char* layer;
    int step;
    bool posted;
  };
  // The Igc row fails within the core's own start, the others in the I/O layer's; the last step is
  // tried on both roads.
  const Case cases[] = {{"IgcIo", 1, false}, {"Igc", 3, false},   {"IgcIo", 2, false},
                        {"IgcIo", 3, false}, {"IgcIo", 4, false}, {"IgcIo", 4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layer) + " step " + std::to_string(c.step) + (c.posted ? " posted" : ""));
    IgcSetWin9xRoad(c.posted);
    gFailLayer = c.layer;
    gFailStep = c.step;
    EXPECT_TRUE(grabFails(IgcIo_Grab));
    EXPECT_FALSE(IgcIo_IsGrabbed());
    EXPECT_FALSE(Igc_IsGrabbed());
    EXPECT_EQ(IgcIoNt_FilePort(), nullptr);
    EXPECT_EQ(IgcIoPost_LiveThreads(), 0);
    EXPECT_EQ(settledThreadCount(baseline_), baseline_);

    // With the fault gone the same grab must start everything. Had the failed one left the count
    // at 1, this grab would count as nested and no threads would start.
    gFailLayer.clear();
    IgcIo_Grab();
    EXPECT_TRUE(IgcIo_IsGrabbed());
    EXPECT_TRUE(c.posted ? IgcIoPost_ThreadCount() > 0 : IgcIoNt_FilePort() != nullptr);
    IgcIo_Release();
    EXPECT_EQ(settledThreadCount(baseline_), baseline_);
  }
}

}  // namespace
