#pragma once
// One integer 3x3 kernel with a divisor and an offset over the whole image
// ("Laplacian Edge", "Shift & Difference", "Embossing Effects", "Gradient
// Directional" and the named commands' presets). Computed at full
// resolution only; the alpha plane passes unchanged.

#include "ImfOp/ImfKernel3x3.h"
#include "ImfOp/ImfOp_FilterNxN.h"

class ImfOp_Convolution3x3 : public ImfOp_FilterNxN {
 public:
  explicit ImfOp_Convolution3x3(const ImfKernel3x3& kernel) noexcept : kernel(kernel) { border = 1; }

  // Derived at every scale other than 1.
  int scaleSupport(double scale) const override { return scale == 1.0 ? 0 : 1; }
  // The changed area becomes the predecessor's whole image.
  void freeze() override;
  void computeRect(IrsRas& dst, const IrsRasConst& src) const override;
  void computeAlpha(IrsRas& dstAlpha, const IrsRasConst& srcAlpha) const override { copyAlpha(dstAlpha, srcAlpha); }
  IgcSmartPointer<ImfNode> clone() const override;
  void store(IgcStorableWriter& out) const override;

  const ImfKernel3x3 kernel;
};
