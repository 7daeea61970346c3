#pragma once
// Add noise: uniform or Gaussian noise of scale amount x 512 / 100 sample
// units added to every 8- or 16-bit sample of one to four components, the
// same value to a whole pixel (monochromatic) or one per component, in
// premultiplied form. The generators are seeded afresh for every tile, so
// the noise is computed at full resolution only; reduced views derive from
// it. Index rasters (noise would make arbitrary colours) and the alpha
// plane are left unchanged.

#include <cstdint>

#include "ImfOp/ImfOp_Filter1x1.h"

class ImfOp_AddNoise : public ImfOp_Filter1x1 {
 public:
  ImfOp_AddNoise(const IgcRectArea& area, int32_t amount, int32_t distribution, int32_t monochromatic) noexcept
      : amount_(amount), distribution_(distribution), monochromatic_(monochromatic) {
    setArea(area);
  }

  void computeRect(IrsRas& work) const override;
  void computeAlpha(IrsRas&) const override {}
  int scaleSupport(double scale) const override { return scale == 1.0 ? 0 : 1; }
  IgcSmartPointer<ImfNode> clone() const override;

  // The noise scale: amount x 512 / 100, taken into 0 .. 2^31 - 2.
  int32_t noiseScale() const noexcept;

  const int32_t amount_, distribution_, monochromatic_;
};
