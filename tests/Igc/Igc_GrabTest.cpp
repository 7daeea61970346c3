/*
 * Tests the counted start and stop of two layers: the core, with five start steps, and the math
 * layer, which runs its first step, grabs the core, then runs its second. A hook records each step
 * as a layer name and number, and the tests compare the sequences, the state left by releases and
 * the rollback after an injected failure. The counts belong to the process, so each test must
 * begin with both layers released, and the fixture releases whatever a failed test still holds.
 */
#include "Igc/Igc_Grab.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcKey.h"
#include "Igc/IgcLayerGrab.h"
#include "Igc/IgcLogEvent.h"
#include "Igc/IgcLogRing.h"
#include "Igc/IgcMath_Grab.h"
#include "Igc/IgcSeTranslator.h"
#include "Igc/IgcThread.h"
#include "Igc/IgcTrackerDialog.h"
#include "Igc/IgcUnrecoverable.h"

#include "LayerGrabSupport.h"

namespace {

std::string ringDump() {
  std::ostringstream os;
  IgcLogRing::dump(os);
  return os.str();
}

class Igc_GrabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A grab left over from elsewhere would make the test's first grab a nested one that runs no
    // steps, so the test stops here instead.
    ASSERT_FALSE(Igc_IsGrabbed());
    ASSERT_FALSE(IgcMath_IsGrabbed());
    startRecordingSteps();
  }
  void TearDown() override {
    // The hook goes first, so that no recording or injected failure interferes with the clean-up.
    // Math is then released before the core, because a math grab holds a core grab of its own.
    IgcSetLayerFaultHook(nullptr);
    IgcLogSetLevel(0);
    while (IgcMath_IsGrabbed()) IgcMath_Release();
    while (Igc_IsGrabbed()) Igc_Release();
    IgcClearExceptionQueue();
  }
};

using Steps = std::vector<std::pair<std::string, int>>;
const Steps kCoreSteps = {{"Igc", 1}, {"Igc", 2}, {"Igc", 3}, {"Igc", 4}, {"Igc", 5}};

TEST_F(Igc_GrabTest, FirstGrabRunsTheStartStepsInOrderAndNestedGrabsStartNothing) {
  Igc_Grab();
  EXPECT_EQ(takeSteps(), kCoreSteps);
  Igc_Grab();
  // takeSteps() also empties the recording, so what it returns here belongs to the nested grab
  // alone.
  EXPECT_TRUE(takeSteps().empty());
  Igc_Release();
  EXPECT_TRUE(Igc_IsGrabbed());
  Igc_Release();
  EXPECT_FALSE(Igc_IsGrabbed());
  Igc_Grab();
  // The steps run again after the last release: starting is tied to the count going from 0 to 1,
  // not to the first use in the process.
  EXPECT_EQ(takeSteps(), kCoreSteps);
}

TEST_F(Igc_GrabTest, TwoGrabsAndOneReleaseStayStartedTheSecondReleaseEmptiesTheKeyRegistry) {
  Igc_Grab();
  Igc_Grab();
  int32_t id = IgcKey::registerKey("Igc_GrabTest key", "registered while started");
  Igc_Release();
  EXPECT_TRUE(Igc_IsGrabbed());
  // The key outlives the first release because the count has gone only from 2 to 1.
  EXPECT_STREQ(IgcKey::name(id), "Igc_GrabTest key");
  Igc_Release();
  EXPECT_FALSE(Igc_IsGrabbed());
  EXPECT_EQ(IgcKey::name(id), nullptr);
}

TEST_F(Igc_GrabTest, StartLogsInitAndTheLastReleaseClearsTheLog) {
  // The level is raised before the grab because "Init" is logged while the layer starts.
  IgcLogSetLevel(1);
  Igc_Grab();
  EXPECT_NE(ringDump().find("Init"), std::string::npos) << ringDump();
  Igc_Release();
  EXPECT_EQ(ringDump().find("Init"), std::string::npos);
}

TEST_F(Igc_GrabTest, StartInstallsTheTranslatorOnTheCallingThreadAndForEngineThreads) {
  bool installedOnGrabber = false;
  // The grab is made on a fresh thread, so the translator found there must come from the grab and
  // not from earlier work on the test's thread.
  std::thread grabber([&] {
    Igc_Grab();
    installedOnGrabber = IgcSeTranslatorInstalled();
  });
  grabber.join();
  EXPECT_TRUE(installedOnGrabber);

  struct Probe : IgcThread {
    std::atomic<bool> installed{false};
    int run() override {
      installed = IgcSeTranslatorInstalled();
      return 0;
    }
  } probe;
  probe.start();
  probe.join();
  EXPECT_TRUE(probe.installed.load());
  // Released by a different thread from the one that grabbed: the count is not kept per thread.
  Igc_Release();
}

TEST_F(Igc_GrabTest, StartSetsTheStackTraceAsTheFatalHandlersTraceHook) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::cout.rdbuf(std::cerr.rdbuf());
        IgcSetTraceOnUnrecoverable(true);
        IgcSetDumpQueuesOnUnrecoverable(false);
        Igc_Grab();
        IgcUnrecoverable(IgcNewWhere("TraceProbe", 7));
      },
      "Unrecoverable condition at TraceProbe \\(7\\)[^\n]*\n(.*\n)*.*IgcUnrecoverable");
}

TEST_F(Igc_GrabTest, MissingStatisticsWindowLibraryIsSilent) {
  Igc_Grab();
  EXPECT_FALSE(IgcTrackerDialog::current());
  EXPECT_TRUE(IgcExceptionQueueEmpty());
  Igc_Release();
}

// A release without a grab used to drive the count negative, so that the
// next grab started nothing.
TEST_F(Igc_GrabTest, ReleaseWithoutGrabDoesNothingAndIsLogged) {
  IgcLogSetLevel(1);
  Igc_Release();
  IgcMath_Release();
  std::string log = ringDump();
  EXPECT_NE(log.find("Igc release without a matching grab"), std::string::npos) << log;
  EXPECT_NE(log.find("IgcMath release without a matching grab"), std::string::npos) << log;
  EXPECT_FALSE(Igc_IsGrabbed());

  Igc_Grab();
  EXPECT_TRUE(Igc_IsGrabbed());
  EXPECT_EQ(takeSteps(), kCoreSteps);
  Igc_Release();
  EXPECT_FALSE(Igc_IsGrabbed());
}

TEST_F(Igc_GrabTest, MathGrabStartsTheCoreFirstAndItsLastReleaseReleasesIt) {
  IgcMath_Grab();
  Steps expected = {{"IgcMath", 1}};
  expected.insert(expected.end(), kCoreSteps.begin(), kCoreSteps.end());
  // Math step 1, the five core steps and math step 2 make seven in all.
  expected.emplace_back("IgcMath", 2);
  EXPECT_EQ(takeSteps(), expected);
  EXPECT_TRUE(Igc_IsGrabbed());
  EXPECT_STREQ(IgcMath_Tag(), "IgcMath");

  // The core is now held twice, once through math and once directly, so releasing math must not
  // stop it.
  Igc_Grab();
  IgcMath_Release();
  EXPECT_FALSE(IgcMath_IsGrabbed());
  EXPECT_TRUE(Igc_IsGrabbed());  // still held by the direct grab
  Igc_Release();
  EXPECT_FALSE(Igc_IsGrabbed());
}

// A failing start step used to leave the layer counted as started.
TEST_F(Igc_GrabTest, FailedStartStepRollsBackAndRethrows) {
  struct Case {
    const char* layer;
    int step;
    bool viaMath;
  };
  // Covers a failure at each step of both layers, and core step 5 also from beneath a math grab,
  // where the error has to pass through both.
  const Case cases[] = {
      {"Igc", 1, false}, {"Igc", 2, false}, {"Igc", 3, false},    {"Igc", 4, false},
      {"Igc", 5, false}, {"Igc", 5, true},  {"IgcMath", 1, true}, {"IgcMath", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layer) + " step " + std::to_string(c.step) + (c.viaMath ? " via math" : ""));
    IgcLogSetLevel(1);
    gFailLayer = c.layer;
    gFailStep = c.step;
    bool raised = false;
    try {
      c.viaMath ? IgcMath_Grab() : Igc_Grab();
    } catch (IgcException* e) {
      // Takes over the thrown pointer, so the exception is freed at the end of the handler.
      IgcExceptionPtr hold(e);
      raised = true;
      EXPECT_NE(std::string(e->description()).find("injected start failure"), std::string::npos);
    }
    EXPECT_TRUE(raised);
    // When math step 2 fails, the core has already started completely, so the rollback must also
    // give back math's grab on it.
    EXPECT_FALSE(Igc_IsGrabbed());
    EXPECT_FALSE(IgcMath_IsGrabbed());
    // The log started by step 4 was released again.
    EXPECT_EQ(ringDump().find("Init"), std::string::npos);

    gFailLayer.clear();
    // Throws away the steps recorded by the failed attempt; the retry must then show a full start
    // of 5 steps, or 7 through math.
    takeSteps();
    c.viaMath ? IgcMath_Grab() : Igc_Grab();
    Steps steps = takeSteps();
    EXPECT_EQ(steps.size(), c.viaMath ? 7u : 5u);
    EXPECT_TRUE(Igc_IsGrabbed());
    c.viaMath ? IgcMath_Release() : Igc_Release();
    EXPECT_FALSE(Igc_IsGrabbed());
    EXPECT_FALSE(IgcMath_IsGrabbed());
  }
  // The failures reached the caller as thrown exceptions and were not posted to the queue as well.
  EXPECT_TRUE(IgcExceptionQueueEmpty());
}

// The math layer's mutex is held while the core starts beneath it: a second
// thread's math grab returns only after the first grab is complete.
TEST_F(Igc_GrabTest, UpperMutexIsHeldWhileTheLowerLayerStarts) {
  // Static, so that the hook and the thread can use them without captures. They are reset below
  // because statics keep their values if the test is repeated in one process.
  static std::atomic<bool> firstDone{false};
  static std::atomic<bool> secondReturned{false};
  static std::atomic<bool> secondReturnedEarly{false};
  static std::thread second;
  firstDone = false;
  secondReturned = false;
  secondReturnedEarly = false;
  IgcSetLayerFaultHook([](const char* layer, int step) {
    if (std::string(layer) == "IgcMath" && step == 2) firstDone = true;  // the first grab's last step
    // Starts the second thread once, at core step 1, when the first math grab is inside the core's
    // start. Assigning over a thread that is still joinable would end the program.
    if (std::string(layer) != "Igc" || step != 1 || second.joinable()) return;
    second = std::thread([] {
      IgcMath_Grab();
      // Returning before math step 2 of the first grab would mean that the second grab got past
      // the mutex. The hook waits for at most 50 times 2 ms, because with the mutex held the
      // second grab cannot finish during the wait.
      if (!firstDone) secondReturnedEarly = true;
      secondReturned = true;
    });
    // Give the second grab every chance to get past the lock if it could.
    for (int i = 0; i < 50 && !secondReturned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  IgcMath_Grab();
  second.join();
  second = std::thread();
  EXPECT_TRUE(secondReturned);
  EXPECT_FALSE(secondReturnedEarly);
  // One release for each thread's grab; the core stops with the second.
  IgcMath_Release();
  IgcMath_Release();
  EXPECT_FALSE(Igc_IsGrabbed());
}

}  // namespace
