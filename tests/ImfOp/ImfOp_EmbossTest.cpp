// Emboss against a reference written from its rules: v = (s(x, y) - s(x + dx,
// y + dy)) x amount / 100 truncated toward zero, plus mid, clamped; the
// offset the nearest integers (halves away from zero) of d cos and d sin of
// the angle, limited to the border of 20. As a node: tiles equal the whole
// image computed at once (black beyond it), whatever the tile size and the
// number of workers; the alpha plane passes.

#include "ImfOp/ImfOp_Emboss.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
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

// Every source here is grown by the full border, whatever the offset, because the reference
// computes its row length from it.
constexpr int kPad = ImfOp_Emboss::kBorder;

// src covers the w x h destination grown by kPad.
std::vector<int> reference(const std::vector<int>& src, int w, int h, int n, int dx, int dy, long long amount, int max) {
  // The gray a flat area gets, rounded down: 127 for 8-bit samples and 32767 for 16-bit.
  const int sw = w + 2 * kPad, mid = max / 2;
  std::vector<int> out(static_cast<size_t>(w) * h * n);
  auto at = [&](int x, int y, int c) { return src[(static_cast<size_t>(y + kPad) * sw + (x + kPad)) * n + c]; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < n; ++c) {
        // The product is formed in 64 bits, since 65535 x 40000 does not fit in 32. The division
        // truncates before mid is added, so +1 and -1 at 50 % both give 127; dividing after the
        // addition would round them differently.
        const long long v = (at(x, y, c) - at(x + dx, y + dy, c)) * amount / 100 + mid;
        // Clamped while still 64 bits wide; narrowing to int first could turn a huge value into
        // one within range.
        out[(static_cast<size_t>(y) * w + x) * n + c] = static_cast<int>(std::clamp<long long>(v, 0, max));
      }
  return out;
}

class ImfOp_EmbossTest : public ::testing::Test {
 protected:
  void SetUp() override { Irs_Grab(); }
  void TearDown() override { Irs_Release(); }
};

TEST_F(ImfOp_EmbossTest, OffsetsOfDistancesAndAngles) {
  // Positive dy points down the rows. 5 at 135 degrees is (-3.54, 3.54), rounded to (-4, 4). 500
  // at 225 gives (-20, -20), so each coordinate is limited by itself: shortening the distance to
  // 20 first would give -14.
  const struct {
    int distance, angle, dx, dy;
  } cases[] = {{3, 0, 3, 0},     {3, 90, 0, 3},      {3, 45, 2, 2},     {3, 180, -3, 0},     {3, 270, 0, -3},
               {1, 45, 1, 1},    {0, 33, 0, 0},      {-2, 0, -2, 0},    {5, 135, -4, 4},     {20, 0, 20, 0},
               {21, 0, 20, 0},   {500, 225, -20, -20}, {INT_MAX, 90, 0, 20}, {INT_MIN, 0, -20, 0}, {7, INT_MIN, 7, 0}};
  for (const auto& c : cases) {
    const IgcXY got = ImfOp_Emboss::offset(c.distance, c.angle);
    // The dx and dy in this row are not compared; only the limit to the border is required.
    if (c.angle == INT_MIN) {
      // An angle far out: any offset within the border.
      EXPECT_LE(std::max(std::abs(got.x), std::abs(got.y)), 20);
      continue;
    }
    EXPECT_EQ(got.x, c.dx) << c.distance << " " << c.angle;
    EXPECT_EQ(got.y, c.dy) << c.distance << " " << c.angle;
  }
}

// One sample of a gray 3 x 3 neighbourhood (rows from the top) at its
// centre.
int centre(PixelTypeId type, const std::vector<int>& rows, int distance, int angle, int amount) {
  // The values are put unexpanded, so the type must have one component. The source reaches just
  // one pixel around the centre, which is why the table keeps to distances 0 and 1.
  IrsRas src = IrsCreateRasRaster(IrsRasSpec(type, IgcRect(0, 0, 3, 3)));
  put(src, rows);
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(type, IgcRect(1, 1, 2, 2)));
  ImfOp_Emboss::apply(dst, src, distance, angle, amount);
  return samples(dst)[0];
}

TEST_F(ImfOp_EmbossTest, WorkedNeighbourhoodsGiveTheirValues) {
  const std::vector<int> ramp = {10, 20, 30, 11, 21, 31, 12, 22, 32};
  const std::vector<int> flat(9, 200);
  const std::vector<int> stepUp = {0, 0, 0, 0, 0, 255, 0, 0, 0};
  const std::vector<int> stepDown = {0, 0, 0, 0, 255, 0, 0, 0, 0};
  // This and the next vector differ by one level in opposite directions, to pin down truncation
  // toward zero: rounding down would turn -0.5 into -1 and give 126.
  const std::vector<int> one = {0, 0, 0, 0, 6, 5, 0, 0, 0};
  const std::vector<int> minusOne = {0, 0, 0, 0, 5, 6, 0, 0, 0};
  const std::vector<int> wide = {0, 0, 0, 0, 65535, 0, 0, 0, 0};
  // For the ramp, the centre 21 minus its right neighbour 31 is -10, plus 127 gives 117. At 180
  // degrees the neighbour is 11, giving 137, and a negative amount at 0 degrees gives the same.
  const struct {
    const char* what;
    PixelTypeId type;
    const std::vector<int>& rows;
    int distance, angle, amount, want;
  } cases[] = {
      {"ramp", Irs::BW, ramp, 1, 0, 100, 117},
      {"ramp, leftward", Irs::BW, ramp, 1, 180, 100, 137},
      {"ramp, inverted", Irs::BW, ramp, 1, 0, -100, 137},
      {"flat", Irs::BW, flat, 1, 0, 100, 127},
      {"flat 16-bit", Irs::BW16, flat, 1, 30, 250, 32767},
      {"amount 0", Irs::BW, ramp, 1, 0, 0, 127},
      {"distance 0", Irs::BW, ramp, 0, 0, 100, 127},
      {"step up", Irs::BW, stepUp, 1, 0, 100, 0},
      {"step down", Irs::BW, stepDown, 1, 0, 100, 255},
      {"1 at 50 %", Irs::BW, one, 1, 0, 50, 127},
      {"-1 at 50 %", Irs::BW, minusOne, 1, 0, 50, 127},
      {"16-bit amount beyond 32 bits", Irs::BW16, wide, 1, 0, 40000, 65535},
      {"16-bit amount beyond 32 bits, negative", Irs::BW16, wide, 1, 0, -40000, 0},
      {"16-bit largest amount", Irs::BW16, wide, 1, 0, INT_MAX, 65535},
      {"16-bit smallest amount", Irs::BW16, wide, 1, 0, INT_MIN, 0},
      {"16-bit amount 32767", Irs::BW16, wide, 1, 0, 32767, 65535},
  };
  for (const auto& c : cases) EXPECT_EQ(centre(c.type, c.rows, c.distance, c.angle, c.amount), c.want) << c.what;
}

TEST_F(ImfOp_EmbossTest, EveryLayoutOffsetAndAmountMatchesTheReference) {
  const IgcRect dstRect(7, -2, 7 + 26, -2 + 9);
  const IgcRect srcRect(dstRect.x0 - kPad, dstRect.y0 - kPad, dstRect.x1 + kPad, dstRect.y1 + kPad);
  // Includes offsets that the limit changes: 60 at 330 degrees is about (52, -30) and becomes (20,
  // -20), the far corner of the border.
  const struct {
    int distance, angle;
  } offsets[] = {{1, 0}, {3, 45}, {2, 270}, {20, 200}, {60, 330}, {0, 0}};
  for (PixelTypeId type : {Irs::BW, Irs::RGB, Irs::CMYK, Irs::xRGB, Irs::BW16, Irs::RGB16, Irs::CMYK16})
    for (const auto& o : offsets)
      for (int amount : {100, 37, -250, 50000}) {
        const IrsPixelType t(type);
        IrsRas src = randomRas(type, srcRect, 70 + o.angle);
        IrsRas dst = IrsCreateRasRaster(IrsRasSpec(type, dstRect));
        ImfOp_Emboss::apply(dst, src, o.distance, o.angle, amount);
        // The offset comes from the class itself, so this test checks only the sample arithmetic;
        // the offsets have their own table above.
        const IgcXY d = ImfOp_Emboss::offset(o.distance, o.angle);
        EXPECT_EQ(samples(dst), reference(samples(src), 26, 9, t.numComponents(), d.x, d.y, amount,
                                          t.dataType() == IgcDtBit16Id ? 65535 : 255))
            << t.name() << " " << o.distance << " " << o.angle << " " << amount;
      }
  IrsRas packed = randomRas(Irs::RGB, srcRect, 3);
  // Three components at a step of 5, with rows 2 samples longer than their 66 pixels need,
  // compared with the packed original.
  IrsRas gaps = IrsRasCopyWithIncs(packed, IgcXY(5, 5 * (26 + 2 * kPad) + 2));
  for (double scale : {1.0, 0.5}) {
    // Only the destination is created with the scale. At 0.5 the distance 7 becomes 3.5 and is
    // truncated to 3, where rounding would give 4.
    IrsRas dst = IrsCreateRas(IrsRasSpec(Irs::RGB, dstRect, scale));
    ImfOp_Emboss::apply(dst, gaps, 7, 90, 120);
    EXPECT_EQ(samples(dst), reference(samples(packed), 26, 9, 3, 0, scale == 1.0 ? 7 : 3, 120, 255)) << scale;
  }
}

TEST_F(ImfOp_EmbossTest, TheAlphaPlaneAndOtherSampleTypesPassThrough) {
  const IgcRect tile(0, 0, 6, 5), grown(-kPad, -kPad, 6 + kPad, 5 + kPad);
  IrsRas src = IrsCreateRasAlpha(IrsRasSpec(Irs::RGBU, grown));
  src.copy(randomRas(Irs::RGBU, grown, 2));
  IrsRas sa = src.alpha();
  // 46 x 45 is the 6 x 5 tile with 20 more on every side.
  put(sa, ImfOpTest::randomSamples(46 * 45, 255, 9));
  IrsRas dst = IrsCreateRasAlpha(IrsRasSpec(Irs::RGBU, tile));
  ImfOp_Emboss(IgcRectArea(tile), 2, 0, 100).runNeighbourhood(dst, src);
  EXPECT_EQ(samples(dst.alpha()), samples(IrsRasConst(src.alpha(), tile)));
  // Distance 2 at angle 0 is the offset (2, 0). The colours are compared as stored, not weighted
  // by the random alpha.
  EXPECT_EQ(samples(dst), reference(samples(src), 6, 5, 3, 2, 0, 100, 255));
  ImfOpTest::expectOneBitPassesThrough(20, [](IrsRas& d, const IrsRasConst& s) { ImfOp_Emboss::apply(d, s, 1, 0, 100); });
}

class ImfOp_EmbossNodeTest : public ImfOpTest::WindowNodeTest {};

TEST_P(ImfOp_EmbossNodeTest, AWhiteImageGetsAStripAndTilesEqualTheWholeImage) {
  const IgcRect all(IgcXY(150, 97));
  IrsRas white = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, all));
  put(white, std::vector<int>(150 * 97 * 3, 255));
  IrsRas noise = randomRas(Irs::RGB, all, 5);
  for (const IrsRas& input : {white, noise}) {
    // Also builds the padded copy the reference reads, so it must be grown by the same kPad.
    open(input, kPad);
    // The second offset is (-14, 14) and the third is limited to (20, -20), so tiles read across
    // their edges in several directions.
    const struct {
      int distance, angle;
    } offsets[] = {{3, 0}, {20, 135}, {45, 300}};
    for (int dim : {32, 128})
      for (const auto& o : offsets) {
        ImfTileSettings::setTileDim(dim);
        IgcSmartPointer<ImfNode> n(new ImfOp_Emboss(IgcRectArea(all), o.distance, o.angle, 100));
        image->push(n.get(), 0);
        const ImfTestPixels got = ImfTestRead(*image->head()->peekState(), ImfTestRequest(1.0));
        const IgcXY d = ImfOp_Emboss::offset(o.distance, o.angle);
        EXPECT_EQ(std::vector<int>(got.s.begin(), got.s.end()), reference(samples(padded), 150, 97, 3, d.x, d.y, 100, 255))
            << dim << " " << o.distance << " " << o.angle;
        // With offset (3, 0), x = 146 still compares with white column 149 and gives the mid gray
        // 127. From 147 on the partner is black outside the image: 255 + 127, clamped to 255.
        if (input.buffer() == white.buffer() && o.distance == 3) {
          EXPECT_EQ(got.at(146, 40, 0), 127);
          EXPECT_EQ(got.at(147, 40, 0), 255);
          EXPECT_EQ(got.at(149, 40, 2), 255);
        }
        // Removes the node before the next offset, or the embossings would pile up.
        image->undo(1);
      }
  }
}

// The same comparison with 1 and with 8 workers.
INSTANTIATE_TEST_SUITE_P(Workers, ImfOp_EmbossNodeTest, ::testing::Values(1, 8));

}  // namespace
