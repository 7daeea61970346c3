// Diffuse against a reference written from its rules: the pixels row by row,
// each drawing dx then dy in 0 .. 2r from the minimal standard generator
// (state mod (2r + 1)) seeded once a call; the candidate at (x + dx - r,
// y + dy - r) taken whole (mode 0 and any mode but 1 and 2), or per channel
// the smaller (1) or larger (2) of it and the pixel, 1 and 2 swapped in
// CMYK. r the amount, scaled below full resolution, at most 10. As a node,
// on 1 and 8 workers and two tile sizes: every pixel is a source pixel
// within r of it, its samples moving together; the alpha plane passes.

#include "ImfOp/ImfOp_Diffuse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include "Igc/IgcRandom.h"
#include "ImfOp/Support/ImfOpTestRas.h"
#include "ImfOp/Support/ImfOpWindowTest.h"
#include "Irs/Irs_Grab.h"

namespace {

using ImfOpTest::put;
using ImfOpTest::randomRas;
using ImfOpTest::samples;

constexpr int kPad = ImfOp_Diffuse::kBorder;

int nextState(int s) {
  s = 16807 * (s % 127773) - 2836 * (s / 127773);
  return s <= 0 ? s + 2147483647 : s;
}

// src covers the w x h destination grown by kPad.
std::vector<int> reference(const std::vector<int>& src, int w, int h, int n, int r, int mode, int seed) {
  const int sw = w + 2 * kPad;
  std::vector<int> out(static_cast<size_t>(w) * h * n);
  int state = IgcRandom::validSeed(seed);
  auto at = [&](int x, int y, int c) { return src[(static_cast<size_t>(y + kPad) * sw + (x + kPad)) * n + c]; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int dx = state % (2 * r + 1) - r;
      state = nextState(state);
      const int dy = state % (2 * r + 1) - r;
      state = nextState(state);
      for (int c = 0; c < n; ++c) {
        const int p = at(x + dx, y + dy, c), own = at(x, y, c);
        out[(static_cast<size_t>(y) * w + x) * n + c] = mode == 1 ? std::min(p, own) : mode == 2 ? std::max(p, own) : p;
      }
    }
  return out;
}

class ImfOp_DiffuseTest : public ::testing::Test {
 protected:
  void SetUp() override { Irs_Grab(); }
  void TearDown() override { Irs_Release(); }
};

TEST_F(ImfOp_DiffuseTest, EveryLayoutModeAndRadiusMatchesTheReference) {
  const IgcRect dstRect(4, -6, 4 + 17, -6 + 9);
  const IgcRect srcRect(dstRect.x0 - kPad, dstRect.y0 - kPad, dstRect.x1 + kPad, dstRect.y1 + kPad);
  const struct {
    int amount, mode;
    double scale;
    int r, refMode;
  } cases[] = {{1, 0, 1.0, 1, 0},  {4, 1, 1.0, 4, 1},  {10, 2, 1.0, 10, 2}, {15, 0, 1.0, 10, 0},
               {7, 1, 0.5, 3, 1},  {7, 2, 2.0, 7, 2},  {6, 7, 1.0, 6, 0},   {6, -1, 1.0, 6, 0},
               {INT_MAX, 0, 0.5, 10, 0}};
  for (PixelTypeId type : {Irs::BW, Irs::RGB, Irs::CMYK, Irs::GenericTwo, Irs::BW16, Irs::RGB16, Irs::CMYK16})
    for (const auto& c : cases) {
      const IrsPixelType t(type);
      IrsRas src = randomRas(type, srcRect, 9u + static_cast<uint32_t>(c.amount));
      IrsRas dst = IrsCreateRas(IrsRasSpec(type, dstRect, c.scale));
      ImfOp_Diffuse::apply(dst, src, c.amount, c.mode, 1234);
      int mode = c.refMode;
      if (t.colorGroup() == Irs::CG_CMYK) mode = mode == 1 ? 2 : mode == 2 ? 1 : mode;
      EXPECT_EQ(samples(dst), reference(samples(src), 17, 9, t.numComponents(), c.r, mode, 1234))
          << t.name() << " amount " << c.amount << " mode " << c.mode << " at " << c.scale;
    }
}

TEST_F(ImfOp_DiffuseTest, SmallRadiiCopyAndTheFirstTileFollowsTheSeedCounter) {
  const IgcRect tile(0, 0, 8, 6), grown(-kPad, -kPad, 8 + kPad, 6 + kPad);
  IrsRas src = randomRas(Irs::RGB, grown, 3);
  const std::vector<int> inner = samples(IrsRasConst(src, tile));
  const struct {
    int amount;
    double scale;
  } copies[] = {{0, 1.0}, {-4, 1.0}, {INT_MIN, 1.0}, {3, 0.25}, {1, 0.5}};
  for (const auto& c : copies) {
    IrsRas dst = IrsCreateRas(IrsRasSpec(Irs::RGB, tile, c.scale));
    ImfOp_Diffuse(IgcRectArea(tile), c.amount, 0).computeRect(dst, src);
    EXPECT_EQ(samples(dst), inner) << c.amount << " at " << c.scale;
  }
  // The counter at 1: the tile's seed is 2, its first pixel takes dx 2 - 10
  // and dy 14 - 10.
  IgcRandom::setSeedCounterForTest(1);
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, tile));
  const ImfOp_Diffuse op(IgcRectArea(tile), 15, 0);
  op.computeRect(dst, src);
  const std::vector<int> s = samples(src), first = samples(dst);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(first[c], s[((size_t(kPad) + 4) * (8 + 2 * kPad) + (kPad - 8)) * 3 + c]);
  EXPECT_EQ(first, reference(s, 8, 6, 3, 10, 0, 2));
  // A second computation of the tile draws from the next seed.
  op.computeRect(dst, src);
  EXPECT_EQ(samples(dst), reference(s, 8, 6, 3, 10, 0, 3));
  EXPECT_NE(samples(dst), first);
}

TEST_F(ImfOp_DiffuseTest, DarkerAndLighterModesAndPassThrough) {
  const IgcRect tile(0, 0, 12, 9), grown(-kPad, -kPad, 12 + kPad, 9 + kPad);
  for (PixelTypeId type : {Irs::RGB, Irs::CMYK}) {
    IrsRas src = randomRas(type, grown, 5);
    const std::vector<int> own = samples(IrsRasConst(src, tile));
    IrsRas dst = IrsCreateRasRaster(IrsRasSpec(type, tile));
    ImfOp_Diffuse(IgcRectArea(tile), 5, 1).computeRect(dst, src);
    const std::vector<int> got = samples(dst);
    for (size_t i = 0; i < got.size(); ++i) {
      // Never brighter: RGB samples never above their own, CMYK inks never
      // below.
      if (type == Irs::RGB)
        EXPECT_LE(got[i], own[i]);
      else
        EXPECT_GE(got[i], own[i]);
    }
    EXPECT_NE(got, own);
  }
  for (PixelTypeId type : {Irs::RGBU, Irs::BW16U}) {
    IrsRas src = ImfOpTest::withRandomAlpha(type, grown, 2);
    IrsRas dst = IrsCreateRasAlpha(IrsRasSpec(type, tile));
    ImfOp_Diffuse(IgcRectArea(tile), 3, 0).runNeighbourhood(dst, src);
    EXPECT_EQ(samples(dst.alpha()), samples(IrsRasConst(src.alpha(), tile)));
  }
  ImfOpTest::expectOneBitPassesThrough(kPad, [](IrsRas& d, const IrsRasConst& s) {
    ImfOp_Diffuse(IgcRectArea(d.rect()), 4, 0).computeRect(d, s);
  });
  EXPECT_EQ(ImfOp_Diffuse(IgcRectArea(tile), 3, 0).border, kPad);
}

class ImfOp_DiffuseNodeTest : public ImfOpTest::WindowNodeTest {};

TEST_P(ImfOp_DiffuseNodeTest, EveryPixelIsASourcePixelWithinTheRadius) {
  const IgcRect all(IgcXY(150, 97));
  // Every pixel different: (x, y) in red and green, a random blue.
  IrsRas input = randomRas(Irs::RGB, all, 6);
  std::vector<int> s = samples(input);
  for (int y = 0; y < 97; ++y)
    for (int x = 0; x < 150; ++x) {
      s[(size_t(y) * 150 + x) * 3] = x;
      s[(size_t(y) * 150 + x) * 3 + 1] = y + 100;
    }
  put(input, s);
  open(input, kPad);
  for (int dim : {32, 128})
    for (int amount : {3, 10}) {
      const std::vector<int> got = through(IgcSmartPointer<ImfNode>(new ImfOp_Diffuse(IgcRectArea(all), amount, 0)), dim);
      int moved = 0;
      for (int y = 0; y < 97; ++y)
        for (int x = 0; x < 150; ++x) {
          const int* p = &got[(size_t(y) * 150 + x) * 3];
          if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;  // from beyond the edge
          const int sx = p[0], sy = p[1] - 100;
          ASSERT_LE(std::abs(sx - x), amount) << x << " " << y;
          ASSERT_LE(std::abs(sy - y), amount) << x << " " << y;
          EXPECT_EQ(p[2], s[(size_t(sy) * 150 + sx) * 3 + 2]);
          moved += sx != x || sy != y;
        }
      EXPECT_GT(moved, 150 * 97 / 2) << dim << " " << amount;
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, ImfOp_DiffuseNodeTest, ::testing::Values(1, 8));

}  // namespace
