/*
 * Applies a gamma curve through lookup tables. The constructor fills the 8-bit table, while the
 * 16-bit one is filled by a callback given to lut16_. computeRect wraps the table step in
 * ImfOpPremultipliedForm and leaves other sample types untouched.
 */
#include "ImfOp/ImfOp_GammaCorrection.h"

#include <cmath>

#include "ImfOp/ImfOpPointKernels.h"
#include "ImfOp/ImfOpPremultipliedForm.h"

namespace {

// A gamma that is not a positive number counts as 1 (the power would be
// infinite or undefined).
double usableGamma(double g) { return g > 0 ? g : 1.0; }

}  // namespace

ImfOp_GammaCorrection::ImfOp_GammaCorrection(const IgcRectArea& area, double gamma) : gamma_(usableGamma(gamma)) {
  setArea(area);
  for (int i = 0; i < 256; ++i) {
    // With gamma 2, sample 64 becomes about 0.501 and is stored as 128.
    const double y = std::pow(i * 0.00392156862745098, 1 / gamma_);
    lut8_[i] = static_cast<uint8_t>(static_cast<int>(y * 255 + 0.5));
  }
}

double ImfOp_GammaCorrection::gammaOfStrength(int32_t a) noexcept {
  // Both branches meet at gamma 1 for strength 0; 100 gives 4 and -100 gives 0.5.
  return a >= 0 ? 1 + 0.03 * a : 1 / (1 - 0.01 * a);
}

const uint16_t* ImfOp_GammaCorrection::lut16() const {
  return lut16_.get([this](uint16_t* t) {
    for (int i = 0; i < 65536; ++i) {
      const double y = std::pow(i * 1.5259021896696422e-05, 1 / gamma_);
      t[i] = static_cast<uint16_t>(static_cast<int>(y * 65535 + 0.5));
    }
  });
}

void ImfOp_GammaCorrection::computeRect(IrsRas& work) const {
  const IgcDataTypeId d = work.pixelType().dataType();
  if (d != IgcDtBit8Id && d != IgcDtBit16Id) return;
  ImfOpPremultipliedForm form(work);
  if (d == IgcDtBit8Id)
    ImfOpApplyTable8(work, lut8_);
  else
    ImfOpApplyTable16(work, lut16());
  // The form is restored only after the table has been applied.
  form.restore();
}

IgcSmartPointer<ImfNode> ImfOp_GammaCorrection::clone() const {
  IgcSmartPointer<ImfNode> n(new ImfOp_GammaCorrection(area(), gamma_));
  return n;
}
