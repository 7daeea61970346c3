#pragma once
// The base of neighbourhood operators: each output pixel depends on the
// input pixels within `border` of it. A tile first requests the
// predecessor's pixels of its rectangle grown by the border (black with zero
// alpha beyond the image), then computes from that one raster. Only full
// resolution is computed: reduced scales derive from full-resolution tiles.

#include <cstdint>

#include "ImfCore/ImfLeafNode.h"
#include "Irs/IrsPixelType.h"
#include "Irs/IrsRas.h"

class ImfOp_FilterNxN : public ImfLeafNode {
 public:
  ImfOp_FilterNxN() noexcept = default;
  ~ImfOp_FilterNxN() override = default;

  // First run: the request for the grown rectangle; second run: the
  // neighbourhood driver. Always null.
  void* computeTile(ImfTile& tile, SupplierIter first, SupplierIter end) override;
  bool needsBackground() const override { return false; }
  // Derived from finer levels at every scale below 1.
  int scaleSupport(double scale) const override;

  // The operator: dst over its rectangle from src, which covers it grown by
  // the border.
  virtual void computeRect(IrsRas& dst, const IrsRasConst& src) const = 0;
  // The alpha planes: a constant source alpha converted into the
  // destination's, another one filtered as colour.
  virtual void computeAlpha(IrsRas& dstAlpha, const IrsRasConst& srcAlpha) const;
  virtual void workingPixelType(IrsPixelType& dstType, IrsPixelType& srcType) const {
    (void)dstType;
    (void)srcType;
  }
  virtual double epsilon() const { return 1e-06; }

  // The driver on the tile's raster and the source view.
  void runNeighbourhood(IrsRas& dst, const IrsRasConst& src) const;

  int32_t border = 1;

 protected:
  // The alpha copied unchanged, for the operators that keep their alpha.
  static void copyAlpha(IrsRas& dstAlpha, const IrsRasConst& srcAlpha) { dstAlpha.copy(srcAlpha); }
};
