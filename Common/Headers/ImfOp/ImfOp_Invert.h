#pragma once
// Invert: every stored sample s of 8- or 16-bit rasters becomes 255 - s or
// 65535 - s, black and pad samples included; a packed sample of 1, 2 or 4
// bits has its bits complemented (a 1-bit pixel flips). Float samples are
// left unchanged, and so is the alpha plane. An indexed image gets its colour
// map inverted instead.

#include "ImfOp/ImfOp_Filter1x1.h"

class ImfOp_Invert : public ImfOp_Filter1x1 {
 public:
  explicit ImfOp_Invert(const IgcRectArea& area) noexcept { setArea(area); }

  void computeRect(IrsRas& work) const override;
  void computeAlpha(IrsRas&) const override {}
  void freeze() override;
  IgcSmartPointer<ImfNode> clone() const override;
  // The class line, then the area.
  void store(IgcStorableWriter& out) const override;
};
