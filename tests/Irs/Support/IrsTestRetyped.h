#pragma once
// Test helper: a raster stored as one pixel type and labelled as another,
// for types whose buffers cannot be made (floats, indexed types with a
// colour map the test sets).

#include "Irs/IrsBuf_Raster.h"

class IrsTestRetyped : public IrsBuf_Raster {
 public:
  IrsTestRetyped(Irs::PixelTypeId storage, Irs::PixelTypeId shown, int w, int h)
      : IrsBuf_Raster(IrsRasSpec(storage, IgcRect(0, 0, w, h)), {}, IgcXY()), shown_(shown) {}
  const IrsPixelType& pixelType() const override { return shown_; }
  IgcSmartPointer<IrsBuf> colormap() const override { return map_; }
  IgcSmartPointer<IrsBuf> map_;

 private:
  IrsPixelType shown_;
};
