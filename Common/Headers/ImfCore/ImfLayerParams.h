#pragma once
// How one layer is laid over the ones before it: two opacity factors, the
// position of the layer image's origin, and for mask layers a colour and
// three option bytes. The "set" bits tell which of colour and options this
// layer gave itself, for combining the parameters of nested groups.

#include <cstdint>

#include "Igc/IgcXY.h"

// Red, green, blue; their complements; a zero byte; alpha.
struct ImfLayerColor {
  uint8_t red = 0, green = 0, blue = 0;
  uint8_t notRed = 255, notGreen = 255, notBlue = 255;
  uint8_t zero = 0;
  uint8_t alpha = 255;

  // Each clamped to 0..255.
  void setRGB(int r, int g, int b) noexcept;
  void setAlpha(int a) noexcept;
  // Compared on the complements, the zero byte and alpha.
  bool sameAs(const ImfLayerColor& o) const noexcept {
    return notRed == o.notRed && notGreen == o.notGreen && notBlue == o.notBlue && zero == o.zero &&
           alpha == o.alpha;
  }
};
static_assert(sizeof(ImfLayerColor) == 8);

struct ImfLayerParams {
  enum SetBit : uint8_t { kColorSet = 1, kOption0Set = 2, kOption1Set = 4, kUseMaskAsIsSet = 8 };
  static constexpr int kUseMaskAsIs = 2;

  int32_t opacityA = 255;
  int32_t opacityB = 255;
  IgcXY offset;
  ImfLayerColor color;
  uint8_t options[3] = {0, 0, 0};
  uint8_t setBits = 0;

  bool useMaskAsIs() const noexcept { return options[kUseMaskAsIs] != 0; }
  // The 8-bit product of the two factors, (a * b + 127) / 255.
  int32_t effectiveOpacity() const noexcept;
  // The parameters of a layer of a nested group as the outer group sees them.
  static ImfLayerParams compose(const ImfLayerParams& outer, const ImfLayerParams& inner) noexcept;
};

// (a * b + 127) / 255 for factors of 0..255.
int32_t ImfMul8(int32_t a, int32_t b) noexcept;
