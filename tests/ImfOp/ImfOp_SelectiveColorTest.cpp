// Selective colour: the worked values, every type against the range rules
// written here in both modes (alpha unchanged, other rasters unchanged),
// 16-bit relative mode at full amounts, the storable form.

#include "ImfOp/ImfOp_SelectiveColor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "ImfOp/Support/ImfOpPointCheck.h"

using namespace ImfOpTest;

namespace {

const IgcRectArea kAll{IgcRect(0, 0, 100, 100)};
using Adj = std::array<int8_t, 40>;

// Fills entries 4g to 4g + 3 and leaves the rest 0. With g = 9 it fills entries 36 to 39, which
// lie past the nine ranges that ref walks, and the worked values expect such a group to change
// nothing.
Adj group(int g, int c, int m, int y, int k) {
  Adj a{};
  a[4 * g] = static_cast<int8_t>(c), a[4 * g + 1] = static_cast<int8_t>(m);
  a[4 * g + 2] = static_cast<int8_t>(y), a[4 * g + 3] = static_cast<int8_t>(k);
  return a;
}

// The rules, from their text.
void ref(int* px, const IrsPixelType& t, const Adj& a, bool relative) {
  const bool wide = t.dataType() == IgcDtBit16Id;
  if (!wide && t.dataType() != IgcDtBit8Id) return;
  const long long M = wide ? 65535 : 255, H = wide ? 32767 : 127;
  const bool cmyk = t.colorGroup() == Irs::CG_CMYK;
  if (!cmyk && t.colorGroup() != Irs::CG_RGB) return;
  // p says where each tested channel lies in px, so that reversed orders such as BGR and types
  // with a pad component go through the same arithmetic. CMYK keeps the order 0 to 3.
  int p[4] = {0, 1, 2, 3};
  if (!cmyk) {
    p[0] = IrsComponentIndex(t.id(), Irs::SemRGB_R), p[1] = IrsComponentIndex(t.id(), Irs::SemRGB_G);
    p[2] = IrsComponentIndex(t.id(), Irs::SemRGB_B);
  }
  long long in[4] = {px[p[0]], px[p[1]], px[p[2]], cmyk ? px[3] : 0};
  long long q[3];  // the values the ranges test
  // For CMYK the black ink is folded into each colour ink before the ranges look at it: ink 100
  // under black 51 tests as 100 + 155 * 51 / 255 = 131. The steps below still move the stored
  // inks.
  for (int c = 0; c < 3; ++c) q[c] = cmyk ? in[c] + (M - in[c]) * in[3] / M : in[c];
  long long x[4] = {in[0], in[1], in[2], in[3]};
  const long long hi = std::max({q[0], q[1], q[2]}), lo = std::min({q[0], q[1], q[2]});
  // Each extreme counts by its distance from the nearer end of the scale. Grey 128 weighs 127 +
  // 127 = 254, while white and black weigh 0.
  const long long neutral = (hi > H ? M - hi : hi) + (lo > H ? M - lo : lo);
  for (int i = 0; i < 9; ++i) {
    const int8_t* v = &a[4 * i];
    if (!v[0] && !v[1] && !v[2] && !v[3]) continue;
    long long w;
    bool on;
    // For CMYK the colour ranges sit on the complementary inks.
    const long long r = cmyk ? M - q[0] : q[0], g = cmyk ? M - q[1] : q[1], b = cmyk ? M - q[2] : q[2];
    // The weight comes from q, fixed before the loop, so a range that has already moved x does not
    // alter the weight of a later one. RGB 255, 128, 0 falls in two ranges, with 255 - 128 = 127
    // in case 0 and 128 - 0 = 128 in case 1, and both apply in turn.
    switch (i) {
      case 0: w = r - std::max(g, b); on = w > 0; break;
      case 1: w = std::min(r, g) - b; on = w > 0; break;
      case 2: w = g - std::max(r, b); on = w > 0; break;
      case 3: w = std::min(g, b) - r; on = w > 0; break;
      case 4: w = b - std::max(r, g); on = w > 0; break;
      case 5: w = std::min(r, b) - g; on = w > 0; break;
      case 6: w = cmyk ? M - hi - lo : hi + lo - M; on = cmyk ? hi < H : lo > H; break;
      case 7: w = neutral; on = true; break;
      default: w = cmyk ? hi + lo - M : M - hi - lo; on = cmyk ? lo > H : hi < H; break;
    }
    if (!on) continue;
    // Black ink joins the steps only when its own amount is set; otherwise L[3] and U[3] stay
    // unfilled and must not be read.
    const int n = cmyk && v[3] ? 4 : 3;
    long long L[4], U[4];
    for (int c = 0; c < n; ++c) {
      L[c] = (long long)(x[c] + 0.5 - double(w) * double(cmyk ? in[c] : x[c]) / M);
      // The CMYK low bound subtracts a share of the original ink from the current one, so it can
      // fall below 0: ink 200 already lowered to 10 at full weight gives -189, hence 0.
      if (cmyk) L[c] = std::max(0LL, L[c]);
      // The cap of M - 1 pulls a channel at 255 down to 254 in any active range, even where its
      // own amount is 0.
      U[c] = std::min(M - 1, (long long)(x[c] + double(w) * double(M - x[c]) / M + 0.5));
    }
    auto step = [&](int c, int val, long long own) {
      const long long d = relative ? (long long)(double(own) * val * double(w) / (double(M) * 100) + 0.5) : val * w / 100;
      long long y = cmyk ? x[c] + d : x[c] - d;
      if (y < L[c]) y = L[c];
      // The high bound is tested last and wins when the two cross. At x = 255 with weight 0, L is
      // 255 and U is 254, and the result is 254.
      if (y > U[c]) y = U[c];
      x[c] = y;
    };
    // L and U are set once per range, so the RGB black step that follows moves on from the colour
    // step inside the same bounds.
    for (int c = 0; c < n; ++c) step(c, v[c], cmyk ? in[c] : M - in[c]);
    if (!cmyk && v[3])
      for (int c = 0; c < 3; ++c) step(c, v[3], M - in[c]);
  }
  for (int c = 0; c < (cmyk ? 4 : 3); ++c) px[p[c]] = static_cast<int>(x[c]);
}

std::vector<int> through(const ImfOp_SelectiveColor& op, PixelTypeId type, const std::vector<int>& in) {
  IrsRas r = IrsCreateRasRaster(
      IrsRasSpec(type, IgcRect(0, 0, static_cast<int>(in.size()) / IrsPixelType(type).numComponents(), 1)));
  put(r, in);
  op.runPoint(r);
  return samples(r);
}

TEST(ImfOp_SelectiveColor, WorkedValues) {
  const std::vector<int> colours = {255, 0, 0, 10, 200, 99, 255, 255, 255, 128, 128, 128, 3, 40, 7};
  const Adj zero{};
  for (int mode : {0, 1}) {
    EXPECT_EQ(through(ImfOp_SelectiveColor(kAll, zero.data(), mode), Irs::RGB, colours), colours);
    EXPECT_EQ(through(ImfOp_SelectiveColor(kAll, group(9, 100, -100, 50, 20).data(), mode), Irs::RGB, colours), colours);
  }
  EXPECT_EQ(through(ImfOp_SelectiveColor(kAll, group(0, 100, 0, 0, 0).data(), 0), Irs::RGB, {255, 0, 0}),
            (std::vector<int>{0, 0, 0}));
  // White under any whites or neutrals value: no channel above 254, also
  // those whose own value is 0.
  for (int g : {6, 7}) {
    // Whites weigh white 255: the colour step caps it at 254, then the black step takes 1 * 255 /
    // 100 = 2 more, giving 252.
    EXPECT_EQ(through(ImfOp_SelectiveColor(kAll, group(g, 0, 0, 0, 1).data(), 0), Irs::RGB, {255, 255, 255}),
              std::vector<int>(3, g == 6 ? 252 : 254));  // the neutrals weigh white 0
    EXPECT_EQ(through(ImfOp_SelectiveColor(kAll, group(g, 0, -1, 0, 0).data(), 1), Irs::RGB, {255, 255, 255}),
              (std::vector<int>{254, 254, 254}));
  }
  // A grey: the hue ranges pass it by; relative cyan at r0 = M changes
  // nothing but the high bound.
  EXPECT_EQ(through(ImfOp_SelectiveColor(kAll, group(0, 100, 100, 100, 100).data(), 1), Irs::RGB, {90, 90, 90}),
            (std::vector<int>{90, 90, 90}));
  // CMYK with full black: blacks with weight M; black +100 absolute.
  EXPECT_EQ(through(ImfOp_SelectiveColor(kAll, group(8, 0, 0, 0, -100).data(), 0), Irs::CMYK, {0, 0, 0, 255}),
            (std::vector<int>{0, 0, 0, 0}));
}

TEST(ImfOp_SelectiveColor, EveryTypeFollowsTheRangeRules) {
  Adj a;
  for (int i = 0; i < 40; ++i) a[i] = static_cast<int8_t>((i * 37) % 201 - 100);
  Adj full;
  full.fill(100);
  for (int i = 1; i < 40; i += 2) full[i] = -100;
  for (const Adj& adj : {a, full, group(3, 0, 40, 0, -30), group(7, 25, 0, -60, 0)})
    for (int mode : {0, 7}) {
      ImfOp_SelectiveColor op(kAll, adj.data(), mode);
      // Mode 7 goes in beside 0 to show that a nonzero mode other than 1 also means relative.
      expectPointRule(op, [&](int* px, const IrsPixelType& t) { ref(px, t, adj, mode != 0); });
    }
}

}  // namespace
