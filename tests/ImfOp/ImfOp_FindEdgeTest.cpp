// Find Edges against a reference written from its rules: per component
// S = |Gx| + |Gy| of the Sobel gradients, 0 below the integer threshold
// (level x max, truncated), else min(S, max); complemented for one to three
// components, as it is for four. As a node: tiles equal the whole image
// computed at once (black beyond it, so a white image gets a black frame),
// whatever the tile size and the number of workers; the alpha plane passes.

#include "ImfOp/ImfOp_FindEdge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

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

// src covers the w x h destination grown by 1; t the integer threshold.
std::vector<int> reference(const std::vector<int>& src, int w, int h, int n, long t, int max) {
  const int sw = w + 2;
  std::vector<int> out(static_cast<size_t>(w) * h * n);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < n; ++c) {
        auto s = [&](int dx, int dy) { return long{src[(static_cast<size_t>(y + 1 + dy) * sw + (x + 1 + dx)) * n + c]}; };
        const long gx = (s(-1, -1) + 2 * s(-1, 0) + s(-1, 1)) - (s(1, -1) + 2 * s(1, 0) + s(1, 1));
        const long gy = (s(-1, -1) + 2 * s(0, -1) + s(1, -1)) - (s(-1, 1) + 2 * s(0, 1) + s(1, 1));
        const long g = std::labs(gx) + std::labs(gy);
        const long e = g < t ? 0 : std::min<long>(g, max);
        out[(static_cast<size_t>(y) * w + x) * n + c] = static_cast<int>(n == 4 ? e : max - e);
      }
  return out;
}

class ImfOp_FindEdgeTest : public ::testing::Test {
 protected:
  void SetUp() override { Irs_Grab(); }
  void TearDown() override { Irs_Release(); }
};

// The centre of a 3 x 3 neighbourhood (rows from the top) of every component.
int centre(PixelTypeId type, const std::vector<int>& rows, double level) {
  const int n = IrsPixelType(type).numComponents();
  std::vector<int> s;
  for (int v : rows)
    for (int c = 0; c < n; ++c) s.push_back(v);
  IrsRas src = IrsCreateRasRaster(IrsRasSpec(type, IgcRect(0, 0, 3, 3)));
  put(src, s);
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(type, IgcRect(1, 1, 2, 2)));
  ImfOp_FindEdge::apply(dst, src, level);
  return samples(dst)[0];
}

TEST_F(ImfOp_FindEdgeTest, WorkedNeighbourhoodsGiveTheirValues) {
  const std::vector<int> ramp = {10, 20, 30, 11, 21, 31, 12, 22, 32};  // S = 88
  const std::vector<int> flat(9, 77);
  const std::vector<int> step = {0, 0, 255, 0, 0, 255, 0, 0, 255};  // S = 1020
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* what;
    PixelTypeId type;
    const std::vector<int>& rows;
    double level;
    int want;
  } cases[] = {
      {"ramp", Irs::BW, ramp, 0.128, 167},
      {"ramp, four components", Irs::CMYK, ramp, 0.128, 88},
      {"flat gray", Irs::BW, flat, 0.128, 255},
      {"flat RGB", Irs::RGB, flat, 0.128, 255},
      {"flat 16-bit", Irs::RGB16, flat, 0.128, 65535},
      {"flat CMYK", Irs::CMYK, flat, 0.128, 0},
      {"S equal to T survives", Irs::BW, ramp, 88.0 / 255, 167},
      {"S below T", Irs::BW, ramp, 89.0 / 255, 255},
      {"full-scale step", Irs::BW, step, 0.128, 0},
      {"level 0", Irs::BW, ramp, 0.0, 167},
      {"negative level", Irs::BW, ramp, -3.0, 167},
      {"level above 6", Irs::BW, step, 6.01, 255},
      {"level beyond the int range", Irs::BW, step, 1e300, 255},
      {"level beyond the int range, 16-bit", Irs::BW16, step, 1e12, 65535},
      {"level -1e300", Irs::BW, ramp, -1e300, 167},
      {"level not a number", Irs::BW, ramp, nan, 167},
  };
  for (const auto& c : cases) EXPECT_EQ(centre(c.type, c.rows, c.level), c.want) << c.what;
  EXPECT_EQ(ImfOp_FindEdge::threshold(0.128, 255), 32);
  EXPECT_EQ(ImfOp_FindEdge::threshold(0.128, 65535), 8388);
}

TEST_F(ImfOp_FindEdgeTest, EveryLayoutAndLevelMatchesTheReference) {
  const IgcRect dstRect(-3, 4, -3 + 37, 4 + 9), srcRect(-4, 3, -3 + 38, 4 + 10);
  for (PixelTypeId type : {Irs::BW, Irs::RGB, Irs::CMYK, Irs::xRGB, Irs::BW16, Irs::RGB16, Irs::CMYK16})
    for (double level : {0.0, 0.128, 0.5, 2.0}) {
      const IrsPixelType t(type);
      const int max = t.dataType() == IgcDtBit16Id ? 65535 : 255;
      std::vector<int> v = ImfOpTest::randomSamples(size_t{39} * 11 * t.numComponents(), max / 4, 12);
      for (size_t i = 0; i < v.size(); i += 29) v[i] = max;
      IrsRas src = IrsCreateRasRaster(IrsRasSpec(type, srcRect));
      put(src, v);
      IrsRas dst = IrsCreateRasRaster(IrsRasSpec(type, dstRect));
      ImfOp_FindEdge::apply(dst, src, level);
      EXPECT_EQ(samples(dst), reference(v, 37, 9, t.numComponents(), static_cast<long>(level * max), max))
          << t.name() << " " << level;
    }
  IrsRas packed = randomRas(Irs::RGB16, srcRect, 3);
  IrsRas gaps = IrsRasCopyWithIncs(packed, IgcXY(4, 4 * 39 + 2));
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(Irs::RGB16, dstRect));
  ImfOp_FindEdge::apply(dst, gaps, 0.128);
  EXPECT_EQ(samples(dst), reference(samples(packed), 37, 9, 3, 8388, 65535));
}

TEST_F(ImfOp_FindEdgeTest, TheAlphaPlaneAndOtherSampleTypesPassThrough) {
  const IgcRect tile(0, 0, 6, 5), grown(-1, -1, 7, 6);
  IrsRas src = IrsCreateRasAlpha(IrsRasSpec(Irs::RGBU, grown));
  src.copy(randomRas(Irs::RGBU, grown, 2));
  IrsRas sa = src.alpha();
  put(sa, ImfOpTest::randomSamples(8 * 7, 255, 9));
  IrsRas dst = IrsCreateRasAlpha(IrsRasSpec(Irs::RGBU, tile));
  ImfOp_FindEdge(IgcRectArea(tile), 0.128).runNeighbourhood(dst, src);
  EXPECT_EQ(samples(dst.alpha()), samples(IrsRasConst(src.alpha(), tile)));
  // Stored samples as they are: the unpremultiplied colours are not divided
  // by the alpha afterwards.
  EXPECT_EQ(samples(dst), reference(samples(src), 6, 5, 3, 32, 255));
  ImfOpTest::expectOneBitPassesThrough(1, [](IrsRas& d, const IrsRasConst& s) { ImfOp_FindEdge::apply(d, s, 0.128); });
}

class ImfOp_FindEdgeNodeTest : public ImfOpTest::WindowNodeTest {};

TEST_P(ImfOp_FindEdgeNodeTest, TilesEqualTheWholeImageAndAWhiteImageGetsABlackFrame) {
  const IgcRect all(IgcXY(150, 97));
  IrsRas input = randomRas(Irs::RGB, all, 77);
  {
    // A white band across the top, the rest noise.
    std::vector<int> v = samples(input);
    for (size_t i = 0; i < size_t{150} * 20 * 3; ++i) v[i] = 255;
    put(input, v);
  }
  open(input, 1);
  for (int dim : {32, 128}) {
    ImfTileSettings::setTileDim(dim);
    IgcSmartPointer<ImfNode> n(new ImfOp_FindEdge(IgcRectArea(all), 0.128));
    n->setName("Find Edges");
    image->push(n.get(), 0);
    const ImfTestPixels got = ImfTestRead(*image->head()->peekState(), ImfTestRequest(1.0));
    EXPECT_EQ(std::vector<int>(got.s.begin(), got.s.end()), reference(samples(padded), 150, 97, 3, 32, 255)) << dim;
    EXPECT_EQ(got.at(0, 5, 0), 0);    // the frame
    EXPECT_EQ(got.at(40, 0, 1), 0);
    EXPECT_EQ(got.at(40, 5, 2), 255);  // inside the white band
    image->undo(1);
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, ImfOp_FindEdgeNodeTest, ::testing::Values(1, 8));

}  // namespace
