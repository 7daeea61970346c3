/*
 * Serves an image of a single colour: the constructor records position, size and pixel type in the
 * bag, and computeTile fills the tile it is given, without using any supplier.
 */
#include "ImfCore/ImfAnchor_Solid.h"

#include "Igc/IgcKeys.h"
#include "ImfCore/ImfTile.h"
#include "Irs/IrsBagItems.h"

ImfAnchor_Solid::ImfAnchor_Solid(const IgcRect& rect, const IrsPixelValue& color) : color_(color) {
  IgcBag* bag = writableBag();
  bag->put(new IgcBagItem_IgcXY(IgcKey_ImagePosition::id(), rect.minXY()));
  bag->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), rect.size()));
  bag->put(new IgcBagItem_int(IgcKey_ImagePixelType::id(), color.pixelType().id()));
}

void* ImfAnchor_Solid::computeTile(ImfTile& tile, SupplierIter, SupplierIter) {
  // fill converts the colour to the tile's pixel type.
  tile.ras(tile.rasSpec()).fill(color_);
  return nullptr;
}
