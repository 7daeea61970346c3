#pragma once
// Solarize: 8- and 16-bit samples above the threshold (below it for
// four-sample pixels, inks) are complemented. Other rasters and the alpha
// plane are left unchanged, and so is the colour map.

#include <cstdint>

#include "ImfOp/ImfOp_Filter1x1.h"

class ImfOp_Solarize : public ImfOp_Filter1x1 {
 public:
  ImfOp_Solarize(const IgcRectArea& area, int32_t value) noexcept : threshold_(value) { setArea(area); }

  void computeRect(IrsRas& work) const override;
  void computeAlpha(IrsRas&) const override {}
  IgcSmartPointer<ImfNode> clone() const override;

  const int32_t threshold_;
};
