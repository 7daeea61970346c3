#pragma once
// Every sample replaced by the smallest or the largest of its channel in the
// (2r+1) x (2r+1) window around it. For CMYK-group types, where a high value
// means more ink, the sense is turned round. The radius is capped at the
// border of 10; the alpha plane passes unchanged.

#include "ImfOp/ImfOp_FilterNxN.h"

class ImfOp_MinMax : public ImfOp_FilterNxN {
 public:
  static constexpr int kBorder = 10;

  ImfOp_MinMax(const IgcRectArea& area, int radius, int minimum) noexcept;

  void computeRect(IrsRas& dst, const IrsRasConst& src) const override { apply(dst, src, radius, minimum); }
  void computeAlpha(IrsRas& dstAlpha, const IrsRasConst& srcAlpha) const override { copyAlpha(dstAlpha, srcAlpha); }
  IgcSmartPointer<ImfNode> clone() const override;

  // The filter over dst's pixels whose window lies in src, read and written
  // in their stored form. Sample types other than 8 and 16 bits, and more
  // than four components, are copied through.
  static void apply(IrsRas& dst, const IrsRasConst& src, int radius, int minimum);

  const int radius;
  const int minimum;  // not 0: the minimum (the maximum for CMYK types)
};
