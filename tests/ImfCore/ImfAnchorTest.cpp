// Solid-colour and small-raster anchors read through supplyRect on the real
// scheduler: colours at every level, clipped edge tiles, the small raster's
// position and pixels, reduced levels by 2:1 reduction, and a tile that is
// never purged.

#include <gtest/gtest.h>

#include "ImfCore/ImfAnchor_SmallRas.h"
#include "ImfCore/ImfAnchor_Solid.h"
#include "IgcWork/IgcPurger.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfCore/Support/ImfTestImages.h"
#include "ImfCore/Support/ImfTestRead.h"
#include "Irs/IrsPixelValue.h"
#include "Irs/IrsScaleRas.h"
#include "Irs/Support/IrsRaise.h"

namespace {

class ImfAnchorTest : public ImfSchedulerFixture {};

template <class A, class... Args>
IgcSmartPointer<A> frozen(Args&&... args) {
  IgcSmartPointer<A> a(new A(std::forward<Args>(args)...));
  a->freeze();
  return a;
}

}  // namespace

TEST_F(ImfAnchorTest, ASolidAnchorReadsItsColourAtEveryLevel) {
  auto red = frozen<ImfAnchor_Solid>(IgcRect(0, 0, 300, 200), IrsPixelValue(IrsPixelType(Irs::RGB), 255, 0, 0, 0, 0));
  EXPECT_EQ(red->dim(), IgcXY(300, 200));
  EXPECT_EQ(red->pixelType().id(), Irs::RGB);
  EXPECT_FALSE(red->clone());
  for (double scale : {1.0, 0.5, 0.25, 0.3, 0.75}) {
    ImfTestPixels p = ImfTestRead(*red, ImfTestRequest(scale));
    EXPECT_EQ(p.rect, IgcRect(red->dimAtScale(scale))) << scale;
    int wrong = 0;
    for (int y = p.rect.y0; y < p.rect.y1; ++y)
      for (int x = p.rect.x0; x < p.rect.x1; ++x)
        wrong += p.at(x, y, 0) != 255 || p.at(x, y, 1) != 0 || p.at(x, y, 2) != 0;
    EXPECT_EQ(wrong, 0) << scale;
  }
  // Magnified tiles are off: scale 2 is a magnification no tile can hold,
  // and the read fails with the tile's text.
  ImfImageState::SupplierList list;
  red->supplyRect(list, ImfTestRequest(2.0));
  ASSERT_EQ(list.count(), 1);
  IgcWaiter w(ImfRasSupplier::of(*list.first()));
  EXPECT_FALSE(w.wait(IgcPriRank::class3Half));
  ASSERT_TRUE(w.exception());
  EXPECT_STREQ(w.exception()->rootCause()->description(), "Tile cannot be created.");
  list.deleteAll();
}

TEST_F(ImfAnchorTest, ASolidAnchorsEdgeTileIsClippedToTheImage) {
  auto red = frozen<ImfAnchor_Solid>(IgcRect(0, 0, 300, 200), IrsPixelValue(IrsPixelType(Irs::RGB), 255, 0, 0, 0, 0));
  struct Case {
    double scale;
    int x, y;
    IgcRect rect;
  } cases[] = {
      {1.0, 2, 1, IgcRect(256, 128, 300, 200)},
      {1.0, 0, 0, IgcRect(0, 0, 128, 128)},
      {0.5, 1, 0, IgcRect(128, 0, 150, 100)},
  };
  for (const Case& c : cases) {
    IgcSmartPointer<ImfTile> t = ImfTileAddr(c.scale, c.x, c.y, 128, 128, red.get()).tile();
    ASSERT_TRUE(t);
    IgcWaiter w(t.get());
    ASSERT_TRUE(w.wait(IgcPriRank::class3Half));
    IrsRas r = t->getRaster();
    EXPECT_EQ(r.rect(), c.rect);
    ImfTestPixels p = ImfTestPixelsOf(r, r.rect());
    EXPECT_EQ(p.at(c.rect.x1 - 1, c.rect.y1 - 1, 0), 255);
  }
  // Below the solid anchor's own position the image starts at (0,0) too.
  auto placed = frozen<ImfAnchor_Solid>(IgcRect(10, 20, 40, 60), IrsPixelValue(IrsPixelType(Irs::RGB), 1, 2, 3, 0, 0));
  EXPECT_EQ(placed->position(), IgcXY(10, 20));
  EXPECT_EQ(placed->dim(), IgcXY(30, 40));
}

TEST_F(ImfAnchorTest, ASmallRasterAnchorShowsItsRasterFromTheOrigin) {
  IrsRas ras = ImfTestPatternRas(IgcRect(10, 20, 70, 60));
  ImfTestPixels want = ImfTestPixelsOf(ras, ras.rect());
  auto a = frozen<ImfAnchor_SmallRas>(ras);
  EXPECT_EQ(a->position(), IgcXY(10, 20));
  EXPECT_EQ(a->dim(), IgcXY(60, 40));
  EXPECT_EQ(a->pixelType().id(), Irs::RGB);
  EXPECT_FALSE(a->clone());
  // The one primary tile is the raster, complete when made.
  IgcSmartPointer<ImfTile> t = ImfTileAddr(1.0, 0, 0, 60, 40, a.get()).tile();
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->isDone());
  EXPECT_EQ(t->getRaster().buffer(), ras.buffer());
  ImfTestPixels got = ImfTestRead(*a, ImfTestRequest(1.0));
  want.rect = IgcRect(0, 0, 60, 40);
  EXPECT_EQ(got, want);
}

TEST_F(ImfAnchorTest, ASmallRasterAboveTheMaximumTileAreaIsReadButNoTileAllocatesOneThatLarge) {
  // 4097 x 4097 passes the maximum tile area (4096 x 4096): the anchor's own
  // tile holds the raster it was given; a tile of another pixel type over
  // the whole image would allocate that many pixels and fails.
  IrsRas ras = IrsCreateRasRaster(IrsRasSpec(IrsPixelType(Irs::BW), IgcRect(0, 0, 4097, 4097)));
  ras.fill(IgcRect(0, 0, 4097, 4097), IrsPixelValue(IrsPixelType(Irs::BW), 77, 0, 0, 0, 0));
  auto a = frozen<ImfAnchor_SmallRas>(ras);
  IgcSmartPointer<ImfTile> t = ImfTileAddr(1.0, 0, 0, 4097, 4097, a.get()).tile();
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->isDone());
  EXPECT_EQ(t->getRaster().buffer(), ras.buffer());
  ImfTestPixels corner = ImfTestRead(*a, ImfTestRequest(1.0, IgcRectArea(IgcRect(4090, 4090, 4097, 4097))));
  ASSERT_EQ(corner.rect, IgcRect(4090, 4090, 4097, 4097));
  EXPECT_EQ(corner.at(4096, 4096, 0), 77);
  EXPECT_EQ(ImfTestRead(*a, ImfTestRequest(0.5)).at(2048, 2048, 0), 77);
  ImfRasRequest rgb = ImfTestRequest(1.0);
  rgb.setPixelType(Irs::RGB);
  ImfImageState::SupplierList list;
  IrsRaised r = IrsCatchRaise([&] { a->supplyRect(list, rgb); });
  EXPECT_TRUE(list.isEmpty());
  list.deleteAll();
  EXPECT_TRUE(r.unsupported);
  EXPECT_EQ(r.description, IrsUnsupportedText("Tile of 4097 x 4097 pixels exceeds the maximum tile area of 16777216 pixels"));
}

TEST_F(ImfAnchorTest, ReducedLevelsOfASmallRasterAreItsTwoToOneReductions) {
  struct Case {
    IgcXY size;
  } cases[] = {{IgcXY(200, 120)}, {IgcXY(301, 199)}};
  for (const Case& c : cases) {
    IrsRas ras = ImfTestPatternRas(IgcRect(c.size));
    auto a = frozen<ImfAnchor_SmallRas>(ras);
    ImfTestPixels full = ImfTestPixelsOf(ras, ras.rect());
    ImfTestPixels half = ImfTestReduce2(full);
    ImfTestPixels quarter = ImfTestReduce2(half);
    EXPECT_EQ(a->scaleClass(0.5), 1);
    EXPECT_EQ(ImfTestRead(*a, ImfTestRequest(0.5)), half) << c.size.x;
    EXPECT_EQ(ImfTestRead(*a, ImfTestRequest(0.25)), quarter) << c.size.x;
  }
}

TEST_F(ImfAnchorTest, TheWholeImageTileAtThreeQuartersIsOnePointSamplingOfTheRaster) {
  // 300 rows at 0.75 give 225: the whole-image tile is the raster
  // point-sampled view onto view, not filtered.
  IrsRas ras = ImfTestPatternRas(IgcRect(0, 0, 400, 300));
  auto a = frozen<ImfAnchor_SmallRas>(ras);
  IrsRas one = IrsCreateRasRaster(IrsRasSpec(IrsPixelType(Irs::RGB), IgcRect(0, 0, 300, 225)));
  IrsScaleRas(one, ras, true);
  IrsRas filtered = IrsCreateRasRaster(IrsRasSpec(IrsPixelType(Irs::RGB), IgcRect(0, 0, 300, 225)));
  IrsScaleRas(filtered, ras, false);
  ASSERT_NE(ImfTestPixelsOf(one, one.rect()), ImfTestPixelsOf(filtered, filtered.rect()));
  EXPECT_EQ(ImfTestRead(*a, ImfTestRequest(0.75)), ImfTestPixelsOf(one, one.rect()));
}

TEST_F(ImfAnchorTest, TheSmallRasterTileSurvivesAPurgePassOverATinyBudget) {
  IrsRas ras = ImfTestPatternRas(IgcRect(0, 0, 64, 64));
  auto a = frozen<ImfAnchor_SmallRas>(ras);
  IgcSmartPointer<ImfTile> t = ImfTileAddr(1.0, 0, 0, 64, 64, a.get()).tile();
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->isPurgeable());
  // Done when made, and never a candidate of the purger.
  EXPECT_TRUE(t->isDone());
  EXPECT_FALSE(t->isInPurgeHeap());
  std::vector<IgcSmartPointer<ImfRasSupplier>> held;
  ImfTestPixels half = ImfTestRead(*a, ImfTestRequest(0.5), &held);
  ASSERT_EQ(held.size(), 1u);
  auto* derived = dynamic_cast<ImfTile*>(held[0].get());
  ASSERT_TRUE(derived);
  ASSERT_TRUE(derived->hasRaster());
  IgcSoftPointer<ImfTile> memory(derived);
  held.clear();
  // Memory far over any budget: the purger takes every purgeable tile.
  IgcPurger_Static::setMemoryUseOverride([]() -> int64_t { return int64_t(1) << 50; });
  IgcPurger_Static::instance().purgePass();
  IgcPurger_Static::setMemoryUseOverride(&imftest::zeroMemoryUse);
  EXPECT_TRUE(t->hasRaster());
  EXPECT_EQ(t->getRaster().buffer(), ras.buffer());
  memory.release();
  // Read again, the level is made again, equal; the raster tile is whole.
  EXPECT_EQ(ImfTestRead(*a, ImfTestRequest(0.5)), half);
  EXPECT_TRUE(t->hasRaster());
  EXPECT_TRUE(t->isDone());
}
