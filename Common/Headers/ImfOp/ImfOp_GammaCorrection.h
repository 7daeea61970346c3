#pragma once
// Gamma correction: 8- and 16-bit samples through a power curve
// (x^(1/gamma) on the 0..1 scale, rounded half up), computed in
// premultiplied form. The 8-bit table is built with the operator, the
// 16-bit one on the first 16-bit raster. Other sample widths and the alpha
// plane are left unchanged; the colour map is not.

#include <cstdint>

#include "ImfOp/ImfOpTable16.h"
#include "ImfOp/ImfOp_Filter1x1.h"

class ImfOp_GammaCorrection : public ImfOp_Filter1x1 {
 public:
  ImfOp_GammaCorrection(const IgcRectArea& area, double gamma);

  // The gamma of the exported strength a: 1 + 0.03 a for a >= 0, else
  // 1 / (1 - 0.01 a).
  static double gammaOfStrength(int32_t a) noexcept;

  void computeRect(IrsRas& work) const override;
  void computeAlpha(IrsRas&) const override {}
  IgcSmartPointer<ImfNode> clone() const override;

  double gamma() const noexcept { return gamma_; }
  const uint8_t* lut8() const noexcept { return lut8_; }
  // Built once, on first use, under the lock.
  const uint16_t* lut16() const;

 private:
  uint8_t lut8_[256];
  ImfOpTable16 lut16_;
  const double gamma_;
};
