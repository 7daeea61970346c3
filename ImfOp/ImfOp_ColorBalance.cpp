/*
 * Applies one tone curve to each of the three colour channels of RGB or CMYK pixels. The public
 * values are normalised once on construction; computeRect turns them into a ColorBalanceRecord and
 * runs its curve over 8- or 16-bit samples, and other types are left as they are. freeze puts the
 * colour map through the same computeRect.
 */
#include "ImfOp/ImfOp_ColorBalance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "ImfOp/ImfOpColorMap.h"
#include "ImfOp/ImfOpPointKernels.h"

namespace {

// Values beyond int32 (sums of untrusted values) stop at its ends.
int32_t saturate(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// What one computeRect needs: per channel the shifts, exponent, divisor and
// sample position, and the largest sample.
struct ColorBalanceRecord {
  int64_t shadow[3], highlight[3], divisor[3];
  double gamma[3];
  int pos[3];
  int64_t maxValue;

  void prepare(const ImfOp_ColorBalance& op, int64_t max, const int* positions) {
    maxValue = max;
    for (int k = 0; k < 3; ++k) {
      shadow[k] = op.shadows_[k];
      highlight[k] = op.highlights_[k];
      divisor[k] = max + shadow[k] - highlight[k];
      gamma[k] = ImfOp_ColorBalance::gammaOf(op.midtones_[k]);
      pos[k] = positions[k];
    }
  }
  // The curve of channel k at v. A divisor at or below 0 is met only at
  // v = -s (between the clips), where the curve starts at 0.
  int64_t curve(int k, int64_t v) const {
    // After normalize, shadow is at most 0 and highlight at least 0, so the two cut off the ends
    // and stretch the middle. With maxValue 255, shadow -20, highlight 30 and gamma 1 the divisor
    // is 205: 20 gives 0, 122 gives 102 / 205 * 255 = 126, and 225 gives 255.
    if (maxValue - v < highlight[k]) return maxValue;
    if (v < -shadow[k]) return 0;
    if (divisor[k] <= 0) return 0;
    return static_cast<int64_t>(std::pow(double(v + shadow[k]) / double(divisor[k]), gamma[k]) * double(maxValue));
  }
};

template <class T>
void balance(IrsRas& work, const ColorBalanceRecord& rec, bool inks) {
  ImfOpApplyPixelRule<T>(work, [&rec, inks](T* s) {
    for (int k = 0; k < 3; ++k) {
      T& v = s[rec.pos[k]];
      // Inks are complemented before and after the curve, so it works on lightness as it does for
      // RGB: ink 0 is looked up as maxValue.
      v = static_cast<T>(inks ? rec.maxValue - rec.curve(k, rec.maxValue - v) : rec.curve(k, v));
    }
  });
}

}  // namespace

ImfOp_ColorBalance::ImfOp_ColorBalance(const IgcRectArea& area, const int32_t* values, int preserveLuminosity) noexcept
    : preserveLuminosity_(preserveLuminosity) {
  setArea(area);
  int32_t v[9] = {};
  if (values) std::memcpy(v, values, sizeof v);
  for (int k = 0; k < 3; ++k) {
    shadows_[k] = v[k];
    midtones_[k] = v[3 + k];
    highlights_[k] = v[6 + k];
  }
  normalize();
}

// Copies the values without calling normalize, which is not repeatable: a second pass could add
// half the shadows and highlights to the midtones again.
ImfOp_ColorBalance::ImfOp_ColorBalance(const IgcRectArea& area, const ImfOp_ColorBalance& from, Normalised) noexcept
    : preserveLuminosity_(from.preserveLuminosity_) {
  setArea(area);
  std::memcpy(shadows_, from.shadows_, sizeof shadows_);
  std::memcpy(midtones_, from.midtones_, sizeof midtones_);
  std::memcpy(highlights_, from.highlights_, sizeof highlights_);
}

void ImfOp_ColorBalance::normalize() noexcept {
  // The old midtones are kept aside because each new one depends on the other two. Midtones 30, 0,
  // 0 become 30, -15, -15.
  const int64_t m[3] = {midtones_[0], midtones_[1], midtones_[2]};
  if (preserveLuminosity_) {
    for (int k = 0; k < 3; ++k) midtones_[k] = saturate(m[k] - (m[(k + 1) % 3] + m[(k + 2) % 3]) / 2);
    const int64_t top = *std::max_element(shadows_, shadows_ + 3);
    const int64_t low = *std::min_element(highlights_, highlights_ + 3);
    for (int k = 0; k < 3; ++k) {
      shadows_[k] = saturate(shadows_[k] - top);
      highlights_[k] = saturate(highlights_[k] - low);
    }
  } else {
    for (int k = 0; k < 3; ++k) {
      // The halves must be added before the clipping below, which drops positive shadows and
      // negative highlights. A shadow of 40 thus still raises the midtone by 20 and then becomes
      // 0.
      midtones_[k] = saturate(m[k] + shadows_[k] / 2 + highlights_[k] / 2);
      shadows_[k] = std::min(shadows_[k], 0);
      highlights_[k] = std::max(highlights_[k], 0);
    }
  }
}

double ImfOp_ColorBalance::gammaOf(int32_t m) noexcept {
  // The four pieces meet at their borders: -100 gives 2, 0 gives 1 and 100 gives 0.5. Positive
  // midtones lighten (50 gives 1 / 1.5) and negative ones darken (-50 gives 1.5).
  if (m < -100) return 2 - (m + 100.0) * 0.02;
  if (m < 0) return 1 - m * 0.01;
  if (m <= 100) return 1 / (1 + m * 0.01);
  return 1 / (2 + (m - 100.0) * 0.02);
}

void ImfOp_ColorBalance::computeRect(IrsRas& work) const {
  const IrsPixelType t = work.pixelType();
  const bool wide = t.dataType() == IgcDtBit16Id;
  if (!wide && t.dataType() != IgcDtBit8Id) return;
  int pos[3];
  bool inks;
  if (t.colorGroup() == Irs::CG_RGB) {
    inks = false;
    pos[0] = IrsComponentIndex(t.id(), Irs::SemRGB_R);
    pos[1] = IrsComponentIndex(t.id(), Irs::SemRGB_G);
    pos[2] = IrsComponentIndex(t.id(), Irs::SemRGB_B);
  } else if (t.colorGroup() == Irs::CG_CMYK) {
    inks = true;
    pos[0] = IrsComponentIndex(t.id(), Irs::SemCMYK_C);
    pos[1] = IrsComponentIndex(t.id(), Irs::SemCMYK_M);
    pos[2] = IrsComponentIndex(t.id(), Irs::SemCMYK_Y);
  } else {
    return;
  }
  // Single-plate types lack some of the three.
  if (pos[0] < 0 || pos[1] < 0 || pos[2] < 0) return;
  ColorBalanceRecord rec;
  rec.prepare(*this, wide ? 65535 : 255, pos);
  if (wide)
    balance<unsigned short>(work, rec, inks);
  else
    balance<unsigned char>(work, rec, inks);
}

void ImfOp_ColorBalance::freeze() {
  ImfOpFreezeColorMap(*this, [this](IrsRas& map) { computeRect(map); });
  ImfOp_Filter1x1::freeze();
}

IgcSmartPointer<ImfNode> ImfOp_ColorBalance::clone() const {
  IgcSmartPointer<ImfNode> n(new ImfOp_ColorBalance(area(), *this, Normalised{}));
  return n;
}
