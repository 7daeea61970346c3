#pragma once
// A Gaussian blur of standard deviation `radius` (full-resolution pixels) by
// Deriche's recursive filter; its border follows the radius. The alpha plane
// passes unchanged.

#include "ImfOp/ImfGaussianBody.h"
#include "ImfOp/ImfOp_FilterNxN.h"

class ImfOp_GaussianBlur : public ImfOp_FilterNxN {
 public:
  // The radius should be one ImfGaussianBody accepts (the caller refuses
  // others: they have no finite coefficients).
  ImfOp_GaussianBlur(const IgcRectArea& area, double radius) noexcept;

  void computeRect(IrsRas& dst, const IrsRasConst& src) const override { body.apply(dst, src); }
  void computeAlpha(IrsRas& dstAlpha, const IrsRasConst& srcAlpha) const override { copyAlpha(dstAlpha, srcAlpha); }
  IgcSmartPointer<ImfNode> clone() const override;

  const ImfGaussianBody body;
};
