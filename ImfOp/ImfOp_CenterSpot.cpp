#include "ImfOp/ImfOp_CenterSpot.h"

#include <algorithm>
#include <cmath>

#include "ImfOp/ImfOpPointKernels.h"

namespace {

struct SpotParams {
  int cx, cy;
  double k, radius, max;

  double factor(int x, int y) const {
    if (x == cx && y == cy) return max;
    const double dx = double(x) - cx, dy = double(y) - cy;
    return radius / std::sqrt(dx * dx + dy * dy) * k;
  }
};

// In double before the conversion: large radius x strength passed the int
// range, and negative factors gave negative samples.
template <class T>
T multiplied(T v, double f, double max) {
  const double x = double(v) * f;
  if (!(x > 0)) return 0;
  return static_cast<T>(x >= max ? max : static_cast<int>(x));
}

// In double too (small factors on 16-bit inks passed the int range). A
// factor at or below 0 (strength or radius 0 or negative) gives the full
// value for any ink, none for none.
template <class T>
T divided(T v, double f, double max) {
  if (v == 0) return 0;
  if (!(f > 0)) return static_cast<T>(max);
  const double x = double(v) / f;
  return static_cast<T>(x >= max ? max : static_cast<int>(x));
}

template <class T>
void spot(IrsRas& work, const SpotParams& p, int n) {
  if (n == 4)
    ImfOpApplyPixelRuleXY<T>(work, [&p](T* s, int x, int y) {
      const double f = p.factor(x, y);
      for (int c = 3; c >= 0; --c) s[c] = divided(s[c], f, p.max);
    });
  else
    ImfOpApplyPixelRuleXY<T>(work, [&p, n](T* s, int x, int y) {
      const double f = p.factor(x, y);
      for (int c = 0; c < n; ++c) s[c] = multiplied(s[c], f, p.max);
    });
}

}  // namespace

void ImfOp_CenterSpot::computeRect(IrsRas& work) const {
  const IrsPixelType t = work.pixelType();
  const bool wide = t.dataType() == IgcDtBit16Id;
  const int n = t.numComponents();
  if ((!wide && t.dataType() != IgcDtBit8Id) || n < 1 || n > 4) return;
  const double s = work.scale();
  const IgcXY dim = props().dimAtScale(s);
  const double cx = (0 + dim.x) * 0.5 + offsetX_ * s, cy = (0 + dim.y) * 0.5 + offsetY_ * s;
  // Half-way rounds down; centres far outside the image (untrusted offsets)
  // stay within int.
  auto round = [](double v) { return static_cast<int>(std::clamp(std::ceil(v - 0.5), -1e9, 1e9)); };
  const SpotParams p{round(cx), round(cy), strength_ * 0.03125,
                     radius_ * s, wide ? 65535.0 : 255.0};
  if (wide)
    spot<unsigned short>(work, p, n);
  else
    spot<unsigned char>(work, p, n);
}

IgcSmartPointer<ImfNode> ImfOp_CenterSpot::clone() const {
  IgcSmartPointer<ImfNode> n(new ImfOp_CenterSpot(area(), strength_, radius_, offsetX_, offsetY_));
  return n;
}
