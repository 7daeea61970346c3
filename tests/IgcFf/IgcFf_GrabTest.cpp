/*
 * Exercises the counted grab and release of the IgcFf layer, which also grabs the Igc, IgcIo,
 * IgcMath and Irs layers below it. The tests share that process-wide state, so each one balances
 * its grabs and leaves the layers released for the next.
 */
#include "IgcFf/IgcFf_Grab.h"

#include <gtest/gtest.h>

#include <string>

#include "Igc/IgcMath_Grab.h"
#include "Igc/Igc_Grab.h"
#include "IgcIo/IgcIo_Grab.h"
#include "Irs/Irs_Grab.h"
#include "LayerGrabSupport.h"

namespace {

// A mixed state, with some layers grabbed and others not, makes this false for either argument, so
// a half-undone start cannot pass as released.
bool belowAll(bool grabbed) {
  return Igc_IsGrabbed() == grabbed && IgcIo_IsGrabbed() == grabbed && IgcMath_IsGrabbed() == grabbed &&
         Irs_IsGrabbed() == grabbed;
}

TEST(IgcFf_Grab, NestedGrabsStopOnTheLastRelease) {
  ASSERT_TRUE(belowAll(false));
  IgcFf_Grab();
  IgcFf_Grab();
  IgcFf_Release();
  EXPECT_TRUE(IgcFf_IsGrabbed());
  EXPECT_TRUE(belowAll(true));
  IgcFf_Release();
  EXPECT_FALSE(IgcFf_IsGrabbed());
  EXPECT_TRUE(belowAll(false));
  IgcFf_Release();  // without a grab: nothing
  EXPECT_FALSE(IgcFf_IsGrabbed());
}

TEST(IgcFf_Grab, StartsTheLayersInOrderAndUndoesAFailedStart) {
  startRecordingSteps();
  IgcFf_Grab();
  Steps steps = takeSteps();
  IgcFf_Release();
  Steps own;
  std::string lowerFirst;
  for (const auto& s : steps) {
    // Steps of other layers may be interleaved, so only this layer's are collected; for the rest,
    // just the first name matters.
    if (s.first == "IgcFf") own.push_back(s);
    else if (lowerFirst.empty()) lowerFirst = s.first;
  }
  EXPECT_EQ(own, (Steps{{"IgcFf", 1}, {"IgcFf", 2}, {"IgcFf", 3}, {"IgcFf", 4}, {"IgcFf", 5}}));
  EXPECT_EQ(lowerFirst, "Igc");

  for (int failing = 1; failing <= 5; ++failing) {
    SCOPED_TRACE(failing);
    gFailLayer = "IgcFf";
    gFailStep = failing;
    EXPECT_TRUE(grabFails(IgcFf_Grab));
    EXPECT_FALSE(IgcFf_IsGrabbed());
    EXPECT_TRUE(belowAll(false));
  }
  // The loop leaves step 5 set to fail, so the hook must go before a grab that has to succeed.
  IgcSetLayerFaultHook(nullptr);
  IgcFf_Grab();
  EXPECT_TRUE(belowAll(true));
  IgcFf_Release();
}

TEST(IgcFf_Grab, TheTagAndTheFlashPixLock) {
  EXPECT_STREQ(IgcFf_Tag(), "IgcFf");
  EXPECT_STREQ(IgcFfFpxMutex().name(), "IgcFfFpx::FpxMutex_");
  IgcMutexLock outer(IgcFfFpxMutex());
  IgcMutexLock inner(IgcFfFpxMutex());  // recursive
}

TEST(IgcFf_Grab, OnlyTheLastReleaseForgetsTheCachedFlashPixModule) {
  int module = 0;
  IgcFf_Grab();
  IgcFf_Grab();
  {
    // The inner scope drops the lock before the releases below.
    IgcMutexLock lock(IgcFfFpxMutex());
    IgcFfFpxCachedModule() = &module;
  }
  IgcFf_Release();
  EXPECT_EQ(IgcFfFpxCachedModule(), &module);
  IgcFf_Release();
  EXPECT_EQ(IgcFfFpxCachedModule(), nullptr);
}

}  // namespace
