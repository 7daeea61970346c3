#pragma once
// One integer 5x5 kernel with a divisor and an offset over the whole image:
// every channel but the pad the weighted sum of its 5 x 5 neighbourhood,
// divided toward zero, plus the offset, clamped; the pad channel takes the
// value of the channel computed just before it (0 when it is the first).
// A non-constant alpha plane is convolved as well.

#include <cstdint>

#include "ImfOp/ImfOp_FilterNxN.h"

struct ImfKernel5x5 {
  int32_t coefficient[25];  // row by row from the upper left; 12 the centre
  int32_t divisor;
  int32_t offset;
};

class ImfOp_Convolution5x5 : public ImfOp_FilterNxN {
 public:
  explicit ImfOp_Convolution5x5(const ImfKernel5x5& kernel) noexcept : kernel(kernel) { border = 2; }

  // Derived at every scale other than 1.
  int scaleSupport(double scale) const override { return scale == 1.0 ? 0 : 1; }
  // The changed area becomes the predecessor's whole image.
  void freeze() override;
  void computeRect(IrsRas& dst, const IrsRasConst& src) const override { apply(dst, src, kernel); }
  IgcSmartPointer<ImfNode> clone() const override;

  // The filter over dst's pixels whose neighbourhood lies in src. The sums
  // are exact (64 bits where 32 could overflow); a divisor of 0 divides by 1.
  // Sample types other than 8 and 16 bits, and more than four components,
  // are copied through.
  static void apply(IrsRas& dst, const IrsRasConst& src, const ImfKernel5x5& kernel);

  const ImfKernel5x5 kernel;
};
