/*
 * Lists the cells of an area, one entry each, and sorts them on request; since cells are
 * prepended, they stand in reverse scan order until sortBy runs.
 */
#include "ImfCore/ImfTileAddrSpatialList.h"

void ImfTileAddrSpatialList::addCover(const IgcRectArea& cover, double scale, const IgcXY& cellSize) {
  for (const IgcRect& r : cover)
    for (int row = r.y0; row < r.y1; ++row)
      for (int col = r.x0; col < r.x1; ++col) prepend(ImfTileAddrSpatial(scale, col, row, cellSize.x, cellSize.y));
}

void ImfTileAddrSpatialList::sortBy(const ImfTileAddrSpatialOrder& order) {
  root().sortWith(count(), [&order](const Node& a, const Node& b) { return order.less(a.value_, b.value_); });
}
