#pragma once
// Unsharp mask: every colour sample plus amount x its difference from a
// tent-weighted blur ((4n + 1) x (4n + 1), two running box sums per axis in
// integers), shrunk by a soft threshold, clamped to the sample range. Tiles
// at reduced scales are computed directly, with the radius and the amount
// adapted to the scale; the alpha plane passes unchanged. A second mode
// (`adaptive_`) sharpens reduced views only, with radius 1.

#include <cstdint>

#include "Igc/IgcXY.h"
#include "ImfOp/ImfOp_FilterNxN.h"

class ImfOp_UnsharpMask : public ImfOp_FilterNxN {
 public:
  // The largest radius taken (a larger one acts as this): tiles of at most
  // 1024 on a side, sums within 64 bits.
  static constexpr double kMaxRadius = 250.0;

  ImfOp_UnsharpMask() noexcept = default;
  ImfOp_UnsharpMask(const ImfOp_UnsharpMask& o) noexcept;
  static IgcSmartPointer<ImfOp_UnsharpMask> create();

  // The parameters at a scale. A negative or non-finite radius counts as 0,
  // one above kMaxRadius as kMaxRadius; the amount is never negative.
  double radiusAt(double scale) const noexcept;
  double amountAt(double scale) const noexcept;
  double thresholdAt(double scale) const noexcept;

  // Border twice the full-resolution radius rounded up; the changed area
  // the predecessor's whole image.
  void freeze() override;
  // At least 2^(ceil(log2 radius) + 2) on each side.
  IgcXY tileDim(double scale) const override;
  // Every scale computed directly.
  int scaleSupport(double) const override { return 0; }
  void computeRect(IrsRas& dst, const IrsRasConst& src) const override;
  void computeAlpha(IrsRas& dstAlpha, const IrsRasConst& srcAlpha) const override { copyAlpha(dstAlpha, srcAlpha); }
  IgcSmartPointer<ImfNode> clone() const override;
  void store(IgcStorableWriter& out) const override;

  // The sharpening of dst from src with the windows of n: src must cover
  // dst grown by 2n (else, and for sample types other than 8 and 16 bits,
  // src is copied through). threshold is a fraction of 255 sample units
  // for either depth; an amount of -1 writes the blur itself.
  static void apply(IrsRas& dst, const IrsRasConst& src, double amount, int n, double threshold);

  double amount_ = 0.5;
  double threshold_ = 0.0;
  double radius_ = 1.0;
  double adaptive_ = 0.0;
};
