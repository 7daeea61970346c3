#pragma once
// Brightness and contrast: every stored sample (black and pad included)
// through one tone curve around the middle of the sample range, as a table.
// Freeze covers the whole image, takes the fractions into -1..1, turns the
// brightness round for types where a larger sample is darker, builds the
// 8-bit table (it also serves the colour map) and, for a 16-bit image, the
// 16-bit one; a 16-bit raster of another image builds it on first use.
// Samples other than 8 and 16 bits are refused; the alpha plane is not
// touched.

#include <cstdint>

#include "ImfOp/ImfOpTable16.h"
#include "ImfOp/ImfOp_Filter1x1.h"

class ImfOp_BrightnessContrast : public ImfOp_Filter1x1 {
 public:
  // Integer percentages; the area is set by freeze.
  ImfOp_BrightnessContrast(const IgcRectArea& area, int32_t brightness, int32_t contrast) noexcept;
  // Fractions, stored as they are.
  ImfOp_BrightnessContrast(double brightness, double contrast) noexcept;

  void freeze() override;
  void computeRect(IrsRas& work) const override;
  void computeAlpha(IrsRas&) const override {}
  IgcSmartPointer<ImfNode> clone() const override;
  // The class line, then the brightness and the contrast.
  void store(IgcStorableWriter& out) const override;

  // The tone curve at x (0..1) around mid, with the frozen parameters.
  double curveValue(double x, double mid) const noexcept;
  double brightness() const noexcept { return brightness_; }
  double contrast() const noexcept { return contrast_; }
  double offset() const noexcept { return offset_; }
  const uint8_t* lut8() const noexcept { return lut8_; }
  const uint16_t* lut16() const;

 private:
  double brightness_;
  double contrast_;
  double offset_ = 0;
  uint8_t lut8_[256] = {};
  ImfOpTable16 lut16_;
};
