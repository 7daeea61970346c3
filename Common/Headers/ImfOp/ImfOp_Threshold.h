#pragma once
// Threshold: every 8-bit pixel becomes black or white by its brightness against
// the level (one, two or three samples: the sample, the mean, the luminance;
// four samples: the mean of the inks present gives full black ink or none).
// Other rasters and the alpha plane are left unchanged; an indexed image gets
// its colour map thresholded instead.

#include <cstdint>

#include "ImfOp/ImfOp_Filter1x1.h"

class ImfOp_Threshold : public ImfOp_Filter1x1 {
 public:
  ImfOp_Threshold(const IgcRectArea& area, int32_t value) noexcept : level_(value) { setArea(area); }

  void computeRect(IrsRas& work) const override;
  void computeAlpha(IrsRas&) const override {}
  void freeze() override;
  IgcSmartPointer<ImfNode> clone() const override;

  const int32_t level_;
};
