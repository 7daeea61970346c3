// Tile-address sets and the cover lists of spatial addresses.

#include "ImfCore/ImfTileAddrSet.h"

#include <gtest/gtest.h>

#include <vector>

#include "ImfCore/ImfTileAddrSpatialList.h"

namespace {

// The links form a ring that closes at the list itself, which is no member, so the end is tested
// before object() is called.
std::vector<IgcXY> positions(ImfTAS_HL_List& list) {
  std::vector<IgcXY> out;
  for (ImfTAS_HL_Node* n = list.first(); n; n = n->next() == &list ? nullptr : n->next()->object())
    out.emplace_back(n->x, n->y);
  return out;
}

}  // namespace

// The two rectangles of the first area share (1,1), which is added once. The second area brings
// (1,0), already present and left in its place, and (2,0), which goes to the end.
TEST(ImfTileAddrSet, AddAreaAddsEachPositionOnceInTheOrderOfFirstAppearance) {
  ImfTileAddrSet set;
  IgcRectArea area(IgcRect(0, 0, 2, 2));
  area.addRect(1, 1, 3, 2);
  set.addArea(area, 1.0, IgcXY(128, 128));
  set.addArea(IgcRectArea(IgcRect(1, 0, 3, 1)), 1.0, IgcXY(128, 128));
  std::vector<IgcXY> want = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 1}, {2, 0}};
  EXPECT_EQ(positions(set.list()), want);
  EXPECT_EQ(set.count(), 6);

  ImfTAS_HL_Key key(ImfTileAddrSpatial(1.0, 2, 1, 128, 128));
  ASSERT_NE(set.contains(key), nullptr);
  EXPECT_EQ(set.contains(key)->x, 2);
  // Another scale or size is another member.
  EXPECT_EQ(set.contains(ImfTAS_HL_Key(ImfTileAddrSpatial(0.5, 2, 1, 128, 128))), nullptr);
  EXPECT_EQ(set.contains(ImfTAS_HL_Key(ImfTileAddrSpatial(1.0, 2, 1, 64, 128))), nullptr);
  // Deleting the pointer returned by the lookup is enough: the member unlinks itself, and the
  // count falls from 6 to 5.
  delete set.contains(key);  // a member deleted leaves table and list
  EXPECT_EQ(set.contains(key), nullptr);
  EXPECT_EQ(set.count(), 5);
  EXPECT_EQ(positions(set.list()).size(), 5u);
}

// The source holds three rows of eight. The wanted number is rounded up to the end of a row, so 9
// takes 16, while 100 takes all 24 and 0 takes none. What is taken leaves the source.
TEST(ImfTileAddrSet, TakeRunNeverSplitsATileRow) {
  struct Case {
    int n;
    int taken;
  } cases[] = {{1, 8}, {8, 8}, {9, 16}, {0, 0}, {100, 24}};
  for (const Case& c : cases) {
    ImfTileAddrSet source, dest;
    source.addArea(IgcRectArea(IgcRect(0, 0, 8, 3)), 1.0, IgcXY(128, 128));
    EXPECT_EQ(dest.takeRun(source.list(), c.n), c.taken) << "n " << c.n;
    EXPECT_EQ(dest.count(), c.taken);
    EXPECT_EQ(source.count(), 24 - c.taken);
  }
  ImfTileAddrSet empty, dest;
  EXPECT_EQ(dest.takeRun(empty.list(), 5), 0);
}

TEST(ImfTileAddrSet, TakeRunKeepsMembersAlreadyInTheSet) {
  ImfTileAddrSet source, dest;
  source.addArea(IgcRectArea(IgcRect(0, 0, 4, 1)), 0.5, IgcXY(128, 128));
  dest.addArea(IgcRectArea(IgcRect(2, 0, 3, 1)), 0.5, IgcXY(128, 128));
  // One tile is asked for, but its whole row of four goes. The result counts (2,0) too, although
  // dest already had it and keeps it in first place.
  EXPECT_EQ(dest.takeRun(source.list(), 1), 4);
  std::vector<IgcXY> want = {{2, 0}, {0, 0}, {1, 0}, {3, 0}};
  EXPECT_EQ(positions(dest.list()), want);
}

// The cover is walked as (0,0), (1,0), (0,1), and putting each at the front reverses that order.
TEST(ImfTileAddrSpatialList, AddCoverPutsEachCellAtTheFront) {
  ImfTileAddrSpatialList list;
  IgcRectArea cover(IgcRect(0, 0, 2, 1));
  cover.addRect(0, 1, 1, 2);
  list.addCover(cover, 0.5, IgcXY(64, 32));
  std::vector<IgcXY> got;
  for (const ImfTileAddrSpatial& t : list) {
    got.emplace_back(t.x, t.y);
    EXPECT_EQ(t.scale, 0.5);
    EXPECT_EQ(t.width, 64);
    EXPECT_EQ(t.height, 32);
  }
  std::vector<IgcXY> want = {{0, 1}, {1, 0}, {0, 0}};
  EXPECT_EQ(got, want);
}
