/*
 * Replaces each sample by the smallest or largest of its channel in a square window. apply settles
 * the radius, the direction and the sample type, or copies the source when the rasters are
 * unsupported or the radius is not positive. Each pass then takes the separable route if both
 * layouts are packed, and a direct scan of the window otherwise.
 */
#include "ImfOp/ImfOp_MinMax.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ImfOp/ImfWindowPass.h"

namespace {

template <class T, bool Min>
T pick(T a, T b) {
  if constexpr (Min)
    return std::min(a, b);
  else
    return std::max(a, b);
}

// The window is separable: the extreme of each column of 2r+1 samples over
// the row's span, then the extreme of 2r+1 neighbouring columns. Rows of
// packed pixels, whole rows of samples at a time.
template <class T, bool Min>
void extremePacked(const ImfWindowPass<T>& p) {
  // span counts the samples of a row widened by r pixels on both sides: w 4, r 1 and n 3 give 18.
  const int n = p.n, side = 2 * p.r + 1, span = (p.w + 2 * p.r) * n, samples = p.w * n;
  std::vector<T> column(static_cast<size_t>(span));
  T* col = column.data();
  for (int y = 0; y < p.h; ++y) {
    // top starts r rows above and r pixels left of the output row, so the input must be readable
    // that far beyond the pass on every side.
    const T* top = p.in + (y - p.r) * p.sr - p.r * n;
    for (int i = 0; i < span; ++i) col[i] = top[i];
    for (int j = 1; j < side; ++j) {
      const T* s = top + j * p.sr;
      for (int i = 0; i < span; ++i) col[i] = pick<T, Min>(col[i], s[i]);
    }
    T* o = p.out + y * p.dr;
    for (int i = 0; i < samples; ++i) o[i] = col[i];
    for (int k = 1; k < side; ++k) {
      // Steps of n samples stay within one channel. As col begins r pixels to the left, the 2r+1
      // columns merged into o[i] are centred on its pixel.
      const T* c = col + k * n;
      for (int i = 0; i < samples; ++i) o[i] = pick<T, Min>(o[i], c[i]);
    }
  }
}

// Other layouts, pixel by pixel through the increments.
template <class T, bool Min>
void extremeScanned(const ImfWindowPass<T>& p) {
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const T* corner = p.in + (y - p.r) * p.sr + (x - p.r) * p.sp;
      T* o = p.out + y * p.dr + x * p.dp;
      for (int c = 0; c < p.n; ++c) {
        T v = corner[c];
        for (int i = 0; i <= 2 * p.r; ++i)
          for (int j = 0; j <= 2 * p.r; ++j) v = pick<T, Min>(v, corner[i * p.sp + j * p.sr + c]);
        o[c] = v;
      }
    }
}

template <class T, bool Min>
void extreme(IrsRas& dst, const IrsRasConst& src, int r) {
  ImfWindowPassRun<T>(dst, src, r, [](const ImfWindowPass<T>& p) {
    if (p.sp == p.n && p.dp == p.n)
      extremePacked<T, Min>(p);
    else
      extremeScanned<T, Min>(p);
  });
}

}  // namespace

ImfOp_MinMax::ImfOp_MinMax(const IgcRectArea& area, int radius, int minimum) noexcept
    : radius(radius), minimum(minimum) {
  // The border is the same whatever the radius; apply gives the same kBorder to ImfWindowRadius.
  border = kBorder;
  setArea(area);
}

IgcSmartPointer<ImfNode> ImfOp_MinMax::clone() const {
  IgcSmartPointer<ImfNode> n(new ImfOp_MinMax(area(), radius, minimum));
  return n;
}

void ImfOp_MinMax::apply(IrsRas& dst, const IrsRasConst& src, int radius, int minimum) {
  const int r = ImfWindowRadius(dst, radius, kBorder);
  if (!ImfWindowSupported(dst, src) || r <= 0) {
    dst.copy(src);
    return;
  }
  // More ink is darker, so CMYK swaps the direction: a request for the minimum takes the largest
  // ink values.
  const bool takeMin = (minimum != 0) != (dst.pixelType().colorGroup() == Irs::CG_CMYK);
  if (dst.pixelType().dataType() == IgcDtBit8Id) {
    if (takeMin)
      extreme<uint8_t, true>(dst, src, r);
    else
      extreme<uint8_t, false>(dst, src, r);
  } else {
    if (takeMin)
      extreme<uint16_t, true>(dst, src, r);
    else
      extreme<uint16_t, false>(dst, src, r);
  }
}
