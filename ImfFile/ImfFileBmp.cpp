/*
 * Opens or creates a BMP through the codec and sets up its bands.
 */
#include "ImfFile/ImfFileBmp.h"

ImfFileBmp::ImfFileBmp(IgcFileRaw* file, const IgcBag* options, bool create)
    : ImfFileBands(file),
      order_(ImfTileAddrSpatialOrder::isHorz | ImfTileAddrSpatialOrder::increasingX |
             ImfTileAddrSpatialOrder::increasingY) {
  if (create) {
    codec_.createFromProps(file, options);
    setWriting();
  } else {
    codec_.open(file);
  }
  // Rows stored bottom up run against increasing Y, which the codec knows only once opened or
  // created.
  if (codec_.bottomUp()) order_ &= ~ImfTileAddrSpatialOrder::increasingY;
  setBandTile(imageSize(options));
}
