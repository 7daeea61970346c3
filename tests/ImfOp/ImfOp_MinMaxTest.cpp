// Minimum and maximum against a reference written from their rules: every
// sample the smallest (or the largest) of its channel in the window, the
// sense turned round for CMYK-group types, the radius capped at 10 and scaled
// down (truncated) below full resolution. As a node: tiles at the image's
// edge equal the whole image computed at once (black beyond it), whatever
// the tile size and the number of workers, and the alpha plane passes
// unchanged.

#include "ImfOp/ImfOp_MinMax.h"

#include <gtest/gtest.h>

#include <algorithm>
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

constexpr int kPad = ImfOp_MinMax::kBorder;

// src covers the w x h destination grown by kPad on every side.
std::vector<int> reference(const std::vector<int>& src, int w, int h, int n, int r, bool takeMin) {
  // A source row is wider than a destination row by kPad on both sides, so destination (x, y) is
  // found at column x + kPad of row y + kPad. The radius must not exceed kPad, or the window would
  // read outside src.
  const int sw = w + 2 * kPad;
  std::vector<int> out(static_cast<size_t>(w) * h * n);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < n; ++c) {
        // Starting from the pixel itself makes a radius of 0 or less a plain copy.
        int v = src[(static_cast<size_t>(y + kPad) * sw + (x + kPad)) * n + c];
        for (int j = -r; j <= r; ++j)
          for (int i = -r; i <= r; ++i) {
            const int s = src[(static_cast<size_t>(y + kPad + j) * sw + (x + kPad + i)) * n + c];
            v = takeMin ? std::min(v, s) : std::max(v, s);
          }
        out[(static_cast<size_t>(y) * w + x) * n + c] = v;
      }
  return out;
}

class ImfOp_MinMaxTest : public ::testing::Test {
 protected:
  void SetUp() override { Irs_Grab(); }
  void TearDown() override { Irs_Release(); }
};

TEST_F(ImfOp_MinMaxTest, ASingleDarkSampleGrowsUnderTheMinimumAndGoesUnderTheMaximum) {
  // Any nonzero minimum counts as set, as the 7 and the -1 check. For ink types 0 is the lightest
  // value, so the sense turns round: the minimum removes a 0 that it would spread in BW or RGB.
  const struct {
    PixelTypeId type;
    int minimum;
    bool block;  // a 3 x 3 block of 0 results (else the 0 is gone)
  } cases[] = {{Irs::BW, 1, true},      {Irs::BW, 0, false},      {Irs::BW16, 1, true},
               {Irs::KOnly, 1, false},  {Irs::KOnly, 0, true},    {Irs::CMYK, 1, false},
               {Irs::CMYK, 0, true},    {Irs::RGB, 7, true},      {Irs::CMYK16, -1, false}};
  for (const auto& c : cases) {
    const IrsPixelType t(c.type);
    // 60000 lies above 32767, so 16-bit samples compared as signed numbers would order it below 0
    // and fail.
    const int n = t.numComponents(), high = t.dataType() == IgcDtBit16Id ? 60000 : 200;
    IrsRas src = IrsCreateRasRaster(IrsRasSpec(c.type, IgcRect(-kPad, -kPad, 5 + kPad, 5 + kPad)));
    std::vector<int> s(static_cast<size_t>(5 + 2 * kPad) * (5 + 2 * kPad) * n, high);
    // Puts the 0 at destination pixel (2, 2), in every channel. With radius 1 it can reach only x
    // and y from 1 to 3, which is the block expected below.
    for (int ch = 0; ch < n; ++ch) s[(static_cast<size_t>(2 + kPad) * (5 + 2 * kPad) + 2 + kPad) * n + ch] = 0;
    put(src, s);
    IrsRas dst = IrsCreateRasRaster(IrsRasSpec(c.type, IgcRect(0, 0, 5, 5)));
    ImfOp_MinMax::apply(dst, src, 1, c.minimum);
    const std::vector<int> got = samples(dst);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x) {
        const bool inBlock = c.block && x >= 1 && x <= 3 && y >= 1 && y <= 3;
        for (int ch = 0; ch < n; ++ch)
          ASSERT_EQ(got[(y * 5 + x) * n + ch], inBlock ? 0 : high) << t.name() << " " << c.minimum << " at " << x << "," << y;
      }
  }
}

TEST_F(ImfOp_MinMaxTest, EveryLayoutRadiusAndSenseMatchesTheReference) {
  // The rectangle starts away from the origin, at a negative x, so offsets must be taken from the
  // rasters' own corners. The reference counts from 0 and doesn't depend on them.
  const IgcRect dstRect(-4, 6, -4 + 31, 6 + 14);
  const IgcRect srcRect(dstRect.x0 - kPad, dstRect.y0 - kPad, dstRect.x1 + kPad, dstRect.y1 + kPad);
  for (PixelTypeId type : {Irs::BW, Irs::RGB, Irs::CMYK, Irs::xRGB, Irs::KOnly, Irs::BW16, Irs::RGB16, Irs::CMYK16})
    for (int radius : {-2, 0, 1, 3, 10, 25})
      for (int minimum : {0, 1}) {
        const IrsPixelType t(type);
        // The seed depends on the radius alone, so both senses are checked on the same samples.
        IrsRas src = randomRas(type, srcRect, 5 + radius);
        IrsRas dst = IrsCreateRasRaster(IrsRasSpec(type, dstRect));
        ImfOp_MinMax::apply(dst, src, radius, minimum);
        // The inequality works as an exclusive or: the smallest sample is taken for minimum 1
        // outside the CMYK group and for minimum 0 inside it.
        const bool takeMin = (minimum != 0) != (t.colorGroup() == Irs::CG_CMYK);
        // The reference expects an already limited radius, so -2 is passed as 0 and 25 as 10.
        EXPECT_EQ(samples(dst), reference(samples(src), 31, 14, t.numComponents(), std::max(0, std::min(radius, 10)), takeMin))
            << t.name() << " radius " << radius << " minimum " << minimum;
      }
}

TEST_F(ImfOp_MinMaxTest, ReducedScalesShrinkTheWindowTruncated) {
  const struct {
    double scale;
    int radius, effective;
  } cases[] = {{0.5, 3, 1}, {0.25, 3, 0}, {0.5, 5, 2}, {0.5, 41, 10}, {2.0, 2, 2}};
  for (const auto& c : cases) {
    IrsRas src = randomRas(Irs::RGB, IgcRect(-kPad, -kPad, 13 + kPad, 8 + kPad), 21);
    // Only the destination is given the scale here; the source is made without one.
    IrsRas dst = IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 13, 8), c.scale));
    ImfOp_MinMax::apply(dst, src, c.radius, 0);
    EXPECT_EQ(samples(dst), reference(samples(src), 13, 8, 3, c.effective, false)) << c.scale << " " << c.radius;
  }
}

TEST_F(ImfOp_MinMaxTest, RowsWithGapsBetweenPixelsMatchTheReference) {
  const IgcRect srcRect(-kPad, -kPad, 15 + kPad, 6 + kPad);
  IrsRas packed = randomRas(Irs::RGB16, srcRect, 4);
  // Pixels lie 5 samples apart though RGB16 has 3, and a row takes 5 * 35 + 3 = 178 samples with a
  // kPad of 10. The pixel values are those of packed, which therefore serves the reference.
  IrsRas src = IrsRasCopyWithIncs(packed, IgcXY(5, 5 * (15 + 2 * kPad) + 3));
  for (int minimum : {0, 1}) {
    IrsRas dst = IrsCreateRasRaster(IrsRasSpec(Irs::RGB16, IgcRect(0, 0, 15, 6)));
    ImfOp_MinMax::apply(dst, src, 2, minimum);
    EXPECT_EQ(samples(dst), reference(samples(packed), 15, 6, 3, 2, minimum != 0)) << minimum;
  }
}

TEST_F(ImfOp_MinMaxTest, StoredSamplesOfAnUnpremultipliedTypeWithAlphaStayAsTheyAre) {
  IrsRas src = IrsCreateRasAlpha(IrsRasSpec(Irs::RGBU, IgcRect(-kPad, -kPad, 4 + kPad, 4 + kPad)));
  // 24 is 4 + 2 * kPad, written out for a kPad of 10; the sample counts here must follow if the
  // border changes.
  put(src, std::vector<int>(24 * 24 * 3, 100));
  IrsRas sa = src.alpha();
  put(sa, std::vector<int>(24 * 24, 128));
  IrsRas dst = IrsCreateRasAlpha(IrsRasSpec(Irs::RGBU, IgcRect(0, 0, 4, 4)));
  IrsRas da = dst.alpha();
  da.copy(src.alpha());
  for (int minimum : {0, 1}) {
    // Minimum and maximum agree on a flat area, so both must give 100. Samples multiplied by the
    // alpha of 128 and stored that way would come out near 50.
    ImfOp_MinMax::apply(dst, src, 2, minimum);
    EXPECT_EQ(samples(dst), std::vector<int>(48, 100)) << minimum;
  }
}

TEST_F(ImfOp_MinMaxTest, OtherSampleTypesPassThroughAndTheAlphaPlaneIsKept) {
  ImfOpTest::expectOneBitPassesThrough(10, [](IrsRas& d, const IrsRasConst& s) { ImfOp_MinMax::apply(d, s, 1, 0); });

  const IgcRect tile(0, 0, 20, 12), grown(-kPad, -kPad, 20 + kPad, 12 + kPad);
  for (PixelTypeId type : {Irs::RGB, Irs::CMYK16}) {
    IrsRas src = IrsCreateRasAlpha(IrsRasSpec(type, grown));
    src.copy(randomRas(type, grown, 2));
    IrsRas sa = src.alpha();
    // 40 x 32 is the 20 x 12 tile grown by a kPad of 10 on each side. Alpha gets random values of
    // its own, so filtering it along with the colour would show.
    put(sa, ImfOpTest::randomSamples(size_t{40} * 32, IrsPixelType(type).dataType() == IgcDtBit16Id ? 65535 : 255, 9));
    IrsRas dst = IrsCreateRasAlpha(IrsRasSpec(type, tile));
    ImfOp_MinMax(IgcRectArea(tile), 2, 1).runNeighbourhood(dst, src);
    // The source alpha is cut to the tile before the comparison, since it covers the border as
    // well.
    EXPECT_EQ(samples(dst.alpha()), samples(IrsRasConst(src.alpha(), tile))) << IrsPixelType(type).name();
  }
}

TEST_F(ImfOp_MinMaxTest, ASourceShortOfTheWindowWritesOnlyCoveredPixels) {
  // The source covers the destination itself: only pixels at least the
  // radius inside it have whole windows; the others keep what they held.
  IrsRas src = randomRas(Irs::BW, IgcRect(0, 0, 9, 7), 8);
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(Irs::BW, IgcRect(0, 0, 9, 7)));
  // 7 marks the pixels that were not written.
  dst.fillColor(7, 7, 7, 0, 0);
  ImfOp_MinMax::apply(dst, src, 2, 0);
  const std::vector<int> got = samples(dst), in = samples(src);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) {
      int want = 7;
      // The 5 x 5 window fits inside the 9 x 7 source only for x from 2 to 6 and y from 2 to 4.
      if (x >= 2 && x < 7 && y >= 2 && y < 5) {
        // Samples are never negative, so 0 is a valid start for a maximum.
        want = 0;
        for (int j = -2; j <= 2; ++j)
          for (int i = -2; i <= 2; ++i) want = std::max(want, in[(y + j) * 9 + x + i]);
      }
      EXPECT_EQ(got[y * 9 + x], want) << x << "," << y;
    }
}

class ImfOp_MinMaxNodeTest : public ImfOpTest::WindowNodeTest {};

TEST_P(ImfOp_MinMaxNodeTest, TilesEqualTheWholeImageAtEveryTileSize) {
  // Neither side is a multiple of 32 or 128, so the last column and row of tiles are cut short:
  // 150 is four tiles of 32 and 22 pixels more.
  const IgcRect all(IgcXY(150, 97));
  IrsRas input = ImfTestPatternRas(all);
  open(input, kPad);
  for (int dim : {32, 128})
    for (int radius : {1, 10})
      for (int minimum : {0, 1}) {
        // The tile size is set before the node is pushed and read, so that this round's read is
        // made with it.
        ImfTileSettings::setTileDim(dim);
        IgcSmartPointer<ImfNode> n(new ImfOp_MinMax(IgcRectArea(all), radius, minimum));
        image->push(n.get(), 0);
        const ImfTestPixels got = ImfTestRead(*image->head()->peekState(), ImfTestRequest(1.0));
        // The reference runs on the input grown by kPad, in one piece, so a wrong value where a
        // window crosses a tile edge shows up as a difference.
        EXPECT_EQ(std::vector<int>(got.s.begin(), got.s.end()), reference(samples(padded), 150, 97, 3, radius, minimum != 0))
            << dim << " " << radius << " " << minimum;
        // Takes the node off again, so that the next round filters the input and not this round's
        // result.
        image->undo(1);
      }
}

// Runs the comparison with one worker and with eight; the result must not depend on the order in
// which tiles are finished.
INSTANTIATE_TEST_SUITE_P(Workers, ImfOp_MinMaxNodeTest, ::testing::Values(1, 8));

}  // namespace
