#pragma once
// The base of point operators: each output pixel depends only on the input
// pixel at the same place. Tiles are filled with the predecessor's pixels
// before computeTile runs (the background), and the operator transforms the
// tile's raster in place; point operators are computed directly on every
// pyramid level.

#include "ImfCore/ImfLeafNode.h"
#include "Irs/IrsPixelType.h"
#include "Irs/IrsRas.h"

class ImfOp_Filter1x1 : public ImfLeafNode {
 public:
  ImfOp_Filter1x1() noexcept = default;
  ~ImfOp_Filter1x1() override = default;

  // The point driver over the tile's raster; always null (the run is over).
  void* computeTile(ImfTile& tile, SupplierIter first, SupplierIter end) override;
  bool needsBackground() const override { return true; }

  // The operator on a working raster, in place over its whole rectangle.
  virtual void computeRect(IrsRas& work) const = 0;
  // The alpha plane of the working raster: a constant plane (solid, zero or
  // one) is left, another one transformed as colour.
  virtual void computeAlpha(IrsRas& alpha) const;
  // The type the operator works in, given the tile raster's; unchanged here.
  virtual void workingPixelType(IrsPixelType& type) const { (void)type; }
  virtual double epsilon() const { return 1e-06; }

  // The driver on one raster (the tile's): working type, alpha, the
  // operator, and the conversion back when the working raster is another.
  void runPoint(IrsRas& ras) const;
};
