#pragma once
// Trace contour: a pixel where any component's Sobel gradient, divided by 8
// toward zero, exceeds the level in either direction becomes the contour
// value in every component, any other pixel the background value. Contours
// are full scale on zero (white on black) in additive images and the other
// way round where the zero sample is not black; `invert` swaps them. The
// alpha plane passes unchanged.

#include <cstdint>

#include "ImfOp/ImfOp_FilterNxN.h"

class ImfOp_TraceContour : public ImfOp_FilterNxN {
 public:
  ImfOp_TraceContour(const IgcRectArea& area, int32_t level, int32_t invert) noexcept;

  // Derived at every scale other than 1.
  int scaleSupport(double scale) const override { return scale == 1.0 ? 0 : 1; }
  void computeRect(IrsRas& dst, const IrsRasConst& src) const override { apply(dst, src, level, invert); }
  void computeAlpha(IrsRas& dstAlpha, const IrsRasConst& srcAlpha) const override { copyAlpha(dstAlpha, srcAlpha); }
  IgcSmartPointer<ImfNode> clone() const override;

  struct Values {
    int contour, background;
  };
  // The two values of a pixel type, from its first component's map.
  static Values values(IrsPixelType type, int32_t invert);
  // The filter over dst's pixels whose neighbours lie in src. Sample types
  // other than 8 and 16 bits, and more than four components, are copied
  // through.
  static void apply(IrsRas& dst, const IrsRasConst& src, int32_t level, int32_t invert);

  const int32_t level;
  const int32_t invert;
};
