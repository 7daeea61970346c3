// The unsharp mask against a reference written from its rules: B the
// tent-weighted mean of the (4n + 1) x (4n + 1) samples around each one
// (weights 1 .. 2n + 1 .. 1 on each axis), divided once by (2n + 1)^4, or,
// from windows whose (a d)^2 reaches 8388607, the x sums divided by a^2
// first and the result by d^2, both truncating; v = amount x (S - B)
// truncated toward zero, shrunk by the threshold (255 units for either
// depth), S + v clamped. The effective parameters at a scale, the tile
// sizes, and as a node: tiles equal the whole image computed at once
// (black beyond it) at full and half scale, whatever the tile size and the
// number of workers.

#include "ImfOp/ImfOp_UnsharpMask.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Igc/IgcStorable.h"
#include "ImfCore/ImfAnchor_SmallRas.h"
#include "ImfCore/ImfImage.h"
#include "ImfCore/ImfTileSettings.h"
#include "ImfCore/Support/ImfTestRead.h"
#include "ImfOp/Support/ImfOpTestRas.h"
#include "ImfOp/Support/ImfOpWindowTest.h"
#include "Irs/Irs_Grab.h"

namespace {

using ImfOpTest::put;
using ImfOpTest::randomRas;
using ImfOpTest::samples;

// src covers the destination grown by 2n; dst holds the destination's
// samples before (the pad components keep them).
std::vector<int> reference(const std::vector<int>& src, int sw, int sh, IrsPixelType t, int n, double amount, int ti,
                           std::vector<int> dst) {
  // Pads are counted in comps because they take up room in the interleaved rows, though the loop
  // below skips them.
  const int comps = t.numComponents(), max = t.dataType() == IgcDtBit16Id ? 65535 : 255;
  const int w = sw - 4 * n, h = sh - 4 * n, k = 2 * n + 1;
  // For a destination of at least one pixel, sw and sh are at least 4n + 1, so a and d both come
  // out as 2n + 1.
  const long long a = std::min(k, sw), d = std::min(k, sh);
  // With n = 26 the product is 53^4 = 7890481 and the division waits until the end; with n = 27 it
  // is 55^4 = 9150625 and the x sums are divided first.
  const bool early = double(a * d) * double(a * d) >= 8388607.0;
  // For n = 1 the weights are 1, 2, 3, 2, 1. They add up to (2n + 1)^2 = 9, which is why a^2 and
  // d^2 are the divisors.
  auto weight = [n](int i) { return std::min(i, 4 * n - i) + 1; };
  auto at = [&](int x, int y, int c) { return static_cast<long long>(src[(size_t(y) * sw + x) * comps + c]); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < comps; ++c) {
        if (t.componentSemantics(c) == Irs::SemPad) continue;
        long long b = 0;
        for (int j = 0; j <= 4 * n; ++j) {
          long long row = 0;
          for (int i = 0; i <= 4 * n; ++i) row += weight(i) * at(x + i, y + j, c);
          // Dividing each row early drops a fraction per row, so the mean can come out lower than
          // with a single division. The reference has to truncate at the same places to match
          // exactly.
          b += weight(j) * (early ? row / (a * a) : row);
        }
        b /= early ? d * d : a * a * d * d;
        const long long S = at(x + 2 * n, y + 2 * n, c);
        // Truncation toward zero treats both signs alike: 1.5 becomes 1 and -1.5 becomes -1, where
        // rounding down would give -2.
        long long v = static_cast<long long>(std::trunc(amount * double(S - b)));
        // The threshold is a dead zone that also shortens what passes it. With ti = 10, a change
        // of 12 becomes 2, -12 becomes -2 and 10 becomes 0.
        if (ti >= 1) v = v < -ti ? v + ti : v > ti ? v - ti : 0;
        dst[(size_t(y) * w + x) * comps + c] = static_cast<int>(std::clamp<long long>(S + v, 0, max));
      }
  return dst;
}

class ImfOp_UnsharpMaskTest : public ::testing::Test {
 protected:
  void SetUp() override { Irs_Grab(); }
  void TearDown() override {
    // The tile size is a static setting that outlives a test, so it goes back to the default here
    // for the tests that follow.
    ImfTileSettings::setTileDim(ImfTileSettings::kDefaultTileDim);
    Irs_Release();
  }
};

// The centre of a 5 x 5 field of `field` with `centre` in its middle, radius
// 1: B = (72 field + 9 centre) / 81 truncated.
int centre(PixelTypeId type, int field, int middle, double amount, double threshold) {
  std::vector<int> rows(25, field);
  // Index 12 is row 2, column 2 of the 5 x 5 field, which the source rectangle from -2 to 3 places
  // at (0, 0), the single destination pixel.
  rows[12] = middle;
  IrsRas src = IrsCreateRasRaster(IrsRasSpec(type, IgcRect(-2, -2, 3, 3)));
  put(src, rows);
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(type, IgcRect(0, 0, 1, 1)));
  ImfOp_UnsharpMask::apply(dst, src, amount, 1, threshold);
  return samples(dst)[0];
}

TEST_F(ImfOp_UnsharpMaskTest, WorkedDifferencesGiveTheirValues) {
  // Each result follows from the truncated mean. For 103 on 100, B is 8127 / 81 = 100, the
  // difference 3 times 0.5 is cut to 1, and the result is 104. For 96 on 100, B is 8064 / 81 = 99,
  // so -3 gives -1 and 95. For 190 on 100, B is 8910 / 81 = 110, which amount -1 writes out
  // directly.
  const struct {
    const char* what;
    PixelTypeId type;
    int field, middle;
    double amount, level;
    int want;
  } cases[] = {
      {"difference 3 at 0.5 adds 1", Irs::BW, 100, 103, 0.5, 0, 104},
      {"difference -3 at 0.5 takes 1", Irs::BW, 100, 96, 0.5, 0, 95},
      {"amount 0", Irs::BW, 100, 180, 0.0, 0, 180},
      {"threshold 10: 12 becomes 2", Irs::BW, 100, 113, 1.0, 10, 115},
      {"threshold 10: -12 becomes -2", Irs::BW, 100, 86, 1.0, 10, 84},
      {"threshold 10: 10 becomes 0", Irs::BW, 100, 111, 1.0, 10, 111},
      {"threshold 10 in 16 bits is 10 units", Irs::BW16, 100, 113, 1.0, 10, 115},
      {"clamped at 255", Irs::BW, 240, 250, 2.3, 0, 255},
      {"clamped at 0", Irs::BW, 30, 5, 4.0, 0, 0},
      {"clamped at 65535", Irs::BW16, 60000, 65000, 2.0, 0, 65535},
      {"amount -1 writes the blur", Irs::BW, 100, 190, -1.0, 0, 110},
  };
  // apply takes the threshold as a fraction of 255 units, so the table's level is divided here,
  // for the 16-bit cases too.
  for (const auto& c : cases) EXPECT_EQ(centre(c.type, c.field, c.middle, c.amount, c.level / 255), c.want) << c.what;
  // Radius 0: windows of one, the output the input.
  IrsRas src = randomRas(Irs::RGB, IgcRect(0, 0, 9, 7), 3);
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 9, 7)));
  // With a window of one sample B equals S, so even amount 3 has no difference to enlarge.
  ImfOp_UnsharpMask::apply(dst, src, 3.0, 0, 0.0);
  EXPECT_EQ(samples(dst), samples(src));
}

// The process's resident bytes.
long long residentBytes() {
  // The second number in statm is the resident set in pages, hence the product with the page size.
  // A file that cannot be opened or parsed counts as 0.
  long long size = 0, pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lld %lld", &size, &pages) != 2) pages = 0;
    std::fclose(f);
  }
  return pages * sysconf(_SC_PAGESIZE);
}

// The blur's plane of sums (4 MiB a channel for a 1024 x 1024 tile) goes
// back to the system with its tile: workers that sharpened tiles keep none
// resident after them (malloc kept a freed block of that size in each
// worker's arena, one plane a worker in the resident set).
TEST_F(ImfOp_UnsharpMaskTest, TheBlurPlaneDoesNotStayResidentAfterItsTile) {
#ifdef PICTAVO_SANITIZED
  GTEST_SKIP() << "a sanitizer's allocator and shadow memory decide what stays resident";
#endif
  const int n = 1;
  // The source is 2n larger on each side, as the blur needs for a full 1024 x 1024 tile.
  IrsRas src = randomRas(Irs::RGB, IgcRect(-2 * n, -2 * n, 1024 + 2 * n, 1024 + 2 * n), 5);
  std::vector<IrsRas> dst;
  for (int i = 0; i < 4; ++i) {
    // These first runs on the main thread touch every destination page, so the growth measured
    // later does not include the output rasters.
    dst.push_back(IrsCreateRasRaster(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 1024, 1024))));
    ImfOp_UnsharpMask::apply(dst.back(), src, 1.0, n, 0);  // every raster written before the count
  }
  const long long before = residentBytes();
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([&, i] {
      // Each worker writes its own raster and they share src for reading alone. i is captured by
      // value because the loop goes on changing it while the threads run.
      for (int k = 0; k < 3; ++k) ImfOp_UnsharpMask::apply(dst[i], src, 1.0, n, 0);
    });
  // The count below has to wait until every worker has finished, and with it each tile's working
  // memory.
  for (std::thread& t : workers) t.join();
  const long long grown = residentBytes() - before;
  // One plane for one channel is 1024 * 1024 * 4 bytes, so even a single plane left resident
  // reaches the limit.
  EXPECT_LT(grown, 4ll << 20) << "the workers kept " << grown / (1 << 20) << " MiB resident";
}

TEST_F(ImfOp_UnsharpMaskTest, ParametersAtAScale) {
  // The tile column of the table rests on this setting: 128 is the size expected for small radii,
  // while radii 100 and 250 expect larger tiles.
  ImfTileSettings::setTileDim(128);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // Radii beyond 250, infinity included, are cut to 250; a negative or NaN radius counts as 0.
  // Radius 0 gives amount 0, as do a negative and a NaN amount. In the adaptive rows neither
  // radius 9 nor amount 3 shows in the result: n is 1 and the amount depends on the scale.
  const struct {
    double radius, amount, adaptive, scale;
    int n;
    double wantAmount;
    int tile;
  } cases[] = {
      {5, 1.0, 0, 1.0, 5, 1.0, 128},
      {5, 1.0, 0, 0.5, 3, 23.0 / 24, 128},
      {5, 0.6, 0, 2.0, 5, 0.6 * 25 / 24, 128},
      {100, 1.0, 0, 1.0, 100, 1.0, 512},
      {3, 1.0, 0, 1.0, 3, 1.0, 128},
      {0.5, 1.0, 0, 1.0, 1, 0.5, 128},
      {0, 1.0, 0, 1.0, 0, 0.0, 128},
      {1, 1.0, 0, 0x1p-30, 1, 0.0, 128},
      {-5, 1.0, 0, 1.0, 0, 0.0, 128},
      {nan, 1.0, 0, 1.0, 0, 0.0, 128},
      {1e9, 1.0, 0, 1.0, 250, 1.0, 1024},
      {inf, 1.0, 0, 1.0, 250, 1.0, 1024},
      {5, -2.0, 0, 1.0, 5, 0.0, 128},
      {5, nan, 0, 1.0, 5, 0.0, 128},
      {9, 3.0, 1, 0.25, 1, 1.02, 128},
      {9, 3.0, 1, 0.5, 1, 0.79, 128},
      {9, 3.0, 1, 1.0 / 16, 1, 1.48, 128},
      {9, 3.0, 1, 1.0 / 64, 1, 1.5, 128},
      {9, 3.0, 1, 2.0, 1, 0.0, 128},
  };
  for (const auto& c : cases) {
    ImfOp_UnsharpMask op;
    op.radius_ = c.radius;
    op.amount_ = c.amount;
    op.adaptive_ = c.adaptive;
    op.threshold_ = 0.25;
    // The effective radius may be fractional, and the window takes its ceiling: radius 0.5 at full
    // scale still blurs with n = 1.
    EXPECT_EQ(static_cast<int>(std::ceil(op.radiusAt(c.scale))), c.n) << c.radius << " at " << c.scale;
    EXPECT_NEAR(op.amountAt(c.scale), c.wantAmount, 1e-12) << c.radius << " at " << c.scale;
    EXPECT_EQ(op.tileDim(c.scale), IgcXY(c.tile, c.tile)) << c.radius << " at " << c.scale;
    // Adaptive mode drops the stored threshold.
    EXPECT_EQ(op.thresholdAt(c.scale), c.adaptive ? 0.0 : 0.25);
    EXPECT_EQ(op.scaleSupport(c.scale), 0);
  }
  ImfOp_UnsharpMask op;
  op.radius_ = 5;
  // This is about 2.24, whose ceiling is the 3 that the table expects for radius 5 at half scale.
  EXPECT_NEAR(op.radiusAt(0.5), 5 * std::pow(0.5, 1.16), 1e-12);
}

TEST_F(ImfOp_UnsharpMaskTest, EveryLayoutRadiusAndAmountMatchesTheReference) {
  // Radii 26 and 27 stand on either side of the point where the x sums begin to be divided first,
  // so both forms of the division are compared.
  const struct {
    int n;
    double amount, level;
  } params[] = {{1, 0.5, 0}, {1, 1.7, 4}, {3, 2.5, 0}, {7, 1.0, 10}, {26, 0.8, 0}, {27, 1.2, 3}};
  const int w = 11, h = 6;
  for (PixelTypeId type : {Irs::BW, Irs::RGB, Irs::BGR, Irs::CMYK, Irs::xRGB, Irs::BGRx, Irs::BW16, Irs::RGB16,
                           Irs::CMYK16})
    for (const auto& p : params) {
      const IrsPixelType t(type);
      if (p.n > 7 && t.numComponents() != 3) continue;  // the widest windows on three components only
      const IgcRect dstRect(4, -9, 4 + w, -9 + h);
      const IgcRect srcRect(dstRect.x0 - 2 * p.n, dstRect.y0 - 2 * p.n, dstRect.x1 + 2 * p.n, dstRect.y1 + 2 * p.n);
      IrsRas src = randomRas(type, srcRect, 11 + p.n);
      // The destination starts with random samples, kept in before, because pad components must
      // come through untouched. A cleared raster would not tell a kept pad from one overwritten
      // with 0.
      IrsRas dst = randomRas(type, dstRect, 5);
      const std::vector<int> before = samples(dst);
      ImfOp_UnsharpMask::apply(dst, src, p.amount, p.n, p.level / 255);
      EXPECT_EQ(samples(dst), reference(samples(src), w + 4 * p.n, h + 4 * p.n, t, p.n, p.amount, int(p.level), before))
          << t.name() << " n " << p.n;
    }
  // 16-bit windows whose sums pass 32 bits (n 7 to 26 and above 90).
  for (int n : {9, 91}) {
    // With n = 9 the undivided sum can reach 19^4 * 65535, about 8.5 billion. With n = 91 the x
    // sums are divided first, yet one alone can reach 183^2 * 65535, about 2.19 billion, just past
    // 2^31.
    const IgcRect dstRect(0, 0, 3, 2), srcRect(-2 * n, -2 * n, 3 + 2 * n, 2 + 2 * n);
    IrsRas src = randomRas(Irs::BW16, srcRect, 2);
    IrsRas dst = IrsCreateRasRaster(IrsRasSpec(Irs::BW16, dstRect));
    // Amount -1 turns S + v into the blur itself, so a sum that overflowed would show in the
    // output directly.
    ImfOp_UnsharpMask::apply(dst, src, -1.0, n, 0);
    EXPECT_EQ(samples(dst), reference(samples(src), 3 + 4 * n, 2 + 4 * n, Irs::BW16, n, -1.0, 0, samples(dst))) << n;
  }
}

TEST_F(ImfOp_UnsharpMaskTest, TheAlphaPlanePassesAndOtherSampleTypesAndShortSourcesAreCopied) {
  // The margin of 4 is twice the radius of 2 set below, which makes the source 15 x 13.
  const IgcRect tile(0, 0, 7, 5), grown(-4, -4, 11, 9);
  for (PixelTypeId type : {Irs::RGBU, Irs::RGB16U, Irs::CMYKU}) {
    IrsRas src = ImfOpTest::withRandomAlpha(type, grown, 6);
    IrsRas dst = IrsCreateRasAlpha(IrsRasSpec(type, tile));
    ImfOp_UnsharpMask op;
    op.radius_ = 2;
    op.amount_ = 1.5;
    op.runNeighbourhood(dst, src);
    EXPECT_EQ(samples(dst.alpha()), samples(IrsRasConst(src.alpha(), tile)));
    EXPECT_EQ(samples(dst), reference(samples(src), 15, 13, type, 2, 1.5, 0, samples(dst))) << IrsPixelType(type).name();
  }
  ImfOpTest::expectOneBitPassesThrough(4, [](IrsRas& d, const IrsRasConst& s) { ImfOp_UnsharpMask::apply(d, s, 1, 2, 0); });
  // A source short of the windows: copied, nothing read beyond it.
  IrsRas src = randomRas(Irs::RGB, IgcRect(-1, -1, 8, 6), 1);
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, tile));
  // Radius 1 needs two pixels on each side and src has one.
  ImfOp_UnsharpMask::apply(dst, src, 1, 1, 0);
  EXPECT_EQ(samples(dst), samples(IrsRasConst(src, tile)));
}

TEST_F(ImfOp_UnsharpMaskTest, OutOfRangeArgumentsStayInRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const IgcRect tile(0, 0, 6, 4), grown(-2, -2, 8, 6);
  IrsRas src = randomRas(Irs::RGB16, grown, 9);
  const std::vector<int> inner = samples(IrsRasConst(src, tile));
  // Infinite and huge factors must not upset the conversion to integers. For most pairs the call
  // just has to complete; the samples are compared where the result is known beforehand.
  for (double amount : {nan, inf, -inf, 1e300, -1e300, 40000.0})
    for (double threshold : {nan, inf, -inf, 1e300, -1e300, 0.0}) {
      IrsRas dst = IrsCreateRasRaster(IrsRasSpec(Irs::RGB16, tile));
      ImfOp_UnsharpMask::apply(dst, src, amount, 1, threshold);
      const std::vector<int> got = samples(dst);
      // Every change inside the dead zone, or no amount.
      const bool none = (threshold == threshold && !(threshold < 1e10)) || amount != amount;
      // The self-comparisons detect NaN. A NaN amount or a threshold of infinity or 1e300 must
      // give the input back, whereas a NaN threshold does not count as a dead zone.
      if (none) {
        EXPECT_EQ(got, inner) << amount << " " << threshold;
      }
    }
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(Irs::RGB16, tile));
  // Negative radii copy the input. For the largest int, 2n does not fit an int, so the call tests
  // that the size check copes; no samples are compared for it.
  for (int n : {-5, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
    ImfOp_UnsharpMask::apply(dst, src, 1.0, n, 0);
    if (n < 0) {
      EXPECT_EQ(samples(dst), inner);
    }
  }
}

TEST_F(ImfOp_UnsharpMaskTest, TheAdaptiveModeCopiesAtFullScaleAndSharpensReducedViews) {
  ImfOp_UnsharpMask op;
  op.adaptive_ = 1;
  op.radius_ = 6;
  // The stored radius and threshold are set to values that would show in the output if adaptive
  // mode used them.
  op.threshold_ = 0.5;
  const IgcRect tile(0, 0, 9, 6), grown(-12, -12, 21, 18);
  IrsRas src = randomRas(Irs::RGB, grown, 14);
  const struct {
    double scale, amount;
  } cases[] = {{1.0, 0.0}, {0.25, 1.02}, {2.0, 0.0}};
  for (const auto& c : cases) {
    // The scale travels in the destination's spec, as computeRect takes no scale argument.
    IrsRas dst = IrsCreateRas(IrsRasSpec(Irs::RGB, tile, c.scale));
    op.computeRect(dst, src);
    if (c.scale == 1.0) {
      EXPECT_EQ(samples(dst), samples(IrsRasConst(src, tile)));
      continue;
    }
    // Radius 1, no threshold.
    const std::vector<int> inner = samples(IrsRasConst(src, IgcRect(-2, -2, 11, 8)));
    // The 12-pixel margin is cut to the two pixels that radius 1 reads, giving 13 x 10. At scale 2
    // the amount is 0, so the reference itself amounts to a copy.
    EXPECT_EQ(samples(dst), reference(inner, 13, 10, Irs::RGB, 1, c.amount, 0, samples(dst))) << c.scale;
  }
}

TEST_F(ImfOp_UnsharpMaskTest, AStoredFormAndACloneKeepTheFourParameters) {
  ImfOp_UnsharpMask op;
  op.amount_ = 1.25;
  op.threshold_ = 0.5;
  op.radius_ = 7;
  op.adaptive_ = 0;
  std::ostringstream ss;
  {
    // The writer lives in its own block, so it is gone before the text is examined.
    IgcStorableWriter w(ss, false, IgcStorableLittleEndian);
    op.store(w);
  }
  // The order on the stored line is amount, threshold, radius, adaptive. Swapping two of them
  // would break the reading of forms already stored.
  EXPECT_NE(ss.str().find("ImfOp_UnsharpMask " + std::to_string(op.objectId()) + "\n1.25 0.5 7 0\n"), std::string::npos)
      << ss.str();
  const IgcSmartPointer<ImfNode> c = op.clone();
  // clone hands back the base type, so the cast is needed to reach the parameters. u borrows from
  // c, which must stay alive while u is used.
  const auto* u = dynamic_cast<const ImfOp_UnsharpMask*>(c.get());
  EXPECT_EQ(u->amount_, 1.25);
  EXPECT_EQ(u->threshold_, 0.5);
  EXPECT_EQ(u->radius_, 7);
  EXPECT_EQ(u->adaptive_, 0);
  EXPECT_EQ(u->border, op.border);
}

class ImfOp_UnsharpMaskNodeTest : public ImfOpTest::WindowNodeTest {};

TEST_P(ImfOp_UnsharpMaskNodeTest, TilesEqualTheWholeImageAtFullAndHalfScale) {
  const IgcRect all(IgcXY(150, 97));
  IrsRas input = randomRas(Irs::RGB, all, 8);
  const struct {
    double radius, amount, level;
  } params[] = {{1, 0.5, 0}, {3, 1.5, 4}, {10, 2.0, 0}};
  for (const auto& p : params) {
    const int n = static_cast<int>(p.radius);
    // The margin depends on the radius, so the input is opened anew for each set of parameters.
    open(input, 2 * n);
    for (int dim : {32, 128}) {
      ImfTileSettings::setTileDim(dim);
      IgcSmartPointer<ImfOp_UnsharpMask> op = ImfOp_UnsharpMask::create();
      op->radius_ = p.radius;
      op->amount_ = p.amount;
      op->threshold_ = p.level / 255;
      image->push(op.get(), 0);
      // The border is checked after the push and must be 2n, the reach of a window of 4n + 1
      // samples.
      EXPECT_EQ(op->border, 2 * n);
      EXPECT_EQ(op->changedArea().bounds(), all);
      const ImfTestPixels got = ImfTestRead(*image->head()->peekState(), ImfTestRequest(1.0));
      EXPECT_EQ(std::vector<int>(got.s.begin(), got.s.end()),
                reference(samples(padded), 150 + 4 * n, 97 + 4 * n, Irs::RGB, n, p.amount, int(p.level),
                          std::vector<int>(150 * 97 * 3, 0)))
          << dim << " radius " << p.radius;
      // Half scale: from the input's half-scale pixels, with the radius and
      // the amount of that scale.
      const ImfTestPixels half = ImfTestRead(*anchor, ImfTestRequest(0.5));
      const IgcRect hr = half.rect;
      // The window at half scale has its own n, so the padding is worked out again instead of
      // halving the full-scale margin.
      const int hn = static_cast<int>(std::ceil(op->radiusAt(0.5)));
      IrsRas halfRas = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, hr));
      put(halfRas, std::vector<int>(half.s.begin(), half.s.end()));
      IrsRas halfPadded = IrsCreateRasRaster(
          IrsRasSpec(Irs::RGB, IgcRect(hr.x0 - 2 * hn, hr.y0 - 2 * hn, hr.x1 + 2 * hn, hr.y1 + 2 * hn)));
      // Clearing has to come before the copy: it blackens the margin, and the copy then fills the
      // part that halfRas covers.
      halfPadded.clear();
      halfPadded.copy(halfRas);
      const ImfTestPixels gotHalf = ImfTestRead(*image->head()->peekState(), ImfTestRequest(0.5));
      const int hw = hr.x1 - hr.x0, hh = hr.y1 - hr.y0;
      EXPECT_EQ(std::vector<int>(gotHalf.s.begin(), gotHalf.s.end()),
                reference(samples(halfPadded), hw + 4 * hn, hh + 4 * hn, Irs::RGB, hn, op->amountAt(0.5), int(p.level),
                          std::vector<int>(size_t(hw) * hh * 3, 0)))
          << dim << " radius " << p.radius << " at half scale";
      // Takes the operation off again, so that the next tile size starts from the plain input and
      // not from an image already sharpened.
      image->undo(1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, ImfOp_UnsharpMaskNodeTest, ::testing::Values(1, 8));

}  // namespace
