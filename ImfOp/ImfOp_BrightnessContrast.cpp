/*
 * Changes brightness and contrast of 8-bit and 16-bit samples through lookup tables. freeze()
 * clamps the settings, derives a signed offset from the predecessor's pixel type and fills the
 * tables from one shared curve; computeRect() then only looks samples up. So freeze() has to come
 * before computeRect(), and a change to either setting needs new tables. Other sample sizes raise
 * an exception in both.
 */
#include "ImfOp/ImfOp_BrightnessContrast.h"

#include <cmath>
#include <sstream>

#include "Igc/IgcException.h"
#include "Igc/IgcStorable.h"
#include "ImfOp/ImfOpColorMap.h"
#include "ImfOp/ImfOpPointKernels.h"

namespace {

const char kSampleSizes[] = "ImfOp_BrightnessContrast for 8-bit and 16-bit components only.";
const char kComponents[] = "ImfOp_BrightnessContrast for 1,2,3,4-component pixels only.";

// Into -1..1; not a number is -1.
double clampFraction(double v) {
  // The negated comparison also catches NaN, for which v < -1 would be false.
  if (!(v >= -1)) return -1;
  return v > 1 ? 1 : v;
}

}  // namespace

// Percentages become fractions, 50 giving 0.5; the area argument is ignored, as freeze() takes the
// area from the predecessor.
ImfOp_BrightnessContrast::ImfOp_BrightnessContrast(const IgcRectArea&, int32_t brightness, int32_t contrast) noexcept
    : brightness_(brightness * 0.01), contrast_(contrast * 0.01) {}

ImfOp_BrightnessContrast::ImfOp_BrightnessContrast(double brightness, double contrast) noexcept
    : brightness_(brightness), contrast_(contrast) {}

void ImfOp_BrightnessContrast::freeze() {
  ImfNode* pred = predecessorNode();
  const IrsPixelType t = pred ? pred->pixelType() : IrsPixelType(Irs::RGB);
  if (pred) setArea(IgcRectArea(IgcRect(pred->dim())));
  brightness_ = clampFraction(brightness_);
  contrast_ = clampFraction(contrast_);
  // Full brightness shifts by about 0.392 of the range, which is 100 of 255 levels at zero
  // contrast.
  offset_ = brightness_ * 0.39215686274509803;
  // For these types the sign flips, so positive brightness lowers the samples.
  if (t.colorGroup() == Irs::CG_CMYK || t.id() == Irs::WB || t.id() == Irs::WB16) offset_ = -offset_;
  if (t.dataType() != IgcDtBit8Id && t.dataType() != IgcDtBit16Id)
    IgcThrowUnsupported(IgcNewWhere("ImfOp_BrightnessContrast", __LINE__), kSampleSizes);
  for (int i = 0; i < 256; ++i) {
    // The midpoint is 128 / 255, so entry 128 is the fixed point of the contrast step; the 16-bit
    // table uses 0.5.
    const double v = curveValue(i * 0.00392156862745098, 0.5019607843137255);
    lut8_[i] = v <= 0 ? 0 : v >= 1 ? 255 : static_cast<uint8_t>(static_cast<int>(v * 255 + 0.5));
  }
  // The returned pointer is dropped: the call is there to have the table filled now, once offset_
  // and contrast_ are final.
  if (t.dataType() == IgcDtBit16Id) lut16();
  // Needs lut8_ complete, because the colour map goes through the same 8-bit table.
  ImfOpFreezeColorMap(*this, [this](IrsRas& map) { ImfOpApplyTable8(map, lut8_); });
  ImfOp_Filter1x1::freeze();
}

// Contrast scales the distance from mid: with mid 0.5 and no offset, x = 0.75 becomes 1 at
// contrast 0.5 (factor 2) and 0.625 at -0.5 (factor 0.5). Brightness is added before the scaling
// when contrast is zero or more, and after it when negative.
double ImfOp_BrightnessContrast::curveValue(double x, double mid) const noexcept {
  const double c = contrast_, b = offset_;
  double v = x;
  if (c >= 0) v = x + b;
  // Near full contrast 1 / (1 - c) would grow without bound and divide by zero at 1, so the curve
  // becomes a step at 0.5.
  if (c > 0.999999) return v >= 0.5 ? 1 : 0;
  const double f = c >= 0 ? 1 / (1 - c) : 1 + c;
  double g = mid + f * (v - mid);
  if (c < 0) g = g + b;
  return g < 0 ? 0 : g > 1 ? 1 : g;
}

const uint16_t* ImfOp_BrightnessContrast::lut16() const {
  return lut16_.get([this](uint16_t* t) {
    for (int i = 0; i < 65536; ++i) {
      const double v = curveValue(i * 1.5259021896696422e-05, 0.5);
      t[i] = v <= 0 ? 0 : v >= 1 ? 65535 : static_cast<uint16_t>(static_cast<int>(v * 65535 + 0.5));
    }
  });
}

void ImfOp_BrightnessContrast::computeRect(IrsRas& work) const {
  const IrsPixelType t = work.pixelType();
  if (t.dataType() != IgcDtBit8Id && t.dataType() != IgcDtBit16Id)
    IgcThrowUnsupported(IgcNewWhere("ImfOp_BrightnessContrast", __LINE__), kSampleSizes);
  if (t.numComponents() < 1 || t.numComponents() > 4)
    IgcThrowUnsupported(IgcNewWhere("ImfOp_BrightnessContrast", __LINE__), kComponents);
  if (t.dataType() == IgcDtBit8Id)
    ImfOpApplyTable8(work, lut8_);
  else
    ImfOpApplyTable16(work, lut16());
}

// Only the two settings are passed on; the copy needs its own freeze() to get tables.
IgcSmartPointer<ImfNode> ImfOp_BrightnessContrast::clone() const {
  IgcSmartPointer<ImfNode> n(new ImfOp_BrightnessContrast(brightness_, contrast_));
  return n;
}

// Writes the settings as fractions, not percentages; after freeze() they are the clamped values.
void ImfOp_BrightnessContrast::store(IgcStorableWriter& out) const {
  std::ostringstream head, body;
  head << "ImfOp_BrightnessContrast " << objectId();
  body << brightness_ << " " << contrast_;
  out.writeLine(head.str().c_str());
  out.writeLine(body.str().c_str());
}
