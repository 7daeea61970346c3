#pragma once
// Selective colour: the cyan, magenta, yellow and black of the pixels in
// nine colour ranges (reds, yellows, greens, cyans, blues, magentas, whites,
// neutrals, blacks) changed by each range's four percentages, absolute or
// relative to the ink present, weighted by how far the pixel lies in the
// range and bounded by that weight. 8- and 16-bit RGB and CMYK; other
// rasters and the alpha plane are left unchanged.

#include <cstdint>

#include "ImfOp/ImfOp_Filter1x1.h"

class ImfOp_SelectiveColor : public ImfOp_Filter1x1 {
 public:
  // adjustments: 40 signed bytes, ten groups of cyan, magenta, yellow and
  // black (the tenth applies to no range); mode 0 absolute, else relative.
  ImfOp_SelectiveColor(const IgcRectArea& area, const int8_t* adjustments, int32_t mode) noexcept;

  void computeRect(IrsRas& work) const override;
  void computeAlpha(IrsRas&) const override {}
  IgcSmartPointer<ImfNode> clone() const override;
  // The class line, the area, the mode, then the 40 values each followed by
  // a blank.
  void store(IgcStorableWriter& out) const override;

  int8_t adjustments_[40];
  const int32_t mode_;
};
