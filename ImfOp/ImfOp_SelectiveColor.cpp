/*
 * Adjusts inks within nine ranges, chosen by the order and size of a pixel's channels. computeRect
 * sets the limits for the sample width, looks up the channel positions and runs SelColParams over
 * the raster. For each range in use, a weight is taken from the original pixel, change scales the
 * amounts by it, and bound keeps the result between low and high. RGB channels are treated as
 * inverted ink.
 */
#include "ImfOp/ImfOp_SelectiveColor.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "Igc/IgcStorable.h"
#include "ImfOp/ImfOpPointKernels.h"

namespace {

struct SelColParams {
  // Nine groups of four signed amounts, three for the colour channels and one for black. The
  // pointer refers to the node's own array, which must outlive this object.
  const int8_t* adj;
  bool relative;
  int pos[4];
  int64_t M, H;

  bool skipped(int i) const { return !adj[4 * i] && !adj[4 * i + 1] && !adj[4 * i + 2] && !adj[4 * i + 3]; }

  // The change of one channel for the ink value v and its own ink amount
  // (relative mode), weight w.
  int64_t change(int v, int64_t own, int64_t w) const {
    // With v 50, own 51, w 102 and M 255, relative mode gives 10 and absolute mode 51, as only the
    // former depends on the ink already there.
    if (relative) return static_cast<int64_t>(double(own) * v * double(w) / (double(M) * 100) + 0.5);
    return v * w / 100;
  }
  int64_t low(int64_t x, int64_t w, int64_t base) const {
    // low and high limit a change to the weight's share of the way to 0 or M: with M 255, x and
    // base 100 and w 51, they give 80 and 131. high also stops at M - 1.
    return static_cast<int64_t>(double(x) + 0.5 - double(w) * double(base) / double(M));
  }
  int64_t high(int64_t x, int64_t w) const {
    return std::min(M - 1, static_cast<int64_t>(double(x) + double(w) * double(M - x) / double(M) + 0.5));
  }
  static int64_t bound(int64_t x, int64_t lo, int64_t hi) {
    if (x < lo) x = lo;
    if (x > hi) x = hi;
    return x;
  }

  // Range i of an RGB pixel: its weight, and whether it applies.
  bool rangeRgb(int i, int64_t r, int64_t g, int64_t b, int64_t& w) const {
    const int64_t hi = std::max({r, g, b}), lo = std::min({r, g, b});
    // A pixel can be in several ranges: with M 255, r 200, g 120 and b 80 give weight 80 in range
    // 0, 40 in range 1 and 135 in range 7.
    switch (i) {
      case 0: return (w = r - std::max(g, b)) > 0;
      case 1: return (w = std::min(r, g) - b) > 0;
      case 2: return (w = g - std::max(r, b)) > 0;
      case 3: return (w = std::min(g, b) - r) > 0;
      case 4: return (w = b - std::max(r, g)) > 0;
      case 5: return (w = std::min(r, b) - g) > 0;
      // M is 2 * H + 1, so requiring all channels above H here, or below H in the last range,
      // keeps the weight positive.
      case 6: w = hi + lo - M; return lo > H;
      case 7: w = (hi > H ? M - hi : hi) + (lo > H ? M - lo : lo); return true;
      default: w = M - hi - lo; return hi < H;
    }
  }
  // The comparisons of rangeRgb are reversed because more ink means less light: range 0 needs both
  // m and y above c.
  bool rangeCmyk(int i, int64_t c, int64_t m, int64_t y, int64_t& w) const {
    const int64_t hi = std::max({c, m, y}), lo = std::min({c, m, y});
    switch (i) {
      case 0: return (w = std::min(m, y) - c) >= 1;
      case 1: return (w = y - std::max(c, m)) >= 1;
      case 2: return (w = std::min(c, y) - m) >= 1;
      case 3: return (w = c - std::max(m, y)) >= 1;
      case 4: return (w = std::min(c, m) - y) >= 1;
      case 5: return (w = m - std::max(c, y)) >= 1;
      case 6: w = M - hi - lo; return hi < H;
      case 7: w = (hi > H ? M - hi : hi) + (lo > H ? M - lo : lo); return true;
      default: w = hi + lo - M; return lo > H;
    }
  }

  template <class T>
  void adjustRgb(T* px) const {
    const int64_t in[3] = {px[pos[0]], px[pos[1]], px[pos[2]]};
    int64_t x[3] = {in[0], in[1], in[2]};
    for (int i = 0; i < 9; ++i) {
      int64_t w;
      // The range is tested on the input and not on the running x, so a change made for one range
      // cannot move the pixel into another.
      if (skipped(i) || !rangeRgb(i, in[0], in[1], in[2], w)) continue;
      const int8_t* v = adj + 4 * i;
      int64_t lo[3], hi[3];
      // The limits are set once for both steps below, so colour and black amounts together stay
      // within them.
      for (int c = 0; c < 3; ++c) lo[c] = low(x[c], w, x[c]), hi[c] = high(x[c], w);
      // More ink means a lower RGB value, hence the subtraction; M - in[c] is the channel's own
      // ink.
      for (int c = 0; c < 3; ++c) x[c] = bound(x[c] - change(v[c], M - in[c], w), lo[c], hi[c]);
      if (v[3])
        for (int c = 0; c < 3; ++c) x[c] = bound(x[c] - change(v[3], M - in[c], w), lo[c], hi[c]);
    }
    for (int c = 0; c < 3; ++c) px[pos[c]] = static_cast<T>(x[c]);
  }

  template <class T>
  void adjustCmyk(T* px) const {
    const int64_t in[4] = {px[pos[0]], px[pos[1]], px[pos[2]], px[pos[3]]};
    int64_t f[3];
    // Black is folded in only to choose ranges and weights: with M 255, ink 51 and black 102 give
    // 51 + 81 = 132.
    for (int c = 0; c < 3; ++c) f[c] = in[c] + (M - in[c]) * in[3] / M;
    int64_t x[4] = {in[0], in[1], in[2], in[3]};
    for (int i = 0; i < 9; ++i) {
      int64_t w;
      if (skipped(i) || !rangeCmyk(i, f[0], f[1], f[2], w)) continue;
      const int8_t* v = adj + 4 * i;
      // With a black amount of 0, black stays out of the loop, so the limits cannot alter it
      // either.
      const int inks = v[3] ? 4 : 3;
      int64_t lo[4], hi[4];
      for (int c = 0; c < inks; ++c) lo[c] = std::max<int64_t>(0, low(x[c], w, in[c])), hi[c] = high(x[c], w);
      for (int c = 0; c < inks; ++c) x[c] = bound(x[c] + change(v[c], in[c], w), lo[c], hi[c]);
    }
    for (int c = 0; c < 4; ++c) px[pos[c]] = static_cast<T>(x[c]);
  }
};

}  // namespace

ImfOp_SelectiveColor::ImfOp_SelectiveColor(const IgcRectArea& area, const int8_t* adjustments, int32_t mode) noexcept
    : mode_(mode) {
  setArea(area);
  // A null pointer leaves all amounts at 0, so every range is skipped. Otherwise it must point to
  // as many bytes as adjustments_ holds.
  std::memset(adjustments_, 0, sizeof adjustments_);
  if (adjustments) std::memcpy(adjustments_, adjustments, sizeof adjustments_);
}

void ImfOp_SelectiveColor::computeRect(IrsRas& work) const {
  const IrsPixelType t = work.pixelType();
  const bool wide = t.dataType() == IgcDtBit16Id;
  if (!wide && t.dataType() != IgcDtBit8Id) return;
  SelColParams p{adjustments_, mode_ != 0, {0, 0, 0, 0}, wide ? 65535 : 255, wide ? 32767 : 127};
  const int kind = ImfOpColorPositions(t, p.pos);
  if (kind) ImfOpApplyColorRule(work, wide, kind == 4, p);
}

IgcSmartPointer<ImfNode> ImfOp_SelectiveColor::clone() const {
  IgcSmartPointer<ImfNode> n(new ImfOp_SelectiveColor(area(), adjustments_, mode_));
  return n;
}

void ImfOp_SelectiveColor::store(IgcStorableWriter& out) const {
  std::ostringstream head, a, m, v;
  head << "ImfOp_SelectiveColor " << objectId();
  a << area();
  m << mode_;
  // Without the cast, the stream would print an int8_t as a character.
  for (int8_t x : adjustments_) v << int(x) << " ";
  out.writeLine(head.str().c_str());
  out.writeLine(a.str().c_str());
  out.writeLine(m.str().c_str());
  out.writeLine(v.str().c_str());
}
