// The raster layer's start and stop.

#include "Irs/Irs_Grab.h"

#include <gtest/gtest.h>

#include "Igc/IgcMath_Grab.h"
#include "Igc/Igc_Grab.h"
#include "Irs/IrsInvMulTable8.h"

// Grabs are counted, so after two grabs the first release must leave both layers up. The raster
// grab also holds the math layer, and only the matching last release lets go of both.
TEST(Irs_Grab, NestedGrabsStopOnTheLastRelease) {
  Irs_Grab();
  Irs_Grab();
  Irs_Release();
  EXPECT_TRUE(Irs_IsGrabbed());
  EXPECT_TRUE(IgcMath_IsGrabbed());
  Irs_Release();
  EXPECT_FALSE(Irs_IsGrabbed());
  EXPECT_FALSE(IgcMath_IsGrabbed());
  EXPECT_FALSE(Igc_IsGrabbed());
}

TEST(Irs_Grab, GrabAndReleaseReturnWithTheTableComplete) {
  Irs_Grab();
  Irs_Release();
  EXPECT_TRUE(IrsInvMulTable8::isBuilt());
  IrsInvMulTable8 t;
  EXPECT_EQ(t(0, 0), 255);
  // 255 * 127 + 128 = 32513, and 32513 / 255 truncates to 127.
  EXPECT_EQ(t(0, 128), 127);
  EXPECT_EQ(t(128, 128), 63);
  EXPECT_EQ(t(100, 50), 125);
  EXPECT_EQ(t(255, 0), 0);
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) ASSERT_EQ(t(a, b), ((255 - a) * (255 - b) + 128) / 255) << a << " " << b;
}

// A stray release must leave no debt behind, because the single grab that follows has to take
// effect at once.
TEST(Irs_Grab, ReleaseWithoutGrabDoesNothing) {
  Irs_Release();
  EXPECT_FALSE(Irs_IsGrabbed());
  Irs_Grab();
  EXPECT_TRUE(Irs_IsGrabbed());
  Irs_Release();
  EXPECT_FALSE(Irs_IsGrabbed());
}

TEST(Irs_Grab, HundredCyclesKeepTheDefaultPixelType) {
  EXPECT_EQ(IrsDefaultPixelType().id(), Irs::BGR);
  for (int i = 0; i < 100; ++i) {
    Irs_Grab();
    Irs_Release();
  }
  // The literal pins the number behind Irs::BGR, so a renumbered enum fails here.
  EXPECT_EQ(IrsDefaultPixelType().id(), 69);
  EXPECT_STREQ(Irs_Tag(), "Irs");
}
