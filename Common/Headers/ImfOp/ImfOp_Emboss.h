#pragma once
// Emboss: every sample minus the same component `distance` pixels away in
// the direction `angle` (degrees, 90 pointing down), times `amount` percent,
// around mid-gray, clamped to the sample range. The offset is limited to the
// border of 20 on each axis; the alpha plane passes unchanged.

#include <cstdint>

#include "Igc/IgcXY.h"
#include "ImfOp/ImfOp_FilterNxN.h"

class ImfOp_Emboss : public ImfOp_FilterNxN {
 public:
  static constexpr int kBorder = 20;

  ImfOp_Emboss(const IgcRectArea& area, int32_t distance, int32_t angle, int32_t amount) noexcept;

  void computeRect(IrsRas& dst, const IrsRasConst& src) const override { apply(dst, src, distance, angle, amount); }
  void computeAlpha(IrsRas& dstAlpha, const IrsRasConst& srcAlpha) const override { copyAlpha(dstAlpha, srcAlpha); }
  IgcSmartPointer<ImfNode> clone() const override;

  // The offset (dx, dy) of a distance (already at the destination's scale)
  // and an angle: each the nearest integer, halves away from zero, limited
  // to -20 .. 20.
  static IgcXY offset(int32_t distance, int32_t angle) noexcept;
  // The filter over dst's pixels whose neighbour lies in src. Sample types
  // other than 8 and 16 bits, and more than four components, are copied
  // through.
  static void apply(IrsRas& dst, const IrsRasConst& src, int32_t distance, int32_t angle, int32_t amount);

  const int32_t distance;
  const int32_t angle;
  const int32_t amount;
};
