#pragma once
// Sharpen edge: a pixel where some channel's vertical or horizontal Sobel
// gradient, as a fraction of full scale, exceeds the threshold becomes, in
// every channel, (8 C - N - S - W - E) / 4 toward zero, clamped; any other
// pixel is copied. The alpha plane passes unchanged.

#include "ImfOp/ImfOp_FilterNxN.h"

class ImfOp_SharpenEdge : public ImfOp_FilterNxN {
 public:
  ImfOp_SharpenEdge(const IgcRectArea& area, double threshold) noexcept;

  // Derived at every scale other than 1.
  int scaleSupport(double scale) const override { return scale == 1.0 ? 0 : 1; }
  void computeRect(IrsRas& dst, const IrsRasConst& src) const override { apply(dst, src, threshold); }
  void computeAlpha(IrsRas& dstAlpha, const IrsRasConst& srcAlpha) const override { copyAlpha(dstAlpha, srcAlpha); }
  IgcSmartPointer<ImfNode> clone() const override;

  // The filter over dst's pixels whose neighbours lie in src (pad channels
  // included). Sample types other than 8 and 16 bits, and more than four
  // components, are copied through.
  static void apply(IrsRas& dst, const IrsRasConst& src, double threshold);

  const double threshold;
};
