/*
 * Smooths even areas with a weighted 3x3 mean and leaves pixels on an edge unchanged. apply picks
 * the sample width and run the channel count; despeckle then compares two gradients with the
 * threshold and decides once per pixel. Unsupported rasters are copied.
 */
#include "ImfOp/ImfOp_Despeckle.h"

#include <cstdint>
#include <cstdlib>

#include "ImfOp/ImfWindowPass.h"

namespace {

template <class T, int N>
void despeckle(const ImfWindowPass<T>& p, double threshold) {
  // The double nearest to 1 / M.
  const double f = 1.0 / (sizeof(T) == 1 ? 255.0 : 65535.0);
  const std::ptrdiff_t sp = p.sp, sr = p.sr;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const T* s = p.in + y * sr + x * sp;
      T* o = p.out + y * p.dr + x * p.dp;
      bool edge = false;
      // One channel with an edge is enough to keep the whole pixel, so the search stops at the
      // first.
      for (int c = 0; c < N && !edge; ++c) {
        const int nw = s[-sr - sp + c], n = s[-sr + c], ne = s[-sr + sp + c];
        const int w = s[-sp + c], e = s[sp + c];
        const int sw = s[sr - sp + c], so = s[sr + c], se = s[sr + sp + c];
        const int gv = (nw + 2 * n + ne) - (sw + 2 * so + se);
        const int gh = (nw + 2 * w + sw) - (ne + 2 * e + se);
        // The weights on each side add up to 4, so the scaled gradients reach about 4, not 1. An
        // 8-bit step of 64 between the rows above and below gives 256 / 255, about 1.004.
        edge = std::abs(gv) * f > threshold || std::abs(gh) * f > threshold;
      }
      for (int c = 0; c < N; ++c) {
        if (edge) {
          o[c] = s[c];
          continue;
        }
        const int corners = s[-sr - sp + c] + s[-sr + sp + c] + s[sr - sp + c] + s[sr + sp + c];
        const int cross = s[-sr + c] + s[-sp + c] + s[c] + s[sp + c] + s[sr + c];
        // Four corners at 1 and five cross samples at 2 make 14, so an even area keeps its value.
        // A lone 140 among zeros becomes 280 / 14 = 20.
        o[c] = static_cast<T>((corners + 2 * cross) / 14);
      }
    }
}

template <class T>
void run(IrsRas& dst, const IrsRasConst& src, double threshold) {
  ImfWindowPassRun<T>(dst, src, 1, [&](const ImfWindowPass<T>& p) {
    switch (p.n) {
      case 1: despeckle<T, 1>(p, threshold); break;
      case 2: despeckle<T, 2>(p, threshold); break;
      case 3: despeckle<T, 3>(p, threshold); break;
      default: despeckle<T, 4>(p, threshold); break;
    }
  });
}

}  // namespace

ImfOp_Despeckle::ImfOp_Despeckle(const IgcRectArea& area, double threshold) noexcept : threshold(threshold) {
  border = 1;
  setArea(area);
}

IgcSmartPointer<ImfNode> ImfOp_Despeckle::clone() const {
  IgcSmartPointer<ImfNode> n(new ImfOp_Despeckle(area(), threshold));
  return n;
}

void ImfOp_Despeckle::apply(IrsRas& dst, const IrsRasConst& src, double threshold) {
  if (!ImfWindowSupported(dst, src)) {
    dst.copy(src);
    return;
  }
  if (dst.pixelType().dataType() == IgcDtBit8Id)
    run<uint8_t>(dst, src, threshold);
  else
    run<uint16_t>(dst, src, threshold);
}
