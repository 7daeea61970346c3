/*
 * Combines the parameters of nested layers and keeps colour values within a byte. Opacities
 * multiply and offsets add, while for the colour and each option the outer level wins if it has
 * set a value.
 */
#include "ImfCore/ImfLayerParams.h"

#include <algorithm>

#include "Irs/IrsArithTables.h"

namespace {

uint8_t clampByte(int v) noexcept { return uint8_t(std::clamp(v, 0, 255)); }

}  // namespace

void ImfLayerColor::setRGB(int r, int g, int b) noexcept {
  red = clampByte(r);
  green = clampByte(g);
  blue = clampByte(b);
  // The complements are derived from the clamped bytes, so they follow them: red 300 is stored as
  // 255 and notRed as 0.
  notRed = uint8_t(255 - red);
  notGreen = uint8_t(255 - green);
  notBlue = uint8_t(255 - blue);
  zero = 0;
}

void ImfLayerColor::setAlpha(int a) noexcept { alpha = clampByte(a); }

int32_t ImfMul8(int32_t a, int32_t b) noexcept { return IrsMulTable8()(clampByte(a), clampByte(b)); }

int32_t ImfLayerParams::effectiveOpacity() const noexcept { return ImfMul8(opacityA, opacityB); }

ImfLayerParams ImfLayerParams::compose(const ImfLayerParams& outer, const ImfLayerParams& inner) noexcept {
  ImfLayerParams p;
  p.opacityA = ImfMul8(outer.opacityA, inner.opacityA);
  p.opacityB = ImfMul8(outer.opacityB, inner.opacityB);
  p.offset = IgcXY(outer.offset.x + inner.offset.x, outer.offset.y + inner.offset.y);
  const ImfLayerParams defaults;
  if (outer.setBits & kColorSet)
    p.color = outer.color;
  else if (inner.setBits & kColorSet)
    p.color = inner.color;
  else
    p.color = defaults.color;
  for (int i = 0; i < 3; ++i) {
    // The three option bits must be adjacent and in order, since option i is found by shifting the
    // first.
    uint8_t bit = uint8_t(kOption0Set << i);
    if (outer.setBits & bit)
      p.options[i] = outer.options[i];
    else if (inner.setBits & bit)
      p.options[i] = inner.options[i];
    else
      p.options[i] = defaults.options[i];
  }
  // The union lets the result serve as the outer level of the next compose.
  p.setBits = uint8_t(outer.setBits | inner.setBits);
  return p;
}
