/*
 * Replaces a pixel by the medians of the square around it when some channel is further from its
 * median than the threshold. apply gets the radius for the raster and copies the source if none is
 * left; dust gathers each window and searches it per channel.
 */
#include "ImfOp/ImfOp_Dust.h"

#include <cstdint>
#include <cstdlib>

#include "ImfOp/ImfOp_Median.h"
#include "ImfOp/ImfWindowPass.h"

namespace {

template <class T>
void dust(IrsRas& dst, const IrsRasConst& src, int r, int threshold, int maximum) {
  ImfWindowPassRun<T>(dst, src, r, [&](const ImfWindowPass<T>& p) {
    int values[4][kImfWindowMaxCount];
    const int side = 2 * p.r + 1, count = side * side;
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x) {
        ImfWindowGather(p, x, y, values);
        const T* s = p.in + y * p.sr + x * p.sp;
        T* o = p.out + y * p.dr + x * p.dp;
        int m[4];
        bool replace = false;
        for (int c = 0; c < p.n; ++c) {
          // The search returns a position in the gathered values, not the median itself.
          m[c] = values[c][ImfMedianSearch(values[c], count, maximum)];
          // The channels are replaced together or not at all. With threshold 20, differences of 5,
          // 25 and 3 replace all three, while a difference of exactly 20 does not count.
          replace = replace || std::abs(m[c] - s[c]) > threshold;
        }
        for (int c = 0; c < p.n; ++c) o[c] = replace ? static_cast<T>(m[c]) : s[c];
      }
  });
}

}  // namespace

ImfOp_Dust::ImfOp_Dust(const IgcRectArea& area, int radius, int threshold) noexcept
    : radius(radius), threshold(threshold) {
  border = kBorder;
  setArea(area);
}

IgcSmartPointer<ImfNode> ImfOp_Dust::clone() const {
  IgcSmartPointer<ImfNode> n(new ImfOp_Dust(area(), radius, threshold));
  return n;
}

void ImfOp_Dust::apply(IrsRas& dst, const IrsRasConst& src, int radius, int threshold) {
  const int r = ImfWindowRadius(dst, radius, kBorder);
  if (!ImfWindowSupported(dst, src) || r <= 0) {
    dst.copy(src);
    return;
  }
  if (dst.pixelType().dataType() == IgcDtBit8Id)
    dust<uint8_t>(dst, src, r, threshold, 255);
  else
    dust<uint16_t>(dst, src, r, threshold, 65535);
}
