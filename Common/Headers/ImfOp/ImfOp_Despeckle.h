#pragma once
// A 3 x 3 weighted mean (1 at the corners, 2 at the centre and its four
// direct neighbours) of every pixel that lies on no edge: a pixel whose
// vertical or horizontal Sobel gradient in any channel, relative to the
// sample range, exceeds the threshold is copied whole. The alpha plane passes
// unchanged.

#include "ImfOp/ImfOp_FilterNxN.h"

class ImfOp_Despeckle : public ImfOp_FilterNxN {
 public:
  ImfOp_Despeckle(const IgcRectArea& area, double threshold) noexcept;

  void computeRect(IrsRas& dst, const IrsRasConst& src) const override { apply(dst, src, threshold); }
  void computeAlpha(IrsRas& dstAlpha, const IrsRasConst& srcAlpha) const override { copyAlpha(dstAlpha, srcAlpha); }
  IgcSmartPointer<ImfNode> clone() const override;

  // The filter over dst's pixels whose 3 x 3 neighbourhood lies in src, read
  // and written in their stored form. Sample types other than 8 and 16 bits,
  // and more than four components, are copied through.
  static void apply(IrsRas& dst, const IrsRasConst& src, double threshold);

  const double threshold;
};
