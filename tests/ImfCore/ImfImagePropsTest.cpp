// Image properties: inheritance through the predecessor's bag, copy on
// write, settling with defaults and the cached readers.

#include "ImfCore/ImfImageProps.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Igc/IgcKeys.h"
#include "Irs/IrsBagItems.h"

namespace {

// The pixel type goes in as a plain int item here, while a later test stores it as an IrsPixelType
// item. The pixelType() reader has to accept both forms, so keep one of each in these tests.
IgcSmartPointer<IgcBag> rootBag(IgcXY dim) {
  IgcSmartPointer<IgcBag> b = IgcBag::create();
  b->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), dim));
  b->put(new IgcBagItem_int(IgcKey_ImagePixelType::id(), Irs::BGR));
  return b;
}

}  // namespace

TEST(ImfImageProps, AnUnwrittenSetReadsItsPredecessorsValues) {
  IgcSmartPointer<IgcBag> pred = rootBag(IgcXY(640, 480));
  ImfImageProps p;
  p.setInherited(pred.get());
  EXPECT_EQ(p.readBag(), pred.get());
  EXPECT_EQ(p.dim(), IgcXY(640, 480));
  EXPECT_EQ(p.pixelType().id(), Irs::BGR);
  // Nothing was written to p before this, so settling has to make a bag of its own for the values
  // the predecessor lacks, such as the order. The dimensions and pixel type must read the same
  // before and after.
  p.settle();
  EXPECT_EQ(p.dim(), IgcXY(640, 480));
  EXPECT_EQ(p.pixelType().id(), Irs::BGR);
  // Settling wrote its defaults into a bag of its own, not the predecessor's.
  EXPECT_EQ(pred->find(IgcKey_ImageOrder::id()), nullptr);
  EXPECT_EQ(pred->ownCount(), 2);
}

TEST(ImfImageProps, TheFirstWriteLeavesThePredecessorUntouchedAndParentsTheNewBag) {
  IgcSmartPointer<IgcBag> pred = rootBag(IgcXY(640, 480));
  ImfImageProps p;
  p.setInherited(pred.get());
  // Asking for the writable bag is what makes the copy-on-write step happen, even before a value
  // is put. The new bag starts without values and finds the rest through its parent.
  IgcBag* own = p.writableBag();
  ASSERT_NE(own, pred.get());
  EXPECT_EQ(own->parent(), pred.get());
  EXPECT_EQ(p.writableBag(), own);  // made once
  own->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(100, 50)));
  EXPECT_EQ(p.dim(), IgcXY(100, 50));
  EXPECT_EQ(p.pixelType().id(), Irs::BGR);  // still inherited
  EXPECT_EQ(IgcBagValueOr(pred.get(), IgcKey_ImageDim::id(), IgcXY()), IgcXY(640, 480));

  // A new predecessor becomes the own bag's parent.
  IgcSmartPointer<IgcBag> other = IgcBag::create();
  other->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(Irs::RGB)));
  // The own bag is re-parented in place, so the raw pointer taken earlier stays valid. The pixel
  // type was only inherited and changes from BGR to RGB, while the dimensions, written in the own
  // bag, stay 100x50.
  p.setInherited(other.get());
  EXPECT_EQ(own->parent(), other.get());
  EXPECT_EQ(p.pixelType().id(), Irs::RGB);
  EXPECT_EQ(p.dim(), IgcXY(100, 50));
}

// With no predecessor there is nothing to inherit, so each value not put here must come from the
// defaults: dpi 0, position (0,0) and order flags 13.
TEST(ImfImageProps, SettlingARootFillsDefaultsCachesAndLocks) {
  ImfImageProps p;
  p.writableBag()->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(10, 7)));
  p.writableBag()->put(new IgcBagItem_int(IgcKey_ImageFileFormat::id(), 5));
  EXPECT_FALSE(p.isSettled());
  p.settle();
  EXPECT_TRUE(p.isSettled());
  EXPECT_TRUE(p.readBag()->isLocked());
  EXPECT_EQ(p.dpi().x, 0.0);
  EXPECT_EQ(p.dpi().y, 0.0);
  EXPECT_EQ(p.position(), IgcXY(0, 0));
  EXPECT_EQ(p.order().flags(), 13);
  EXPECT_EQ(p.fileFormat(), 5);
  EXPECT_EQ(p.dim(), IgcXY(10, 7));
  // The dpi default is stored in the bag as well as returned by the reader, so a bag that later
  // inherits from this one finds it.
  EXPECT_NE(p.readBag()->find(IgcKey_ImageDpi::id()), nullptr);

  // After settling the readers answer from the cache.
  p.writableBag()->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(1, 1)));
  // The put of 1x1 comes too late: dim() was fixed at 10x7 by settle(). A change of dimensions
  // must therefore be written before settling.
  EXPECT_EQ(p.dim(), IgcXY(10, 7));
}

TEST(ImfImageProps, SettlingKeepsValuesTheBagAlreadyHas) {
  IgcSmartPointer<IgcBag> pred = rootBag(IgcXY(20, 20));
  // Together with the two values from rootBag these cover each property that settling would fill.
  // The file format is left out on purpose of the count below: its absence adds no item to the own
  // bag.
  pred->put(new IgcBagItem_IgcFXY(IgcKey_ImageDpi::id(), IgcFXY(300.0, 150.0)));
  pred->put(new IgcBagItem_IgcXY(IgcKey_ImagePosition::id(), IgcXY(10, 20)));
  pred->put(new IgcBagItem_ImfTileAddrSpatialOrder(IgcKey_ImageOrder::id(), ImfTileAddrSpatialOrder(15)));
  ImfImageProps p;
  p.setInherited(pred.get());
  p.settle();
  EXPECT_EQ(p.dpi().x, 300.0);
  EXPECT_EQ(p.dpi().y, 150.0);
  EXPECT_EQ(p.position(), IgcXY(10, 20));
  EXPECT_EQ(p.order().flags(), 15);
  // Settling still leaves p with a separate bag whose parent is the predecessor's, even when that
  // bag stays empty.
  EXPECT_EQ(p.readBag()->ownCount(), 0);  // nothing needed filling
  EXPECT_EQ(p.readBag()->parent(), pred.get());
}

// Each side is scaled and rounded up on its own: 10x7 at 0.25 is 2.5x1.75 and becomes 3x2.
// Products that are whole stay as they are, as 300x200 at 0.75 gives 225x150, and scales above 1
// work the same way.
TEST(ImfImageProps, DimensionsAtAScaleRoundUp) {
  struct Case {
    IgcXY dim;
    double scale;
    IgcXY want;
  } cases[] = {
      {{10, 7}, 0.25, {3, 2}},      {{1001, 1001}, 0.5, {501, 501}}, {{1001, 3}, 1.0, {1001, 3}},
      {{300, 200}, 0.75, {225, 150}}, {{300, 200}, 0.3, {90, 60}},   {{5, 3}, 2.0, {10, 6}},
  };
  for (const Case& c : cases) {
    ImfImageProps p;
    p.writableBag()->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), c.dim));
    EXPECT_EQ(p.dimAtScale(c.scale), c.want) << c.dim.x << "x" << c.dim.y << " at " << c.scale;
    EXPECT_EQ(p.boundsAtScale(c.scale), IgcRect(c.want));
  }
}

TEST(ImfImageProps, ReadsBeforeAnyBagUseTheOneEmptyDefaultBag) {
  // The vector is sized before the threads start and each thread writes only its own element, so
  // no lock is needed. The results are compared after all threads have been joined.
  std::vector<const IgcBag*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&seen, i] {
      ImfImageProps p;
      seen[i] = p.readBag();
      EXPECT_EQ(p.dim(), IgcXY(0, 0));
      EXPECT_EQ(p.order().flags(), 13);
    });
  for (auto& t : threads) t.join();
  for (const IgcBag* b : seen) EXPECT_EQ(b, seen[0]);
  EXPECT_EQ(seen[0], ImfImageProps::defaultBag());
  // The shared bag holds no items, so the order flags of 13 seen by the threads come from the
  // reader's own fallback, not from a stored default. It is locked because every unwritten set
  // without a predecessor reads it.
  EXPECT_EQ(seen[0]->ownCount(), 0);
  EXPECT_TRUE(seen[0]->isLocked());
  ImfImageProps p;
  EXPECT_EQ(p.pixelType().id(), 0);
  EXPECT_EQ(p.bounds(), IgcRect());
}
