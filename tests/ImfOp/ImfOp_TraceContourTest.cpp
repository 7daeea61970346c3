// Trace contour against a reference written from its rules: per component
// gx and gy the Sobel sums divided by 8 toward zero; any component with |gx|
// or |gy| above the level makes the pixel the contour value in every
// component, else the background value; the two values from the first
// component's map, swapped where zero is not black and again by the invert
// flag. As a node: tiles equal the whole image computed at once (black
// beyond it, so a white image gets a white frame on black), whatever the
// tile size and the number of workers; the alpha plane passes.

#include "ImfOp/ImfOp_TraceContour.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "ImfOp/Support/ImfOpTestRas.h"
#include "ImfOp/Support/ImfOpWindowTest.h"
#include "Irs/Irs_Grab.h"

namespace {

using ImfOpTest::put;
using ImfOpTest::randomRas;
using ImfOpTest::samples;

// src covers the w x h destination grown by 1.
std::vector<int> reference(const std::vector<int>& src, int w, int h, int n, long level, int contour, int background) {
  // src has one extra pixel on each side, so its rows are longer than those of the destination by
  // 2.
  const int sw = w + 2;
  std::vector<int> out(static_cast<size_t>(w) * h * n);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool edge = false;
      for (int c = 0; c < n; ++c) {
        auto s = [&](int dx, int dy) { return long{src[(static_cast<size_t>(y + 1 + dy) * sw + (x + 1 + dx)) * n + c]}; };
        // The division truncates toward zero, so 15 and -15 become 1 and -1 and both signs meet
        // the level alike. An arithmetic shift would turn -15 into -2.
        const long gx = ((s(-1, -1) + 2 * s(-1, 0) + s(-1, 1)) - (s(1, -1) + 2 * s(1, 0) + s(1, 1))) / 8;
        const long gy = ((s(-1, -1) + 2 * s(0, -1) + s(1, -1)) - (s(-1, 1) + 2 * s(0, 1) + s(1, 1))) / 8;
        // The comparison is strict: a gradient equal to the level is background. A negative level
        // makes every pixel contour, since even 0 lies above it.
        if (std::labs(gx) > level || std::labs(gy) > level) edge = true;
      }
      // The decision is shared by all components, so the output holds just the two values.
      for (int c = 0; c < n; ++c) out[(static_cast<size_t>(y) * w + x) * n + c] = edge ? contour : background;
    }
  return out;
}

class ImfOp_TraceContourTest : public ::testing::Test {
 protected:
  void SetUp() override { Irs_Grab(); }
  void TearDown() override { Irs_Release(); }
};

TEST_F(ImfOp_TraceContourTest, ContourAndBackgroundValuesOfEachPixelType) {
  // These literals pin values() down on its own. The later tests take their two values from it and
  // so check the edge decision, not the choice of colours.
  const struct {
    PixelTypeId type;
    int contour, background;
  } cases[] = {{Irs::BW, 255, 0},      {Irs::RGB, 255, 0},     {Irs::BGR, 255, 0},     {Irs::BW16, 65535, 0},
               {Irs::RGB16, 65535, 0}, {Irs::CMYK, 0, 255},    {Irs::WB, 0, 255},      {Irs::CMYK16, 0, 65535},
               {Irs::WB16, 0, 65535},  {Irs::CMYK228, 28, 228}, {Irs::Index, 0, 1},     {Irs::GenericThree, 0, 255}};
  for (const auto& c : cases) {
    const ImfOp_TraceContour::Values v = ImfOp_TraceContour::values(c.type, 0);
    EXPECT_EQ(v.contour, c.contour) << IrsPixelType(c.type).name();
    EXPECT_EQ(v.background, c.background) << IrsPixelType(c.type).name();
    // Any nonzero flag must swap the pair. 255 fails a test for equality with 1, and INT_MIN fails
    // a test for above 0 or one that keeps just the low byte, which is 0.
    for (int32_t invert : {1, 255, INT_MIN}) {
      const ImfOp_TraceContour::Values i = ImfOp_TraceContour::values(c.type, invert);
      EXPECT_EQ(i.contour, c.background) << IrsPixelType(c.type).name() << " inverted";
      EXPECT_EQ(i.background, c.contour) << IrsPixelType(c.type).name() << " inverted";
    }
  }
}

// The samples at the centre of a 3 x 3 neighbourhood (rows from the top).
std::vector<int> centre(PixelTypeId type, const std::vector<int>& rows, int level, int invert) {
  IrsRas src = IrsCreateRasRaster(IrsRasSpec(type, IgcRect(0, 0, 3, 3)));
  put(src, rows);
  // A one-pixel destination at (1, 1) has the nine given samples as its whole window, and the
  // result holds one value per component.
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(type, IgcRect(1, 1, 2, 2)));
  ImfOp_TraceContour::apply(dst, src, level, invert);
  return samples(dst);
}

TEST_F(ImfOp_TraceContourTest, WorkedNeighbourhoodsGiveTheirValues) {
  // gx is (10 + 22 + 12 - 30 - 62 - 32) / 8 = -80 / 8 and gy is (80 - 88) / 8. Levels 9 and 10
  // therefore fall on either side of the strict comparison with |gx| = 10.
  const std::vector<int> ramp = {10, 20, 30, 11, 21, 31, 12, 22, 32};  // gx -10, gy -1
  // Dividing before comparing matters: 15 / 8 is cut to 1 and does not pass level 1, though 1.875
  // would.
  const std::vector<int> raw15 = {15, 0, 0, 0, 0, 0, 0, 0, 0};         // both 15 / 8 = 1
  const std::vector<int> rawMinus15 = {0, 0, 0, 0, 0, 0, 0, 0, 15};   // both -1
  const std::vector<int> raw16 = {16, 0, 0, 0, 0, 0, 0, 0, 0};         // both 2
  // Every gradient is 0, so the outcome hangs on the sign of the level. INT_MIN is among the
  // levels because its negation does not fit an int.
  const std::vector<int> flat(9, 200);
  std::vector<int> redOnly(27, 100);
  // Red has gx = (4 * 250 - 4 * 100) / 8 = 75, while green and blue have 0. Level 20 marks all
  // three components and level 100 marks none.
  for (int i : {0, 3, 6}) redOnly[size_t(i) * 3] = 250;  // the left column's red
  const struct {
    const char* what;
    PixelTypeId type;
    const std::vector<int>& rows;
    int level, invert;
    std::vector<int> want;
  } cases[] = {
      {"ramp, level 9", Irs::BW, ramp, 9, 0, {255}},
      {"ramp, level 10", Irs::BW, ramp, 10, 0, {0}},
      {"ramp, level 9, inverted", Irs::BW, ramp, 9, 1, {0}},
      {"raw 15 at level 1", Irs::BW, raw15, 1, 0, {0}},
      {"raw -15 at level 1", Irs::BW, rawMinus15, 1, 0, {0}},
      {"raw 16 at level 1", Irs::BW, raw16, 1, 0, {255}},
      {"raw 15 at level 0", Irs::BW, raw15, 0, 0, {255}},
      {"flat", Irs::BW, flat, 0, 0, {0}},
      {"flat, negative level", Irs::BW, flat, -1, 0, {255}},
      {"flat, smallest level", Irs::BW, flat, INT_MIN, 0, {255}},
      {"flat 16-bit", Irs::BW16, flat, 0, 0, {0}},
      {"red-only edge", Irs::RGB, redOnly, 20, 0, {255, 255, 255}},
      {"red-only edge, inverted", Irs::RGB, redOnly, 20, 1, {0, 0, 0}},
      {"red-only edge above its level", Irs::RGB, redOnly, 100, 0, {0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(centre(c.type, c.rows, c.level, c.invert), c.want) << c.what;
}

TEST_F(ImfOp_TraceContourTest, EveryLayoutAndLevelMatchesTheReference) {
  // The destination is 23 x 9, the size passed to reference below, at an origin off zero and
  // negative in y.
  const IgcRect dstRect(3, -4, 3 + 23, -4 + 9);
  const IgcRect srcRect(dstRect.x0 - 1, dstRect.y0 - 1, dstRect.x1 + 1, dstRect.y1 + 1);
  for (PixelTypeId type : {Irs::BW, Irs::RGB, Irs::CMYK, Irs::xRGB, Irs::BGRx, Irs::WB, Irs::BW16, Irs::RGB16, Irs::CMYK16})
    for (int level : {-3, 0, 5, 20, 40, 5000, INT_MAX})
      for (int invert : {0, 1}) {
        const IrsPixelType t(type);
        // Smooth enough that both outcomes occur.
        IrsRas src = randomRas(type, srcRect, 40u + static_cast<uint32_t>(level));
        std::vector<int> s = samples(src);
        // The samples reach at most 63 + 18 = 81 in 8 bits, so a gradient is at most 324 / 8 = 40
        // and levels from 40 up give pure background. In 16 bits they reach 16383 + 5400 = 21783
        // and gradients 10891, so level 5000 can still split the pixels.
        for (size_t i = 0; i < s.size(); ++i) s[i] = s[i] / 4 + static_cast<int>(i % 7) * (t.dataType() == IgcDtBit16Id ? 900 : 3);
        put(src, s);
        IrsRas dst = IrsCreateRasRaster(IrsRasSpec(type, dstRect));
        ImfOp_TraceContour::apply(dst, src, level, invert);
        // The pair already has the invert flag worked in, so reference needs no flag of its own.
        const ImfOp_TraceContour::Values v = ImfOp_TraceContour::values(type, invert);
        EXPECT_EQ(samples(dst), reference(samples(src), 23, 9, t.numComponents(), level, v.contour, v.background))
            << t.name() << " " << level << " " << invert;
      }
}

TEST_F(ImfOp_TraceContourTest, TheAlphaPlaneAndOtherSampleTypesPassThrough) {
  const IgcRect tile(0, 0, 6, 5), grown(-1, -1, 7, 6);
  for (PixelTypeId type : {Irs::RGBU, Irs::CMYK16U}) {
    IrsRas src = ImfOpTest::withRandomAlpha(type, grown, 2);
    IrsRas dst = IrsCreateRasAlpha(IrsRasSpec(type, tile));
    ImfOp_TraceContour(IgcRectArea(tile), 30, 0).runNeighbourhood(dst, src);
    // Alpha is compared with the source's plane cut to the tile: it must be neither filtered nor
    // shifted by the margin.
    EXPECT_EQ(samples(dst.alpha()), samples(IrsRasConst(src.alpha(), tile)));
    const ImfOp_TraceContour::Values v = ImfOp_TraceContour::values(type, 0);
    EXPECT_EQ(samples(dst), reference(samples(src), 6, 5, IrsPixelType(type).numComponents(), 30, v.contour, v.background));
  }
  ImfOpTest::expectOneBitPassesThrough(1, [](IrsRas& d, const IrsRasConst& s) { ImfOp_TraceContour::apply(d, s, 3, 0); });
  ImfOp_TraceContour op(IgcRectArea(tile), 3, 1);
  EXPECT_EQ(op.scaleSupport(1.0), 0);
  // Scales on both sides of 1 give 1; full scale alone, of the three tried, gives 0.
  EXPECT_EQ(op.scaleSupport(0.5), 1);
  EXPECT_EQ(op.scaleSupport(2.0), 1);
  EXPECT_EQ(op.border, 1);
}

class ImfOp_TraceContourNodeTest : public ImfOpTest::WindowNodeTest {};

TEST_P(ImfOp_TraceContourNodeTest, AWhiteImageGetsAFrameAndTilesEqualTheWholeImage) {
  const IgcRect all(IgcXY(150, 97));
  IrsRas white = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, all));
  // With black beyond it, a pixel in the middle of a side has a gradient of 4 * 255 / 8 = 127 and
  // passes level 100. A corner has 765 / 8 = 95 on both axes and stays background there, which is
  // why the spot checks below keep off the corners.
  put(white, std::vector<int>(150 * 97 * 3, 255));
  IrsRas smooth = randomRas(Irs::RGB, all, 5);
  std::vector<int> s = samples(smooth);
  // Values of 0 to 31 bound the gradient by 124 / 8 = 15, so level 3 can give both outcomes and
  // level 100 gives background throughout.
  for (int& v : s) v /= 8;
  put(smooth, s);
  for (const IrsRas& input : {white, smooth}) {
    open(input, 1);
    for (int dim : {32, 128})
      for (int level : {3, 100}) {
        const std::vector<int> got = through(IgcSmartPointer<ImfNode>(new ImfOp_TraceContour(IgcRectArea(all), level, 0)), dim);
        EXPECT_EQ(got, reference(samples(padded), 150, 97, 3, level, 255, 0)) << dim << " " << level;
        // The braced list holds copies of the two handles, so the white image is recognised by its
        // buffer. The spot checks guard against reference and the filter being wrong in the same
        // way.
        if (input.buffer() == white.buffer() && level == 100) {
          EXPECT_EQ(last.at(0, 40, 0), 255);
          EXPECT_EQ(last.at(149, 40, 1), 255);
          EXPECT_EQ(last.at(70, 96, 2), 255);
          // The window of (1, 1) covers pixels 0 to 2 on both axes, all white, so the frame is one
          // pixel wide.
          EXPECT_EQ(last.at(1, 1, 0), 0);
          EXPECT_EQ(last.at(70, 40, 0), 0);
        }
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, ImfOp_TraceContourNodeTest, ::testing::Values(1, 8));

}  // namespace
