/*
 * Embosses an image: the difference between a sample and the one at a fixed offset is scaled by
 * amount percent and centred on a middle grey. apply fits the distance to the raster's scale and
 * has offset turn it and the angle into pixels; emboss makes that a sample offset and picks the
 * loop and the product width.
 */
#include "ImfOp/ImfOp_Emboss.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ImfOp/ImfWindowPass.h"

namespace {

// out = clamp((s - s[off]) x amount / 100 + mid) over whole rows; Wide
// takes the product in 64 bits (amounts whose product leaves 32 bits).
template <class T, bool Wide>
void embossRow(const T* s, T* o, int samples, std::ptrdiff_t off, int32_t amount, int max, int mid) {
  for (int i = 0; i < samples; ++i) {
    // Even areas give 0 here and so end at mid. With samples 150 and 100, amount 200 and mid 127
    // the result is 50 * 200 / 100 + 127 = 227.
    const int diff = int{s[i]} - int{s[i + off]};
    int64_t v;
    if constexpr (Wide)
      v = int64_t{diff} * amount / 100 + mid;
    else
      v = diff * amount / 100 + mid;
    o[i] = static_cast<T>(v < 0 ? 0 : v > max ? max : v);
  }
}

template <class T>
void emboss(IrsRas& dst, const IrsRasConst& src, IgcXY d, int32_t amount, int max, int mid) {
  const int reach = std::max(std::abs(d.x), std::abs(d.y));
  // |diff| <= 65535: a product within 32 bits for |amount| <= 32767.
  const bool wide = amount > 32767 || amount < -32767;
  ImfWindowPassRun<T>(dst, src, reach, [&](const ImfWindowPass<T>& p) {
    // Counted in samples and built from the pass's own strides, so one value serves every channel
    // and row of the window.
    const std::ptrdiff_t off = d.x * p.sp + d.y * p.sr;
    if (p.sp == p.n && p.dp == p.n) {
      for (int y = 0; y < p.h; ++y) {
        const T* s = p.in + y * p.sr;
        T* o = p.out + y * p.dr;
        if (wide)
          embossRow<T, true>(s, o, p.w * p.n, off, amount, max, mid);
        else
          embossRow<T, false>(s, o, p.w * p.n, off, amount, max, mid);
      }
      return;
    }
    // In other layouts embossRow gets one pixel at a time, its samples being the channels. The
    // 64-bit form fits any amount.
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x)
        embossRow<T, true>(p.in + y * p.sr + x * p.sp, p.out + y * p.dr + x * p.dp, p.n, off, amount, max, mid);
  });
}

}  // namespace

ImfOp_Emboss::ImfOp_Emboss(const IgcRectArea& area, int32_t distance, int32_t angle, int32_t amount) noexcept
    : distance(distance), angle(angle), amount(amount) {
  border = kBorder;
  setArea(area);
}

IgcSmartPointer<ImfNode> ImfOp_Emboss::clone() const {
  IgcSmartPointer<ImfNode> n(new ImfOp_Emboss(area(), distance, angle, amount));
  return n;
}

IgcXY ImfOp_Emboss::offset(int32_t distance, int32_t angle) noexcept {
  const long double theta = angle * 3.141592653589793L * 0.005555555555555556L;
  auto nearest = [](long double v) {
    // Halves go away from zero (2.5 to 3, -2.5 to -3). The clamp keeps the offset within the
    // border set in the constructor. Distance 3 at 45 degrees gives 2.12 both ways, so (2, 2).
    const long double r = v > 0 ? std::trunc(v + 0.5L) : std::trunc(v - 0.5L);
    return static_cast<int32_t>(std::clamp(r, static_cast<long double>(-kBorder), static_cast<long double>(kBorder)));
  };
  return IgcXY(nearest(distance * std::cos(theta)), nearest(distance * std::sin(theta)));
}

void ImfOp_Emboss::apply(IrsRas& dst, const IrsRasConst& src, int32_t distance, int32_t angle, int32_t amount) {
  if (!ImfWindowSupported(dst, src)) {
    dst.copy(src);
    return;
  }
  // On reduced rasters the distance shrinks with the image, cut toward zero: 5 at scale 0.5 gives
  // 2. A distance that shrinks to 0 compares samples with themselves and yields plain mid.
  const int32_t d = dst.scale() >= 1.0 ? distance : static_cast<int32_t>(distance * dst.scale());
  const IgcXY off = offset(d, angle);
  if (dst.pixelType().dataType() == IgcDtBit8Id)
    emboss<uint8_t>(dst, src, off, amount, 255, 127);
  else
    emboss<uint16_t>(dst, src, off, amount, 65535, 32767);
}
