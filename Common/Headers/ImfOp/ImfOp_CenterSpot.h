#pragma once
// Centre spot: every sample scaled by a factor falling off as 1 / d with the
// distance d of its pixel from the spot centre (the image centre moved by
// an offset): (radius / d) x strength / 32, the full sample value at the
// centre itself. One to three components are multiplied, four (inks)
// divided; 8 and 16 bits, at the tile's scale, so every reduced view shows
// the same spot. Other rasters and the alpha plane are left unchanged.

#include <cstdint>

#include "ImfOp/ImfOp_Filter1x1.h"

class ImfOp_CenterSpot : public ImfOp_Filter1x1 {
 public:
  ImfOp_CenterSpot(const IgcRectArea& area, int32_t strength, int32_t radius, int32_t offsetX, int32_t offsetY) noexcept
      : strength_(strength), radius_(radius), offsetX_(offsetX), offsetY_(offsetY) {
    setArea(area);
  }

  void computeRect(IrsRas& work) const override;
  void computeAlpha(IrsRas&) const override {}
  IgcSmartPointer<ImfNode> clone() const override;

  const int32_t strength_, radius_, offsetX_, offsetY_;
};
