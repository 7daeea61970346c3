/*
 * Follows a raster request from its split into suppliers to the finished pixels. The first part
 * only counts what gets attached; later parts compute mosaics and compare samples with the root's
 * pixels, the fill or the tiles' own value. Keys and addresses are the way in: a key yields a
 * supplier, equal keys share one, and the tiles left in the cache afterwards show what a mosaic
 * was built from. States are raw pointers that each test releases itself, after the suppliers made
 * on them.
 */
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
  // As a fixture member it is built anew for each test and outlives the smart pointers local to
  // the test body.
  SchedulerScope sched{4};
};

// The kinds of the suppliers supplyRect attaches for a request.
struct Kinds {
  int tiles = 0, mosaics = 0, solids = 0;
};
// Starts no wait and reads no pixels: the kinds are told apart by dynamic casts on what supplyRect
// put in the list.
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
  // Comes after the counting, because the loop still looks at the entries themselves.
  list.deleteAll();
  return k;
}

// At 0.5 the image is 150 x 100, so cells of 128 give 2 x 1 tiles. At 0.75 it is 225 x 150 and
// forms a single cell, although that is larger than 128. In the last row column -1 lies left of
// the image and becomes a solid fill, while column 0 is an ordinary tile.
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
    // An empty rectangle leaves the request's default empty area in place, which stands for the
    // whole image.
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
  // The cache may already hold rasters from elsewhere in the process, so the test checks growth by
  // one and not an absolute count.
  const int before = ImfRasSolid::cacheCount();
  IrsPixelValue red(IrsPixelType(Irs::RGB), 255, 0, 0, 0, 0);
  // Two separate addresses with equal contents: sharing has to come from comparing values, not
  // from reusing one address object.
  ImfRasSolidAddr a(red, 1.0, IgcRect(0, 0, 50, 50)), b(red, 1.0, IgcRect(0, 0, 50, 50));
  IrsRas ra = a.solidRaster(), rb = b.solidRaster();
  EXPECT_EQ(ra.buffer(), rb.buffer());
  EXPECT_EQ(ImfRasSolid::cacheCount(), before + 1);
  EXPECT_EQ(sampleAt(ra, 3, 3, 0), 255);
  // The scale is part of the identity, even where colour and rectangle are equal.
  ImfRasSolidAddr other(red, 0.5, IgcRect(0, 0, 50, 50));
  EXPECT_NE(other.solidRaster().buffer(), ra.buffer());
  IgcSmartPointer<ImfRasSupplierSolid> s = a.makeSupplier();
  // A solid supplier has nothing to compute, so its raster can be fetched without a wait.
  EXPECT_TRUE(s->isDone());
  EXPECT_EQ(s->getRaster().buffer(), ra.buffer());
}

TEST_F(ImfRasSupplierTest, AMosaicIsMadeOncePerKeyAndKeepsExtendEdgesOnlyWhereItLeavesTheImage) {
  ImfTestRoot* root = ImfTestRoot::make(IgcXY(300, 200));
  ImfRasSupplierMultiKey in(root, IgcRectArea(IgcRect(10, 10, 100, 100)), 1.0, IrsDefaultPixelValue, true);
  IgcSmartPointer<ImfRasSupplierMulti> m = in.supplier();
  // The key asked for extended edges, but its area lies wholly inside the image, so the supplier
  // drops the flag.
  EXPECT_FALSE(m->effectiveExtendEdges());
  // The first supplier is still held by m here, and the second request finds it again instead of
  // adding to the count.
  EXPECT_EQ(in.supplier().get(), m.get());
  EXPECT_EQ(root->imp()->multiCount(), 1);
  ImfRasSupplierMultiKey out(root, IgcRectArea(IgcRect(-10, 10, 100, 100)), 1.0, IrsDefaultPixelValue, true);
  IgcSmartPointer<ImfRasSupplierMulti> m2 = out.supplier();
  EXPECT_TRUE(m2->effectiveExtendEdges());
  EXPECT_EQ(root->imp()->multiCount(), 2);
  // Repeated edges: the column left of the image copies column 0.
  IrsRas r = computeAndCopy(m2.get());
  // The samples below come from the copied raster, so the supplier is no longer needed.
  m2.release();
  for (int y = 10; y < 100; y += 17) EXPECT_EQ(sampleAt(r, -5, y, 1), rootSample(0, y, 1)) << y;
  m.release();
  root->release();
}

// 0.75 lies between the levels 1 and 1/2, and the tiles found after the computation show that both
// were drawn on. Pixel type 0 in the lookup accepts a tile of any type.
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

// A mosaic in another pixel type is placed from the state's own tiles, each
// converted as it is copied: no tile of the mosaic's type is made or kept.
TEST_F(ImfRasSupplierTest, AMosaicOfAnotherPixelTypeConvertsTheStatesOwnTiles) {
  ImfTestRoot* root = ImfTestRoot::make(IgcXY(300, 200));
  // The key has no pixel type argument of its own; the mosaic takes its type from the fill value.
  const IrsPixelValue bgrFill(IrsPixelType(Irs::BGR), 0, 0, 0, 0, 0);
  ImfRasSupplierMultiKey key(root, IgcRectArea(IgcRect(10, 10, 200, 150)), 1.0, bgrFill, false);
  IgcSmartPointer<ImfRasSupplierMulti> m = key.supplier();
  const IrsRas r = computeAndCopy(m.get());
  m.release();
  ASSERT_EQ(r.pixelType().id(), Irs::BGR);
  // The points cover the first pixel of the area, both sides of the tile edge at 128, and the last
  // pixel, (199,149). BGR holds the root's samples in reverse, so sample c is compared with 2 - c.
  for (IgcXY p : {IgcXY(10, 10), IgcXY(127, 127), IgcXY(128, 40), IgcXY(199, 149)})
    for (int c = 0; c < 3; ++c) EXPECT_EQ(sampleAt(r, p.x, p.y, c), rootSample(p.x, p.y, 2 - c)) << p << " " << c;
  // The area (10,10)-(200,150) meets columns 0 and 1 and rows 0 and 1, hence four tiles.
  for (int gx = 0; gx < 2; ++gx)
    for (int gy = 0; gy < 2; ++gy) {
      EXPECT_TRUE(ImfTileAddr(1.0, gx, gy, 128, 128, root, Irs::RGB, 0).findTile()) << gx << "," << gy;
      EXPECT_FALSE(ImfTileAddr(1.0, gx, gy, 128, 128, root, Irs::BGR, 0).findTile()) << gx << "," << gy;
    }
  root->release();
}

// Tiles of one colour, opaque or with an alpha plane of one value.
class AlphaState : public ImfTestChainState {
 public:
  // Value and alpha flag are set before freeze, so the state is complete before any tile is asked
  // for. The caller has to release the result.
  static AlphaState* make(IgcXY dim, bool withAlpha, int matte) {
    auto* s = new AlphaState;
    s->setUp(dim);
    s->withAlpha_ = withAlpha;
    s->value_ = IrsPixelValue(IrsPixelType(Irs::RGB), 10, 20, 30, 0, 0);
    if (withAlpha) s->value_.setMatte(matte);
    s->adopt();
    s->freeze();
    return s;
  }
  // Ignores the supplier iterators, since every pixel depends only on the stored value.
  void* computeTile(ImfTile& tile, SupplierIter, SupplierIter) override {
    tile.rasWithAlpha(withAlpha_).fill(value_);
    return nullptr;
  }

 private:
  bool withAlpha_ = false;
  IrsPixelValue value_;

 public:
  const IrsPixelValue& value() const { return value_; }
};

// Sample c of a value as a raster stores it (premultiplied "RGB").
int storedSample(const IrsPixelValue& v, int c) {
  // Filling a one-pixel raster applies the same premultiplying and rounding as a real fill, so the
  // expected value need not be worked out by hand. For example, 200 with a matte of 128 is stored
  // as about 100.
  IrsRas one = IrsCreateRas(IrsRasSpec(v.pixelType(), IgcRect(0, 0, 1, 1), 1.0), true);
  one.fill(v);
  return sampleAt(one, 0, 0, c);
}

// Needs a raster that has an alpha plane; the caller checks this first.
int alphaAt(const IrsRasConst& r, int x, int y) {
  IrsBufAlphaReadAccess<unsigned char> acc;
  acc.open(r, IgcRect(x, y, x + 1, y + 1));
  return acc.ptr()[0];
}

// A mosaic reaching outside the image: the fill's alpha outside, the tiles'
// own alpha inside, and an alpha plane whenever either is not opaque.
TEST_F(ImfRasSupplierTest, AMosaicKeepsTheAlphaOfItsFillAndOfItsTiles) {
  // In the last row everything is opaque, so there is no alpha plane and its two alpha numbers are
  // never read.
  struct Case {
    bool tileAlpha;
    int fillMatte;  // -1: opaque
    bool mosaicAlpha;
    int outside, inside;  // alpha samples
  } cases[] = {
      {true, -1, true, 255, 100}, {true, 0, true, 0, 100},     {true, 128, true, 128, 100},
      {false, 128, true, 128, 255}, {false, 0, true, 0, 255}, {false, -1, false, 0, 0},
  };
  for (const Case& k : cases) {
    AlphaState* s = AlphaState::make(IgcXY(300, 200), k.tileAlpha, 100);
    IrsPixelValue fill(IrsPixelType(Irs::RGB), 200, 150, 100, 0, 0);
    if (k.fillMatte >= 0) fill.setMatte(k.fillMatte);
    // Starting at x = -20 leaves twenty columns outside the image, where only the fill can show.
    ImfRasSupplierMultiKey key(s, IgcRectArea(IgcRect(-20, 10, 100, 100)), 1.0, fill, false);
    IgcSmartPointer<ImfRasSupplierMulti> m = key.supplier();
    IgcWaiter w(m.get());
    // The raster may be fetched only after the wait has succeeded, so a failure ends the test
    // here.
    ASSERT_TRUE(w.wait(IgcPriRank::class3Half));
    const IrsRas r = m->getRaster();
    SCOPED_TRACE(testing::Message() << k.tileAlpha << " " << k.fillMatte);
    ASSERT_EQ(r.hasAlpha(), k.mosaicAlpha);
    EXPECT_EQ(sampleAt(r, -10, 50, 0), storedSample(fill, 0));
    EXPECT_EQ(sampleAt(r, 50, 50, 0), storedSample(s->value(), 0));
    EXPECT_EQ(sampleAt(r, 50, 50, 2), storedSample(s->value(), 2));
    if (k.mosaicAlpha) {
      EXPECT_EQ(alphaAt(r, -10, 50), k.outside);
      EXPECT_EQ(alphaAt(r, 50, 50), k.inside);
      // (99,99) is the last pixel of the area.
      EXPECT_EQ(alphaAt(r, 99, 99), k.inside);
    }
    m.release();
    s->release();
  }
}

}  // namespace
