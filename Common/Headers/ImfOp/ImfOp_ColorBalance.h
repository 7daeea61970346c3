#pragma once
// Colour balance: each of red, green and blue (cyan, magenta and yellow on
// brightness) through its own curve: a shadow shift moves the black point,
// a highlight shift the white point, a midtone value sets the exponent. On
// 8- and 16-bit RGB and CMYK rasters, evaluated per sample; other rasters,
// black, pad samples and the alpha plane are left unchanged. An indexed
// image gets its colour map balanced instead.

#include <cstdint>

#include "ImfOp/ImfOp_Filter1x1.h"

class ImfOp_ColorBalance : public ImfOp_Filter1x1 {
 public:
  // values: shadows, midtones, highlights (red, green, blue each); the flag
  // chooses rebalancing (non-zero) or folding (zero).
  ImfOp_ColorBalance(const IgcRectArea& area, const int32_t* values, int preserveLuminosity) noexcept;

  void computeRect(IrsRas& work) const override;
  void computeAlpha(IrsRas&) const override {}
  void freeze() override;
  IgcSmartPointer<ImfNode> clone() const override;

  // The exponent of a midtone value.
  static double gammaOf(int32_t midtone) noexcept;

  int preserveLuminosity() const noexcept { return preserveLuminosity_; }
  // The normalised values.
  int32_t shadows_[3];
  int32_t midtones_[3];
  int32_t highlights_[3];

 private:
  struct Normalised {};
  ImfOp_ColorBalance(const IgcRectArea& area, const ImfOp_ColorBalance& from, Normalised) noexcept;
  void normalize() noexcept;

  int preserveLuminosity_;
};
