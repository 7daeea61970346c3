/*
 * Finds edges with the 3x3 Sobel operator: the absolute horizontal and vertical gradients are
 * added, sums below a threshold become 0 and larger ones are capped at the sample maximum. apply
 * picks the sample type and its maximum, or copies the source when the window pass does not
 * support the rasters.
 */
#include "ImfOp/ImfOp_FindEdge.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

#include "ImfOp/ImfWindowPass.h"

namespace {

template <class T, bool Four>
void findEdges(const ImfWindowPass<T>& p, int t, int max) {
  ImfWindowEach3x3(p, [t, max](auto s) {
    const int gx = s(-1, -1) + 2 * s(-1, 0) + s(-1, 1) - s(1, -1) - 2 * s(1, 0) - s(1, 1);
    const int gy = s(-1, -1) + 2 * s(0, -1) + s(1, -1) - s(-1, 1) - 2 * s(0, 1) - s(1, 1);
    const int g = std::abs(gx) + std::abs(gy);
    const int e = g < t ? 0 : g < max ? g : max;
    // Four-channel pixels store the edge strength, others its inverse: with max 255, a strength of
    // 200 is stored as 200 or as 55.
    return static_cast<T>(Four ? e : max - e);
  });
}

template <class T>
void run(IrsRas& dst, const IrsRasConst& src, double level, int max) {
  const int t = ImfOp_FindEdge::threshold(level, max);
  ImfWindowPassRun<T>(dst, src, 1, [&](const ImfWindowPass<T>& p) {
    if (p.n == 4)
      findEdges<T, true>(p, t, max);
    else
      findEdges<T, false>(p, t, max);
  });
}

}  // namespace

ImfOp_FindEdge::ImfOp_FindEdge(const IgcRectArea& area, double level) noexcept : level(level) {
  border = 1;
  setArea(area);
}

IgcSmartPointer<ImfNode> ImfOp_FindEdge::clone() const {
  IgcSmartPointer<ImfNode> n(new ImfOp_FindEdge(area(), level));
  return n;
}

int ImfOp_FindEdge::threshold(double level, int max) noexcept {
  const double t = level * max;
  // NaN gives 0 and large products saturate, as casting them to int would be undefined. Level 0.25
  // with max 255 gives 63.
  if (!(t == t)) return 0;
  if (t >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (t <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(t);
}

void ImfOp_FindEdge::apply(IrsRas& dst, const IrsRasConst& src, double level) {
  if (!ImfWindowSupported(dst, src)) {
    dst.copy(src);
    return;
  }
  if (dst.pixelType().dataType() == IgcDtBit8Id)
    run<uint8_t>(dst, src, level, 255);
  else
    run<uint16_t>(dst, src, level, 65535);
}
