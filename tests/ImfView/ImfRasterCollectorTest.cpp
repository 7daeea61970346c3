// The collection of cached tiles over the real scheduler: which levels and
// pixel types it takes, what counts as complete, and the fall-through to the
// predecessor of a state that has not been frozen.

#include <gtest/gtest.h>

#include "ImfCore/ImfTileSettings.h"
#include "ImfCore/Support/ImfTestChain.h"
#include "ImfCore/Support/ImfTestRead.h"
#include "ImfView/ImfRasterCollector.h"

namespace {

using imftest::ImfTestChainState;
using imftest::ImfTestRoot;

// Reads fill the tile cache of a short chain of states at chosen scales and pixel types, then a
// collector is given the head of the chain and a request, and reports what the cache can show. The
// order matters: tiles are cached first, the collector's fields are set next, collect() runs once,
// and the result areas are read last. Tiles are 32 x 32 and the root is 128 x 96, so it has 4 x 3
// tiles at scale 1.
class ImfRasterCollectorTest : public ImfSchedulerFixture {
 protected:
  void SetUp() override {
    ImfSchedulerFixture::SetUp();
    ImfTileSettings::setTileDim(32);
    root = IgcSmartPointer<ImfTestRoot>::adopting(ImfTestRoot::make(IgcXY(128, 96)));
  }
  void TearDown() override {
    // The root goes before the scheduler does, and the tile size, which is static and outlives the
    // test, is put back for the tests that follow.
    root.release();
    ImfTileSettings::setTileDim(ImfTileSettings::kDefaultTileDim);
    ImfSchedulerFixture::TearDown();
  }
  // Computes and caches the state's tiles over the area at the scale.
  static void cache(ImfImageState* s, double scale, const IgcRect& area, int pixelType = 0) {
    // The pixels read are thrown away; what counts is that computing them leaves tiles in the
    // cache. The area is in pixels of the given scale.
    ImfRasRequest r = ImfTestRequest(scale, IgcRectArea(area));
    r.setPixelType(pixelType);
    r.mosaicIfSeveralCells = r.mosaicIfMisaligned = false;
    ImfTestRead(*s, r);
  }
  IgcSmartPointer<ImfTestRoot> root;
};

TEST_F(ImfRasterCollectorTest, AnEmptyRequestCollectsNothing) {
  cache(root.get(), 1.0, IgcRect(0, 0, 128, 96));
  ImfRasterCollector c(root.get());
  c.renderScale = 1.0;
  c.collect();
  EXPECT_TRUE(c.complete().isEmpty());
  EXPECT_TRUE(c.shown().isEmpty());
  EXPECT_TRUE(c.rasters().isEmpty());
}

TEST_F(ImfRasterCollectorTest, TilesOfTheRenderScaleAreCompleteAndOnlyCachedOnesAreTaken) {
  cache(root.get(), 1.0, IgcRect(0, 0, 64, 32));  // two tiles
  ImfRasterCollector c(root.get());
  c.renderScale = 1.0;
  c.requested = IgcRectArea(IgcRect(10, 10, 100, 60));
  c.collect();
  // The cached tiles end at (64,32) and the request starts at (10,10), so only their overlap is
  // complete. The rest of the request, up to (100,60), is in no result area.
  EXPECT_EQ(c.complete(), IgcRectArea(IgcRect(10, 10, 64, 32)));
  EXPECT_EQ(c.shown(), c.complete());
  EXPECT_TRUE(c.partial().isEmpty());
  int n = 0;
  for (const IrsRasMulti_Node& node : c.rasters()) {
    // Node rectangles are cut to the request: the first tile may not report its own corner (0,0).
    EXPECT_TRUE(IgcRectArea(IgcRect(10, 10, 64, 32)).contains(IgcRectArea(node.rect)));
    ++n;
  }
  EXPECT_EQ(n, 2);
}

TEST_F(ImfRasterCollectorTest, AHalfScaleTileInAViewAtOneIsPartial) {
  cache(root.get(), 0.5, IgcRect(0, 0, 32, 32));  // one tile covering (0,0)-(64,64) at 1
  ImfRasterCollector c(root.get());
  c.renderScale = 1.0;
  c.requested = IgcRectArea(IgcRect(0, 0, 40, 40));
  c.collect();
  EXPECT_TRUE(c.complete().isEmpty());
  // The tile covers the request, 40 being less than 64, but at half the resolution asked for, so
  // the area is shown and still not complete.
  EXPECT_EQ(c.partial(), IgcRectArea(IgcRect(0, 0, 40, 40)));
  EXPECT_EQ(c.shown(), IgcRectArea(IgcRect(0, 0, 40, 40)));
}

TEST_F(ImfRasterCollectorTest, AFinerTileCountsAsCompleteOnlyWhenAsked) {
  cache(root.get(), 0.5, IgcRect(0, 0, 32, 32));
  for (bool finer : {false, true}) {
    ImfRasterCollector c(root.get());
    c.renderScale = 0.3;  // the search starts at 0.5
    // 15 pixels at 0.3 are 15 / 0.3 * 0.5 = 25 pixels at 0.5, which the one cached 32 x 32 tile
    // covers.
    c.requested = IgcRectArea(IgcRect(0, 0, 15, 15));
    c.finerIsComplete = finer;
    c.collect();
    EXPECT_EQ(c.shown(), IgcRectArea(IgcRect(0, 0, 15, 15))) << finer;
    EXPECT_EQ(c.complete().isEmpty(), !finer);
  }
}

TEST_F(ImfRasterCollectorTest, TheHighestScaleCapsTheSearch) {
  cache(root.get(), 1.0, IgcRect(0, 0, 32, 32));
  ImfRasterCollector c(root.get());
  c.renderScale = 1.0;
  c.highestScale = 0.5;
  c.requested = IgcRectArea(IgcRect(0, 0, 32, 32));
  c.collect();
  EXPECT_TRUE(c.shown().isEmpty()) << "a tile above the highest scale was taken";
}

class Unfrozen : public ImfTestChainState {
 public:
  // freeze() is not called here, which is the condition under test. The caller adopts the
  // reference that is returned.
  static Unfrozen* make(ImfImageState* predecessor) {
    auto* s = new Unfrozen;
    s->setUp(predecessor->props().dim());
    s->setPredecessor(predecessor);
    // Were this area honoured before a freeze, the top left 16 x 16 would be missing from what is
    // taken from the predecessor.
    s->setArea(IgcRectArea(IgcRect(0, 0, 16, 16)));
    s->adopt();
    return s;
  }
  void* computeTile(ImfTile&, SupplierIter, SupplierIter) override { return nullptr; }
};

TEST_F(ImfRasterCollectorTest, AnUnfrozenHeadLeavesTheWholeAreaToItsPredecessor) {
  cache(root.get(), 1.0, IgcRect(0, 0, 32, 32));
  IgcSmartPointer<Unfrozen> head = IgcSmartPointer<Unfrozen>::adopting(Unfrozen::make(root.get()));
  ImfRasterCollector c(head.get());
  c.renderScale = 1.0;
  c.requested = IgcRectArea(IgcRect(0, 0, 32, 32));
  c.collect();
  EXPECT_EQ(c.complete(), IgcRectArea(IgcRect(0, 0, 32, 32)));
}

TEST_F(ImfRasterCollectorTest, WhatAFrozenStateChangesIsNotAskedOfItsPredecessor) {
  cache(root.get(), 1.0, IgcRect(0, 0, 64, 32));
  IgcSmartPointer<ImfImageState> add =
      IgcSmartPointer<ImfImageState>::adopting(imftest::ImfTestAdd::make(root.get(), IgcRect(0, 0, 16, 16), 9));
  ImfRasterCollector c(add.get());
  c.renderScale = 1.0;
  c.requested = IgcRectArea(IgcRect(0, 0, 64, 32));
  c.collect();
  // The changed corner has no tile of its own yet: the root's stale pixels
  // are not shown there.
  EXPECT_EQ(c.shown(), IgcRectArea(IgcRect(0, 0, 64, 32)) - IgcRectArea(IgcRect(0, 0, 16, 16)));
}

TEST_F(ImfRasterCollectorTest, ATileOfNoPreferredTypeIsStillTakenAndTheBestTypeWins) {
  cache(root.get(), 1.0, IgcRect(0, 0, 32, 32), Irs::BGR);  // BGR derived from RGB: both cached
  {
    ImfRasterCollector c(root.get());
    c.renderScale = 1.0;
    c.requested = IgcRectArea(IgcRect(0, 0, 32, 32));
    // RGB ranks 0 against these preferences and CMYK ranks 4, yet a cached tile of rank 0 is still
    // shown when there is nothing better.
    for (int& t : c.preferredTypes) t = Irs::CMYK;
    c.collect();
    EXPECT_EQ(c.shown(), IgcRectArea(IgcRect(0, 0, 32, 32)));
    EXPECT_EQ(c.tilePreference(Irs::CMYK), 4);
    EXPECT_EQ(c.tilePreference(Irs::RGB), 0);
  }
  ImfRasterCollector c(root.get());
  c.renderScale = 1.0;
  c.renderPixelType = IrsPixelType(Irs::BGR);
  c.requested = IgcRectArea(IgcRect(0, 0, 32, 32));
  c.collect();
  ASSERT_FALSE(c.rasters().isEmpty());
  // Both types are cached for this one tile, and the one that matches the render type has to come
  // first.
  EXPECT_EQ(c.rasters().first()->pixelType().id(), Irs::BGR);
  EXPECT_EQ(c.complete(), IgcRectArea(IgcRect(0, 0, 32, 32)));
}

}  // namespace
