#include "IgcWork/IgcWork_Grab.h"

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
  EXPECT_GE(testThreadCount(), baseline_ + scheduler.workerCount() + 1 + IgcIoNt_FileThreadCount());
  IgcWork_Release();
  expectStopped();
  EXPECT_EQ(testThreadCount(), baseline_);
}

TEST_F(IgcWork_GrabTest, SecondGrabStartsNothingAndItsReleaseStopsNothing) {
  IgcWork_Grab();
  int started = testThreadCount();
  gSteps.clear();
  IgcWork_Grab();
  EXPECT_TRUE(gSteps.empty());
  IgcWork_Release();
  EXPECT_EQ(IgcWorkScheduler::instance().state(), IgcWorkScheduler::Running);
  EXPECT_TRUE(IgcIo_IsGrabbed());
  EXPECT_EQ(testThreadCount(), started);
  IgcWork_Release();
  expectStopped();
}

TEST_F(IgcWork_GrabTest, TenCyclesLeaveNoThreadTheLayersStarted) {
  for (int cycle = 0; cycle < 10; ++cycle) {
    IgcWork_Grab();
    if (cycle % 2) IgcWork_Grab();
    ASSERT_GT(testThreadCount(), baseline_);
    if (cycle % 2) IgcWork_Release();
    IgcWork_Release();
  }
  expectStopped();
  EXPECT_EQ(testThreadCount(), baseline_);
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
  const std::pair<const char*, int> cases[] = {{"IgcWork", 1}, {"IgcWork", 2}, {"IgcIo", 3},
                                               {"IgcWork", 3}, {"IgcMath", 2}, {"IgcWork", 4},
                                               {"IgcWork", 5}, {"IgcWork", 6}, {"IgcWork", 7}};
  for (const auto& [layer, step] : cases) {
    SCOPED_TRACE(std::string(layer) + " step " + std::to_string(step));
    gFailLayer = layer;
    gFailStep = step;
    EXPECT_TRUE(grabFails(IgcWork_Grab));
    expectStopped();
    EXPECT_EQ(testThreadCount(), baseline_);

    gFailLayer.clear();
    IgcWork_Grab();
    EXPECT_EQ(IgcWorkScheduler::instance().state(), IgcWorkScheduler::Running);
    IgcWork_Release();
    expectStopped();
  }
}

TEST_F(IgcWork_GrabTest, LoadingTheLibraryStartsNoThread) {
  ASSERT_TRUE(std::filesystem::exists(PICTAVO_LIBRARY_FILE)) << PICTAVO_LIBRARY_FILE;
  Plat::Module* library = Plat::loadModule(PICTAVO_LIBRARY_FILE);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(testThreadCount(), baseline_);
  Plat::freeModule(library);
}

}  // namespace
