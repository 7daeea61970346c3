// Despeckle against a reference written from its rules: per channel the
// vertical and horizontal Sobel gradients, each magnitude times 1 / M
// compared with the threshold; an edge in any channel copies the whole
// pixel, else every channel is the 1-2-1 weighted mean of the 3 x 3
// neighbourhood over 14, truncated. As a node: tiles at the image's edge
// equal the whole image computed at once (black beyond it), whatever the
// tile size and the number of workers, and the alpha plane passes unchanged.

#include "ImfOp/ImfOp_Despeckle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ImfCore/ImfAnchor_SmallRas.h"
#include "ImfCore/ImfImage.h"
#include "ImfCore/ImfTileSettings.h"
#include "ImfCore/Support/ImfTestImages.h"
#include "ImfCore/Support/ImfTestRead.h"
#include "ImfOp/Support/ImfOpTestRas.h"
#include "ImfOp/Support/ImfOpWindowTest.h"
#include "Irs/Irs_Grab.h"

namespace {

using ImfOpTest::put;
using ImfOpTest::randomRas;
using ImfOpTest::samples;

// src covers the w x h destination grown by 1 on every side.
std::vector<int> reference(const std::vector<int>& src, int w, int h, int n, double threshold, int max) {
  const int sw = w + 2;
  auto at = [&](int x, int y, int c) { return src[(static_cast<size_t>(y + 1) * sw + (x + 1)) * n + c]; };
  std::vector<int> out(static_cast<size_t>(w) * h * n);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool edge = false;
      for (int c = 0; c < n; ++c) {
        const long gv = (at(x - 1, y - 1, c) + 2L * at(x, y - 1, c) + at(x + 1, y - 1, c)) -
                        (at(x - 1, y + 1, c) + 2L * at(x, y + 1, c) + at(x + 1, y + 1, c));
        const long gh = (at(x - 1, y - 1, c) + 2L * at(x - 1, y, c) + at(x - 1, y + 1, c)) -
                        (at(x + 1, y - 1, c) + 2L * at(x + 1, y, c) + at(x + 1, y + 1, c));
        if (std::labs(gv) / static_cast<double>(max) > threshold || std::labs(gh) / static_cast<double>(max) > threshold)
          edge = true;
      }
      for (int c = 0; c < n; ++c) {
        long sum = 0;
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i) sum += (i == 0 || j == 0 ? 2 : 1) * at(x + i, y + j, c);
        out[(static_cast<size_t>(y) * w + x) * n + c] = edge ? at(x, y, c) : static_cast<int>(sum / 14);
      }
    }
  return out;
}

class ImfOp_DespeckleTest : public ::testing::Test {
 protected:
  void SetUp() override { Irs_Grab(); }
  void TearDown() override { Irs_Release(); }
};

// A w x h gray image (rows given) through the filter, its edge pixels
// untouched (their neighbourhood is not whole).
std::vector<int> filtered(PixelTypeId type, int w, int h, const std::vector<int>& rows, double threshold) {
  IrsRas src = IrsCreateRasRaster(IrsRasSpec(type, IgcRect(0, 0, w, h)));
  put(src, rows);
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(type, IgcRect(0, 0, w, h)));
  dst.copy(src);
  ImfOp_Despeckle::apply(dst, src, threshold);
  return samples(dst);
}

TEST_F(ImfOp_DespeckleTest, WorkedNeighbourhoodsGiveTheirValues) {
  // A speck of 200 in a field of 100: the speck 114, its direct neighbours
  // stay 100 (gradient 200), the diagonal ones 107 (gradient 100).
  std::vector<int> field(25, 100);
  field[12] = 200;
  const std::vector<int> got = filtered(Irs::BW, 5, 5, field, 0.45);
  EXPECT_EQ(got[12], 114);
  for (int i : {7, 11, 13, 17}) EXPECT_EQ(got[i], 100) << i;
  for (int i : {6, 8, 16, 18}) EXPECT_EQ(got[i], 107) << i;
  const struct {
    const char* what;
    PixelTypeId type;
    int se;  // the south-east neighbour of a centre of 50 in a field of 50
    double threshold;
    int want;
  } cases[] = {
      {"gradient 115: edge", Irs::BW, 165, 0.45, 50},
      {"gradient 114: smoothed", Irs::BW, 164, 0.45, (3 * 50 + 164 + 2 * 250) / 14},
      {"16-bit gradient 29491: edge", Irs::BW16, 50 + 29491, 0.45, 50},
      {"16-bit gradient 29490: smoothed", Irs::BW16, 50 + 29490, 0.45, (3 * 50 + 50 + 29490 + 2 * 250) / 14},
      {"threshold -1: copy", Irs::BW, 50, -1.0, 50},
      {"threshold 4: smoothed", Irs::BW, 255, 4.0, (3 * 50 + 255 + 500) / 14},
      {"NaN threshold: smoothed", Irs::BW, 255, std::nan(""), (3 * 50 + 255 + 500) / 14},
  };
  // No gradient at all is no edge even at threshold 0.
  EXPECT_EQ(filtered(Irs::BW, 3, 3, {0, 0, 0, 0, 140, 0, 0, 0, 0}, 0.0)[4], 20);
  for (const auto& c : cases) {
    std::vector<int> g(9, 50);
    g[8] = c.se;
    EXPECT_EQ(filtered(c.type, 3, 3, g, c.threshold)[4], c.want) << c.what;
  }
}

TEST_F(ImfOp_DespeckleTest, FlatAreasAndStepsStayAndAnEdgeInOneChannelKeepsTheWholePixel) {
  std::vector<int> step(8 * 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 8; ++x) step[y * 8 + x] = x < 4 ? 0 : 255;
  EXPECT_EQ(filtered(Irs::BW, 8, 5, step, 0.45), step);
  EXPECT_EQ(filtered(Irs::BW, 8, 5, std::vector<int>(40, 77), 4.0), std::vector<int>(40, 77));
  // Red steps at the middle column, green and blue are noise that would be
  // smoothed.
  std::vector<int> rgb(3 * 3 * 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      rgb[(y * 3 + x) * 3] = x == 2 ? 255 : 0;
      rgb[(y * 3 + x) * 3 + 1] = (x + y) % 2 ? 90 : 100;
      rgb[(y * 3 + x) * 3 + 2] = x * 10;
    }
  const std::vector<int> got = filtered(Irs::RGB, 3, 3, rgb, 0.45);
  EXPECT_EQ(std::vector<int>(got.begin() + 12, got.begin() + 15), std::vector<int>(rgb.begin() + 12, rgb.begin() + 15));
}

TEST_F(ImfOp_DespeckleTest, EveryLayoutAndThresholdMatchesTheReference) {
  const IgcRect dstRect(2, -3, 2 + 33, -3 + 15), srcRect(1, -4, 2 + 34, -3 + 16);
  for (PixelTypeId type : {Irs::BW, Irs::RGB, Irs::CMYK, Irs::xRGB, Irs::BW16, Irs::RGB16, Irs::CMYK16})
    for (double threshold : {-1.0, 0.0, 0.05, 0.45, 1.3, 4.0}) {
      const IrsPixelType t(type);
      const int max = t.dataType() == IgcDtBit16Id ? 65535 : 255;
      // Samples near one another, so that both kinds of pixel occur.
      std::vector<int> v = ImfOpTest::randomSamples(size_t{35} * 17 * t.numComponents(), max / 8, 31);
      for (size_t i = 0; i < v.size(); i += 37) v[i] = max;
      IrsRas src = IrsCreateRasRaster(IrsRasSpec(type, srcRect));
      put(src, v);
      IrsRas dst = IrsCreateRasRaster(IrsRasSpec(type, dstRect));
      ImfOp_Despeckle::apply(dst, src, threshold);
      EXPECT_EQ(samples(dst), reference(v, 33, 15, t.numComponents(), threshold, max)) << t.name() << " " << threshold;
    }
  // Pixels five samples apart.
  IrsRas packed = randomRas(Irs::RGB, srcRect, 3);
  IrsRas gaps = IrsRasCopyWithIncs(packed, IgcXY(5, 5 * 35 + 1));
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, dstRect));
  ImfOp_Despeckle::apply(dst, gaps, 1.0);
  EXPECT_EQ(samples(dst), reference(samples(packed), 33, 15, 3, 1.0, 255));
}

TEST_F(ImfOp_DespeckleTest, StoredFormsAlphaAndOtherSampleTypes) {
  // A flat half-transparent area of an unpremultiplied type stays as stored.
  IrsRas src = IrsCreateRasAlpha(IrsRasSpec(Irs::RGBU, IgcRect(-1, -1, 5, 5)));
  put(src, std::vector<int>(36 * 3, 100));
  IrsRas sa = src.alpha();
  put(sa, ImfOpTest::randomSamples(36, 255, 4));
  IrsRas dst = IrsCreateRasAlpha(IrsRasSpec(Irs::RGBU, IgcRect(0, 0, 4, 4)));
  ImfOp_Despeckle(IgcRectArea(IgcRect(0, 0, 4, 4)), 4.0).runNeighbourhood(dst, src);
  EXPECT_EQ(samples(dst), std::vector<int>(48, 100));
  EXPECT_EQ(samples(dst.alpha()), samples(IrsRasConst(src.alpha(), IgcRect(0, 0, 4, 4))));
  // One-bit samples pass through.
  ImfOpTest::expectOneBitPassesThrough(1, [](IrsRas& d, const IrsRasConst& s) { ImfOp_Despeckle::apply(d, s, 0.45); });
}

class ImfOp_DespeckleNodeTest : public ImfOpTest::WindowNodeTest {};

TEST_P(ImfOp_DespeckleNodeTest, TilesEqualTheWholeImageAtEveryTileSize) {
  const IgcRect all(IgcXY(150, 97));
  IrsRas input = ImfTestPatternRas(all);
  open(input, 1);
  for (int dim : {32, 128})
    for (double threshold : {0.45, 4.0}) {
      ImfTileSettings::setTileDim(dim);
      IgcSmartPointer<ImfNode> n(new ImfOp_Despeckle(IgcRectArea(all), threshold));
      n->setName("Despeckle");
      image->push(n.get(), 0);
      const ImfTestPixels got = ImfTestRead(*image->head()->peekState(), ImfTestRequest(1.0));
      EXPECT_EQ(std::vector<int>(got.s.begin(), got.s.end()), reference(samples(padded), 150, 97, 3, threshold, 255))
          << dim << " " << threshold;
      image->undo(1);
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, ImfOp_DespeckleNodeTest, ::testing::Values(1, 8));

}  // namespace
