#pragma once
// The image file of PICT files: bands of rows through the Pict codec, with
// its colour map and alpha.

#include "IgcFf/IgcFfPict.h"
#include "ImfFile/ImfFileBands.h"

class ImfFilePict : public ImfFileBands<IgcFfPict> {
 public:
  // Opens the raw file for reading (create false), or creates a new file
  // from the bag's properties. The codec's exceptions leave the constructor.
  ImfFilePict(IgcFileRaw* file, const IgcBag* options, bool create);

  IrsRas colorMap() const override { return codec_.colorMap(); }
  bool hasAlpha() const override { return codec_.hasAlpha(); }
};
