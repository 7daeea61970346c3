/*
 * Turns an image into edge strengths: each sample becomes the larger of two signed 3x3 gradients,
 * clamped to the sample range. Mode 0 takes the Sobel weights and other modes plain sums; run
 * chooses once per window, so the sample function holds no mode test.
 */
#include "ImfOp/ImfOp_EdgeDetection.h"

#include <algorithm>
#include <cstdint>

#include "ImfOp/ImfWindowPass.h"

namespace {

template <class T, bool Sobel>
void edges(const ImfWindowPass<T>& p, int max) {
  ImfWindowEach3x3(p, [max](auto s) {
    int a, b;
    if constexpr (Sobel) {
      // Left column minus right column; upper row minus lower row.
      a = (s(-1, -1) + 2 * s(-1, 0) + s(-1, 1)) - (s(1, -1) + 2 * s(1, 0) + s(1, 1));
      b = (s(-1, -1) + 2 * s(0, -1) + s(1, -1)) - (s(-1, 1) + 2 * s(0, 1) + s(1, 1));
    } else {
      // Left column minus right column; lower row minus upper row.
      a = (s(-1, -1) + s(-1, 0) + s(-1, 1)) - (s(1, -1) + s(1, 0) + s(1, 1));
      b = (s(-1, 1) + s(0, 1) + s(1, 1)) - (s(-1, -1) + s(0, -1) + s(1, -1));
    }
    // No absolute value is taken, so direction counts. With Sobel weights, a left column of 100
    // beside a right one of 0 gives a = 400, cut to 255 at 8 bits; the mirrored edge gives a =
    // -400 and b = 0, hence 0.
    return static_cast<T>(std::min(std::max(std::max(a, b), 0), max));
  });
}

template <class T>
void run(IrsRas& dst, const IrsRasConst& src, int32_t mode, int max) {
  ImfWindowPassRun<T>(dst, src, 1, [&](const ImfWindowPass<T>& p) {
    if (mode == 0)
      edges<T, true>(p, max);
    else
      edges<T, false>(p, max);
  });
}

}  // namespace

ImfOp_EdgeDetection::ImfOp_EdgeDetection(const IgcRectArea& area, int32_t mode) noexcept : mode(mode) {
  border = 1;
  setArea(area);
}

IgcSmartPointer<ImfNode> ImfOp_EdgeDetection::clone() const {
  IgcSmartPointer<ImfNode> n(new ImfOp_EdgeDetection(area(), mode));
  return n;
}

void ImfOp_EdgeDetection::apply(IrsRas& dst, const IrsRasConst& src, int32_t mode) {
  if (!ImfWindowSupported(dst, src)) {
    dst.copy(src);
    return;
  }
  if (dst.pixelType().dataType() == IgcDtBit8Id)
    run<uint8_t>(dst, src, mode, 255);
  else
    run<uint16_t>(dst, src, mode, 65535);
}
