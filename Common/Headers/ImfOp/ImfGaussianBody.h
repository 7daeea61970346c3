#pragma once
// The Gaussian blur's arithmetic: Deriche's fourth-order recursive
// approximation of a Gaussian of standard deviation `radius` (pixels), one
// causal and one anticausal pass along every column, then along every row,
// in double precision; each pass's result is clamped to the sample range and
// truncated. The cost per sample does not depend on the radius; the source
// must cover the destination grown by `border` on every side.

#include <cstdint>

#include "Irs/IrsRas.h"

struct ImfGaussianBody {
  // Radii with finite coefficients and a border that fits: from kMinRadius
  // to kMaxRadius. Smaller radii give degenerate coefficients (not numbers
  // at 0), larger ones borders of many thousands of pixels around every
  // tile (3426 at the largest).
  static constexpr double kMinRadius = 0.1;
  static constexpr double kMaxRadius = 1000.0;
  static bool acceptsRadius(double radius) noexcept { return radius >= kMinRadius && radius <= kMaxRadius; }

  // The margin around each tile: b = trunc(sqrt(r * r * 11.08252)), made
  // even, plus 64 up to radius 120 and plus 96 above.
  static int32_t borderFor(double radius) noexcept;

  // The coefficients of a radius; one outside the accepted range (or not
  // a number) is taken as the nearest accepted radius.
  explicit ImfGaussianBody(double radius) noexcept;

  // The blur of src into dst over dst's rectangle; src must cover it grown
  // by `border` inside its buffer, else IgcEx_LogicError "Gaussian source
  // does not cover the border". dst is computed in premultiplied form and
  // returned to its own form. Samples other than 8 and 16 bits: nothing is
  // written. vectorLoops false takes the loops a processor without AVX2
  // runs (the same results, bit for bit).
  void apply(IrsRas& dst, const IrsRasConst& src, bool vectorLoops = true) const;

  double radius;
  int32_t border;
  double causalNum[5];       // N0..N4 (N4 = 0)
  double anticausalNum[5];   // M0..M4 (M0 = 0)
  double denom[5];           // D0..D4 (D0 = 0)
  double anticausalDenom[5];
  double causalEdge[5];      // the steady state's weights before a run's start
  double anticausalEdge[5];  // and after its end
};
