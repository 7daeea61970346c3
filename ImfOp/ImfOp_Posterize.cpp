/*
 * Reduces 8-bit samples to a few evenly spaced levels through a lookup table. computeRect and
 * freeze each build it from levels_, so the raster and the colour map follow the same rule.
 */
#include "ImfOp/ImfOp_Posterize.h"

#include <algorithm>

#include "ImfOp/ImfOpColorMap.h"
#include "ImfOp/ImfOpPointKernels.h"

void ImfOp_Posterize::table(int32_t levels, uint8_t* out) noexcept {
  // One level divides by zero, more than 256 would index past the levels.
  const int n = std::clamp<int32_t>(levels, 2, 256);
  int level[256];
  // Both divisions round to nearest. With n 3 the levels are 0, 128 and 255; sample 100 gets index
  // 327 / 255 = 1 and becomes 128.
  for (int k = 0; k < n; ++k) level[k] = (255 * k + (n - 1) / 2) / (n - 1);
  for (int i = 0; i < 256; ++i) out[i] = static_cast<uint8_t>(level[(i * (n - 1) + 127) / 255]);
}

void ImfOp_Posterize::computeRect(IrsRas& work) const {
  const IrsPixelType t = work.pixelType();
  if (t.dataType() != IgcDtBit8Id || t.numComponents() > 4) return;
  uint8_t lut[256];
  table(levels_, lut);
  ImfOpApplyTable8(work, lut);
}

void ImfOp_Posterize::freeze() {
  uint8_t lut[256];
  table(levels_, lut);
  ImfOpFreezeColorMap(*this, [&lut](IrsRas& map) { ImfOpApplyTable8(map, lut); });
  ImfOp_Filter1x1::freeze();
}

IgcSmartPointer<ImfNode> ImfOp_Posterize::clone() const {
  IgcSmartPointer<ImfNode> n(new ImfOp_Posterize(area(), levels_));
  return n;
}
