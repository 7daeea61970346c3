#pragma once
// The image file of Scitex CT files: bands of rows through the Scitex CT
// codec, with its colour map and resolution.

#include "IgcFf/IgcFfSct.h"
#include "ImfFile/ImfFileBands.h"

class ImfFileSct : public ImfFileBands<IgcFfSct> {
 public:
  // Opens the raw file for reading (create false), or creates a new file
  // from the bag's properties. The codec's exceptions leave the constructor.
  ImfFileSct(IgcFileRaw* file, const IgcBag* options, bool create);

  IrsRas colorMap() const override { return codec_.colorMap(); }
  IgcFXY dpi() const override { return codec_.dpi(); }
};
