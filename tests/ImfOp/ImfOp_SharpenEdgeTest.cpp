// Sharpen edge against a reference written from its rules: a pixel is
// sharpened when, for some channel, |Gv| or |Gh| (the vertical and
// horizontal Sobel sums) times 1 / F is above the threshold; then every
// channel (pad included) becomes (8 C - N - S - W - E) / 4 toward zero,
// clamped to 0 .. F; else the pixel is copied. As a node: tiles equal the
// whole image computed at once (black beyond it), whatever the tile size and
// the number of workers; the alpha plane passes.

#include "ImfOp/ImfOp_SharpenEdge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

#include "ImfOp/Support/ImfOpTestRas.h"
#include "ImfOp/Support/ImfOpWindowTest.h"
#include "Irs/Irs_Grab.h"

namespace {

using ImfOpTest::put;
using ImfOpTest::randomRas;
using ImfOpTest::samples;

// src covers the w x h destination grown by 1.
std::vector<int> reference(const std::vector<int>& src, int w, int h, int n, double threshold, int max) {
  // Rows of src are w + 2 pixels long because of the one-pixel margin, so destination pixel (0, 0)
  // has its centre at src pixel (1, 1).
  const int sw = w + 2;
  std::vector<int> out(static_cast<size_t>(w) * h * n);
  const double unit = max == 255 ? 1.0 / 255 : 1.0 / 65535;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto s = [&](int c, int dx, int dy) { return src[(static_cast<size_t>(y + 1 + dy) * sw + (x + 1 + dx)) * n + c]; };
      bool edge = false;
      for (int c = 0; c < n; ++c) {
        // The largest possible sum is 4 * 255 = 1020 in 8 bits, which scales to 4.0. As the
        // comparison below is strict, a threshold of 4 leaves every pixel copied.
        const int gv = 2 * (s(c, 0, -1) - s(c, 0, 1)) + s(c, -1, -1) + s(c, 1, -1) - s(c, -1, 1) - s(c, 1, 1);
        const int gh = 2 * (s(c, -1, 0) - s(c, 1, 0)) + s(c, -1, -1) + s(c, -1, 1) - s(c, 1, -1) - s(c, 1, 1);
        // The flag gathers over the channels before any output is written, since an edge in one
        // channel sharpens them all. A NaN threshold makes each comparison false and so copies the
        // pixel.
        edge = edge || std::abs(gv) * unit > threshold || std::abs(gh) * unit > threshold;
      }
      for (int c = 0; c < n; ++c) {
        // The largest 16-bit product, 8 * 65535 = 524280, fits an int. The weights add up to 4, so
        // a flat area comes back unchanged after the division.
        const int v = (8 * s(c, 0, 0) - s(c, 0, -1) - s(c, 0, 1) - s(c, -1, 0) - s(c, 1, 0)) / 4;
        out[(static_cast<size_t>(y) * w + x) * n + c] = edge ? std::clamp(v, 0, max) : s(c, 0, 0);
      }
    }
  return out;
}

// Each test takes its own Irs_Grab and gives it back with Irs_Release, so the two calls stay
// paired whatever a test body does.
class ImfOp_SharpenEdgeTest : public ::testing::Test {
 protected:
  void SetUp() override { Irs_Grab(); }
  void TearDown() override { Irs_Release(); }
};

// The samples at the centre of a 3 x 3 neighbourhood (rows from the top,
// components interleaved).
std::vector<int> centre(PixelTypeId type, const std::vector<int>& rows, double threshold) {
  IrsRas src = IrsCreateRasRaster(IrsRasSpec(type, IgcRect(0, 0, 3, 3)));
  put(src, rows);
  // The destination is the one pixel (1, 1), whose 3 x 3 window is exactly the source.
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(type, IgcRect(1, 1, 2, 2)));
  ImfOp_SharpenEdge::apply(dst, src, threshold);
  return samples(dst);
}

TEST_F(ImfOp_SharpenEdgeTest, WorkedNeighbourhoodsGiveTheirValues) {
  // 31 / 255 is about 0.1216 and 32 / 255 about 0.1255, so these two fields sit on either side of
  // the threshold 0.125. The second gives (800 - 115 - 300) / 4 = 96, truncated from 96.25.
  const std::vector<int> g31 = {101, 115, 100, 100, 100, 100, 100, 100, 100};  // Gv 31, Gh 1
  const std::vector<int> g32 = {102, 115, 100, 100, 100, 100, 100, 100, 100};  // Gv 32
  // The centre has no weight in either Sobel sum, so a lone bright pixel has gradient 0 and is
  // copied at 0.125. Only a threshold below 0 sharpens it, to (2000 - 400) / 4 = 400, clamped to
  // 255.
  const std::vector<int> lone = {100, 100, 100, 100, 250, 100, 100, 100, 100};
  // Gv is -400 here, so the case also needs the absolute value: a signed comparison would miss the
  // edge. The sharpened value is (2000 - 300) / 4 = 425, clamped.
  const std::vector<int> high = {0, 0, 0, 100, 250, 100, 100, 100, 100};
  std::vector<int> blueOnly;
  // Blue alone has a gradient, 2 * 200 = 400, from the pixel above the centre. Red then becomes
  // (960 - 400) / 4 = 140, green stays 50, and blue becomes -200 / 4 = -50, clamped to 0.
  for (int i = 0; i < 9; ++i) {
    blueOnly.push_back(i == 4 ? 120 : 100);
    blueOnly.push_back(50);
    blueOnly.push_back(i == 1 ? 200 : 0);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* what;
    PixelTypeId type;
    // A reference member may bind to a braced list here because aggregate initialisation keeps the
    // temporary alive as long as cases itself. Building the entries through a constructor or a
    // function would leave it dangling.
    const std::vector<int>& rows;
    double threshold;
    std::vector<int> want;
  } cases[] = {
      {"largest gradient 31", Irs::BW, g31, 0.125, {100}},
      {"largest gradient 32", Irs::BW, g32, 0.125, {96}},
      {"lone bright pixel", Irs::BW, lone, 0.125, {250}},
      {"lone bright pixel, negative threshold", Irs::BW, lone, -1.0, {255}},
      {"clamped at 255", Irs::BW, high, 0.125, {255}},
      {"threshold 4 never sharpens", Irs::BW, high, 4.0, {250}},
      {"no threshold never sharpens", Irs::BW, high, nan, {250}},
      {"16-bit lone pixel, negative threshold", Irs::BW16, {0, 0, 0, 0, 60000, 0, 0, 0, 0}, -1.0, {65535}},
      {"blue-only edge sharpens every channel", Irs::RGB, blueOnly, 0.125, {140, 50, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(centre(c.type, c.rows, c.threshold), c.want) << c.what;
  // 16 bits: gradients 8191 and 8192 on either side of 0.125.
  EXPECT_EQ(centre(Irs::BW16, {0, 4095, 1, 0, 9000, 0, 0, 0, 0}, 0.125), std::vector<int>{9000});
  // 8192 / 65535 is just above 0.125 and 8191 / 65535 just below it. The sharpened value is 16976.
  EXPECT_EQ(centre(Irs::BW16, {0, 4096, 0, 0, 9000, 0, 0, 0, 0}, 0.125), std::vector<int>{(72000 - 4096) / 4});
}

TEST_F(ImfOp_SharpenEdgeTest, EveryLayoutAndThresholdMatchesTheReference) {
  // The origin is away from zero, and negative in x, so that an index taken from absolute
  // coordinates would show up.
  const IgcRect dstRect(-5, 2, -5 + 21, 2 + 8);
  const IgcRect srcRect(dstRect.x0 - 1, dstRect.y0 - 1, dstRect.x1 + 1, dstRect.y1 + 1);
  for (PixelTypeId type : {Irs::BW, Irs::RGB, Irs::CMYK, Irs::xRGB, Irs::BGRx, Irs::GenericTwo, Irs::BW16, Irs::RGB16,
                           Irs::CMYK16})
    for (double threshold : {-0.5, 0.0, 0.125, 0.3, 0.7, 4.0}) {
      const IrsPixelType t(type);
      IrsRas src = randomRas(type, srcRect, 17);
      std::vector<int> s = samples(src);
      // Halving leaves room for the added steps: at most 127 + 80 = 207 in 8 bits and 32767 +
      // 20000 = 52767 in 16 bits, so nothing leaves the range of the type.
      for (size_t i = 0; i < s.size(); ++i) s[i] = s[i] / 2 + static_cast<int>(i % 5) * (t.dataType() == IgcDtBit16Id ? 5000 : 20);
      put(src, s);
      IrsRas dst = IrsCreateRasRaster(IrsRasSpec(type, dstRect));
      ImfOp_SharpenEdge::apply(dst, src, threshold);
      EXPECT_EQ(samples(dst), reference(samples(src), 21, 8, t.numComponents(), threshold,
                                        t.dataType() == IgcDtBit16Id ? 65535 : 255))
          << t.name() << " " << threshold;
    }
}

TEST_F(ImfOp_SharpenEdgeTest, TheAlphaPlaneAndOtherSampleTypesPassThrough) {
  const IgcRect tile(0, 0, 6, 5), grown(-1, -1, 7, 6);
  for (PixelTypeId type : {Irs::RGBU, Irs::BW16U}) {
    IrsRas src = ImfOpTest::withRandomAlpha(type, grown, 2);
    IrsRas dst = IrsCreateRasAlpha(IrsRasSpec(type, tile));
    ImfOp_SharpenEdge(IgcRectArea(tile), 0.125).runNeighbourhood(dst, src);
    // The expected plane is the source's alpha cut to the tile, without the margin the filter
    // reads.
    EXPECT_EQ(samples(dst.alpha()), samples(IrsRasConst(src.alpha(), tile)));
    const IrsPixelType t(type);
    EXPECT_EQ(samples(dst), reference(samples(src), 6, 5, t.numComponents(), 0.125,
                                      t.dataType() == IgcDtBit16Id ? 65535 : 255));
  }
  ImfOpTest::expectOneBitPassesThrough(1, [](IrsRas& d, const IrsRasConst& s) { ImfOp_SharpenEdge::apply(d, s, 0.1); });
  const ImfOp_SharpenEdge op(IgcRectArea(tile), 0.125);
  EXPECT_EQ(op.scaleSupport(1.0), 0);
  EXPECT_EQ(op.scaleSupport(0.25), 1);
  // The border matches the one-pixel margin by which grown exceeds tile.
  EXPECT_EQ(op.border, 1);
}

class ImfOp_SharpenEdgeNodeTest : public ImfOpTest::WindowNodeTest {};

TEST_P(ImfOp_SharpenEdgeNodeTest, TilesEqualTheWholeImage) {
  const IgcRect all(IgcXY(150, 97));
  IrsRas input = randomRas(Irs::RGB, all, 12);
  std::vector<int> s = samples(input);
  // One row is 450 samples, so the condition raises the first ten columns by 90. Beside that step
  // |Gh| is at least 360 - 124 = 236, or about 0.93, above both thresholds; elsewhere the noise of
  // 0 to 31 decides.
  for (size_t i = 0; i < s.size(); ++i) s[i] = 100 + s[i] / 8 + (i % 450 < 30 ? 90 : 0);
  put(input, s);
  // The margin of 1 is what reference expects around the 150 x 97 image in padded.
  open(input, 1);
  // Both sizes are below the image's width of 150, so tile seams fall inside it either way.
  for (int dim : {32, 128})
    for (double threshold : {0.125, 0.4}) {
      const std::vector<int> got =
          through(IgcSmartPointer<ImfNode>(new ImfOp_SharpenEdge(IgcRectArea(all), threshold)), dim);
      EXPECT_EQ(got, reference(samples(padded), 150, 97, 3, threshold, 255)) << dim << " " << threshold;
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, ImfOp_SharpenEdgeNodeTest, ::testing::Values(1, 8));

}  // namespace
