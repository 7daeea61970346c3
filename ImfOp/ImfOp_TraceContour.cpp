/*
 * Draws contours: a pixel whose horizontal or vertical Sobel difference exceeds the level in some
 * channel gets one flat value, the rest get another. Both values come from the destination's pixel
 * type and the invert flag before the pixels are visited. The window pass supplies a margin of one
 * pixel, and unsupported rasters are copied instead.
 */
#include "ImfOp/ImfOp_TraceContour.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "ImfOp/ImfWindowPass.h"

namespace {

template <class T>
void trace(const ImfWindowPass<T>& p, int32_t level, ImfOp_TraceContour::Values v) {
  const std::ptrdiff_t sp = p.sp, sr = p.sr;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const T* c = p.in + y * sr + x * sp;
      bool edge = false;
      for (int k = 0; k < p.n && !edge; ++k) {
        auto s = [c, k, sp, sr](int dx, int dy) -> int { return c[dy * sr + dx * sp + k]; };
        // The weights on a side add up to 4, so after the division by 8 a full 8-bit step gives
        // 1020 / 8 = 127, and a level of 127 or more finds no contour. A step from 0 to 80 gives
        // 40, which passes level 39 but not 40.
        const int gx = (s(-1, -1) + 2 * s(-1, 0) + s(-1, 1) - s(1, -1) - 2 * s(1, 0) - s(1, 1)) / 8;
        const int gy = (s(-1, -1) + 2 * s(0, -1) + s(1, -1) - s(-1, 1) - 2 * s(0, 1) - s(1, 1)) / 8;
        edge = std::abs(gx) > level || std::abs(gy) > level;
      }
      const T out = static_cast<T>(edge ? v.contour : v.background);
      T* o = p.out + y * p.dr + x * p.dp;
      for (int k = 0; k < p.n; ++k) o[k] = out;
    }
}

}  // namespace

ImfOp_TraceContour::ImfOp_TraceContour(const IgcRectArea& area, int32_t level, int32_t invert) noexcept
    : level(level), invert(invert) {
  // The 3 x 3 window reads one pixel beyond the output on each side.
  border = 1;
  setArea(area);
}

IgcSmartPointer<ImfNode> ImfOp_TraceContour::clone() const {
  IgcSmartPointer<ImfNode> n(new ImfOp_TraceContour(area(), level, invert));
  return n;
}

ImfOp_TraceContour::Values ImfOp_TraceContour::values(IrsPixelType type, int32_t invert) {
  // The map of the first component sets the range for the whole pixel, since one value is written
  // to all its channels.
  const Irs::Map map = type.componentMap(0);
  int full = 1, zero = 0;
  switch (map) {
    case Irs::Normal1: full = 1; break;
    case Irs::Normal2: full = 3; break;
    case Irs::Normal4: full = 15; break;
    case Irs::Normal8: full = 255; break;
    case Irs::Normal16: full = 65535; break;
    case Irs::DS228:
      // This map has its own end values, so its zero is 28 and not 0.
      full = 228;
      zero = 28;
      break;
    default: break;
  }
  Values v{full, zero};
  // Zero is black in the additive types alone (gray and RGB): not in CMYK,
  // inverted gray, indexed or generic ones.
  if (!type.isAdditive()) std::swap(v.contour, v.background);
  // A second swap undoes the first: a type that is not additive, with invert set, ends up with the
  // same order as an additive one without it.
  if (invert != 0) std::swap(v.contour, v.background);
  return v;
}

void ImfOp_TraceContour::apply(IrsRas& dst, const IrsRasConst& src, int32_t level, int32_t invert) {
  if (!ImfWindowSupported(dst, src)) {
    dst.copy(src);
    return;
  }
  const Values v = values(dst.pixelType(), invert);
  if (dst.pixelType().dataType() == IgcDtBit8Id)
    ImfWindowPassRun<uint8_t>(dst, src, 1, [&](const ImfWindowPass<uint8_t>& p) { trace(p, level, v); });
  else
    ImfWindowPassRun<uint16_t>(dst, src, 1, [&](const ImfWindowPass<uint16_t>& p) { trace(p, level, v); });
}
