// The median filter against a reference written from its rules: the exact
// median (the middle of the sorted window) of each 8-bit channel; for 16-bit
// channels and whole pixels the bisection estimate over the window gathered
// column by column, ties to the later element; the radius capped at 10 and
// scaled down (truncated) below full resolution. As a node: tiles at the
// image's edge equal the whole image computed at once (black beyond it),
// whatever the tile size and the number of workers, and the alpha plane
// passes unchanged.

#include "ImfOp/ImfOp_Median.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ImfCore/ImfAnchor_SmallRas.h"
#include "ImfCore/ImfImage.h"
#include "ImfCore/ImfTileSettings.h"
#include "ImfCore/Support/ImfTestImages.h"
#include "ImfCore/Support/ImfTestRead.h"
#include "ImfOp/Support/ImfOpMedianReference.h"
#include "ImfOp/Support/ImfOpTestRas.h"
#include "ImfOp/Support/ImfOpWindowTest.h"
#include "Irs/Irs_Grab.h"

namespace {

using ImfOpTest::put;
using ImfOpTest::randomRas;
using ImfOpTest::samples;
using ImfOpTest::searchReference;

// src covers the w x h destination grown by `pad` on every side.
std::vector<int> reference(const std::vector<int>& src, int pad, int w, int h, int n, int r, bool whole, int max) {
  const int sw = w + 2 * pad;
  std::vector<int> out(static_cast<size_t>(w) * h * n);
  auto at = [&](int x, int y, int c) { return src[(static_cast<size_t>(y + pad) * sw + (x + pad)) * n + c]; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int* o = &out[(static_cast<size_t>(y) * w + x) * n];
      if (r <= 0) {
        for (int c = 0; c < n; ++c) o[c] = at(x, y, c);
        continue;
      }
      std::vector<std::vector<int>> ch(n);
      std::vector<int> sums;
      for (int i = -r; i <= r; ++i)
        for (int j = -r; j <= r; ++j) {
          int s = 0;
          for (int c = 0; c < n; ++c) s += at(x + i, y + j, c), ch[c].push_back(at(x + i, y + j, c));
          sums.push_back(s);
        }
      if (whole) {
        const int k = searchReference(sums, max * n);
        for (int c = 0; c < n; ++c) o[c] = ch[c][k];
      } else if (max == 255) {
        for (int c = 0; c < n; ++c) {
          std::vector<int> v = ch[c];
          std::sort(v.begin(), v.end());
          o[c] = v[(v.size() - 1) / 2];
        }
      } else {
        for (int c = 0; c < n; ++c) o[c] = ch[c][searchReference(ch[c], max)];
      }
    }
  return out;
}

class ImfOp_MedianTest : public ::testing::Test {
 protected:
  void SetUp() override { Irs_Grab(); }
  void TearDown() override { Irs_Release(); }
};

// One pixel from a 3 x 3 window (samples given column by column).
int onePixel(PixelTypeId type, const std::vector<int>& window, int whole, int radius = 1) {
  IrsRas src = IrsCreateRasRaster(IrsRasSpec(type, IgcRect(0, 0, 3, 3)));
  std::vector<int> rows(9);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) rows[j * 3 + i] = window[i * 3 + j];
  put(src, rows);
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(type, IgcRect(1, 1, 2, 2)));
  ImfOp_Median::apply(dst, src, radius, whole);
  return samples(dst)[0];
}

TEST_F(ImfOp_MedianTest, WorkedWindowsGiveTheirValues) {
  const struct {
    const char* what;
    PixelTypeId type;
    int whole;
    std::vector<int> window;
    int want;
  } cases[] = {
      {"one to nine", Irs::BW, 0, {7, 3, 9, 1, 5, 8, 2, 6, 4}, 5},
      // The estimate: the threshold runs down to 7 with two values above it.
      {"one to nine, whole", Irs::BW, 1, {9, 8, 7, 6, 5, 4, 3, 2, 1}, 7},
      {"127 and 200: exact", Irs::BW, 0, {127, 200, 127, 200, 200, 127, 200, 127, 200}, 200},
      {"127 and 200: whole", Irs::BW, 1, {127, 200, 127, 200, 200, 127, 200, 127, 200}, 127},
      {"16-bit 32767 and 50000", Irs::BW16, 0, {32767, 50000, 32767, 50000, 50000, 32767, 50000, 32767, 50000}, 32767},
      {"16-bit 1000 and 50000", Irs::BW16, 0, {1000, 50000, 1000, 50000, 50000, 1000, 50000, 1000, 50000}, 50000},
      {"estimate: 122 not 125", Irs::BW, 1, {122, 125, 122, 205, 133, 122, 125, 205, 122}, 122},
  };
  for (const auto& c : cases) EXPECT_EQ(onePixel(c.type, c.window, c.whole), c.want) << c.what;
  EXPECT_EQ(ImfMedianSearch(std::vector<int>{122, 122, 122, 122, 125, 125, 133, 205, 205}.data(), 9, 255), 3);
}

TEST_F(ImfOp_MedianTest, WholePixelsAreWindowPixelsAndTiesGoToTheLaterOne) {
  // Two pixels of equal channel sum 300 both nearest the threshold: the
  // later one in column order (the second column's top) wins.
  IrsRas src = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 3, 3)));
  std::vector<int> s(27, 0);
  auto set = [&](int x, int y, int r, int g, int b) {
    s[(y * 3 + x) * 3] = r, s[(y * 3 + x) * 3 + 1] = g, s[(y * 3 + x) * 3 + 2] = b;
  };
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) set(x, y, x < 1 || y == 2 ? 10 : 250, x < 1 || y == 2 ? 10 : 250, x < 1 || y == 2 ? 10 : 250);
  set(0, 1, 100, 100, 100);
  set(1, 0, 200, 50, 50);
  set(2, 2, 250, 250, 250);
  put(src, s);
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, IgcRect(1, 1, 2, 2)));
  ImfOp_Median::apply(dst, src, 1, 1);
  EXPECT_EQ(samples(dst), (std::vector<int>{200, 50, 50}));
  // Per channel the same window mixes channels of different pixels.
  ImfOp_Median::apply(dst, src, 1, 0);
  EXPECT_EQ(samples(dst), (std::vector<int>{200, 100, 100}));
}

TEST_F(ImfOp_MedianTest, EveryLayoutRadiusAndModeMatchesTheReference) {
  const IgcRect dstRect(3, -2, 3 + 29, -2 + 13);
  for (PixelTypeId type : {Irs::BW, Irs::RGB, Irs::CMYK, Irs::xRGB, Irs::BW16, Irs::RGB16, Irs::CMYK16})
    for (int radius : {-3, 0, 1, 2, 5, 10, 15})
      for (int whole : {0, 1}) {
        const int pad = ImfOp_Median::kBorder;
        const IgcRect srcRect(dstRect.x0 - pad, dstRect.y0 - pad, dstRect.x1 + pad, dstRect.y1 + pad);
        // Narrow ranges give the ties and runs that the estimate trips on.
        IrsRas src = randomRas(type, srcRect, 7 + radius);
        const IrsPixelType t(type);
        const int max = t.dataType() == IgcDtBit16Id ? 65535 : 255;
        if (radius == 2) {
          std::vector<int> v = samples(src);
          for (int& x : v) x = x % 4 * (max / 4);
          put(src, v);
        }
        IrsRas dst = IrsCreateRasRaster(IrsRasSpec(type, dstRect));
        ImfOp_Median::apply(dst, src, radius, whole);
        const std::vector<int> want = reference(samples(src), pad, 29, 13, t.numComponents(),
                                                std::min(radius, 10), whole != 0, max);
        EXPECT_EQ(samples(dst), want) << t.name() << " radius " << radius << " whole " << whole;
      }
}

TEST_F(ImfOp_MedianTest, ReducedScalesShrinkTheWindowTruncated) {
  const IgcRect dstRect(0, 0, 17, 9);
  const int pad = ImfOp_Median::kBorder;
  const struct {
    double scale;
    int radius, effective;
  } cases[] = {{0.5, 5, 2}, {0.25, 3, 0}, {0.5, 3, 1}, {2.0, 4, 4}, {0.5, 40, 10}, {0.5, -7, -3}};
  for (const auto& c : cases) {
    IrsRas src = randomRas(Irs::RGB, IgcRect(-pad, -pad, 17 + pad, 9 + pad), 3);
    IrsRas dst = IrsCreateRas(IrsRasSpec(Irs::RGB, dstRect, c.scale));
    ImfOp_Median::apply(dst, src, c.radius, 0);
    EXPECT_EQ(samples(dst), reference(samples(src), pad, 17, 9, 3, c.effective, false, 255)) << c.scale << " " << c.radius;
  }
}

TEST_F(ImfOp_MedianTest, RowsWithGapsBetweenPixelsMatchTheReference) {
  // A source whose pixels are five samples apart (not packed).
  const int pad = ImfOp_Median::kBorder;
  const IgcRect srcRect(-pad, -pad, 15 + pad, 6 + pad);
  IrsRas packed = randomRas(Irs::RGB, srcRect, 11);
  IrsRas src = IrsRasCopyWithIncs(packed, IgcXY(5, 5 * (15 + 2 * pad) + 3));
  for (int radius : {1, 3}) {
    IrsRas dst = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 15, 6)));
    ImfOp_Median::apply(dst, src, radius, 0);
    EXPECT_EQ(samples(dst), reference(samples(packed), pad, 15, 6, 3, radius, false, 255)) << radius;
  }
}

TEST_F(ImfOp_MedianTest, StoredSamplesOfAnUnpremultipliedTypeWithAlphaStayAsTheyAre) {
  // A flat half-transparent area: the median of equal pixels is that pixel,
  // in the form in which it is stored.
  const IgcRect srcRect(-10, -10, 14, 14), dstRect(0, 0, 4, 4);
  IrsRas src = IrsCreateRasAlpha(IrsRasSpec(Irs::RGBU, srcRect));
  put(src, std::vector<int>(24 * 24 * 3, 100));
  IrsRas sa = src.alpha();
  put(sa, std::vector<int>(24 * 24, 128));
  IrsRas dst = IrsCreateRasAlpha(IrsRasSpec(Irs::RGBU, dstRect));
  IrsRas da = dst.alpha();
  da.copy(src.alpha());
  for (int whole : {0, 1}) {
    ImfOp_Median::apply(dst, src, 2, whole);
    EXPECT_EQ(samples(dst), std::vector<int>(48, 100)) << whole;
  }
}

TEST_F(ImfOp_MedianTest, OtherSampleTypesPassThrough) {
  ImfOpTest::expectOneBitPassesThrough(10, [](IrsRas& d, const IrsRasConst& s) { ImfOp_Median::apply(d, s, 1, 0); });
}

TEST_F(ImfOp_MedianTest, TheAlphaPlanePassesUnchanged) {
  const IgcRect tile(0, 0, 20, 12);
  const int b = ImfOp_Median::kBorder;
  const IgcRect grown(-b, -b, 20 + b, 12 + b);
  for (PixelTypeId type : {Irs::RGB, Irs::BW16, Irs::CMYK})
    for (int whole : {0, 1}) {
      IrsRas src = IrsCreateRasAlpha(IrsRasSpec(type, grown));
      src.copy(randomRas(type, grown, 2));
      IrsRas sa = src.alpha();
      put(sa, ImfOpTest::randomSamples(size_t{40} * 32, IrsPixelType(type).dataType() == IgcDtBit16Id ? 65535 : 255, 9));
      IrsRas dst = IrsCreateRasAlpha(IrsRasSpec(type, tile));
      ImfOp_Median(IgcRectArea(tile), 3, whole).runNeighbourhood(dst, src);
      EXPECT_EQ(samples(dst.alpha()), samples(IrsRasConst(src.alpha(), tile))) << IrsPixelType(type).name();
      EXPECT_EQ(samples(dst), reference(samples(IrsRasCopyWithIncs(src, IgcXY()) ), b, 20, 12,
                                        IrsPixelType(type).numComponents(), 3, whole != 0,
                                        IrsPixelType(type).dataType() == IgcDtBit16Id ? 65535 : 255));
    }
}

// The operator as the head of an image on the scheduler.
class ImfOp_MedianNodeTest : public ImfOpTest::WindowNodeTest {};

TEST_P(ImfOp_MedianNodeTest, TilesEqualTheWholeImageAtEveryTileSize) {
  const IgcRect all(IgcXY(150, 97));
  IrsRas input = ImfTestPatternRas(all);
  const int pad = ImfOp_Median::kBorder;
  open(input, pad);
  for (int dim : {32, 128})
    for (int radius : {1, 4, 10})
      for (int whole : {0, 1}) {
        ImfTileSettings::setTileDim(dim);
        IgcSmartPointer<ImfNode> n(new ImfOp_Median(IgcRectArea(all), radius, whole));
        n->setName("Median");
        image->push(n.get(), 0);
        const ImfTestPixels got = ImfTestRead(*image->head()->peekState(), ImfTestRequest(1.0));
        const std::vector<int> want = reference(samples(padded), pad, 150, 97, 3, radius, whole != 0, 255);
        EXPECT_EQ(std::vector<int>(got.s.begin(), got.s.end()), want) << dim << " " << radius << " " << whole;
        image->undo(1);
      }
}

INSTANTIATE_TEST_SUITE_P(Workers, ImfOp_MedianNodeTest, ::testing::Values(1, 8));

}  // namespace
