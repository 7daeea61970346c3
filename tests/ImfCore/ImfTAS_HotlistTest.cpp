// Hot lists: the bounded recency set of requested cells, and the image's
// noting of view requests into it.

#include "ImfCore/ImfTAS_Hotlist.h"

#include <gtest/gtest.h>

#include <vector>

#include "ImfCore/ImfImage.h"
#include "ImfCore/ImfTileSettings.h"
#include "ImfCore/Support/ImfTestLeaf.h"

namespace {

ImfTAS_HotlistKey cell(int col, int row, double scale = 1.0, int size = 128) {
  return ImfTAS_HotlistKey(ImfTileAddrSpatial(scale, col, row, size, size));
}

// Copies the spatial part of each entry, most recently touched first.
std::vector<ImfTileAddrSpatial> recency(const ImfTAS_HotlistSet& set) {
  std::vector<ImfTileAddrSpatial> out;
  for (const ImfTAS_Hotlist& e : set.recency()) out.push_back(e);
  return out;
}

}  // namespace

TEST(ImfTAS_Hotlist, OneCellPastTheCapacityDropsTheLeastRecentlyTouched) {
  ImfTAS_HotlistSet set;
  // Maps i to distinct cells, 200 to a row: the last one, 16384, is column 184 of row 81. It is
  // one more than the default capacity, so (0,0), touched first, has to go.
  for (int i = 0; i < 16385; ++i) set.touch(cell(i % 200, i / 200));
  EXPECT_EQ(set.count(), 16384);
  EXPECT_EQ(set.find(cell(0, 0)), nullptr);
  EXPECT_NE(set.find(cell(1, 0)), nullptr);
  EXPECT_NE(set.find(cell(16384 % 200, 16384 / 200)), nullptr);
  // Walking the list must give the same number as the counter.
  EXPECT_EQ(int(recency(set).size()), 16384);
}

TEST(ImfTAS_Hotlist, TouchingACellAgainMovesItToTheFrontWithoutCountingIt) {
  ImfTAS_HotlistSet set(3);
  set.touch(cell(0, 0));
  set.touch(cell(1, 0));
  set.touch(cell(2, 0));
  set.touch(cell(0, 0));
  EXPECT_EQ(set.count(), 3);
  std::vector<ImfTileAddrSpatial> want = {cell(0, 0), cell(2, 0), cell(1, 0)};
  // The second touch of (0,0) moved it from the back to the front, leaving (1,0) as the next to be
  // dropped.
  EXPECT_EQ(recency(set), want);
  // Now the least recent is (1,0).
  set.touch(cell(5, 5));
  EXPECT_EQ(set.find(cell(1, 0)), nullptr);
  EXPECT_NE(set.find(cell(0, 0)), nullptr);
  // Cells differing only in scale or size are different cells.
  set.touch(cell(5, 5, 0.5));
  set.touch(cell(5, 5, 1.0, 64));
  EXPECT_EQ(set.count(), 3);
  EXPECT_NE(set.find(cell(5, 5)), nullptr);
}

// Cells are noted in reading order, so the newest-first lists are reversed. At 0.5 a rectangle
// ending at 129 crosses the cell edge by one pixel and meets 2 x 2 cells. Row 1 is noted although
// the image is only 100 high there. At 0.75 the single cell measures 225 x 150.
TEST(ImfTAS_Hotlist, AnImageNotesTheCellsAViewRequestMeets) {
  struct Case {
    const char* what;
    IgcRect rect;
    double scale;
    std::vector<ImfTileAddrSpatial> newestFirst;
  } cases[] = {
      {"two cells of a row", IgcRect(100, 0, 200, 10), 1.0, {cell(1, 0), cell(0, 0)}},
      {"a cell edge is not met", IgcRect(128, 128, 256, 256), 1.0, {cell(1, 1)}},
      {"rows from the top, columns from the left", IgcRect(0, 0, 129, 129), 0.5,
       {cell(1, 1, 0.5), cell(0, 1, 0.5), cell(1, 0, 0.5), cell(0, 0, 0.5)}},
      // Not a power of two: the whole image at the scale is one cell.
      {"one whole-image cell at 0.75", IgcRect(0, 0, 10, 10), 0.75,
       {ImfTileAddrSpatial(0.75, 0, 0, 225, 150)}},
      {"nothing above scale 1", IgcRect(0, 0, 100, 100), 2.0, {}},
  };
  // The expected cells are built with a side of 128, so another tile dimension would make the
  // table meaningless.
  ASSERT_EQ(ImfTileSettings::tileDim(), 128);
  for (const Case& c : cases) {
    // A new image for each case keeps earlier cells out of its hot list.
    auto root = ImfTestLeaf::root(IgcXY(300, 200));
    auto image = ImfImage::create(root.get());
    image->noteRequest(c.rect, c.scale);
    EXPECT_EQ(recency(image->hotList()), c.newestFirst) << c.what;
  }
}
