/*
 * Checks the field values of a newly made request, and then the choice between a mosaic and
 * separate cells. That choice is driven by a table: each row sets the three switches on a new
 * request and passes cell size, image and area. The cover in grid cells is derived from the row's
 * own area and cell, so the two always describe the same pixels.
 */
#include "ImfCore/ImfRasRequest.h"

#include <gtest/gtest.h>

#include "ImfCore/ImfTileSettings.h"
#include "Irs/IrsPixelValue.h"

namespace {

TEST(ImfRasRequest, TheDefaultsAreTheWholeImageOnTheStatesOwnGrid) {
  ImfRasRequest r;
  EXPECT_EQ(r.scale, 1.0);
  EXPECT_EQ(r.cellSize, IgcXY(0, 0));
  EXPECT_TRUE(r.area.isEmpty());
  EXPECT_EQ(r.pixelType, 0);
  EXPECT_EQ(r.encoding, 0);
  EXPECT_TRUE(r.extendEdges);
  EXPECT_TRUE(r.mosaicIfSeveralCells);
  EXPECT_TRUE(r.mosaicIfMisaligned);
  EXPECT_FALSE(r.mosaicIfOddCells);
  EXPECT_TRUE(r.fill == IrsDefaultPixelValue);
}

// Scales pixels by one over the cell side: (0,0)-(300,200) on cells of 128 becomes the 3 x 2 cells
// named in the first row below.
IgcRectArea coverOf(const IgcRect& area, IgcXY cell) {
  IgcRectArea c(area);
  c.scale(1.0 / cell.x, 1.0 / cell.y);
  return c;
}

// The area (256,0)-(310,100) needs a mosaic even with all switches off: it passes the image width
// of 300 but stays within the third grid column, which ends at 384. An odd side matters only when
// one cell does not span the image: 127 on 300 does, 301 on 301 does not.
TEST(ImfRasRequest, TheMosaicRuleDecidesInItsOrder) {
  struct Case {
    const char* what;
    bool several, misaligned, odd;
    IgcXY cell;
    IgcRect image, area;
    bool mosaic;
  } cases[] = {
      {"3 x 2 cells, several on", true, true, false, {128, 128}, {0, 0, 300, 200}, {0, 0, 300, 200}, true},
      {"3 x 2 cells, both off", false, false, false, {128, 128}, {0, 0, 300, 200}, {0, 0, 300, 200}, false},
      {"one whole cell", true, true, false, {128, 128}, {0, 0, 300, 200}, {128, 0, 256, 128}, false},
      {"one clipped edge cell", true, true, false, {128, 128}, {0, 0, 300, 200}, {256, 128, 300, 200}, false},
      {"misaligned", false, true, false, {128, 128}, {0, 0, 300, 200}, {10, 10, 100, 100}, true},
      {"misaligned off", false, false, false, {128, 128}, {0, 0, 300, 200}, {10, 10, 100, 100}, false},
      {"into the grid's right strip", false, false, false, {128, 128}, {0, 0, 300, 200}, {256, 0, 310, 100}, true},
      {"odd cell 127 on 300", false, false, true, {127, 127}, {0, 0, 300, 200}, {0, 0, 127, 127}, true},
      {"odd cell 301 on 301, inside", false, false, true, {301, 301}, {0, 0, 301, 301}, {0, 0, 301, 301}, false},
      {"odd cells off", false, false, false, {127, 127}, {0, 0, 300, 200}, {0, 0, 127, 127}, false},
      {"odd height", false, false, true, {128, 101}, {0, 0, 128, 200}, {0, 0, 128, 101}, true},
  };
  for (const Case& k : cases) {
    ImfRasRequest r;
    r.mosaicIfSeveralCells = k.several;
    r.mosaicIfMisaligned = k.misaligned;
    r.mosaicIfOddCells = k.odd;
    IgcRectArea area(k.area);
    EXPECT_EQ(r.useMosaic(k.cell, k.image, area, coverOf(k.area, k.cell)), k.mosaic) << k.what;
  }
}

}  // namespace
