#pragma once
// The image file of BMP files: bands of rows through the BMP codec, with
// its colour map and resolution. A bottom-up file is best read from its
// last band up.

#include "IgcFf/IgcFfBmp.h"
#include "ImfFile/ImfFileBands.h"

class ImfFileBmp : public ImfFileBands<IgcFfBmp> {
 public:
  // Opens the raw file for reading (create false), or creates a new file
  // from the bag's properties. The codec's exceptions leave the constructor.
  ImfFileBmp(IgcFileRaw* file, const IgcBag* options, bool create);

  // The codec's check: returns when the open file may be saved onto.
  void checkSaveOntoExisting() const override { const_cast<IgcFfBmp&>(codec_).checkSave(); }
  IrsRas colorMap() const override { return codec_.colorMap(); }
  IgcFXY dpi() const override { return codec_.dpi(); }
  // Rows, x increasing, y increasing but for a bottom-up file.
  ImfTileAddrSpatialOrder tileOrder() const override { return ImfTileAddrSpatialOrder(order_); }

 private:
  int32_t order_;
};
