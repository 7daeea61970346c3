#pragma once
// Hue and saturation: every RGB or CMYK pixel (8 or 16 bits) gets its hue
// turned by degrees, its saturation raised or lowered by a percentage within
// the room the sample range leaves, and its lightness blended towards white
// or black by a percentage; grey pixels change only by lightness. Other
// rasters and the alpha plane are left unchanged; an indexed image gets its
// colour map adjusted instead.

#include <cstdint>

#include "ImfOp/ImfOp_Filter1x1.h"

class ImfOp_HueSaturation : public ImfOp_Filter1x1 {
 public:
  ImfOp_HueSaturation(int32_t hue, int32_t saturation, int32_t lightness) noexcept
      : hue_(hue), saturation_(saturation), lightness_(lightness) {}
  // From the export's values: the integer parts of hue, saturation x 100
  // and lightness x 100 (so a percentage of 29 passed as 0.29 becomes 28);
  // a value outside the int range counts as its nearest end, NaN as 0.
  static IgcSmartPointer<ImfOp_HueSaturation> create(double hue, double lightness, double saturation);

  void computeRect(IrsRas& work) const override;
  void computeAlpha(IrsRas&) const override {}
  // The whole image, and the colour map.
  void freeze() override;
  IgcSmartPointer<ImfNode> clone() const override;
  // The class line, the area, then hue, saturation and lightness.
  void store(IgcStorableWriter& out) const override;

  const int32_t hue_;
  const int32_t saturation_;
  const int32_t lightness_;
};
