#include "ImfCore/ImfRasSupplier.h"

#include <gtest/gtest.h>

#include "IgcWork/IgcWorkException.h"
#include "ImfCore/ImfRasSolid.h"
#include "ImfCore/ImfRasSupplierMulti.h"
#include "ImfCore/ImfRasSupplierSolid.h"
#include "ImfCore/Support/ImfTestChain.h"

using namespace imftest;

namespace {

class ImfRasSupplierTest : public ::testing::Test {
 protected:
  SchedulerScope sched{4};
};

// The kinds of the suppliers supplyRect attaches for a request.
struct Kinds {
  int tiles = 0, mosaics = 0, solids = 0;
};
Kinds supplied(ImfImageState* s, const ImfRasRequest& req) {
  ImfImageState::SupplierList list;
  s->supplyRect(list, req);
  Kinds k;
  for (IgcWorkSupplierNode& e : list) {
    ImfRasSupplier* p = ImfRasSupplier::of(e);
    if (dynamic_cast<ImfTile*>(p)) ++k.tiles;
    if (dynamic_cast<ImfRasSupplierMulti*>(p)) ++k.mosaics;
    if (dynamic_cast<ImfRasSupplierSolid*>(p)) ++k.solids;
  }
  list.deleteAll();
  return k;
}

TEST_F(ImfRasSupplierTest, SupplyRectSplitsARequestIntoTilesAMosaicOrSolidFills) {
  ImfTestRoot* root = ImfTestRoot::make(IgcXY(300, 200));
  struct Case {
    const char* what;
    double scale;
    IgcRect area;  // empty: the whole image
    bool several, misaligned;
    int tiles, mosaics, solids;
  } cases[] = {
      {"default, whole image", 1.0, {}, true, true, 0, 1, 0},
      {"six tiles", 1.0, {}, false, false, 6, 0, 0},
      {"one whole cell", 1.0, {128, 0, 256, 128}, true, true, 1, 0, 0},
      {"misaligned", 1.0, {10, 10, 100, 100}, true, true, 0, 1, 0},
      {"0.75: one cell, the whole image", 0.75, {}, true, true, 1, 0, 0},
      {"0.5: cells of the tile dimension", 0.5, {}, false, false, 2, 0, 0},
      {"cells outside the image", 1.0, {-128, 0, 128, 128}, false, false, 1, 0, 1},
  };
  for (const Case& c : cases) {
    ImfRasRequest req;
    req.scale = c.scale;
    if (!c.area.isEmpty()) req.area = IgcRectArea(c.area);
    req.mosaicIfSeveralCells = c.several;
    req.mosaicIfMisaligned = c.misaligned;
    Kinds k = supplied(root, req);
    EXPECT_EQ(k.tiles, c.tiles) << c.what;
    EXPECT_EQ(k.mosaics, c.mosaics) << c.what;
    EXPECT_EQ(k.solids, c.solids) << c.what;
  }
  root->release();
}

TEST_F(ImfRasSupplierTest, EqualSolidRequestsShareOneSolidRaster) {
  const int before = ImfRasSolid::cacheCount();
  IrsPixelValue red(IrsPixelType(Irs::RGB), 255, 0, 0, 0, 0);
  ImfRasSolidAddr a(red, 1.0, IgcRect(0, 0, 50, 50)), b(red, 1.0, IgcRect(0, 0, 50, 50));
  IrsRas ra = a.solidRaster(), rb = b.solidRaster();
  EXPECT_EQ(ra.buffer(), rb.buffer());
  EXPECT_EQ(ImfRasSolid::cacheCount(), before + 1);
  EXPECT_EQ(sampleAt(ra, 3, 3, 0), 255);
  ImfRasSolidAddr other(red, 0.5, IgcRect(0, 0, 50, 50));
  EXPECT_NE(other.solidRaster().buffer(), ra.buffer());
  IgcSmartPointer<ImfRasSupplierSolid> s = a.makeSupplier();
  EXPECT_TRUE(s->isDone());
  EXPECT_EQ(s->getRaster().buffer(), ra.buffer());
}

TEST_F(ImfRasSupplierTest, AMosaicIsMadeOncePerKeyAndKeepsExtendEdgesOnlyWhereItLeavesTheImage) {
  ImfTestRoot* root = ImfTestRoot::make(IgcXY(300, 200));
  ImfRasSupplierMultiKey in(root, IgcRectArea(IgcRect(10, 10, 100, 100)), 1.0, IrsDefaultPixelValue, true);
  IgcSmartPointer<ImfRasSupplierMulti> m = in.supplier();
  EXPECT_FALSE(m->effectiveExtendEdges());
  EXPECT_EQ(in.supplier().get(), m.get());
  EXPECT_EQ(root->imp()->multiCount(), 1);
  ImfRasSupplierMultiKey out(root, IgcRectArea(IgcRect(-10, 10, 100, 100)), 1.0, IrsDefaultPixelValue, true);
  IgcSmartPointer<ImfRasSupplierMulti> m2 = out.supplier();
  EXPECT_TRUE(m2->effectiveExtendEdges());
  EXPECT_EQ(root->imp()->multiCount(), 2);
  // Repeated edges: the column left of the image copies column 0.
  IrsRas r = computeAndCopy(m2.get());
  m2.release();
  for (int y = 10; y < 100; y += 17) EXPECT_EQ(sampleAt(r, -5, y, 1), rootSample(0, y, 1)) << y;
  m.release();
  root->release();
}

TEST_F(ImfRasSupplierTest, AMosaicAtThreeQuartersDrawsOnLevelsOneAndOneHalf) {
  ImfTestRoot* root = ImfTestRoot::make(IgcXY(300, 200));
  ImfRasSupplierMultiKey key(root, IgcRectArea(IgcRect(20, 20, 120, 90)), 0.75, IrsDefaultPixelValue, false);
  IgcSmartPointer<ImfRasSupplierMulti> m = key.supplier();
  computeAndCopy(m.get());
  EXPECT_TRUE(ImfTileAddr(1.0, 0, 0, 128, 128, root, 0, 0).findTile());
  EXPECT_TRUE(ImfTileAddr(0.5, 0, 0, 128, 128, root, 0, 0).findTile());
  m.release();
  root->release();
}

}  // namespace
