#pragma once
// Edge Detection: per component the positive parts of a horizontal and a
// vertical one-sided gradient of the 3 x 3 neighbourhood (Sobel weights in
// mode 0, Prewitt weights in any other mode), the larger capped at full
// scale. Not complemented for any component count. The alpha plane passes
// unchanged.

#include <cstdint>

#include "ImfOp/ImfOp_FilterNxN.h"

class ImfOp_EdgeDetection : public ImfOp_FilterNxN {
 public:
  ImfOp_EdgeDetection(const IgcRectArea& area, int32_t mode) noexcept;

  // Derived at every scale other than 1.
  int scaleSupport(double scale) const override { return scale == 1.0 ? 0 : 1; }
  void computeRect(IrsRas& dst, const IrsRasConst& src) const override { apply(dst, src, mode); }
  void computeAlpha(IrsRas& dstAlpha, const IrsRasConst& srcAlpha) const override { copyAlpha(dstAlpha, srcAlpha); }
  IgcSmartPointer<ImfNode> clone() const override;

  // The filter over dst's pixels whose neighbourhood lies in src. Sample
  // types other than 8 and 16 bits, and more than four components, are
  // copied through.
  static void apply(IrsRas& dst, const IrsRasConst& src, int32_t mode);

  const int32_t mode;
};
