#pragma once
// The median of the (2r+1) x (2r+1) window around every pixel, channel by
// channel or, in whole-pixel mode, the window pixel ranked middle on the sum
// of its channels (copied whole). 8-bit channels take the exact median; 16-bit
// channels and whole pixels take the bisection estimate of ImfMedianSearch.
// The radius is capped at the border of 10; the alpha plane passes unchanged.

#include "ImfOp/ImfOp_FilterNxN.h"

// The index (0 .. count-1) of the element the bisection search picks as the
// median of values, all in 0 .. maximum: a threshold halved toward the point
// where the values above it and those at or below it balance, then the last
// element holding the value nearest to the threshold on the majority's side.
int ImfMedianSearch(const int* values, int count, int maximum) noexcept;

class ImfOp_Median : public ImfOp_FilterNxN {
 public:
  static constexpr int kBorder = 10;

  ImfOp_Median(const IgcRectArea& area, int radius, int wholePixel) noexcept;

  void computeRect(IrsRas& dst, const IrsRasConst& src) const override { apply(dst, src, radius, wholePixel); }
  void computeAlpha(IrsRas& dstAlpha, const IrsRasConst& srcAlpha) const override { copyAlpha(dstAlpha, srcAlpha); }
  IgcSmartPointer<ImfNode> clone() const override;

  // The filter over dst's pixels whose window lies in src; src is read in its
  // stored form. Sample types other than 8 and 16 bits, and more than four
  // components, are copied through.
  static void apply(IrsRas& dst, const IrsRasConst& src, int radius, int wholePixel);

  const int radius;
  const int wholePixel;
};
