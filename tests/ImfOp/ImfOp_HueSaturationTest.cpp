// Hue and saturation: the worked values, every type against the pixel rule
// written here (alpha unchanged, gray and other rasters unchanged), the
// clamps of untrusted amounts, the colour map, the storable form.

#include "ImfOp/ImfOp_HueSaturation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Igc/IgcStorable.h"
#include "ImfOp/Support/ImfOpPointCheck.h"
#include "Irs/IrsHsl.h"

using namespace ImfOpTest;

namespace {

// The rule on r, g, b (doubles), from its text.
void adjustRef(double& r, double& g, double& b, int hue, int sat, int light, double M) {
  double hi, lo;
  if (r >= g) hi = r, lo = g;
  else hi = g, lo = r;
  if (b >= hi) hi = b;
  else if (b < lo) lo = b;
  // The extremes are compared after rounding, so a pixel whose spread rounds away counts as gray
  // and skips both saturation and hue: (77, 77, 77) stays as it is at hue 90, saturation 100. The
  // test also keeps hi - lo above zero for the division below.
  if (int(hi + 0.5) != int(lo + 0.5)) {
    const double L = (hi + lo) * 0.5;
    double* x[3] = {&r, &g, &b};
    if (sat < 0) {
      // Moves each channel toward L by -sat percent. At -100 all three meet at L, so (10, 200, 99)
      // gives 105 each. Beyond -100 they pass it: at -1000 the raw values are 960, -750 and 159,
      // which the clamp at the end turns into 255, 0 and 159.
      for (double* p : x) *p = *p - sat * (L - *p) * 0.01;
    } else if (sat > 0) {
      const bool upper = L > M * 0.5;
      double room = upper ? M - hi : lo;
      const double d = upper ? M - L : L;
      if (room != 0) {
        // The spread grows only until the nearer extreme reaches 0 or M, however large sat is. For
        // (40, 100, 60) at 100, L is 70, room is min(40, 70) = 40 and k is 40 / 30, which gives 0,
        // 140 and 46.7, stored as 47.
        room = std::min(room, sat * d * 0.01);
        const double k = room / ((hi - lo) * 0.5);
        for (double* p : x) *p = *p - (L - *p) * k;
      }
    }
    if (hue != 0) {
      double h, l, s;
      IrsRgbToHsl(r / M, g / M, b / M, h, l, s);
      // The remainder keeps the sign of hue and lies within -359..359, so one step of 360 either
      // way brings the sum back into range. A hue of 360 or -360 adds nothing.
      h += hue % 360;
      if (h >= 360) h -= 360;
      if (h < 0) h += 360;
      IrsHslToRgb(h, l, s, r, g, b);
      r *= M, g *= M, b *= M;
    }
  }
  // Lightness stands outside the gray test, so grays are lightened and darkened too. Positive
  // amounts go toward M and negative ones toward 0. The clamp must come last, since saturation and
  // lightness amounts beyond 100 can leave the range.
  for (double* p : {&r, &g, &b}) {
    if (light > 0) *p = *p + light * (M - *p) * 0.01;
    if (light < 0) *p = *p + *p * light * 0.01;
    *p = std::min(std::max(*p, 0.0), M);
  }
}

void pixelRef(int* px, const IrsPixelType& t, int hue, int sat, int light) {
  const bool wide = t.dataType() == IgcDtBit16Id;
  if (!wide && t.dataType() != IgcDtBit8Id) return;
  const double M = wide ? 65535 : 255;
  if (t.colorGroup() == Irs::CG_RGB) {
    // Positions are looked up by meaning because the types store their channels in different
    // orders; a pad sample is never touched.
    const int p[3] = {IrsComponentIndex(t.id(), Irs::SemRGB_R), IrsComponentIndex(t.id(), Irs::SemRGB_G),
                      IrsComponentIndex(t.id(), Irs::SemRGB_B)};
    double r = px[p[0]], g = px[p[1]], b = px[p[2]];
    adjustRef(r, g, b, hue, sat, light, M);
    px[p[0]] = int(r + 0.5), px[p[1]] = int(g + 0.5), px[p[2]] = int(b + 0.5);
  } else if (t.colorGroup() == Irs::CG_CMYK) {
    const double k = px[3], K = 1 - k / M;
    // Inks become brightness first, so that both colour groups share adjustRef. With no colour ink
    // and black 128, each channel is 127; lightness 50 makes it 191, and the black written back is
    // 64.
    double r = M * K * (1 - px[0] / M), g = M * K * (1 - px[1] / M), b = M * K * (1 - px[2] / M);
    adjustRef(r, g, b, hue, sat, light, M);
    const double hi = std::max({r, g, b});
    // With full black and no brightness left, D below would be 0. The colour inks are cleared
    // instead and black stays, so (100, 20, 200, 255) becomes (0, 0, 0, 255).
    if (int(hi + 0.5) == 0 && k == M) {
      px[0] = px[1] = px[2] = 0;
      return;
    }
    // Black never rises above its old amount, and it drops when the brightest channel needs less.
    // As k2 is at most 1 - hi / M, D is at least hi / M and no ink comes out negative.
    const double k2 = std::min(k / M, 1 - hi / M), D = 1 - k2;
    px[0] = int(M * (1 - (r / M) / D) + 0.5);
    px[1] = int(M * (1 - (g / M) / D) + 0.5);
    px[2] = int(M * (1 - (b / M) / D) + 0.5);
    px[3] = int(M * k2 + 0.5);
  }
}

std::vector<int> through(const ImfOp_HueSaturation& op, PixelTypeId type, const std::vector<int>& in) {
  IrsRas r = IrsCreateRasRaster(
      IrsRasSpec(type, IgcRect(0, 0, static_cast<int>(in.size()) / IrsPixelType(type).numComponents(), 1)));
  put(r, in);
  op.runPoint(r);
  return samples(r);
}

TEST(ImfOp_HueSaturation, WorkedValues) {
  struct Case {
    int h, s, l;
    PixelTypeId type;
    std::vector<int> in, out;
  } cases[] = {
      {0, 0, 0, Irs::RGB, {10, 200, 99}, {10, 200, 99}},
      {90, 100, 0, Irs::RGB, {77, 77, 77}, {77, 77, 77}},                 // grey keeps hue and saturation
      {0, -100, 0, Irs::RGB, {10, 200, 99, 0, 255, 0}, {105, 105, 105, 128, 128, 128}},
      // Saturation 100: the darkest to 0 (L at most M / 2), the brightest to M.
      {0, 100, 0, Irs::RGB, {40, 100, 60, 200, 180, 230}, {0, 140, 47, 195, 155, 255}},
      {0, 0, 100, Irs::RGB, {0, 100, 200}, {255, 255, 255}},
      {0, 0, -100, Irs::RGB, {0, 100, 200}, {0, 0, 0}},
      {0, 0, 100, Irs::RGB16, {0, 1000, 65535}, {65535, 65535, 65535}},
      {120, 0, 0, Irs::RGB, {255, 0, 0}, {0, 255, 0}},
      {360, 0, 0, Irs::RGB, {10, 200, 99}, {10, 200, 99}},
      {-360, 0, 0, Irs::RGB, {10, 200, 99}, {10, 200, 99}},
      {0, 0, 50, Irs::CMYK, {0, 0, 0, 128}, {0, 0, 0, 64}},
      {30, 50, 0, Irs::CMYK, {100, 20, 200, 255}, {0, 0, 0, 255}},   // full black stays
      {0, 0, 0, Irs::CMYK, {100, 20, 200, 30}, {100, 20, 200, 30}},
      {40, 40, 40, Irs::BW, {100}, {100}},                           // gray unchanged
      // Untrusted amounts: clamped into the sample range.
      {0, -1000, 0, Irs::RGB, {10, 200, 99}, {255, 0, 159}},
      {0, 0, -1000, Irs::RGB, {10, 200, 99}, {0, 0, 0}},
      {0, 0, 2147483647, Irs::RGB, {10, 200, 99}, {255, 255, 255}},
      {2147483647, 2147483647, 0, Irs::RGB, {10, 200, 99}, {}},
  };
  for (Case& c : cases) {
    // An empty out asks for the value from pixelRef, which works out one pixel only, so such a
    // case must hold a single pixel.
    if (c.out.empty()) {
      c.out = c.in;
      pixelRef(c.out.data(), IrsPixelType(c.type), c.h, c.s, c.l);
    }
    EXPECT_EQ(through(ImfOp_HueSaturation(c.h, c.s, c.l), c.type, c.in), c.out)
        << c.h << " " << c.s << " " << c.l << " " << IrsPixelType(c.type).name();
  }
}

TEST(ImfOp_HueSaturation, EveryTypeFollowsThePixelRule) {
  // The sets take both signs of saturation and lightness, and hues on both sides of zero that
  // force the wrap at 360.
  const int params[][3] = {{45, 30, -20}, {-200, -60, 35}, {0, 80, 0}, {181, 0, 0}, {0, -100, 100}};
  for (const auto& p : params) {
    ImfOp_HueSaturation op(p[0], p[1], p[2]);
    expectPointRule(op, [&p](int* px, const IrsPixelType& t) { pixelRef(px, t, p[0], p[1], p[2]); });
  }
}

TEST(ImfOp_HueSaturation, FreezeCoversTheImageAndAdjustsTheColourMap) {
  auto root = indexedRoot(80);
  IgcSmartPointer<ImfOp_HueSaturation> op(new ImfOp_HueSaturation(70, 40, -10));
  std::vector<int> e = rootMapRgb(80);
  // The map is taken as plain RGB triples, so each entry follows the same rule as an RGB pixel.
  for (size_t i = 0; i < e.size(); i += 3) pixelRef(&e[i], IrsPixelType(Irs::RGB), 70, 40, -10);
  EXPECT_EQ(colorMapAfterFreeze(*op, *root), e);
  // The constructor is given amounts but no area, so these bounds can't come from the caller.
  EXPECT_EQ(op->changedArea().bounds(), IgcRect(0, 0, 16, 16));
}

}  // namespace
