// Colour balance: the normalisations and exponents of the worked cases,
// pixels against the curves written here on every RGB and CMYK type (black,
// pad and alpha unchanged), gray unchanged, clones, the colour map, a
// divisor of 0.

#include "ImfOp/ImfOp_ColorBalance.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "ImfOp/Support/ImfOpPointCheck.h"

using namespace ImfOpTest;

namespace {

const IgcRectArea kAll{IgcRect(0, 0, 100, 100)};
using Nine = std::array<int32_t, 9>;

// Flattens the nine normalised values in the order shadows, midtones, highlights. The curve tests
// rely on it: channel k has its values at k, 3 + k and 6 + k.
Nine stored(const ImfOp_ColorBalance& op) {
  return {op.shadows_[0],  op.shadows_[1],    op.shadows_[2],    op.midtones_[0],  op.midtones_[1],
          op.midtones_[2], op.highlights_[0], op.highlights_[1], op.highlights_[2]};
}

// The curve of one channel, written from its rule (s, m, h normalised).
int curveOf(int s, int m, int h, int max, int v) {
  // The exponent has linear pieces that meet at -100 (2), 0 (1) and 100 (0.5). Negative m gives an
  // exponent above 1 and darkens; positive m uses the reciprocal and lightens.
  const double g = m < -100 ? 2 - (m + 100) * 0.02 : m < 0 ? 1 - m * 0.01 : m <= 100 ? 1 / (1 + m * 0.01)
                                                                                      : 1 / (2 + (m - 100) * 0.02);
  // The highlight clip comes first and wins if both ends would clip. With h = 30, 225 is not
  // clipped here but still reaches 255 through the ratio 225 / 225.
  if (max - v < h) return max;
  if (v < -s) return 0;
  // The result is truncated: 224 / 225 * 255 is 253.87 and gives 253.
  return static_cast<int>(std::pow(double(v + s) / double(max + s - h), g) * max);
}

TEST(ImfOp_ColorBalance, NormalisationsOfTheWorkedCases) {
  struct Case {
    Nine in;
    // In the cases with flag 1, shadows lose their largest value, highlights their smallest, and
    // midtones the mean of their extremes: 30, 0, 0 becomes 30, -15, -15. With flag 0, half of
    // each shadow and highlight is added to its midtone, and positive shadows end at 0.
    int flag;
    Nine out;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {{-20, 0, 0, 0, 0, 0, 0, 0, 0}, 0, {-20, 0, 0, -10, 0, 0, 0, 0, 0}},
      {{0, 0, 0, 30, 0, 0, 0, 0, 0}, 1, {0, 0, 0, 30, -15, -15, 0, 0, 0}},
      {{-10, 5, 20, 0, 0, 0, 10, 5, 20}, 1, {-30, -15, 0, 0, 0, 0, 5, 0, 15}},
      {{0, 0, 0, 0, 0, 0, 30, 0, 0}, 1, {0, 0, 0, 0, 0, 0, 30, 0, 0}},
      {{0, 0, 0, 0, 0, 0, 30, 0, 0}, 0, {0, 0, 0, 15, 0, 0, 30, 0, 0}},
      {{20, 0, 0, 0, 0, 0, 0, 0, 0}, 0, {0, 0, 0, 10, 0, 0, 0, 0, 0}},
      {{20, 0, 0, 0, 0, 0, 0, 0, 0}, 1, {0, -20, -20, 0, 0, 0, 0, 0, 0}},
      // Untrusted ends: the sums stop at the int32 ends.
      {{0, 0, 0, 2147483647, 2147483647, 0, 2147483647, 0, 0}, 0, {0, 0, 0, 2147483647, 2147483647, 0, 2147483647, 0, 0}},
      {{0, 0, 0, -2147483647 - 1, 2147483647, 2147483647, 0, 0, 0}, 1,
       {0, 0, 0, -2147483647 - 1, 2147483647, 2147483647, 0, 0, 0}},
  };
  // Normalising happens in the constructor, so the stored values can be compared without freezing.
  for (const Case& c : cases) EXPECT_EQ(stored(ImfOp_ColorBalance(kAll, c.in.data(), c.flag)), c.out);
  // The joins of the pieces and a point on each outer one.
  const int32_t ms[] = {-200, -100, 0, 100, 200};
  const double gs[] = {4, 2, 1, 0.5, 0.25};
  for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(ImfOp_ColorBalance::gammaOf(ms[i]), gs[i]);
  EXPECT_DOUBLE_EQ(ImfOp_ColorBalance::gammaOf(-10), 1.1);
}

TEST(ImfOp_ColorBalance, WorkedPixels) {
  struct Case {
    Nine in;
    int flag;
    PixelTypeId type;
    // Traced for shadow -20 with flag 0: the midtone becomes -10 and the exponent 1.1, so 137
    // gives (117 / 235)^1.1 * 255 = 118.4, cut to 118. A sample of 20 lands on 0.
    std::vector<int> px, out;
  } cases[] = {
      {{-20, 0, 0, 0, 0, 0, 0, 0, 0}, 0, Irs::RGB, {0, 9, 9, 20, 9, 9, 137, 9, 9, 255, 9, 9},
       {0, 9, 9, 0, 9, 9, 118, 9, 9, 255, 9, 9}},
      {{0, 0, 0, 0, 0, 0, 30, 0, 0}, 1, Irs::RGB, {224, 0, 0, 225, 0, 0}, {253, 0, 0, 255, 0, 0}},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, Irs::CMYK, {0, 7, 200, 99}, {0, 7, 200, 99}},
      {{-20, 10, 0, 30, -40, 5, 10, 0, 0}, 1, Irs::CMYK, {0, 0, 0, 123}, {0, 0, 0, 123}},  // black kept
      {{-20, 10, 0, 30, -40, 5, 10, 0, 0}, 0, Irs::BW, {77}, {77}},                       // gray unchanged
      // Divisor 0 (highlight 255 over shadow 0): 0 stays 0, the rest clips.
      {{0, 0, 0, 0, 0, 0, 255, 0, 0}, 1, Irs::RGB, {0, 1, 1, 1, 1, 1}, {0, 1, 1, 255, 1, 1}},
  };
  for (const Case& c : cases) {
    IrsRas r = IrsCreateRasRaster(
        IrsRasSpec(c.type, IgcRect(0, 0, static_cast<int>(c.px.size()) / IrsPixelType(c.type).numComponents(), 1)));
    put(r, c.px);
    // The operator is run straight from its constructor, with no predecessor set.
    ImfOp_ColorBalance(kAll, c.in.data(), c.flag).runPoint(r);
    EXPECT_EQ(samples(r), c.out) << IrsPixelType(c.type).name();
  }
}

TEST(ImfOp_ColorBalance, EveryTypeFollowsTheChannelCurves) {
  // With flag 0 the midtones 150 and -150 end up beyond 100 and -100 (160 and about -167), which
  // exercises the outer pieces of the exponent.
  const Nine values[] = {{-20, 10, -5, 30, -40, 150, 10, 0, 25}, {-40, -3, 0, -150, 60, 0, 5, 30, 1}};
  for (const Nine& v : values)
    for (int flag : {0, 1}) {
      ImfOp_ColorBalance op(kAll, v.data(), flag);
      // The curves need the normalised values, so they are read back from the operator; a wrong
      // normalisation shows up in its own test above, not here.
      const Nine n = stored(op);
      expectPointRule(op, [&](int* px, const IrsPixelType& t) {
        const int max = t.dataType() == IgcDtBit16Id ? 65535 : 255;
        const bool inks = t.colorGroup() == Irs::CG_CMYK;
        // Types that are neither RGB nor CMYK are expected back unchanged.
        if (!inks && t.colorGroup() != Irs::CG_RGB) return;
        const Irs::CompSemantics sem[2][3] = {{Irs::SemRGB_R, Irs::SemRGB_G, Irs::SemRGB_B},
                                              {Irs::SemCMYK_C, Irs::SemCMYK_M, Irs::SemCMYK_Y}};
        for (int k = 0; k < 3; ++k) {
          // Channels are found by meaning, not position, so reversed orders work and black or pad
          // components are never touched.
          int& s = px[IrsComponentIndex(t.id(), sem[inks][k])];
          // Inks are turned into light, put through the same curve and turned back, so one set of
          // values shifts both kinds of image the same way.
          s = inks ? max - curveOf(n[k], n[3 + k], n[6 + k], max, max - s) : curveOf(n[k], n[3 + k], n[6 + k], max, s);
        }
      });
    }
}

TEST(ImfOp_ColorBalance, AClonesStoredValuesAndPixelsAreTheOriginals) {
  const Nine v = {-10, 5, 20, 30, 0, 7, 10, 5, 20};
  ImfOp_ColorBalance op(kAll, v.data(), 1);
  IgcSmartPointer<ImfNode> c = op.clone();
  // A cast to a reference throws if the clone is of another class; c must outlive twin, which
  // refers to its object.
  const auto& twin = dynamic_cast<const ImfOp_ColorBalance&>(*c);
  EXPECT_EQ(stored(twin), stored(op));
  // The duplicate is made before either run, since runPoint overwrites its raster.
  IrsRas a = randomRas(Irs::RGB, IgcRect(0, 0, 30, 30), 4), b = a.duplicate();
  op.runPoint(a);
  twin.runPoint(b);
  EXPECT_EQ(samples(a), samples(b));
}

TEST(ImfOp_ColorBalance, TheColourMapIsBalanced) {
  const Nine v = {-20, 10, -5, 30, -40, 60, 10, 0, 25};
  auto root = indexedRoot(60);
  IgcSmartPointer<ImfOp_ColorBalance> op(new ImfOp_ColorBalance(kAll, v.data(), 0));
  const Nine n = stored(*op);
  std::vector<int> expect = rootMapRgb(60);
  for (size_t i = 0; i < expect.size(); ++i) {
    // The map is a flat list of red, green, blue, so the position modulo 3 is the channel.
    const int k = static_cast<int>(i % 3);
    expect[i] = curveOf(n[k], n[3 + k], n[6 + k], 255, expect[i]);
  }
  EXPECT_EQ(colorMapAfterFreeze(*op, *root), expect);
}

}  // namespace
