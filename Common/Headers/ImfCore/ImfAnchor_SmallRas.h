#pragma once
// The root of an image over a raster held in memory. Its one primary tile,
// full resolution and the whole image, is the raster itself, complete when
// made and never purged; every reduced level and other pixel type derives
// from it like any derived tile.

#include "ImfCore/ImfLeafNode.h"
#include "ImfCore/ImfTile.h"
#include "Irs/IrsRas.h"

class ImfAnchor_SmallRas : public ImfLeafNode {
 public:
  // Position from the raster's first corner; the view re-rooted at (0,0);
  // dimensions and pixel type from the raster.
  explicit ImfAnchor_SmallRas(const IrsRas& raster);

  const IrsRas& raster() const noexcept { return raster_; }

  // Its only primary tile is complete when made: a fatal check.
  void* computeTile(ImfTile& tile, SupplierIter first, SupplierIter end) override;
  // The tile over the anchor's raster, its work done at once.
  ImfTile* createTile(const ImfTileAddr& addr) override;
  // 0 at full resolution, 1 below it, 3 above it.
  int scaleSupport(double scale) const override;
  // The whole image at every scale.
  IgcXY tileDim(double scale) const override;
  IgcSmartPointer<ImfNode> clone() const override { return {}; }

 private:
  IrsRas raster_;
};

// The small-raster anchor's tile: never purged.
class ImfTile_SmallRas : public ImfTile {
 public:
  ImfTile_SmallRas(const ImfTileAddr& addr, const IrsRas& raster);
  bool isPurgeable() const override { return false; }
};
