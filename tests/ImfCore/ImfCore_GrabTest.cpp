// The image-core layer's start and stop, and the image core's half of
// Init and DeInit.

#include "ImfCore/ImfCore_Grab.h"

#include <gtest/gtest.h>

#include "Igc/IgcMath_Grab.h"
#include "Igc/Igc_Grab.h"
#include "IgcIo/IgcIo_Grab.h"
#include "IgcWork/IgcWork_Grab.h"
#include "Irs/Irs_Grab.h"
#include "LayerGrabSupport.h"

namespace {

struct LowerLayers {
  bool igc, io, work, math, irs;
};
LowerLayers lower() {
  return {Igc_IsGrabbed(), IgcIo_IsGrabbed(), IgcWork_IsStarted(), IgcMath_IsGrabbed(), Irs_IsGrabbed()};
}
void expectAll(bool on) {
  LowerLayers l = lower();
  EXPECT_EQ(l.igc, on);
  EXPECT_EQ(l.io, on);
  EXPECT_EQ(l.work, on);
  EXPECT_EQ(l.math, on);
  EXPECT_EQ(l.irs, on);
}

}  // namespace

TEST(ImfCore_Grab, NestedGrabsKeepEveryLayerUntilTheLastRelease) {
  ImfCore_Grab();
  ImfCore_Grab();
  ImfCore_Release();
  EXPECT_TRUE(ImfCore_IsGrabbed());
  expectAll(true);
  ImfCore_Release();
  EXPECT_FALSE(ImfCore_IsGrabbed());
  expectAll(false);
  EXPECT_STREQ(ImfCore_Tag(), "ImfCore");
}

TEST(ImfCore_Grab, NestedInitsStartOnceAndStopOnTheLastDeInit) {
  ImfCore_Init();
  ImfCore_Init();
  ImfCore_DeInit();
  EXPECT_TRUE(ImfCore_IsInitialised());
  EXPECT_TRUE(ImfCore_IsGrabbed());
  expectAll(true);
  ImfCore_DeInit();
  EXPECT_FALSE(ImfCore_IsInitialised());
  EXPECT_FALSE(ImfCore_IsGrabbed());
  expectAll(false);
  EXPECT_STREQ(ImfCore_InitTag(), "ImfCoreInit");
}

TEST(ImfCore_Grab, ReleaseWithoutGrabDoesNothing) {
  ImfCore_Release();
  ImfCore_DeInit();
  EXPECT_FALSE(ImfCore_IsGrabbed());
  ImfCore_Grab();
  EXPECT_TRUE(ImfCore_IsGrabbed());
  ImfCore_Release();
  EXPECT_FALSE(ImfCore_IsGrabbed());
  expectAll(false);
}

TEST(ImfCore_Grab, LowerLayersStartInOrderAndAFailedStartUndoesThem) {
  IgcSetLayerFaultHook(recordStep);
  ImfCore_Grab();
  Steps steps = takeSteps();
  ImfCore_Release();
  Steps mine;
  for (auto& s : steps)
    if (s.first == "ImfCore") mine.push_back(s);
  EXPECT_EQ(mine, (Steps{{"ImfCore", 1}, {"ImfCore", 2}, {"ImfCore", 3}, {"ImfCore", 4}, {"ImfCore", 5}}));
  // The layer whose own start follows each step: core, I/O, work (which
  // starts math itself, so step 4 only counts), raster.
  std::vector<std::string> next;
  for (size_t i = 0; i + 1 < steps.size(); ++i)
    if (steps[i].first == "ImfCore") next.push_back(steps[i + 1].first);
  EXPECT_EQ(next, (std::vector<std::string>{"Igc", "IgcIo", "IgcWork", "ImfCore", "Irs"}));

  // The work layer (step 3) fails to start: core and I/O are released again.
  gFailLayer = "ImfCore";
  gFailStep = 3;
  EXPECT_TRUE(grabFails(ImfCore_Grab));
  EXPECT_FALSE(ImfCore_IsGrabbed());
  expectAll(false);

  // The image-core layer fails under Init (its step 6): nothing stays started.
  gFailLayer = "ImfCoreInit";
  gFailStep = 6;
  EXPECT_TRUE(grabFails(ImfCore_Init));
  EXPECT_FALSE(ImfCore_IsInitialised());
  EXPECT_FALSE(ImfCore_IsGrabbed());
  expectAll(false);
  gFailLayer.clear();
  IgcSetLayerFaultHook(nullptr);
  takeSteps();
}
