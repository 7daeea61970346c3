#pragma once
// Dust removal: a pixel any of whose channels differs from its window
// median estimate (ImfMedianSearch over the (2r+1) x (2r+1) window) by more
// than the threshold takes the estimates of all its channels; the others
// stay. The radius is capped at the border of 10; the alpha plane passes
// unchanged.

#include "ImfOp/ImfOp_FilterNxN.h"

class ImfOp_Dust : public ImfOp_FilterNxN {
 public:
  static constexpr int kBorder = 10;

  ImfOp_Dust(const IgcRectArea& area, int radius, int threshold) noexcept;

  void computeRect(IrsRas& dst, const IrsRasConst& src) const override { apply(dst, src, radius, threshold); }
  void computeAlpha(IrsRas& dstAlpha, const IrsRasConst& srcAlpha) const override { copyAlpha(dstAlpha, srcAlpha); }
  IgcSmartPointer<ImfNode> clone() const override;

  // The filter over dst's pixels whose window lies in src, read and written
  // in their stored form. Sample types other than 8 and 16 bits, and more
  // than four components, are copied through.
  static void apply(IrsRas& dst, const IrsRasConst& src, int radius, int threshold);

  const int radius;
  const int threshold;  // in sample units
};
