// Diffuse reflection against a reference written from its rules: each of
// red, green and blue becomes s x gain x (numerator / denominator) / F,
// truncated toward zero and limited to 0 .. F; a pad is not written; other
// colour groups, other sample types and a zero denominator copy the image.
// As a node: tiles equal the whole image computed at once, whatever the
// tile size and the number of workers; the alpha plane passes.

#include "ImfOp/ImfOp_DiffuseReflection.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "ImfOp/Support/ImfOpTestRas.h"
#include "ImfOp/Support/ImfOpWindowTest.h"
#include "Irs/Irs_Grab.h"

namespace {

using ImfOpTest::put;
using ImfOpTest::randomRas;
using ImfOpTest::samples;

// Applies gains and a ratio to rasters and compares the outcome with literal pixels or with a
// per-sample reference in extended precision. Params carries one setting both to the operator and
// to that reference, so the two cannot drift apart. The direct tests call computeRect for colour
// alone and runNeighbourhood where the alpha plane matters, while the node test sends a whole
// image through tiles. Sources reach one pixel beyond the destination on every side, matching the
// operator's border. Library use is bracketed by the fixture's grab and release.
struct Params {
  int32_t num, den, r, g, b;
};

// src and dst over the same rectangle; dst holds the destination's samples
// before (a pad keeps them).
std::vector<int> reference(const std::vector<int>& src, std::vector<int> dst, IrsPixelType t, const Params& p) {
  const int n = t.numComponents(), max = t.dataType() == IgcDtBit16Id ? 65535 : 255;
  // p.den must not be 0 here, as the reference has no copy branch; that case is covered by a
  // literal in the worked pixels. The rounding to double matters, because the later truncation can
  // turn a tiny difference into a whole step.
  const double ratio = static_cast<double>(static_cast<long double>(p.num) / p.den);
  for (size_t i = 0; i < src.size(); ++i) {
    // Samples are interleaved from a pixel's start, so i % n is the component, and its meaning
    // rather than its position picks the gain.
    const CompSemantics sem = t.componentSemantics(static_cast<int>(i % n));
    const int32_t gain = sem == Irs::SemRGB_R ? p.r : sem == Irs::SemRGB_G ? p.g : sem == Irs::SemRGB_B ? p.b : 0;
    // Skipping leaves dst[i] as it was, which is how a pad keeps its earlier value.
    if (sem != Irs::SemRGB_R && sem != Irs::SemRGB_G && sem != Irs::SemRGB_B) continue;
    // The product needs more than 32 bits: 65535 * 65535 already overflows int32_t. With 200, gain
    // 128 and ratio 1 in 8 bits it gives 100.39, stored as 100.
    const long double v = static_cast<long double>(src[i]) * gain * ratio / max;
    // The limits are tested before the cast, since converting a value outside the range of int is
    // undefined.
    dst[i] = v > max ? max : v < 0 ? 0 : static_cast<int>(v);
  }
  return dst;
}

// Every test gets its own grab, paired with a release even when an expectation fails.
class ImfOp_DiffuseReflectionTest : public ::testing::Test {
 protected:
  void SetUp() override { Irs_Grab(); }
  void TearDown() override { Irs_Release(); }
};

// The pixel is repeated over a 3 x 3 source so that the single destination pixel at (0, 0) has its
// full border. The destination is cleared, so a pad that is not written comes back as 0.
std::vector<int> one(PixelTypeId type, const std::vector<int>& pixel, const Params& p) {
  IrsRas src = IrsCreateRasRaster(IrsRasSpec(type, IgcRect(-1, -1, 2, 2)));
  std::vector<int> s;
  for (int i = 0; i < 9; ++i) s.insert(s.end(), pixel.begin(), pixel.end());
  put(src, s);
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(type, IgcRect(0, 0, 1, 1)));
  dst.clear();
  ImfOp_DiffuseReflection(IgcRectArea(IgcRect(0, 0, 1, 1)), p.num, p.den, p.r, p.g, p.b).computeRect(dst, src);
  return samples(dst);
}

TEST_F(ImfOp_DiffuseReflectionTest, WorkedPixelsGiveTheirValues) {
  // Gains are relative to full scale: 128 halves an 8-bit 200 to 100, but in 16 bits gives 200 *
  // 128 / 65535 = 0.39, so 0. In the BGR row blue is 10 * 510 / 255 = 20 and red, with gain 0,
  // vanishes. The copying rows use gains of 0, so a computed result would be black and could not
  // pass for a copy.
  const struct {
    const char* what;
    PixelTypeId type;
    std::vector<int> pixel;
    Params p;
    std::vector<int> want;
  } cases[] = {
      {"gains 255, ratio 1", Irs::RGB, {200, 17, 255}, {7, 7, 255, 255, 255}, {200, 17, 255}},
      {"red only", Irs::RGB, {200, 17, 255}, {1, 1, 255, 0, 0}, {200, 0, 0}},
      {"ratio 2 up to 255", Irs::RGB, {100, 128, 255}, {2, 1, 255, 255, 255}, {200, 255, 255}},
      {"200 x 128 / 255", Irs::RGB, {200, 200, 200}, {1, 1, 128, 128, 128}, {100, 100, 100}},
      {"200 x 128 / 65535", Irs::RGB16, {200, 200, 200}, {1, 1, 128, 128, 128}, {0, 0, 0}},
      {"16-bit gains 65535, ratio 1", Irs::RGB16, {60000, 3, 9}, {1, 1, 65535, 65535, 65535}, {60000, 3, 9}},
      {"BGR by its components", Irs::BGR, {10, 20, 30}, {1, 1, 0, 255, 510}, {20, 20, 0}},
      {"xRGB: the pad not written", Irs::xRGB, {99, 10, 20, 30}, {1, 1, 255, 0, 255}, {0, 10, 0, 30}},
      {"negative gain", Irs::RGB, {200, 200, 200}, {1, 1, -255, 255, 255}, {0, 200, 200}},
      {"negative ratio", Irs::RGB, {200, 200, 200}, {-1, 1, 255, 255, 255}, {0, 0, 0}},
      {"largest gains and ratio", Irs::RGB, {1, 0, 255}, {INT_MAX, 1, INT_MAX, INT_MIN, INT_MAX}, {255, 0, 255}},
      {"zero denominator copies", Irs::RGB, {1, 2, 3}, {1, 0, 0, 0, 0}, {1, 2, 3}},
      {"gray copies", Irs::BW, {77}, {1, 1, 0, 0, 0}, {77}},
      {"CMYK copies", Irs::CMYK, {1, 2, 3, 4}, {1, 1, 0, 0, 0}, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(one(c.type, c.pixel, c.p), c.want) << c.what;
}

TEST_F(ImfOp_DiffuseReflectionTest, EveryLayoutAndGainMatchesTheReference) {
  const IgcRect dstRect(2, 3, 2 + 19, 3 + 7), srcRect(1, 2, 22, 11);
  // The sets cover the identity in 8 bits, ratios above and below 1, gains beyond 8-bit full
  // scale, and a negative ratio with one negative gain, whose product is positive again.
  const Params params[] = {{1, 1, 255, 255, 255}, {3, 2, 200, 90, 300}, {1, 3, 65535, 30000, 100}, {-2, 7, 50, -3, 1000}};
  for (PixelTypeId type : {Irs::RGB, Irs::BGR, Irs::xRGB, Irs::BGRx, Irs::RGB16, Irs::BGR16})
    for (const Params& p : params) {
      const IrsPixelType t(type);
      IrsRas src = randomRas(type, srcRect, 3);
      IrsRas dst = randomRas(type, dstRect, 4);
      // Saved before the operator runs: the random destination shows that the pads of xRGB and
      // BGRx keep their old samples rather than becoming 0 or the source's.
      const std::vector<int> before = samples(dst);
      ImfOp_DiffuseReflection(IgcRectArea(dstRect), p.num, p.den, p.r, p.g, p.b).computeRect(dst, src);
      EXPECT_EQ(samples(dst), reference(samples(IrsRasConst(src, dstRect)), before, t, p)) << t.name() << " " << p.r;
    }
}

TEST_F(ImfOp_DiffuseReflectionTest, TheAlphaPlaneAndOtherSampleTypesPassThrough) {
  const IgcRect tile(0, 0, 6, 5), grown(-1, -1, 7, 6);
  const Params p{5, 4, 255, 100, 300};
  for (PixelTypeId type : {Irs::RGBU, Irs::RGB16U, Irs::RGB}) {
    IrsRas src = ImfOpTest::withRandomAlpha(type, grown, 2);
    IrsRas dst = IrsCreateRasAlpha(IrsRasSpec(type, tile));
    ImfOp_DiffuseReflection(IgcRectArea(tile), p.num, p.den, p.r, p.g, p.b).runNeighbourhood(dst, src);
    EXPECT_EQ(samples(dst.alpha()), samples(IrsRasConst(src.alpha(), tile)));
    // The destination's earlier samples are not kept here, so this compares only the components
    // the reference writes; pads are checked in the layout test above.
    EXPECT_EQ(samples(dst), reference(samples(IrsRasConst(src, tile)), samples(dst), type, p));
  }
  const ImfOp_DiffuseReflection op(IgcRectArea(tile), 1, 1, 255, 255, 255);
  ImfOpTest::expectOneBitPassesThrough(1, [&](IrsRas& d, const IrsRasConst& s) { op.computeRect(d, s); });
  // No support is needed at full resolution and one pixel at half, while the border stays at 1.
  EXPECT_EQ(op.scaleSupport(1.0), 0);
  EXPECT_EQ(op.scaleSupport(0.5), 1);
  EXPECT_EQ(op.border, 1);
}

class ImfOp_DiffuseReflectionNodeTest : public ImfOpTest::WindowNodeTest {};

TEST_P(ImfOp_DiffuseReflectionNodeTest, TilesEqualTheWholeImage) {
  // 150 x 97 is no multiple of either tile size, so the last tiles are partial: at 32 the right
  // column is 22 pixels wide and the bottom row 1 high.
  const IgcRect all(IgcXY(150, 97));
  IrsRas input = randomRas(Irs::RGB, all, 21);
  open(input, 1);
  const Params p{4, 3, 255, 128, 400};
  for (int dim : {32, 128}) {
    const std::vector<int> got =
        through(IgcSmartPointer<ImfNode>(new ImfOp_DiffuseReflection(IgcRectArea(all), p.num, p.den, p.r, p.g, p.b)), dim);
    // The input also stands in for the earlier destination, which has no effect because RGB has no
    // pad and every sample is replaced.
    EXPECT_EQ(got, reference(samples(input), samples(input), Irs::RGB, p)) << dim;
  }
}

// The parameter is the number of workers; one and eight must give the same pixels.
INSTANTIATE_TEST_SUITE_P(Workers, ImfOp_DiffuseReflectionNodeTest, ::testing::Values(1, 8));

}  // namespace
