/*
 * Serves a given raster as an image whose tiles hold it from the start. createTile passes the
 * raster to a tile that its constructor marks done, so computeTile has nothing to compute and a
 * call to it is unrecoverable.
 */
#include "ImfCore/ImfAnchor_SmallRas.h"

#include "Igc/IgcKeys.h"
#include "ImfCore/ImfTileAddr.h"
#include "Irs/IrsBagItems.h"

ImfAnchor_SmallRas::ImfAnchor_SmallRas(const IrsRas& raster) : raster_(raster) {
  IgcBag* bag = writableBag();
  // The position must be read before moveTo; after it, minXY would be 0, 0.
  bag->put(new IgcBagItem_IgcXY(IgcKey_ImagePosition::id(), raster_.rect().minXY()));
  raster_.moveTo(IgcXY(0, 0));
  bag->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), raster_.rect().size()));
  bag->put(new IgcBagItem_int(IgcKey_ImagePixelType::id(), raster_.pixelType().id()));
}

void* ImfAnchor_SmallRas::computeTile(ImfTile&, SupplierIter, SupplierIter) {
  IgcUnrecoverable(IgcNewWhere("ImfAnchor_SmallRas", __LINE__));
}

ImfTile* ImfAnchor_SmallRas::createTile(const ImfTileAddr& addr) { return new ImfTile_SmallRas(addr, raster_); }

// Only full scale gives 0, the class isPrimary requires before insertTile calls createTile.
int ImfAnchor_SmallRas::scaleSupport(double scale) const {
  if (scale == 1.0) return 0;
  return scale > 1.0 ? 3 : 1;
}

IgcXY ImfAnchor_SmallRas::tileDim(double scale) const { return dimAtScale(scale); }

ImfTile_SmallRas::ImfTile_SmallRas(const ImfTileAddr& addr, const IrsRas& raster) : ImfTile(addr, GivenRaster{}) {
  setRas(raster);
  markDone();
}
