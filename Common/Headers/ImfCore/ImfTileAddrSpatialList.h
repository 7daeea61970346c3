#pragma once
// A list of spatial tile addresses: the cells a raster request is split into.

#include "Igc/IgcListT.h"
#include "Igc/IgcRectArea.h"
#include "Igc/IgcXY.h"
#include "ImfCore/ImfTileAddrSpatial.h"
#include "ImfCore/ImfTileAddrSpatialOrder.h"

struct Imf_TASL___cmp {
  bool operator()(const ImfTileAddrSpatial& a, const ImfTileAddrSpatial& b) const noexcept {
    return ImfTileAddrSpatialOrder().less(a, b);
  }
};

class ImfTileAddrSpatialList : public IgcListT<ImfTileAddrSpatial, Imf_TASL___cmp> {
 public:
  // For every rectangle of an area of grid cells, row by row from its top
  // and, within a row, column by column from the left, puts the address
  // (scale, column, row, cell size) at the front of the list: the list ends
  // up reversed, and its users sort it with an order first.
  void addCover(const IgcRectArea& cover, double scale, const IgcXY& cellSize);
  // Sorts the list into the order's visiting order (stable).
  void sortBy(const ImfTileAddrSpatialOrder& order);
};
