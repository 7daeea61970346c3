// The levels tables against the curve written from the two descriptions of
// the operator (a mode of 1 to 5 records; a record count of 1 to 5): each
// table is the master curve after the channel curve, inputs and outputs
// taken as 255 - v with five records; the lookup by channel kind.

#include "ImfOp/ImfLevelsTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ImfOp/Support/ImfOpTestRas.h"
#include "Irs/Irs_Grab.h"

namespace {

using ImfOpTest::put;
using ImfOpTest::samples;

class ImfLevelsTablesTest : public ::testing::Test {
 protected:
  void SetUp() override { Irs_Grab(); }
  void TearDown() override { Irs_Release(); }
};

// The curve: at or below the input low, the output low; at or above the
// input high, the output high; else low + trunc(pow(x, 1/gamma) * range).
long long curve(const ImfLevelsSpec& r, long long v) {
  if (v <= r.inBlack) return r.outBlack;
  if (v >= r.inWhite) return r.outWhite;
  const double x = double(v - r.inBlack) / double(r.inWhite - r.inBlack);
  return r.outBlack + static_cast<long long>(std::trunc(std::pow(x, 1.0 / r.gamma) * (r.outWhite - r.outBlack)));
}

const ImfLevelsSpec kIdentity{0, 255, 1.0, 255, 0};

TEST_F(ImfLevelsTablesTest, CurvesOfTheWorkedCases) {
  const struct {
    ImfLevelsSpec record;
    int in, out;
  } cases[] = {
      {kIdentity, 77, 77},
      {{0, 255, 1.0, 0, 255}, 0, 255},    // a channel inverted
      {{0, 255, 1.0, 0, 255}, 255, 0},
      {{50, 200, 1.0, 255, 0}, 50, 0},    // the input range
      {{50, 200, 1.0, 255, 0}, 125, 127},
      {{50, 200, 1.0, 255, 0}, 200, 255},
      {{0, 255, 2.0, 255, 0}, 64, 127},   // gamma 2: trunc(sqrt(64/255) * 255)
      {{128, 128, 1.0, 200, 10}, 128, 10},  // equal input ends: a step, no division
      {{128, 128, 1.0, 200, 10}, 129, 200},
      {{200, 100, 1.0, 200, 10}, 150, 10},  // reversed ends: a step as well
      {{200, 100, 1.0, 200, 10}, 201, 200},
  };
  for (const auto& c : cases) {
    ImfLevelsTables t;
    ASSERT_TRUE(t.build(1, &c.record));
    EXPECT_EQ(t.levels[c.in], c.out) << c.in;
  }
}

TEST_F(ImfLevelsTablesTest, EveryModeMatchesTheComposedCurves) {
  const ImfLevelsSpec rec[5] = {{10, 240, 1.3, 250, 5},
                                {0, 200, 0.7, 255, 20},
                                {30, 255, 2.2, 180, 0},
                                {5, 250, 1.0, 0, 255},
                                {60, 190, 0.45, 240, 15}};
  for (int mode = 1; mode <= 5; ++mode) {
    ImfLevelsTables t;
    ASSERT_TRUE(t.build(mode, rec));
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 256; ++i) {
        long long want = i;  // tables the mode does not fill: the identity
        if (mode == 1 && k == 0) want = curve(rec[0], i);
        if (mode >= 2 && k <= mode - 2) {
          const long long v = mode == 5 ? 255 - i : i;
          const long long r = curve(rec[0], curve(rec[k + 1], v));
          want = mode == 5 ? 255 - r : r;
        }
        ASSERT_EQ(t.levels[256 * k + i], want) << "mode " << mode << " table " << k << " input " << i;
      }
  }
}

TEST_F(ImfLevelsTablesTest, FiveRecordsMapAnInkOfZeroAsBrightness255) {
  // Brightness 255 goes through a curve that darkens everything to 100:
  // ink 0 comes out as 255 - 100.
  const ImfLevelsSpec rec[5] = {kIdentity, {0, 255, 1.0, 100, 100}, kIdentity, kIdentity, kIdentity};
  ImfLevelsTables t;
  ASSERT_TRUE(t.build(5, rec));
  EXPECT_EQ(t.levels[0], 155);
  EXPECT_EQ(t.levels[256 + 0], 0);
}

TEST_F(ImfLevelsTablesTest, BadModesAndGammasAreRefusedOrTakenAsOne) {
  const ImfLevelsSpec rec[5] = {{0, 255, 2.0, 255, 0}, kIdentity, kIdentity, kIdentity, kIdentity};
  for (int mode : {0, -1, 6, 1000, std::numeric_limits<int>::min()}) {
    ImfLevelsTables t;
    EXPECT_FALSE(t.build(mode, rec)) << mode;
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(t.levels[i], i % 256);
  }
  ImfLevelsTables t;
  EXPECT_FALSE(t.build(1, nullptr));
  for (double g : {0.0, -2.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    const ImfLevelsSpec r{0, 255, g, 255, 0};
    ASSERT_TRUE(t.build(1, &r));
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t.levels[i], i) << g;
  }
  // Extreme ends: no overflow, the low byte of the entry is what counts.
  const ImfLevelsSpec wide{-2147483647 - 1, 2147483647, 1.0, 2147483647, -2147483647 - 1};
  ASSERT_TRUE(t.build(1, &wide));
}

TEST_F(ImfLevelsTablesTest, TheLookupFollowsChannelKindsNotPositions) {
  const ImfLevelsSpec rec[4] = {kIdentity,
                                {0, 255, 1.0, 0, 255},     // red inverted
                                {0, 255, 1.0, 100, 100},   // green 100
                                {0, 255, 1.0, 128, 0}};    // blue halved
  ImfLevelsTables t;
  ASSERT_TRUE(t.build(4, rec));
  const struct {
    PixelTypeId type;
    std::vector<int> in, out;
  } cases[] = {
      {Irs::RGB, {10, 20, 30}, {245, 100, 15}},
      {Irs::BGR, {30, 20, 10}, {15, 100, 245}},
      {Irs::xRGB, {7, 10, 20, 30}, {7, 245, 100, 15}},   // the pad is not touched
      {Irs::BGRx, {30, 20, 10, 7}, {15, 100, 245, 7}},
      {Irs::BW, {10}, {245}},                              // gray through table 0
      {Irs::CMYK, {10, 20, 30, 40}, {245, 100, 15, 40}},   // table 3: identity here
      {Irs::GenericThree, {10, 20, 30}, {10, 20, 30}},     // other groups unchanged
      {Irs::Matte, {10}, {10}},
      // Packed samples on the 0..255 scale, back to the nearest value.
      {Irs::RGB1, {1, 0, 1}, {0, 0, 1}},    // 255 -> 0; 0 -> 100 -> 0; 255 -> 128 -> 1
      {Irs::RGB1, {0, 1, 0}, {1, 0, 0}},
      {Irs::BW1, {1}, {0}},
      {Irs::WB1, {0}, {1}},
      {Irs::BW2, {1}, {2}},                 // 85 -> 170
      {Irs::BW4, {5}, {10}},                // 85 -> 170
      {Irs::CMYK1, {1, 1, 0, 1}, {0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    IrsRas ras = IrsCreateRasRaster(IrsRasSpec(c.type, IgcRect(3, 4, 4, 5)));
    put(ras, c.in);
    t.apply(ras);
    EXPECT_EQ(samples(ras), c.out) << IrsPixelType(c.type).name();
  }
  // 16-bit samples are left as they are.
  IrsRas deep = IrsCreateRasRaster(IrsRasSpec(Irs::RGB16, IgcRect(0, 0, 1, 1)));
  put(deep, {10, 20, 30});
  t.apply(deep);
  EXPECT_EQ(samples(deep), (std::vector<int>{10, 20, 30}));
}

TEST_F(ImfLevelsTablesTest, TheAlphaPlaneIsNotTouched) {
  ImfLevelsTables t;
  const ImfLevelsSpec inv{0, 255, 1.0, 0, 255};
  ASSERT_TRUE(t.build(1, &inv));
  IrsRas ras = IrsCreateRasAlpha(IrsRasSpec(Irs::BW, IgcRect(0, 0, 2, 1)));
  put(ras, {10, 20});
  IrsRas a = ras.alpha();
  put(a, {33, 200});
  t.apply(ras);
  EXPECT_EQ(samples(ras), (std::vector<int>{245, 235}));
  EXPECT_EQ(samples(ras.alpha()), (std::vector<int>{33, 200}));
}

}  // namespace
