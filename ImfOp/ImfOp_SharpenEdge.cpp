/*
 * Sharpens a pixel where the 3 x 3 Sobel differences of a channel reach a threshold and copies it
 * elsewhere. The threshold is first turned into an integer limit, so the pixel loop needs no
 * floating point. Source and destination are walked through a window pass with a margin of one
 * pixel, in 8 or 16 bits, and an unsupported pair is copied.
 */
#include "ImfOp/ImfOp_SharpenEdge.h"

#include <cstdint>
#include <cstdlib>

#include "ImfOp/ImfWindowPass.h"

namespace {

// The least |G| for which |G| x unit > threshold (4 max + 1 when none is:
// |G| never passes 4 max), so that the pixels compare integers.
int leastEdge(double threshold, int max, double unit) {
  // Binary search over 0 to 4 max + 1. For max 255, unit 1/255 and threshold 0.5 it gives 128, as
  // 127/255 is still below; a negative threshold gives 0, which makes every pixel an edge.
  int lo = 0, hi = 4 * max + 1;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (mid * unit > threshold)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

template <class T>
void sharpen(const ImfWindowPass<T>& p, double threshold, int max, double unit) {
  const std::ptrdiff_t sp = p.sp, sr = p.sr;
  const int least = leastEdge(threshold, max, unit);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const T* c = p.in + y * sr + x * sp;
      T* o = p.out + y * p.dr + x * p.dp;
      bool edge = false;
      // The first channel with an edge ends the search, and then all channels of the pixel are
      // sharpened together.
      for (int k = 0; k < p.n && !edge; ++k) {
        const T* s = c + k;
        const int nw = s[-sr - sp], n = s[-sr], ne = s[-sr + sp], w = s[-sp], e = s[sp], sw = s[sr - sp], so = s[sr],
                  se = s[sr + sp];
        const int gv = 2 * (n - so) + nw + ne - sw - se;
        const int gh = 2 * (w - e) + nw + sw - ne - se;
        edge = std::abs(gv) >= least || std::abs(gh) >= least;
      }
      for (int k = 0; k < p.n; ++k) {
        const T* s = c + k;
        if (!edge) {
          o[k] = *s;
          continue;
        }
        // Twice the centre less the mean of its four neighbours: a flat 100 stays 100, while 120
        // among 100s gives (960 - 400) / 4 = 140. In 8 bits the result spans -255 to 510, hence
        // the clamp.
        const int v = (8 * int{*s} - s[-sr] - s[sr] - s[-sp] - s[sp]) / 4;
        o[k] = static_cast<T>(v < 0 ? 0 : v > max ? max : v);
      }
    }
}

}  // namespace

ImfOp_SharpenEdge::ImfOp_SharpenEdge(const IgcRectArea& area, double threshold) noexcept : threshold(threshold) {
  border = 1;
  setArea(area);
}

IgcSmartPointer<ImfNode> ImfOp_SharpenEdge::clone() const {
  IgcSmartPointer<ImfNode> n(new ImfOp_SharpenEdge(area(), threshold));
  return n;
}

void ImfOp_SharpenEdge::apply(IrsRas& dst, const IrsRasConst& src, double threshold) {
  if (!ImfWindowSupported(dst, src)) {
    dst.copy(src);
    return;
  }
  if (dst.pixelType().dataType() == IgcDtBit8Id)
    ImfWindowPassRun<uint8_t>(dst, src, 1, [&](const ImfWindowPass<uint8_t>& p) {
      sharpen(p, threshold, 255, 0.00392156862745098);
    });
  else
    ImfWindowPassRun<uint16_t>(dst, src, 1, [&](const ImfWindowPass<uint16_t>& p) {
      sharpen(p, threshold, 65535, 1.5259021896696422e-05);
    });
}
