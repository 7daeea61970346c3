#pragma once
// Diffuse: every pixel takes the colour of a pixel picked at random within
// the radius (the amount, at most the border of 10), or, by mode, per
// channel the smaller (1) or the larger (2) of that pixel's and its own; in
// CMYK 1 and 2 swap, so 1 always keeps the darker. Each tile draws from a
// fresh seed of the process-wide counter, so tiles follow the order they
// are computed in. Modes other than 1 and 2 take the picked pixel. The
// alpha plane passes unchanged.

#include <cstdint>

#include "ImfOp/ImfOp_FilterNxN.h"

class ImfOp_Diffuse : public ImfOp_FilterNxN {
 public:
  static constexpr int kBorder = 10;

  ImfOp_Diffuse(const IgcRectArea& area, int32_t amount, int32_t mode) noexcept;

  void computeRect(IrsRas& dst, const IrsRasConst& src) const override;
  void computeAlpha(IrsRas& dstAlpha, const IrsRasConst& srcAlpha) const override { copyAlpha(dstAlpha, srcAlpha); }
  IgcSmartPointer<ImfNode> clone() const override;

  // The filter over dst's pixels whose reach lies in src, drawing from the
  // seed. Sample types other than 8 and 16 bits, and more than four
  // components, are copied through.
  static void apply(IrsRas& dst, const IrsRasConst& src, int32_t amount, int32_t mode, int seed);

  const int32_t amount;
  const int32_t mode;
};
