// Dust removal against a reference written from its rules: per channel the
// median estimate of the window gathered column by column; a pixel any of
// whose channels differs from its estimate by more than the threshold takes
// all its estimates, the others stay; the radius capped at 10 and scaled
// down (truncated) below full resolution. As a node: tiles at the image's
// edge equal the whole image computed at once (black beyond it), whatever
// the tile size and the number of workers, and the alpha plane passes
// unchanged.

#include "ImfOp/ImfOp_Dust.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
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

constexpr int kPad = ImfOp_Dust::kBorder;

// src covers the w x h destination grown by kPad on every side.
std::vector<int> reference(const std::vector<int>& src, int w, int h, int n, int r, int threshold, int max) {
  const int sw = w + 2 * kPad;
  auto at = [&](int x, int y, int c) { return src[(static_cast<size_t>(y + kPad) * sw + (x + kPad)) * n + c]; };
  std::vector<int> out(static_cast<size_t>(w) * h * n);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::vector<int> m(n);
      bool replace = false;
      for (int c = 0; c < n; ++c) {
        m[c] = at(x, y, c);
        if (r <= 0) continue;
        std::vector<int> v;
        for (int i = -r; i <= r; ++i)
          for (int j = -r; j <= r; ++j) v.push_back(at(x + i, y + j, c));
        m[c] = v[searchReference(v, max)];
        if (static_cast<long>(std::abs(m[c] - at(x, y, c))) > threshold) replace = true;
      }
      for (int c = 0; c < n; ++c) out[(static_cast<size_t>(y) * w + x) * n + c] = replace ? m[c] : at(x, y, c);
    }
  return out;
}

class ImfOp_DustTest : public ::testing::Test {
 protected:
  void SetUp() override { Irs_Grab(); }
  void TearDown() override { Irs_Release(); }
};

// A w x h image (samples row by row) through the filter at radius 1, its
// edge pixels untouched.
std::vector<int> filtered(PixelTypeId type, int w, int h, const std::vector<int>& rows, int threshold) {
  IrsRas src = IrsCreateRasRaster(IrsRasSpec(type, IgcRect(0, 0, w, h)));
  put(src, rows);
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(type, IgcRect(0, 0, w, h)));
  dst.copy(src);
  ImfOp_Dust::apply(dst, src, 1, threshold);
  return samples(dst);
}

TEST_F(ImfOp_DustTest, WorkedWindowsGiveTheirValues) {
  std::vector<int> speck(25, 100);
  speck[12] = 255;
  EXPECT_EQ(filtered(Irs::BW, 5, 5, speck, 20), std::vector<int>(25, 100));
  EXPECT_EQ(filtered(Irs::BW, 4, 4, std::vector<int>(16, 255), 0), std::vector<int>(16, 255));
  EXPECT_EQ(filtered(Irs::BW, 4, 4, std::vector<int>(16, 37), 0), std::vector<int>(16, 37));
  // Five 255 and four 10, the centre 10: the estimate is 255.
  const std::vector<int> mixed = {255, 10, 255, 10, 10, 255, 255, 10, 255};
  const struct {
    int threshold, want;
  } cases[] = {{244, 255}, {245, 10}, {0, 255}, {-1, 255}, {INT_MIN, 255}, {INT_MAX, 10}};
  for (const auto& c : cases) EXPECT_EQ(filtered(Irs::BW, 3, 3, mixed, c.threshold)[4], c.want) << c.threshold;
  // Only red is an outlier: all three channels take their estimates.
  std::vector<int> rgb(27);
  for (int i = 0; i < 9; ++i) rgb[i * 3] = 50, rgb[i * 3 + 1] = 60 + i, rgb[i * 3 + 2] = 90 - i;
  rgb[12] = 250;
  const std::vector<int> got = filtered(Irs::RGB, 3, 3, rgb, 20);
  std::vector<int> g, b;
  for (int i = 0; i < 9; ++i) g.push_back(rgb[i * 3 + 1]), b.push_back(rgb[i * 3 + 2]);
  EXPECT_EQ(got[12], 50);
  EXPECT_EQ(got[13], g[searchReference(g, 255)]);
  EXPECT_EQ(got[14], b[searchReference(b, 255)]);
  EXPECT_NE(got[14], rgb[14]);  // the estimate of 82 .. 90 is not the centre's 86
  // Threshold 255 on 8-bit samples leaves everything.
  const std::vector<int> noise = ImfOpTest::randomSamples(30 * 3, 255, 8);
  EXPECT_EQ(filtered(Irs::RGB, 6, 5, noise, 255), noise);
}

TEST_F(ImfOp_DustTest, EveryLayoutRadiusAndThresholdMatchesTheReference) {
  const IgcRect dstRect(1, 2, 1 + 23, 2 + 11);
  const IgcRect srcRect(dstRect.x0 - kPad, dstRect.y0 - kPad, dstRect.x1 + kPad, dstRect.y1 + kPad);
  for (PixelTypeId type : {Irs::BW, Irs::RGB, Irs::CMYK, Irs::xRGB, Irs::BW16, Irs::RGB16, Irs::CMYK16})
    for (int radius : {-1, 0, 1, 3, 12})
      for (int threshold : {-5, 0, 40, 3000}) {
        const IrsPixelType t(type);
        const int max = t.dataType() == IgcDtBit16Id ? 65535 : 255;
        IrsRas src = randomRas(type, srcRect, 17 + radius);
        IrsRas dst = IrsCreateRasRaster(IrsRasSpec(type, dstRect));
        ImfOp_Dust::apply(dst, src, radius, threshold);
        EXPECT_EQ(samples(dst), reference(samples(src), 23, 11, t.numComponents(), std::min(radius, 10), threshold, max))
            << t.name() << " radius " << radius << " threshold " << threshold;
      }
  // Reduced scales and pixels five samples apart.
  IrsRas packed = randomRas(Irs::RGB, srcRect, 6);
  IrsRas gaps = IrsRasCopyWithIncs(packed, IgcXY(5, 5 * (23 + 2 * kPad) + 2));
  const struct {
    double scale;
    int radius, effective;
  } scales[] = {{0.5, 5, 2}, {0.25, 3, 0}, {1.0, 2, 2}};
  for (const auto& c : scales) {
    IrsRas dst = IrsCreateRas(IrsRasSpec(Irs::RGB, dstRect, c.scale));
    ImfOp_Dust::apply(dst, gaps, c.radius, 30);
    EXPECT_EQ(samples(dst), reference(samples(packed), 23, 11, 3, c.effective, 30, 255)) << c.scale;
  }
}

TEST_F(ImfOp_DustTest, StoredFormsAlphaAndOtherSampleTypes) {
  IrsRas src = IrsCreateRasAlpha(IrsRasSpec(Irs::RGBU, IgcRect(-kPad, -kPad, 4 + kPad, 4 + kPad)));
  std::vector<int> v(24 * 24 * 3, 100);
  v[(12 * 24 + 12) * 3] = 200;
  put(src, v);
  IrsRas sa = src.alpha();
  put(sa, ImfOpTest::randomSamples(24 * 24, 255, 4));
  IrsRas dst = IrsCreateRasAlpha(IrsRasSpec(Irs::RGBU, IgcRect(0, 0, 4, 4)));
  ImfOp_Dust(IgcRectArea(IgcRect(0, 0, 4, 4)), 2, 10).runNeighbourhood(dst, src);
  EXPECT_EQ(samples(dst), std::vector<int>(48, 100));
  EXPECT_EQ(samples(dst.alpha()), samples(IrsRasConst(src.alpha(), IgcRect(0, 0, 4, 4))));
  ImfOpTest::expectOneBitPassesThrough(10, [](IrsRas& d, const IrsRasConst& s) { ImfOp_Dust::apply(d, s, 1, 0); });
}

class ImfOp_DustNodeTest : public ImfOpTest::WindowNodeTest {};

TEST_P(ImfOp_DustNodeTest, TilesEqualTheWholeImageAtEveryTileSize) {
  const IgcRect all(IgcXY(150, 97));
  IrsRas input = ImfTestPatternRas(all);
  open(input, kPad);
  for (int dim : {32, 128})
    for (int radius : {1, 10}) {
      ImfTileSettings::setTileDim(dim);
      IgcSmartPointer<ImfNode> n(new ImfOp_Dust(IgcRectArea(all), radius, 25));
      image->push(n.get(), 0);
      const ImfTestPixels got = ImfTestRead(*image->head()->peekState(), ImfTestRequest(1.0));
      EXPECT_EQ(std::vector<int>(got.s.begin(), got.s.end()), reference(samples(padded), 150, 97, 3, radius, 25, 255))
          << dim << " " << radius;
      image->undo(1);
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, ImfOp_DustNodeTest, ::testing::Values(1, 8));

}  // namespace
