// Add noise: the seeded first offsets, the offset ranges of amounts 0, 1 and
// 100 on 8 and 16 bits, monochromatic and per-component noise, the Gaussian
// values against the polar method written here, fresh noise for every
// computation, full-resolution only, untrusted amounts.

#include "ImfOp/ImfOp_AddNoise.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Igc/IgcRandomGauss.h"
#include "ImfOp/Support/ImfOpPointCheck.h"

using namespace ImfOpTest;

namespace {

// Runs the noise operator directly on small rasters, mostly flat ones, where a sample's distance
// from the fill value is the offset it received. Seeds come from a counter shared by all runs, so
// the test that expects exact samples sets the counter first. The others check only ranges, equal
// or changed samples, and the computed noise scale, which hold whatever seeds they get.
const IgcRectArea kAll{IgcRect(0, 0, 100, 100)};

IrsRas flat(PixelTypeId type, int w, int v) {
  IrsRas r = IrsCreateRasRaster(IrsRasSpec(type, IgcRect(0, 0, w, 1)));
  put(r, std::vector<int>(size_t(w) * IrsPixelType(type).numComponents(), v));
  return r;
}

TEST(ImfOp_AddNoise, TheFirstTileFromASetCounterTakesSeedsTwoAndThree) {
  IgcRandom::setSeedCounterForTest(1);
  // The fill is 150, so the offset -254 is clamped to 0 and 13 gives 163. Both pixels are grey
  // because one offset serves all three components.
  IrsRas r = flat(Irs::RGB, 2, 300 / 2);
  ImfOp_AddNoise(kAll, 100, 1, 1).runPoint(r);
  // 2 mod 513 - 256 = -254, then 33614 mod 513 - 256 = 13; clamped at 0.
  EXPECT_EQ(samples(r), (std::vector<int>{0, 0, 0, 163, 163, 163}));
  IgcRandom::setSeedCounterForTest(1);
  // At 16 bits a fill of 1000 leaves room below, so the negative offsets show unclamped: 1000 -
  // 242 = 758 in red, 1000 - 254 = 746 in blue.
  IrsRas w = flat(Irs::RGB16, 1, 1000);
  ImfOp_AddNoise(kAll, 100, 1, 0).runPoint(w);
  // Per component, last first: -254 to blue, 13 to green, -242 to red.
  EXPECT_EQ(samples(w), (std::vector<int>{758, 1013, 746}));
  // The counter was set to 1 again before the second run, which took seeds 2 and 3, so the next
  // one is 4.
  EXPECT_EQ(IgcRandom::uniqueSeed(), 4);  // two seeds a tile
}

TEST(ImfOp_AddNoise, GaussianValuesFollowThePolarMethod) {
  IgcRandomGauss g(3);
  g.setParams(0.0, 512);
  int s = 3;
  // Returns the present state mapped into -1 to 1 and only then advances it. The product is formed
  // in 64 bits, since 16807 times the state exceeds an int.
  auto draw = [&s] {
    const double v = double(s) / 2147483647 * 2 - 1;
    s = int(16807LL * s % 2147483647);
    return v;
  };
  // The constructor's pair (sd 1) is dropped by setParams' new pair.
  double a, b, q;
  // This pair is thrown away but must be drawn, with its rejected points, to keep the reference in
  // step with the generator.
  do {
    a = draw(), b = draw(), q = a * a + b * b;
  } while (q > 1);
  for (int pair = 0; pair < 50; ++pair) {
    do {
      a = draw(), b = draw(), q = a * a + b * b;
    } while (q > 1);
    // Both values of a pair share this factor, which carries the deviation of 512. The generator
    // hands out a first and b after next().
    const double f = std::sqrt(-std::log(q) * (2.0 * 512 * 512) / q);
    EXPECT_DOUBLE_EQ(g.value(), a * f);
    g.next();
    EXPECT_DOUBLE_EQ(g.value(), b * f);
    g.next();
  }
}

TEST(ImfOp_AddNoise, OffsetsStayWithinTheirRanges) {
  struct Case {
    int amount, lo, hi;
  } cases[] = {{0, 0, 0}, {1, -2, 3}, {100, -256, 256}};
  // The extremes must be met exactly, not just kept within, so the row has 20000 pixels: enough
  // for both ends of up to 513 different offsets to turn up.
  for (const Case& c : cases)
    for (PixelTypeId id : {Irs::RGB, Irs::RGB16})
      for (int mono : {0, 1}) {
        // 8-bit samples have no room for offsets of 256 on both sides.
        if (id == Irs::RGB && c.amount == 100) continue;
        // The fill lies far enough from both ends of the sample range that clamping cannot hide an
        // offset.
        const int mid = id == Irs::RGB ? 128 : 30000;
        IrsRas r = flat(id, 20000, mid);
        ImfOp_AddNoise(kAll, c.amount, 1, mono).runPoint(r);
        int lo = 1 << 30, hi = -(1 << 30);
        for (int v : samples(r)) lo = std::min(lo, v - mid), hi = std::max(hi, v - mid);
        EXPECT_EQ(lo, c.lo) << c.amount;
        EXPECT_EQ(hi, c.hi) << c.amount;
      }
  // Gaussian noise of amount 0 changes nothing.
  IrsRas g = randomRas(Irs::CMYK16, IgcRect(0, 0, 30, 30), 2);
  const std::vector<int> before = samples(g);
  ImfOp_AddNoise(kAll, 0, 0, 0).runPoint(g);
  EXPECT_EQ(samples(g), before);
}

TEST(ImfOp_AddNoise, MonochromaticNoiseKeepsGreysGreyPerComponentReachesEverySample) {
  for (int dist : {0, 1}) {
    IrsRas r = flat(Irs::RGB, 500, 128);
    ImfOp_AddNoise(kAll, 30, dist, 1).runPoint(r);
    const std::vector<int> s = samples(r);
    for (size_t i = 0; i < s.size(); i += 3) ASSERT_TRUE(s[i] == s[i + 1] && s[i + 1] == s[i + 2]) << i;
    for (PixelTypeId id : {Irs::CMYK, Irs::BGRx}) {
      IrsRas q = flat(id, 500, 128);
      ImfOp_AddNoise(kAll, 30, dist, 0).runPoint(q);
      const std::vector<int> t = samples(q);
      int changed[4] = {};
      // Counts the changes by position within the pixel, so a component that never receives noise
      // is noticed.
      for (size_t i = 0; i < t.size(); ++i) changed[i % 4] += t[i] != 128;
      for (int c = 0; c < 4; ++c) EXPECT_GT(changed[c], 0) << IrsPixelType(id).name() << " " << c;  // black, pad too
    }
  }
}

TEST(ImfOp_AddNoise, EveryComputationDrawsAfreshAtFullResolutionOnly) {
  ImfOp_AddNoise op(kAll, 50, 1, 0);
  IrsRas a = flat(Irs::RGB, 200, 128), b = flat(Irs::RGB, 200, 128);
  // The same node runs on two equal rasters; different results show that no noise is kept from one
  // run to the next.
  op.runPoint(a);
  op.runPoint(b);
  EXPECT_NE(samples(a), samples(b));
  EXPECT_EQ(op.scaleSupport(1.0), 0);
  EXPECT_EQ(op.scaleSupport(0.5), 1);
  EXPECT_EQ(op.scaleSupport(0.25), 1);
}

TEST(ImfOp_AddNoise, UntrustedAmountsAndAlpha) {
  EXPECT_EQ(ImfOp_AddNoise(kAll, 2147483647, 1, 0).noiseScale(), 2147483646);
  // 4194304 x 512 is 2^31, just past an int, and divided by 100 gives 21474836. An overflow in the
  // product would show here.
  EXPECT_EQ(ImfOp_AddNoise(kAll, 4194304, 1, 0).noiseScale(), 21474836);
  EXPECT_EQ(ImfOp_AddNoise(kAll, -5, 1, 0).noiseScale(), 0);
  for (int dist : {0, 1}) {
    IrsRas r = IrsCreateRasAlpha(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 40, 40)));
    put(r, std::vector<int>(40 * 40 * 3, 100));
    IrsRas a = r.alpha();
    // The alpha raster is filled before the run and read again after it, so noise of the largest
    // amount on the colours must leave it at 255.
    put(a, std::vector<int>(40 * 40, 255));
    ImfOp_AddNoise(kAll, 2147483647, dist, 0).runPoint(r);
    EXPECT_EQ(samples(a), std::vector<int>(40 * 40, 255));
  }
}

}  // namespace

namespace {

// Samples of an index raster are positions in a colour map, where an offset would pick an
// unrelated colour.
TEST(ImfOp_AddNoise, IndexRastersAreLeftUnchanged) {
  IrsRas map = randomRas(Irs::RGB, IgcRect(0, 0, 256, 1), 5);
  IrsRas r = IrsCreateRasIndexed(IrsRasSpec(Irs::Index, IgcRect(0, 0, 16, 16)), map);
  put(r, randomSamples(256, 255, 6));
  const std::vector<int> before = samples(r);
  for (int dist : {0, 1}) {
    ImfOp_AddNoise(kAll, 40, dist, 0).runPoint(r);
    EXPECT_EQ(samples(r), before);
  }
}

}  // namespace
