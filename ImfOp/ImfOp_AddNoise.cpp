/*
 * Adds uniform or Gaussian noise in place to 8-bit and 16-bit pixels of one to four components;
 * other types are left as they are. computeRect derives the noise scale from the amount, creates
 * both generators and lends them to a parameter object that is applied to each pixel.
 */
#include "ImfOp/ImfOp_AddNoise.h"

#include <algorithm>
#include <cmath>

#include "Igc/IgcRandomGauss.h"
#include "ImfOp/ImfOpPointKernels.h"
#include "ImfOp/ImfOpPremultipliedForm.h"

namespace {

struct NoiseParams {
  int64_t M, half;
  bool uniform, mono;
  IgcRandomInt& ints;
  IgcRandomGauss& gauss;

  // Uses the current draw, then advances, so the next call sees a new one; subtracting half the
  // scale centres the offsets.
  int64_t uniformOffset() {
    const int64_t u = ints.value();
    ints.advance();
    return u - half;
  }
  double gaussValue() {
    const double g = gauss.value();
    gauss.next();
    return g;
  }
  // Clamping to 0..M comes before the casts, so the result fits T; the fraction is cut off, 10 +
  // 3.7 giving 13.
  template <class T>
  T add(T x, double d) const {
    return static_cast<T>(static_cast<int64_t>(std::clamp(double(x) + d, 0.0, double(M))));
  }
  template <class T>
  void apply(T* s, int n) {
    // One draw serves all components here. It is truncated before the sum, so -0.5 leaves 10 at
    // 10, whereas the per-component branch below gives 9.
    if (mono) {
      const double d = uniform ? double(uniformOffset()) : std::trunc(gaussValue());
      for (int c = 0; c < n; ++c) s[c] = add(s[c], d);
    } else {
      for (int c = n - 1; c >= 0; --c) s[c] = add(s[c], uniform ? double(uniformOffset()) : gaussValue());
    }
  }
};

}  // namespace

// Amount 50 gives 50 * 512 / 100 = 256.
int32_t ImfOp_AddNoise::noiseScale() const noexcept {
  // amount x 512 passed int32 beyond 4194303; negative amounts add nothing.
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{amount_} * 512 / 100, 0, 2147483646));
}

void ImfOp_AddNoise::computeRect(IrsRas& work) const {
  const IrsPixelType t = work.pixelType();
  const bool wide = t.dataType() == IgcDtBit16Id;
  const int n = t.numComponents();
  if ((!wide && t.dataType() != IgcDtBit8Id) || n < 1 || n > 4 || t.colorGroup() == Irs::CG_Index) return;
  ImfOpPremultipliedForm form(work);
  const int32_t S = noiseScale();
  IgcRandomInt ints(IgcRandom::uniqueSeed(), 0, S);
  IgcRandomGauss gauss(IgcRandom::uniqueSeed());
  gauss.setParams(0.0, S);
  // Holds references to the two local generators, so it must not outlive this call.
  NoiseParams p{wide ? 65535 : 255, S >> 1, distribution_ != 0, monochromatic_ != 0, ints, gauss};
  if (wide)
    ImfOpApplyPixelRule<unsigned short>(work, [&p, n](unsigned short* s) { p.apply(s, n); });
  else
    ImfOpApplyPixelRule<unsigned char>(work, [&p, n](unsigned char* s) { p.apply(s, n); });
  form.restore();
}

IgcSmartPointer<ImfNode> ImfOp_AddNoise::clone() const {
  IgcSmartPointer<ImfNode> c(new ImfOp_AddNoise(area(), amount_, distribution_, monochromatic_));
  return c;
}
