#pragma once
// The image file of PCX files: bands of rows through the PCX codec, with
// its colour map and alpha.

#include "IgcFf/IgcFfPcx.h"
#include "ImfFile/ImfFileBands.h"

class ImfFilePcx : public ImfFileBands<IgcFfPcx> {
 public:
  // Opens the raw file for reading (create false), or creates a new file
  // from the bag's properties. The codec's exceptions leave the constructor.
  ImfFilePcx(IgcFileRaw* file, const IgcBag* options, bool create);

  IrsRas colorMap() const override { return codec_.colorMap(); }
  bool hasAlpha() const override { return codec_.hasAlpha(); }
};
