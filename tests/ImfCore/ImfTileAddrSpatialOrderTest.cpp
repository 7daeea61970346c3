// The tile visiting orders: the worked orders of a 4 x 4 / 2 x 2 / 1 x 1
// pyramid for several flag values, and the dump of the flags.

#include "ImfCore/ImfTileAddrSpatialOrder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ImfCore/ImfTileAddrSpatialList.h"

namespace {

// Tiles a<x><y> at 1.0 (4 x 4), b at 0.5 (2 x 2), c at 0.25 (1 x 1), in the
// order an addCover of each level leaves them (reversed), sorted by flags.
std::string visit(int flags) {
  ImfTileAddrSpatialList list;
  list.addCover(IgcRectArea(IgcRect(0, 0, 4, 4)), 1.0, IgcXY(128, 128));
  list.addCover(IgcRectArea(IgcRect(0, 0, 2, 2)), 0.5, IgcXY(128, 128));
  list.addCover(IgcRectArea(IgcRect(0, 0, 1, 1)), 0.25, IgcXY(128, 128));
  ImfTileAddrSpatialOrder order(flags);
  list.sortBy(order);
  std::string out;
  for (const ImfTileAddrSpatial& t : list) {
    if (!out.empty()) out += ' ';
    out += t.scale == 1.0 ? 'a' : t.scale == 0.5 ? 'b' : 'c';
    out += char('0' + t.x);
    out += char('0' + t.y);
  }
  EXPECT_EQ(order.caseIndex(), flags & 31);
  return out;
}

}  // namespace

TEST(ImfTileAddrSpatialOrder, WorkedOrdersOfAThreeLevelPyramid) {
  struct Case {
    int flags;
    const char* order;
  } cases[] = {
      {13, "a00 a10 a20 a30 a01 a11 a21 a31 a02 a12 a22 a32 a03 a13 a23 a33 b00 b10 b01 b11 c00"},
      {29, "c00 b00 b10 b01 b11 a00 a10 a20 a30 a01 a11 a21 a31 a02 a12 a22 a32 a03 a13 a23 a33"},
      {15, "a00 a10 a20 a30 a01 a11 a21 a31 b00 b10 a02 a12 a22 a32 a03 a13 a23 a33 b01 b11 c00"},
      {14, "a00 a01 a02 a03 a10 a11 a12 a13 b00 b01 a20 a21 a22 a23 a30 a31 a32 a33 b10 b11 c00"},
      // Full resolution first, columns right to left, rows bottom to top.
      {0, "a33 a32 a31 a30 a23 a22 a21 a20 a13 a12 a11 a10 a03 a02 a01 a00 b11 b10 b01 b00 c00"},
      // Interleaved and decreasing: a reduced tile right after the last tile it covers.
      {3, "a33 a23 a13 a03 a32 a22 a12 a02 b11 b01 a31 a21 a11 a01 a30 a20 a10 a00 b10 b00 c00"},
  };
  for (const Case& c : cases) EXPECT_EQ(visit(c.flags), c.order) << "flags " << c.flags;
}

TEST(ImfTileAddrSpatialOrder, IncreasingScaleHasNoEffectOnInterleavedLevels) {
  for (int flags = 0; flags < 32; ++flags) {
    if (!(flags & ImfTileAddrSpatialOrder::isPyramid) || (flags & ImfTileAddrSpatialOrder::increasingS)) continue;
    EXPECT_EQ(visit(flags), visit(flags | ImfTileAddrSpatialOrder::increasingS)) << "flags " << flags;
  }
}

TEST(ImfTileAddrSpatialOrder, EqualTilesAreNotLessAndSizeIsNotCompared) {
  ImfTileAddrSpatialOrder order;
  ImfTileAddrSpatial a(1.0, 2, 3, 128, 128), b(1.0, 2, 3, 64, 32);
  EXPECT_FALSE(order.less(a, b));
  EXPECT_FALSE(order.less(b, a));
  EXPECT_EQ(order.caseIndex(), 13);
  EXPECT_EQ(ImfTileAddrSpatialOrder(45).caseIndex(), -1);
  ImfTileAddrSpatialOrder(45).less(a, b);
}

TEST(ImfTileAddrSpatialOrder, DumpNamesTheSetFlagsInBitOrder) {
  struct Case {
    int flags;
    const char* text;
  } cases[] = {
      {13, "isHorz increasingX increasingY "},
      {31, "isHorz isPyramid increasingX increasingY increasingS "},
      {2, "isPyramid "},
      {0, ""},
  };
  for (const Case& c : cases) {
    std::ostringstream os;
    ImfTileAddrSpatialOrder(c.flags).dump(os);
    EXPECT_EQ(os.str(), c.text);
  }
  IgcBagItem_ImfTileAddrSpatialOrder item(7, ImfTileAddrSpatialOrder(29));
  std::unique_ptr<IgcBagItem_> copy(item.clone());
  auto* typed = dynamic_cast<IgcBagItemT_<ImfTileAddrSpatialOrder>*>(copy.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->value().flags(), 29);
  std::ostringstream os;
  copy->dumpValue(os, 0, IgcDumpContext());
  EXPECT_NE(os.str().find("isHorz increasingX increasingY increasingS \n"), std::string::npos) << os.str();
}
