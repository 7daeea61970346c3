/*
 * Chooses the strip or tile size for an image level: both limits if both are below the image's
 * sides, otherwise a strip cut along one axis once the pixel count passes a threshold. The result
 * never exceeds the level's own sides.
 */
#include "ImfCore/ImfStripSize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "ImfCore/ImfTileSettings.h"

namespace {

int64_t roundUpEven(int64_t v) noexcept { return v <= 0 ? 2 : v + (v & 1); }

// The side of the level: the side times 2^k, rounded outward.
int64_t levelSide(int side, int k) noexcept {
  if (side <= 0) return 0;
  double v = std::ceil(std::ldexp(double(side), k));
  return v >= double(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max() : int64_t(v);
}

// The strip's extent across the cut axis: about budget / along lines, even,
// spread evenly over `across` lines.
int64_t evenCut(int64_t along, int64_t across) noexcept {
  // Example: if t is 99, n is 100; 250 lines then need m = 3 strips, and 250 / 3 = 83 rounds up to
  // 84. A line longer than the budget gives t <= 0, hence n = 2.
  int64_t t = int64_t(std::trunc(double(ImfTileSettings::kStripPixelBudget) / double(along) - 1.0));
  int64_t n = roundUpEven(t);
  int64_t m = (across + n - 1) / n;
  return roundUpEven(across / m);
}

}  // namespace

IgcXY ImfStripSize(int width, int height, int limitWidth, int limitHeight, int levelExponent) {
  const int64_t dw = levelSide(width, levelExponent);
  const int64_t dh = levelSide(height, levelExponent);
  if (dw == 0 || dh == 0) return IgcXY(int(dw), int(dh));
  if (limitWidth < width && limitHeight < height)
    return IgcXY(int(std::min<int64_t>(limitWidth, dw)), int(std::min<int64_t>(limitHeight, dh)));

  int64_t w = width, h = height;
  if (levelExponent != 0) w = limitWidth, h = limitHeight;
  if (w * h > ImfTileSettings::kStripPixelThreshold) {
    if (limitWidth >= width)
      h = std::min(h, evenCut(dw, dh));
    else
      w = std::min(w, evenCut(dh, dw));
  }
  // Also undoes the rounding to even where a level's side is smaller, such as 1 against a cut of
  // 2.
  return IgcXY(int(std::min(dw, w)), int(std::min(dh, h)));
}
