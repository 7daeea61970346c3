/*
 * Changes the hue, saturation and lightness of 8-bit and 16-bit pixels. computeRect looks up the
 * channel positions and runs HueSatParams over the raster; RGB pixels are adjusted directly, CMYK
 * pixels by way of RGB and back. freeze runs the same rule on the colour map, so both paths share
 * adjust.
 */
#include "ImfOp/ImfOp_HueSaturation.h"

#include <algorithm>
#include <cstdint>
#include <sstream>

#include "Igc/IgcStorable.h"
#include "ImfOp/ImfOpColorMap.h"
#include "ImfOp/ImfOpPointKernels.h"
#include "Irs/IrsHsl.h"

namespace {

struct HueSatParams {
  int32_t hue;  // taken modulo 360: the same turn, and no long wrapping loop
  int32_t saturation, lightness;
  int pos[4];
  double max;

  // Steps 2 to 8 of the pixel rule on r, g, b.
  void adjust(double& r, double& g, double& b) const {
    double hi = r, lo = g;
    if (g > r) hi = g, lo = r;
    if (b >= hi)
      hi = b;
    else if (b < lo)
      lo = b;
    const double M = max;
    // Pixels whose extremes round to the same sample count as grey and skip saturation and hue.
    // This also keeps hi - lo above 0 for the division below.
    if (static_cast<int>(hi + 0.5) != static_cast<int>(lo + 0.5)) {
      const double L = (hi + lo) * 0.5;
      // A negative amount pulls the channels towards L: with -50 and L at 100, a channel of 140
      // becomes 120. At -100 all three equal L.
      if (saturation < 0) {
        const double s = saturation;
        r = r - s * (L - r) * 0.01;
        g = g - s * (L - g) * 0.01;
        b = b - s * (L - b) * 0.01;
      } else if (saturation > 0) {
        // room is how far the extreme nearer its limit can move before it reaches 0 or M. Capping
        // the move by it keeps all channels in range. With M 255, extremes 150 and 100 and
        // saturation 20, L is 125, the move is 25 and k is 1, so the extremes become 175 and 75.
        double d, room;
        if (L > M * 0.5)
          d = M - L, room = M - hi;
        else
          d = L, room = lo;
        if (room != 0) {
          const double v = saturation * d * 0.01;
          room = std::min(room, v);
          const double k = room / ((hi - lo) * 0.5);
          r = r - (L - r) * k;
          g = g - (L - g) * k;
          b = b - (L - b) * k;
        }
      }
      if (hue != 0) {
        double h, l, s;
        IrsRgbToHsl(r / M, g / M, b / M, h, l, s);
        h += hue;
        while (h >= 360) h -= 360;
        while (h < 0) h += 360;
        IrsHslToRgb(h, l, s, r, g, b);
        r *= M;
        g *= M;
        b *= M;
      }
    }
    // Positive amounts close part of the gap to M, negative ones part of the gap to 0: with M 255,
    // 50 takes 55 to 155, and -20 takes 200 to 160.
    if (lightness > 0) {
      r = r + lightness * (M - r) * 0.01;
      g = g + lightness * (M - g) * 0.01;
      b = b + lightness * (M - b) * 0.01;
    } else if (lightness < 0) {
      r = r + r * lightness * 0.01;
      g = g + g * lightness * 0.01;
      b = b + b * lightness * 0.01;
    }
    // Amounts below -100 would drive values below 0, which wrapped as
    // samples: both ends are clamped.
    r = std::clamp(r, 0.0, M);
    g = std::clamp(g, 0.0, M);
    b = std::clamp(b, 0.0, M);
  }

  template <class T>
  void adjustRgb(T* px) const {
    double r = px[pos[0]], g = px[pos[1]], b = px[pos[2]];
    adjust(r, g, b);
    px[pos[0]] = static_cast<T>(static_cast<int>(r + 0.5));
    px[pos[1]] = static_cast<T>(static_cast<int>(g + 0.5));
    px[pos[2]] = static_cast<T>(static_cast<int>(b + 0.5));
  }

  template <class T>
  void adjustCmyk(T* px) const {
    const double M = max;
    const double c = px[pos[0]], m = px[pos[1]], y = px[pos[2]], k = px[pos[3]];
    // Black is folded into the other inks: with M 255, c 0 and k 51, K is 0.8 and r is 204.
    const double K = 1 - k / M;
    double r = M * K * (1 - c / M), g = M * K * (1 - m / M), b = M * K * (1 - y / M);
    adjust(r, g, b);
    const double hi = std::max(r, std::max(g, b));
    // Full black that is still black after the adjustment is written without colour inks, and
    // never reaches the division by D.
    if (static_cast<int>(hi + 0.5) == 0 && k == M) {
      px[pos[0]] = px[pos[1]] = px[pos[2]] = 0;
      px[pos[3]] = static_cast<T>(max);
      return;
    }
    // D is above 0 here: k2 reaches 1 only with k = M and hi at most 0.
    const double k2 = std::min(k / M, 1 - hi / M), D = 1 - k2;
    // Reverses the conversion above for the new black. That black is never more than the old one,
    // and is less when the brightest channel needs it. With M 255 and k2 0.2, a channel of 153
    // gives ink 64.
    auto ink = [&](double v) {
      const double x = M * (1 - (v / M) / D) + 0.5;
      return static_cast<T>(static_cast<int>(std::clamp(x, 0.0, M + 0.5)));
    };
    px[pos[0]] = ink(r);
    px[pos[1]] = ink(g);
    px[pos[2]] = ink(b);
    px[pos[3]] = static_cast<T>(static_cast<int>(M * k2 + 0.5));
  }
};

HueSatParams paramsOf(const ImfOp_HueSaturation& op, double max) {
  // The remainder keeps its sign, so -400 becomes -40. freeze uses the positions 0, 1, 2 as they
  // stand, while computeRect passes them to ImfOpColorPositions.
  HueSatParams p{op.hue_ % 360, op.saturation_, op.lightness_, {0, 1, 2, 0}, max};
  return p;
}

}  // namespace

void ImfOp_HueSaturation::computeRect(IrsRas& work) const {
  const IrsPixelType t = work.pixelType();
  const bool wide = t.dataType() == IgcDtBit16Id;
  if (!wide && t.dataType() != IgcDtBit8Id) return;
  HueSatParams p = paramsOf(*this, wide ? 65535 : 255);
  const int kind = ImfOpColorPositions(t, p.pos);
  if (kind) ImfOpApplyColorRule(work, wide, kind == 4, p);
}

void ImfOp_HueSaturation::freeze() {
  if (ImfNode* pred = predecessorNode()) setArea(IgcRectArea(IgcRect(pred->dim())));
  ImfOpFreezeColorMap(*this, [this](IrsRas& map) {
    const HueSatParams p = paramsOf(*this, 255);
    ImfOpApplyPixelRule<unsigned char>(map, [&p](unsigned char* s) { p.adjustRgb(s); });
  });
  ImfOp_Filter1x1::freeze();
}

IgcSmartPointer<ImfOp_HueSaturation> ImfOp_HueSaturation::create(double hue, double lightness, double saturation) {
  auto integer = [](double v) {
    // NaN gives 0, and other values are clamped because a cast outside the int32_t range is
    // undefined. Fractions are dropped: saturation 0.257 is kept as 25.
    if (!(v == v)) return int32_t{0};
    return static_cast<int32_t>(std::clamp(v, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
  };
  // The constructor takes saturation before lightness, the reverse of create's order.
  return IgcSmartPointer<ImfOp_HueSaturation>(
      new ImfOp_HueSaturation(integer(hue), integer(saturation * 100), integer(lightness * 100)));
}

IgcSmartPointer<ImfNode> ImfOp_HueSaturation::clone() const {
  IgcSmartPointer<ImfOp_HueSaturation> n(new ImfOp_HueSaturation(hue_, saturation_, lightness_));
  n->setArea(area());
  IgcSmartPointer<ImfNode> r(n.get());
  return r;
}

void ImfOp_HueSaturation::store(IgcStorableWriter& out) const {
  std::ostringstream head, a, v;
  head << "ImfOp_HueSaturation " << objectId();
  a << area();
  v << hue_ << " " << saturation_ << " " << lightness_;
  out.writeLine(head.str().c_str());
  out.writeLine(a.str().c_str());
  out.writeLine(v.str().c_str());
}
