#pragma once
// Posterize: every 8-bit sample to the nearest of evenly spaced levels (their
// count taken into 2..256). Other rasters and the alpha plane are left
// unchanged; an indexed image gets its colour map posterized instead.

#include <cstdint>

#include "ImfOp/ImfOp_Filter1x1.h"

class ImfOp_Posterize : public ImfOp_Filter1x1 {
 public:
  ImfOp_Posterize(const IgcRectArea& area, int32_t value) noexcept : levels_(value) { setArea(area); }

  void computeRect(IrsRas& work) const override;
  void computeAlpha(IrsRas&) const override {}
  void freeze() override;
  IgcSmartPointer<ImfNode> clone() const override;
  // The table for the count (taken into 2..256).
  static void table(int32_t levels, uint8_t* out) noexcept;

  const int32_t levels_;
};
