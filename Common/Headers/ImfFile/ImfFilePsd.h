#pragma once
// The image file of Photoshop files: bands of rows of the merged image
// through the PSD codec, into the tiles' page-pool memory, with its
// resolution and alpha.

#include "IgcFf/IgcFfPsd.h"
#include "ImfFile/ImfFileBands.h"

class ImfFilePsd : public ImfFileBands<IgcFfPsd> {
 public:
  // Opens the raw file for reading with the bag (create false), or creates
  // a new file from the bag's properties. The codec's exceptions leave the
  // constructor.
  ImfFilePsd(IgcFileRaw* file, const IgcBag* options, bool create);

  // The codec's check: returns when the open file may be saved onto.
  void checkSaveOntoExisting() const override { const_cast<IgcFfPsd&>(codec_).checkSave(); }
  IgcFXY dpi() const override { return codec_.dpi(); }
  bool hasAlpha() const override { return codec_.hasAlpha(); }

 protected:
  IrsRas readRows(int y0, int y1) override { return codec_.readRows(y0, y1, ImfTile::rasterAllocator()); }
};
