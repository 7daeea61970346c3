// Edge Detection against a reference written from its rules: per component
// A = left column minus right column and B = upper minus lower row (Sobel
// weights, mode 0) or lower minus upper row (Prewitt weights, any other
// mode), negative parts 0, the larger capped at full scale. As a node: tiles
// equal the whole image computed at once (black beyond it), whatever the
// tile size and the number of workers; the alpha plane passes.

#include "ImfOp/ImfOp_EdgeDetection.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// src covers the w x h destination grown by 1.
std::vector<int> reference(const std::vector<int>& src, int w, int h, int n, int mode, int max) {
  // Row length of the grown source: one extra pixel on the left and one on the right, so a
  // destination 35 wide reads source rows of 37.
  const int sw = w + 2;
  std::vector<int> out(static_cast<size_t>(w) * h * n);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < n; ++c) {
        // The +1 on both axes moves destination pixel (0, 0) to source pixel (1, 1). Offsets must
        // stay within -1 .. 1, or the index runs into a neighbouring row or out of the vector.
        auto s = [&](int dx, int dy) { return src[(static_cast<size_t>(y + 1 + dy) * sw + (x + 1 + dx)) * n + c]; };
        const int wc = mode == 0 ? 2 : 1;  // the weight of the middle sample
        // For the ramp with Sobel weights, the left column gives 10 + 2 x 11 + 12 = 44 and the
        // right 30 + 2 x 31 + 32 = 124, so a = -80 and counts as 0.
        const int a = (s(-1, -1) + wc * s(-1, 0) + s(-1, 1)) - (s(1, -1) + wc * s(1, 0) + s(1, 1));
        int b = (s(-1, -1) + wc * s(0, -1) + s(1, -1)) - (s(-1, 1) + wc * s(0, 1) + s(1, 1));
        // The two modes look for opposite vertical steps. The ramp with Prewitt weights has rows
        // summing to 60 and 66: b = -6 becomes 6, which is the 6 the table below expects.
        if (mode != 0) b = -b;
        // The 0 inside the max drops negative differences, so a fall in the wrong direction never
        // shows as an edge. The cap comes last, since a Sobel sum can reach four times full scale.
        out[(static_cast<size_t>(y) * w + x) * n + c] = std::min(std::max({a, b, 0}), max);
      }
  return out;
}

class ImfOp_EdgeDetectionTest : public ::testing::Test {
 protected:
  void SetUp() override { Irs_Grab(); }
  void TearDown() override { Irs_Release(); }
};

// Spreads the nine gray values over all components and filters a single destination pixel, whose
// one-pixel border is exactly the 3 x 3 source. Only the first component is returned.
int centre(PixelTypeId type, const std::vector<int>& rows, int mode) {
  const int n = IrsPixelType(type).numComponents();
  std::vector<int> s;
  for (int v : rows)
    for (int c = 0; c < n; ++c) s.push_back(v);
  IrsRas src = IrsCreateRasRaster(IrsRasSpec(type, IgcRect(0, 0, 3, 3)));
  put(src, s);
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(type, IgcRect(1, 1, 2, 2)));
  ImfOp_EdgeDetection::apply(dst, src, mode);
  return samples(dst)[0];
}

TEST_F(ImfOp_EdgeDetectionTest, WorkedNeighbourhoodsGiveTheirValues) {
  const std::vector<int> ramp = {10, 20, 30, 11, 21, 31, 12, 22, 32};
  const std::vector<int> flat(9, 140);
  const std::vector<int> brightLeft = {255, 0, 0, 255, 0, 0, 255, 0, 0};
  const std::vector<int> brightRight = {0, 0, 255, 0, 0, 255, 0, 0, 255};
  const std::vector<int> brightAbove = {90, 90, 90, 60, 60, 60, 50, 50, 50};  // B = 160 (Sobel), -120 (Prewitt)
  const std::vector<int> brightBelow = {50, 50, 50, 60, 60, 60, 90, 90, 90};
  // Run as 16-bit so that nothing is capped: 4 x 255 = 1020 with Sobel weights and 3 x 255 = 765
  // with Prewitt. In 8 bits both would end at 255 and the weights could not be told apart.
  const std::vector<int> strongLeft = {255, 100, 0, 255, 100, 0, 255, 100, 0};
  // The rows member is a reference, so the vectors above have to outlive the table.
  const struct {
    const char* what;
    PixelTypeId type;
    const std::vector<int>& rows;
    int mode, want;
  } cases[] = {
      {"ramp, Sobel", Irs::BW, ramp, 0, 0},
      {"ramp, Prewitt", Irs::BW, ramp, 1, 6},
      {"ramp, Prewitt -1", Irs::BW, ramp, -1, 6},
      {"ramp, Prewitt 7", Irs::BW, ramp, 7, 6},
      {"flat", Irs::BW, flat, 0, 0},
      {"flat CMYK", Irs::CMYK, flat, 1, 0},
      {"bright left, Sobel", Irs::BW, brightLeft, 0, 255},
      {"bright left, Prewitt", Irs::BW, brightLeft, 1, 255},
      {"bright right", Irs::BW, brightRight, 0, 0},
      {"bright right, Prewitt", Irs::BW, brightRight, 1, 0},
      {"bright above, Sobel", Irs::BW, brightAbove, 0, 160},
      {"bright above, Prewitt", Irs::BW, brightAbove, 1, 0},
      {"bright below, Sobel", Irs::BW, brightBelow, 0, 0},
      {"bright below, Prewitt", Irs::BW, brightBelow, 1, 120},
      {"weights, Sobel", Irs::BW16, strongLeft, 0, 1020},
      {"weights, Prewitt", Irs::BW16, strongLeft, 1, 765},
      {"CMYK not complemented", Irs::CMYK, brightLeft, 0, 255},
  };
  for (const auto& c : cases) EXPECT_EQ(centre(c.type, c.rows, c.mode), c.want) << c.what;
}

TEST_F(ImfOp_EdgeDetectionTest, EveryLayoutAndModeMatchesTheReference) {
  // The source is the destination grown by one on every side, 37 x 12 around 35 x 10. The origin
  // away from (0, 0) shows up any mix of absolute coordinates and offsets into the buffer.
  const IgcRect dstRect(5, -6, 5 + 35, -6 + 10), srcRect(4, -7, 5 + 36, -6 + 11);
  for (PixelTypeId type : {Irs::BW, Irs::RGB, Irs::CMYK, Irs::xRGB, Irs::BW16, Irs::RGB16, Irs::CMYK16})
    for (int mode : {0, 1, -5}) {
      const IrsPixelType t(type);
      IrsRas src = randomRas(type, srcRect, 40 + mode);
      IrsRas dst = IrsCreateRasRaster(IrsRasSpec(type, dstRect));
      ImfOp_EdgeDetection::apply(dst, src, mode);
      EXPECT_EQ(samples(dst), reference(samples(src), 35, 10, t.numComponents(), mode,
                                        t.dataType() == IgcDtBit16Id ? 65535 : 255))
          << t.name() << " " << mode;
    }
  IrsRas packed = randomRas(Irs::CMYK, srcRect, 3);
  // Four components per pixel at a step of 6, and rows 2 samples longer than 37 pixels need. The
  // reference still reads the packed raster, so the result must not depend on how the source is
  // laid out.
  IrsRas gaps = IrsRasCopyWithIncs(packed, IgcXY(6, 6 * 37 + 2));
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(Irs::CMYK, dstRect));
  ImfOp_EdgeDetection::apply(dst, gaps, 1);
  EXPECT_EQ(samples(dst), reference(samples(packed), 35, 10, 4, 1, 255));
}

TEST_F(ImfOp_EdgeDetectionTest, TheAlphaPlaneAndOtherSampleTypesPassThrough) {
  const IgcRect tile(0, 0, 6, 5), grown(-1, -1, 7, 6);
  IrsRas src = IrsCreateRasAlpha(IrsRasSpec(Irs::RGBU, grown));
  src.copy(randomRas(Irs::RGBU, grown, 2));
  IrsRas sa = src.alpha();
  // The alpha plane is written after the colours are copied and covers the grown 8 x 7 rectangle,
  // so a shifted or wrongly cropped alpha would differ from the source's.
  put(sa, ImfOpTest::randomSamples(8 * 7, 255, 9));
  IrsRas dst = IrsCreateRasAlpha(IrsRasSpec(Irs::RGBU, tile));
  // Goes through the node's own entry point instead of apply, because the alpha plane is checked
  // here along with the colours.
  ImfOp_EdgeDetection(IgcRectArea(tile), 0).runNeighbourhood(dst, src);
  EXPECT_EQ(samples(dst.alpha()), samples(IrsRasConst(src.alpha(), tile)));
  EXPECT_EQ(samples(dst), reference(samples(src), 6, 5, 3, 0, 255));
  ImfOpTest::expectOneBitPassesThrough(1, [](IrsRas& d, const IrsRasConst& s) { ImfOp_EdgeDetection::apply(d, s, 0); });
}

class ImfOp_EdgeDetectionNodeTest : public ImfOpTest::WindowNodeTest {};

TEST_P(ImfOp_EdgeDetectionNodeTest, AWhiteImageGetsItsFrameSidesAndTilesEqualTheWholeImage) {
  const IgcRect all(IgcXY(150, 97));
  IrsRas white = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, all));
  // White makes the black surroundings visible: inside the image all differences are 0, so a
  // nonzero result can only come from the border.
  put(white, std::vector<int>(150 * 97 * 3, 255));
  IrsRas noise = randomRas(Irs::RGB, all, 5);
  for (const IrsRas& input : {white, noise}) {
    open(input, 1);
    for (int dim : {32, 128})
      for (int mode : {0, 1}) {
        // Neither size divides 150 x 97, so there are partial tiles at the right and bottom. With
        // 32 most tiles also need samples that belong to their neighbours.
        ImfTileSettings::setTileDim(dim);
        IgcSmartPointer<ImfNode> n(new ImfOp_EdgeDetection(IgcRectArea(all), mode));
        image->push(n.get(), 0);
        const ImfTestPixels got = ImfTestRead(*image->head()->peekState(), ImfTestRequest(1.0));
        EXPECT_EQ(std::vector<int>(got.s.begin(), got.s.end()), reference(samples(padded), 150, 97, 3, mode, 255))
            << dim << " " << mode;
        // The list in the loop holds copies of the rasters, so the input is recognised by its
        // buffer rather than by its address.
        if (input.buffer() == white.buffer()) {
          // The left neighbours are white and the right ones lie outside, black: 4 x 255 or 3 x
          // 255, capped at 255.
          EXPECT_EQ(got.at(149, 50, 0), 255);  // the right column
          // Sobel mode takes upper minus lower and lights the bottom row, 96; Prewitt mode takes
          // the reverse and lights row 0. The opposite row has a negative difference and stays 0,
          // as does the left column.
          EXPECT_EQ(got.at(70, mode == 0 ? 96 : 0, 1), 255);
          EXPECT_EQ(got.at(70, mode == 0 ? 0 : 96, 1), 0);
          EXPECT_EQ(got.at(0, 50, 2), 0);
        }
        // Takes the pushed node off again, so the next mode works on the opened input and not on
        // this result.
        image->undo(1);
      }
  }
}

// Runs the node test with 1 and with 8 workers; both must give the same pixels.
INSTANTIATE_TEST_SUITE_P(Workers, ImfOp_EdgeDetectionNodeTest, ::testing::Values(1, 8));

}  // namespace
