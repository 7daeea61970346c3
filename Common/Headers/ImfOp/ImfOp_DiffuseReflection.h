#pragma once
// Diffuse reflection: the red, green and blue samples of an RGB image each
// scaled by its gain (full scale leaves it) and all by numerator /
// denominator, limited to 0 .. full scale. Each pixel depends on itself
// alone. Other colour groups, other sample types and a zero denominator
// copy the image; the alpha plane passes unchanged.

#include <cstdint>

#include "ImfOp/ImfOp_FilterNxN.h"

class ImfOp_DiffuseReflection : public ImfOp_FilterNxN {
 public:
  ImfOp_DiffuseReflection(const IgcRectArea& area, int32_t numerator, int32_t denominator, int32_t redGain,
                          int32_t greenGain, int32_t blueGain) noexcept;

  // Derived at every scale other than 1.
  int scaleSupport(double scale) const override { return scale == 1.0 ? 0 : 1; }
  void computeRect(IrsRas& dst, const IrsRasConst& src) const override;
  void computeAlpha(IrsRas& dstAlpha, const IrsRasConst& srcAlpha) const override { copyAlpha(dstAlpha, srcAlpha); }
  IgcSmartPointer<ImfNode> clone() const override;

  const int32_t numerator;
  const int32_t denominator;
  const int32_t redGain;
  const int32_t greenGain;
  const int32_t blueGain;
};
