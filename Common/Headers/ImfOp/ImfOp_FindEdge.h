#pragma once
// Find Edges: per component the Sobel gradient |Gx| + |Gy| of the 3 x 3
// neighbourhood, gradients below the level (a fraction of full scale) set to
// 0, the rest capped at full scale; written as its complement (dark edges on
// light) for one to three components and as it is (ink on paper) for four.
// The alpha plane passes unchanged.

#include "ImfOp/ImfOp_FilterNxN.h"

class ImfOp_FindEdge : public ImfOp_FilterNxN {
 public:
  ImfOp_FindEdge(const IgcRectArea& area, double level) noexcept;

  // Derived at every scale other than 1.
  int scaleSupport(double scale) const override { return scale == 1.0 ? 0 : 1; }
  void computeRect(IrsRas& dst, const IrsRasConst& src) const override { apply(dst, src, level); }
  void computeAlpha(IrsRas& dstAlpha, const IrsRasConst& srcAlpha) const override { copyAlpha(dstAlpha, srcAlpha); }
  IgcSmartPointer<ImfNode> clone() const override;

  // The filter over dst's pixels whose neighbourhood lies in src. Sample
  // types other than 8 and 16 bits, and more than four components, are
  // copied through.
  static void apply(IrsRas& dst, const IrsRasConst& src, double level);
  // The integer threshold level x max truncated; a level beyond the int
  // range takes its end, one that is not a number suppresses nothing.
  static int threshold(double level, int max) noexcept;

  const double level;
};
