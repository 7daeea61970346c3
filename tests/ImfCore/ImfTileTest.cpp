/*
 * Builds short chains of image states, asks them for tiles, has those computed and compares the
 * pixels with values worked out independently here. Further tests follow a tile through sharing,
 * failure, purging and recomputation, and watch which state's cache holds it. The compute log and
 * the purger's memory reading are shared by the process, so tests compare differences of the
 * counters, and those that fake memory use set it back to zero use afterwards. A state is made by
 * a factory and released by the test that made it.
 */
#include "ImfCore/ImfTile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "IgcWork/IgcCacheLock.h"
#include "ImfCore/ImfException.h"
#include "ImfCore/ImfTileSettings.h"
#include "ImfCore/Support/ImfTestChain.h"
#include "Irs/IrsPixelValue.h"

using namespace imftest;

namespace {

// Fills its tiles with one colour (any pixel type).
class SolidState : public ImfTestChainState {
 public:
  // The image's pixel type is taken from the value itself, so the fill in computeTile matches the
  // tile's raster. The properties are settled before the state is adopted and frozen.
  static SolidState* make(IgcXY dim, const IrsPixelValue& v) {
    auto* s = new SolidState;
    s->props_.writableBag()->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), dim));
    s->props_.writableBag()->put(new IgcBagItem_int(IgcKey_ImagePixelType::id(), v.pixelType().id()));
    s->props_.settle();
    s->value_ = v;
    s->adopt();
    s->freeze();
    return s;
  }
  void* computeTile(ImfTile& tile, SupplierIter, SupplierIter) override {
    tile.ownRaster().fill(value_);
    return nullptr;
  }

 private:
  IrsPixelValue value_;
};

// The arguments x and y are cell indices, not pixels: at scale 1.0 cell (2, 1) starts at pixel
// (256, 128). Cells at the image's edge are clipped.
ImfTileAddr addrAt(ImfImageState* s, int x, int y, double scale = 1.0) {
  return ImfTileAddr(scale, x, y, 128, 128, s, 0, 0);
}

// The expected pixel of root <- add(delta in area) at a power-of-two scale.
int expected(int x, int y, int c, double scale, const IgcRect& area, int delta) {
  // A scaled pixel stands for the full-resolution sample at its upper left: x = 10 at scale 0.25
  // reads x = 40. No mean is taken, so this holds only for a root that computes its reduced levels
  // directly. The area is tested in full-resolution coordinates, and the sum wraps at 8 bits: 250
  // + 40 gives 34.
  const int fx = int(x / scale), fy = int(y / scale);
  int v = rootSample(fx, fy, c);
  if (fx >= area.x0 && fx < area.x1 && fy >= area.y0 && fy < area.y1) v = (v + delta) & 0xFF;
  return v;
}

class ImfTileTest : public ::testing::Test {
 protected:
  SchedulerScope sched{8};
};

TEST_F(ImfTileTest, ReadsAtPowerOfTwoScalesGiveEveryPixelOfTheChain) {
  ImfTestRoot* root = ImfTestRoot::make(IgcXY(300, 200));
  // At full scale this area crosses the cell borders at x = 128 and y = 128, so four tiles are
  // changed in part and the read has to join them without a seam.
  const IgcRect area(100, 20, 180, 150);
  ImfTestAdd* add = ImfTestAdd::make(root, area, 40);
  for (double scale : {1.0, 0.5, 0.25}) {
    IgcXY d = add->props().dimAtScale(scale);
    IrsRas r = readRect(add, IgcRect(d), scale);
    ASSERT_EQ(r.rect(), IgcRect(d)) << scale;
    int bad = 0;
    for (int y = 0; y < d.y; ++y)
      for (int x = 0; x < d.x; ++x)
        for (int c = 0; c < 3; ++c)
          if (sampleAt(r, x, y, c) != expected(x, y, c, scale, area, 40)) ++bad;
    EXPECT_EQ(bad, 0) << scale;
  }
  add->release();
  root->release();
}

TEST_F(ImfTileTest, ADerivedQuarterTileIsTheTwoStepRoundedMeanOfTheFullResolution) {
  // With true as the second argument the root's reduced levels are derived from the level above,
  // which is what the two-step formula below expects.
  ImfTestRoot* root = ImfTestRoot::make(IgcXY(300, 200), true);
  IrsRas r = readRect(root, IgcRect(0, 0, 75, 50), 0.25);
  ASSERT_EQ(r.rect(), IgcRect(0, 0, 75, 50));
  // Independently: 1.0 -> 0.5 -> 0.25, each pixel (sum of 2 x 2 + 2) >> 2.
  auto half = [](int x, int y, int c) {
    // Adding 2 before the shift rounds to nearest with halves going up: a sum of 6 gives 2, where
    // plain truncation would give 1.
    return (rootSample(2 * x, 2 * y, c) + rootSample(2 * x + 1, 2 * y, c) + rootSample(2 * x, 2 * y + 1, c) +
            rootSample(2 * x + 1, 2 * y + 1, c) + 2) >>
           2;
  };
  int bad = 0;
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 75; ++x)
      for (int c = 0; c < 3; ++c) {
        // Rounding twice is not the same as one mean of 16 samples. If the four 2 x 2 blocks sum
        // to 2, 2, 0 and 0, the halves are 1, 1, 0 and 0 and the result is 1, but (4 + 8) >> 4
        // would be 0.
        int q = (half(2 * x, 2 * y, c) + half(2 * x + 1, 2 * y, c) + half(2 * x, 2 * y + 1, c) +
                 half(2 * x + 1, 2 * y + 1, c) + 2) >>
                2;
        if (sampleAt(r, x, y, c) != q) ++bad;
      }
  EXPECT_EQ(bad, 0);
  root->release();
}

TEST_F(ImfTileTest, ReadsAtOtherScalesBlendTheNearestLevels) {
  ImfTestRoot* root = ImfTestRoot::make(IgcXY(300, 200));
  for (double scale : {0.75, 0.3}) {
    IgcXY d = root->props().dimAtScale(scale);
    IrsRas r = readRect(root, IgcRect(d), scale);
    ASSERT_EQ(r.rect(), IgcRect(d)) << scale;
    int worst = 0;
    // The outermost pixels are left out, so that each compared pixel has neighbours on all sides
    // to blend with.
    for (int y = 1; y + 1 < d.y; ++y)
      for (int x = 1; x + 1 < d.x; ++x)
        for (int c = 0; c < 3; ++c) {
          // The nearest full-resolution sample serves as reference: x = 10 at 0.75 maps to 13.33,
          // hence 13. Blending moves the result slightly off it, so a difference of up to 3 is
          // accepted.
          int want = rootSample(int(std::lround(x / scale)), int(std::lround(y / scale)), c);
          worst = std::max(worst, std::abs(sampleAt(r, x, y, c) - want));
        }
    EXPECT_LE(worst, 3) << scale;
  }
  // Cells of another size at 0.75 resample a part of the level above.
  ImfRasRequest req;
  req.scale = 0.75;
  req.cellSize = IgcXY(64, 64);
  // The area is exactly cell (1, 1) of a 64-pixel grid, so one supplier can deliver it and both
  // mosaic options can be off.
  req.area = IgcRectArea(IgcRect(64, 64, 128, 128));
  req.mosaicIfSeveralCells = req.mosaicIfMisaligned = false;
  ImfImageState::SupplierList list;
  root->supplyRect(list, req);
  ASSERT_FALSE(list.isEmpty());
  // The pixels are copied out before the list's entries are deleted, so the raster stays usable
  // afterwards.
  IrsRas r = computeAndCopy(ImfRasSupplier::of(*list.first()));
  list.deleteAll();
  ASSERT_EQ(r.rect(), IgcRect(64, 64, 128, 128));
  int worst = 0;
  for (int y = 64; y < 128; ++y)
    for (int x = 64; x < 128; ++x)
      worst = std::max(worst, std::abs(sampleAt(r, x, y, 0) - rootSample(int(std::lround(x / 0.75)),
                                                                           int(std::lround(y / 0.75)), 0)));
  EXPECT_LE(worst, 3);
  root->release();
}

TEST_F(ImfTileTest, ATileTheChainDoesNotChangeIsThePredecessorsOwnTileAndIsComputedOnce) {
  ImfTestRoot* root = ImfTestRoot::make(IgcXY(300, 200));
  ImfTestAdd* a = ImfTestAdd::make(root, IgcRect(0, 0, 10, 10), 1);
  ImfTestAdd* b = ImfTestAdd::make(a, IgcRect(0, 0, 10, 10), 2);
  // Earlier tests have already moved this counter, so the checks below use its growth.
  const int64_t runs = computeLog().runs.load();
  readRect(root, IgcRect(0, 0, 300, 200), 1.0);
  EXPECT_EQ(computeLog().runs.load() - runs, 6);  // 3 x 2 tiles
  readRect(b, IgcRect(0, 0, 300, 200), 1.0);
  // Only the tile that a and b change is computed again, once in each.
  EXPECT_EQ(computeLog().runs.load() - runs, 8);
  IgcSmartPointer<ImfTile> inB = addrAt(b, 2, 1).tile(), inRoot = addrAt(root, 2, 1).tile();
  EXPECT_EQ(inB.get(), inRoot.get());
  // Both temporary pointers live until the end of the statement, so the two tiles exist at once
  // and cannot share an address by reuse of freed memory.
  EXPECT_NE(addrAt(b, 0, 0).tile().get(), addrAt(root, 0, 0).tile().get());
  b->release();
  a->release();
  root->release();
}

TEST_F(ImfTileTest, AMagnificationTheStateCannotMakeIsRefusedAndCachesNothing) {
  ImfTestRoot* root = ImfTestRoot::make(IgcXY(300, 200));
  try {
    addrAt(root, 0, 0, 4.0).tile();
    ADD_FAILURE() << "no exception";
  } catch (IgcException* e) {
    IgcExceptionPtr hold(e);
    EXPECT_STREQ(e->description(), "Tile cannot be created.");
  }
  // The refusal must come before the address is entered in the cache, or a later lookup would find
  // a tile that cannot be computed.
  EXPECT_EQ(root->imp()->tileCount(), 0);
  root->release();
}

TEST_F(ImfTileTest, MemoryCostIsCountedIn64BitsAndOversizedTilesAreRefused) {
  ImfTestRoot* root = ImfTestRoot::make(IgcXY(100000, 100000));
  {
    // 4096 x 48 bytes x 4096 x 3 passes 2^31 before the halving.
    IgcSmartPointer<ImfTile> t = ImfTileAddr(1.0, 0, 0, 4096, 4096, root, Irs::RGBC, 0).tile();
    // The product is 2415919104, above the largest signed 32-bit value, although half of it,
    // 1207959552, would fit. The cast keeps the expected value in 64 bits as well. The tile is
    // never computed, so its cost has to be known without any pixels.
    EXPECT_EQ(t->memoryCost(), int64_t(4096) * 48 * 4096 * 3 / 2);
    IgcSmartPointer<ImfTile> rgb = ImfTileAddr(1.0, 0, 0, 128, 100, root, Irs::RGB, 0).tile();
    EXPECT_EQ(rgb->memoryCost(), 100 * 3 * 128 * 3 / 2);
  }
  try {
    // The tile above has exactly the maximum area of 16777216 pixels and is accepted; this one is
    // a single column wider.
    ImfTileAddr(1.0, 0, 0, 4097, 4096, root, Irs::RGB, 0).tile();
    ADD_FAILURE() << "no exception";
  } catch (IgcException* e) {
    IgcExceptionPtr hold(e);
    EXPECT_NE(dynamic_cast<IgcEx_Unsupported*>(e), nullptr);
  }
  root->release();
}

TEST_F(ImfTileTest, TheLevelSummarisesTheFinishedPixels) {
  // A sample is scaled by the largest value of its depth: 1 of 3 in BW2 gives 85, and 7 of 15 in
  // BW4 gives 119. Taken as 8-bit samples they would come out almost black.
  struct Case {
    IrsPixelValue value;
    int level;
  } cases[] = {
      {IrsPixelValue(IrsPixelType(Irs::RGB), 255, 255, 255, 0, 0), 255},
      {IrsPixelValue(IrsPixelType(Irs::RGB), 0, 255, 0, 0, 0), 145},
      {IrsPixelValue(IrsPixelType(Irs::CMYK), 0, 0, 0, 255, 0), 0},
      {IrsPixelValue(IrsPixelType(Irs::CMYK), 0, 0, 0, 0, 0), 255},
      // Packed samples count at their own depth.
      {IrsPixelValue(IrsPixelType(Irs::BW1), 1, 0, 0, 0, 0), 255},
      {IrsPixelValue(IrsPixelType(Irs::BW1), 0, 0, 0, 0, 0), 0},
      {IrsPixelValue(IrsPixelType(Irs::BW2), 1, 0, 0, 0, 0), 85},
      {IrsPixelValue(IrsPixelType(Irs::BW4), 7, 0, 0, 0, 0), 119},
  };
  for (const Case& k : cases) {
    SolidState* s = SolidState::make(IgcXY(64, 64), k.value);
    IgcSmartPointer<ImfTile> t = addrAt(s, 0, 0).tile();
    computeAndCopy(t.get());
    EXPECT_TRUE(t->levelKnown());
    EXPECT_EQ(t->level(), k.level) << k.value.pixelType();
    t.release();
    s->release();
  }
}

// A tile takes a finished source's buffer as its raster only when the
// buffer is exactly its pixels: a plain raster of its type and scale without
// an alpha plane, the tile's rectangle moved back by the shift; anything else
// is left for a copy.
TEST_F(ImfTileTest, ATileSharesASourceBufferOnlyWhenItIsExactlyTheTilesPixels) {
  struct Case {
    const char* what;
    IgcRect buffer;  // the source buffer's rectangle
    IgcXY shift;
    int pixelType;
    int alpha;  // -1: none, else the alpha plane's value
    double scale;
    // The expected result of shareRaster. A row that expects false differs in one respect from a
    // row that shares, so a failure points at the condition that was missed.
    bool shared;
  } cases[] = {
      {"the tile's rectangle", {128, 0, 256, 128}, {0, 0}, Irs::RGB, -1, 1.0, true},
      {"moved by whole pixels", {100, -10, 228, 118}, {28, 10}, Irs::RGB, -1, 1.0, true},
      {"an opaque alpha plane", {128, 0, 256, 128}, {0, 0}, Irs::RGB, 255, 1.0, false},
      {"a window of a larger buffer", {0, 0, 300, 200}, {0, 0}, Irs::RGB, -1, 1.0, false},
      {"a smaller buffer", {128, 0, 200, 128}, {0, 0}, Irs::RGB, -1, 1.0, false},
      {"moved the other way", {100, -10, 228, 118}, {-28, -10}, Irs::RGB, -1, 1.0, false},
      {"another pixel type", {128, 0, 256, 128}, {0, 0}, Irs::BGR, -1, 1.0, false},
      {"alpha in use", {128, 0, 256, 128}, {0, 0}, Irs::RGB, 100, 1.0, false},
      {"another scale", {128, 0, 256, 128}, {0, 0}, Irs::RGB, -1, 0.5, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ImfTestRoot* root = ImfTestRoot::make(IgcXY(300, 200));
    IgcSmartPointer<ImfTile> t = addrAt(root, 1, 0).tile();
    const IrsRasSpec spec(IrsPixelType(k.pixelType), k.buffer, k.scale);
    IrsRas src = k.alpha >= 0 ? IrsCreateRas(spec, true, false) : IrsCreateRasRaster(spec);
    src.setScale(k.scale);
    writeRootPixels(src, 1.0);
    // An alpha of 255 leaves the plane as it was created. That row shows that the mere presence of
    // a plane prevents sharing, even when it hides nothing.
    if (k.alpha >= 0 && k.alpha != 255) IrsRas(src.alpha()).fill(IrsPixelValue(src.matteType(), k.alpha, 0, 0, 0, 0));
    // The tile covers (128, 0) to (256, 128), and the source is addressed in its own coordinates,
    // tile minus shift. With a shift of (28, 10) the view begins at (100, -10), which is where
    // that row's buffer begins.
    const IrsRasConst view(src, IgcRect(128, 0, 256, 128) - k.shift);
    ASSERT_EQ(t->shareRaster(view, k.shift), k.shared);
    EXPECT_EQ(t->hasRaster(), k.shared);
    if (k.shared) {
      const IrsRas r = t->getRaster();
      // Equal buffer pointers prove that nothing was copied. The raster must still report the
      // tile's rectangle, so the shift is applied to the coordinates and not to the pixels.
      EXPECT_EQ(r.buffer(), src.buffer());
      EXPECT_EQ(r.rect(), IgcRect(128, 0, 256, 128));
      for (IgcXY p : {IgcXY(128, 0), IgcXY(255, 127), IgcXY(200, 64)})
        for (int c = 0; c < 3; ++c) EXPECT_EQ(sampleAt(r, p.x, p.y, c), sampleAt(src, p.x - k.shift.x, p.y - k.shift.y, c));
      EXPECT_FALSE(t->shareRaster(view, k.shift)) << "a tile that holds a raster keeps it";
    }
    t.release();
    root->release();
  }
}

TEST_F(ImfTileTest, ATileOfAFailedStateIsFilledWithTheFailureColour) {
  ImfTestRoot* root = ImfTestRoot::make(IgcXY(300, 200));
  // The failure is set before the tile is asked for. Computing then still completes and delivers
  // pixels, so a reader waiting for the tile is not left without a result.
  root->setFailure(new IgcEx_LogicError(IgcNewWhere("test", 1), "failed"));
  IgcSmartPointer<ImfTile> t = addrAt(root, 0, 0).tile();
  IrsRas r = computeAndCopy(t.get());
  EXPECT_EQ(sampleAt(r, 5, 5, 0), 0);
  EXPECT_EQ(sampleAt(r, 5, 5, 1), 204);
  EXPECT_EQ(sampleAt(r, 5, 5, 2), 153);
  t.release();
  root->release();
}

TEST_F(ImfTileTest, ATileAskedToComputeAfterItsStateDiedIsFilledWithTheZombieColour) {
  ImfTestRoot* root = ImfTestRoot::make(IgcXY(300, 200));
  IgcSmartPointer<ImfTile> t = addrAt(root, 0, 0).tile();
  // The tile was made but not computed while the state lived. Its colour differs from the failure
  // colour of the test above, so the two cases can be told apart in an image.
  root->release();  // the tile's address keeps the state's memory
  IrsRas r = computeAndCopy(t.get());
  EXPECT_EQ(sampleAt(r, 5, 5, 0), 0);
  EXPECT_EQ(sampleAt(r, 5, 5, 1), 255);
  EXPECT_EQ(sampleAt(r, 5, 5, 2), 100);
}

TEST_F(ImfTileTest, TheWholeImageSupplierDeliversTheHeadStatesImage) {
  ImfTestRoot* root = ImfTestRoot::make(IgcXY(300, 200));
  // The area passes x = 128, so the change lies in two cells and the whole image has to combine
  // changed and unchanged tiles.
  const IgcRect area(0, 0, 140, 60);
  ImfTestAdd* add = ImfTestAdd::make(root, area, 3);
  IgcSmartPointer<ImfRasSupplier> s = add->wholeImageSupplier();
  ASSERT_TRUE(s);
  IrsRas r = computeAndCopy(s.get());
  ASSERT_EQ(r.rect(), IgcRect(0, 0, 300, 200));
  int bad = 0;
  for (int y = 0; y < 200; y += 7)
    for (int x = 0; x < 300; x += 7)
      if (sampleAt(r, x, y, 2) != expected(x, y, 2, 1.0, area, 3)) ++bad;
  EXPECT_EQ(bad, 0);
  s.release();
  add->release();
  root->release();
}

TEST_F(ImfTileTest, APurgedTileIsRecomputedEqualFromScratch) {
  ImfTestRoot* root = ImfTestRoot::make(IgcXY(300, 200), true);
  IgcSmartPointer<ImfTile> t = addrAt(root, 0, 0, 0.5).tile();
  IrsRas before = computeAndCopy(t.get());
  ASSERT_TRUE(t->isPurgeable());
  // The waiter's lock goes with its node, on a worker.
  for (int i = 0; i < 1000 && (t->stickyCount() > 0 || t->consumerCount() > 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  t->purgeNow();
  for (int i = 0; i < 1000 && t->isPurgeable(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(t->isPurgeable());
  // Both flags have to be cleared with the pixels; otherwise the next request would take the tile
  // for finished or under way and not compute it.
  EXPECT_EQ(t->flags() & (ImfTile::IsConverting | ImfTile::BgDone), 0);
  IrsRas after = computeAndCopy(t.get());
  ASSERT_EQ(after.rect(), before.rect());
  int bad = 0;
  for (int y = 0; y < 100; y += 3)
    for (int x = 0; x < 128; x += 3)
      if (sampleAt(after, x, y, 1) != sampleAt(before, x, y, 1)) ++bad;
  EXPECT_EQ(bad, 0);
  t.release();
  root->release();
}

// The purger takes a plain function for its memory reading, so the faked figure lives in a global.
// It is atomic because threads other than the test's may ask for it.
std::atomic<int64_t> gHugeUse{0};
int64_t hugeUse() { return gHugeUse.load(); }

TEST_F(ImfTileTest, UnderASmallBudgetThePurgerDropsTilesAndALaterReadRecomputesThemEqual) {
  ImfTestRoot* root = ImfTestRoot::make(IgcXY(300, 200));
  ImfTestAdd* add = ImfTestAdd::make(root, IgcRect(50, 50, 250, 150), 9);
  // The six tiles of add's image (its own where it changes, the root's elsewhere).
  auto readTiles = [&] {
    std::vector<IrsRas> out;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) out.push_back(computeAndCopy(addrAt(add, x, y).tile().get()));
    return out;
  };
  std::vector<IrsRas> before = readTiles();
  const int64_t runs = computeLog().runs.load();
  // Memory far over budget: the passes purge every unlocked tile.
  gHugeUse = int64_t(1) << 40;
  IgcPurger_Static::setMemoryUseOverride(&hugeUse);
  // One pass may meet tiles that workers still lock, so passes are repeated with pauses in which
  // those locks can go.
  for (int i = 0; i < 200; ++i) {
    IgcPurger_Static::instance().purgePass();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The faked use ends before the second read, so the recomputed tiles are not purged again while
  // they are compared.
  IgcPurger_Static::setMemoryUseOverride(&zeroMemoryUse);
  int dropped = 0;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      // In the owner's own cache, where a cached tile is found again.
      ImfImageState* owner = add->claimsTile(addrAt(add, x, y)) ? static_cast<ImfImageState*>(add) : root;
      // A lookup makes no tile, so one that was purged counts as dropped instead of being created
      // anew here.
      IgcSmartPointer<ImfTile> t = addrAt(owner, x, y).findTile();
      if (!t || !t->hasRaster()) ++dropped;
    }
  EXPECT_GT(dropped, 0);
  std::vector<IrsRas> after = readTiles();
  // At least one run is needed for each dropped tile. There can be more, since a tile of add may
  // first need the root's tile under it.
  EXPECT_GE(computeLog().runs.load() - runs, dropped);
  int bad = 0;
  for (size_t k = 0; k < before.size(); ++k) {
    ASSERT_EQ(after[k].rect(), before[k].rect());
    const IgcRect r = before[k].rect();
    for (int y = r.y0; y < r.y1; ++y)
      for (int x = r.x0; x < r.x1; ++x)
        for (int c = 0; c < 3; ++c)
          if (sampleAt(after[k], x, y, c) != sampleAt(before[k], x, y, c)) ++bad;
  }
  EXPECT_EQ(bad, 0);
  add->release();
  root->release();
}

// A cached tile nobody holds, locked when a purge pass meets it, is set
// aside; the lock's release puts it back into the purge heap (it is cached,
// not gone), and the next passes purge it.
TEST_F(ImfTileTest, ACachedTileSetAsideWhileLockedGoesBackIntoTheHeapAtItsRelease) {
  ImfTestRoot* root = ImfTestRoot::make(IgcXY(300, 200));
  // This pointer does not count as a holder of the tile, yet keeps the object readable, so its
  // state can be checked after the last strong pointer has gone.
  IgcSoftPointer<ImfTile> soft;
  {
    IgcSmartPointer<ImfTile> t = addrAt(root, 0, 0).tile();
    computeAndCopy(t.get());
    soft = t.get();
  }
  // Workers may still hold the tile for a moment after the compute; the checks below need it idle.
  IgcWorkScheduler::instance().waitUntilSettled(20000);
  ASSERT_TRUE(soft->isZombie());  // no strong holder: cached for a lookup
  ASSERT_TRUE(soft->hasRaster());
  ASSERT_TRUE(soft->isInPurgeHeap());
  gHugeUse = int64_t(1) << 40;
  IgcPurger_Static::setMemoryUseOverride(&hugeUse);
  {
    IgcCacheLock lock(soft.get(), IgcPriRank::class3Half);
    ASSERT_TRUE(lock.isLocked());
    for (int i = 0; i < 1000 && soft->isInPurgeHeap(); ++i) IgcPurger_Static::instance().purgePass();
    // The lock protects the pixels, so the pass can take the tile out of the heap but not purge
    // it.
    EXPECT_FALSE(soft->isInPurgeHeap());
    EXPECT_TRUE(soft->hasRaster());
  }
  // The lock ended with the block. Were the tile not put back here, no later pass would meet it
  // and its memory would stay in use.
  EXPECT_TRUE(soft->isInPurgeHeap());
  for (int i = 0; i < 1000 && soft->hasRaster(); ++i) {
    IgcPurger_Static::instance().purgePass();
    // The pass hands the purge to the workers, so their work is awaited before the raster is
    // looked at again.
    IgcWorkScheduler::instance().waitUntilSettled(20000);
  }
  IgcPurger_Static::setMemoryUseOverride(&zeroMemoryUse);
  EXPECT_FALSE(soft->hasRaster());
  EXPECT_FALSE(addrAt(root, 0, 0).findTile());
  soft.release();
  root->release();
}

// A tile's pixels are charged as they are made: the purge clock moves by
// their kilobytes, and a raster made while memory is over budget purges the
// cache on the allocating thread (here one tile, handed to the workers).
TEST_F(ImfTileTest, ATilesPixelsAreChargedAndOverBudgetTheirAllocationPurgesTheCache) {
  ImfTestRoot* root = ImfTestRoot::make(IgcXY(300, 200));
  IgcPurger_Static& purger = IgcPurger_Static::instance();
  const uint32_t clock = purger.purgeClock();
  for (int x = 0; x < 3; ++x) computeAndCopy(addrAt(root, x, 0).tile().get());
  // Two whole tiles and the image's right edge.
  EXPECT_GE(purger.purgeClock() - clock, 2u * 128 * 128 * 3 / 1024);
  auto cached = [&] {
    int n = 0;
    for (int x = 0; x < 3; ++x)
      if (IgcSmartPointer<ImfTile> t = addrAt(root, x, 0).findTile(); t && t->hasRaster()) ++n;
    return n;
  };
  const auto heapCount = [&] {
    // Workers change the heap at the same time, so its count is read under its lock.
    IgcMutexLock hold(purger.heapLock());
    return purger.heapCount();
  };
  // The workers hand the finished tiles to the purge heap as they let them
  // go: under load that can take a while.
  for (int i = 0; i < 20000 && heapCount() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(heapCount(), 3);
  ASSERT_EQ(cached(), 3);
  // A tile whose run has not ended yet is set aside by a purge.
  IgcWorkScheduler::instance().waitUntilSettled(20000);
  // Made on this thread, outside the scheduler: only the allocation can purge.
  IgcSmartPointer<ImfTile> fresh = addrAt(root, 1, 1).tile();
  gHugeUse = int64_t(1) << 40;
  IgcPurger_Static::setMemoryUseOverride(&hugeUse);
  // The raster is allocated directly, without a compute. The faked use was set just before, so
  // this allocation is the one that finds memory over budget. The new tile is in the second row
  // and is not among the three counted.
  fresh->ras(fresh->rasSpec());
  IgcPurger_Static::setMemoryUseOverride(&zeroMemoryUse);
  IgcWorkScheduler::instance().waitUntilSettled(20000);
  EXPECT_LT(cached(), 3);
  fresh.release();
  root->release();
}

TEST_F(ImfTileTest, SixteenThreadsReadingOneChainAtRandomScalesNeverComputeATileTwiceAtOnce) {
  ImfTestRoot* root = ImfTestRoot::make(IgcXY(400, 300), true);
  ImfTestAdd* a = ImfTestAdd::make(root, IgcRect(30, 30, 200, 120), 5);
  ImfTestAdd* b = ImfTestAdd::make(a, IgcRect(150, 100, 390, 290), 7);
  const int64_t overlaps = computeLog().overlaps.load();
  const double scales[] = {1.0, 0.5, 0.25, 0.125, 0.75, 0.3};
  std::vector<std::thread> readers;
  std::atomic<int> done{0};
  for (int i = 0; i < 16; ++i)
    readers.emplace_back([&, i] {
      // Each thread gets a seed of its own and the sequence is fixed, so the requests are the same
      // in every run and only their interleaving varies.
      unsigned n = 12345u + unsigned(i) * 7919u;
      for (int k = 0; k < 12; ++k) {
        n = n * 1103515245u + 12345u;
        // The low bits of such a generator repeat after a short period, so the choices are made
        // from higher bits.
        const double s = scales[(n >> 8) % 6];
        ImfImageState* st = (n >> 12) % 2 ? static_cast<ImfImageState*>(b) : a;
        IgcXY d = st->props().dimAtScale(s);
        // The start lies inside the scaled image and the far corner is cut to its size, so the
        // rectangle is never empty and an empty raster means a failed read.
        int x0 = int((n >> 16) % unsigned(d.x)), y0 = int((n >> 20) % unsigned(d.y));
        IrsRas r = readRect(st, IgcRect(x0, y0, std::min(d.x, x0 + 90), std::min(d.y, y0 + 70)), s);
        if (!r.isEmpty()) done.fetch_add(1);
      }
    });
  for (auto& t : readers) t.join();
  EXPECT_EQ(done.load(), 16 * 12);
  // The log counts computations of one tile that overlap in time. Computing a tile again later is
  // allowed; two threads doing so at once is not.
  EXPECT_EQ(computeLog().overlaps.load(), overlaps);
  b->release();
  a->release();
  root->release();
}

TEST_F(ImfTileTest, TheDumpNamesTheClassTheAddressAndTheFlags) {
  ImfTestRoot* root = ImfTestRoot::make(IgcXY(300, 200), true);
  IgcSmartPointer<ImfTile> t = addrAt(root, 0, 0, 0.5).tile();
  std::ostringstream os;
  os << t;
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(os.str().rfind("ImfTile::Ptr: ImfTile ", 0), 0u) << os.str();
  EXPECT_NE(os.str().find(" nonPrimary"), std::string::npos);
  EXPECT_NE(os.str().find(" noContents\n"), std::string::npos);
  computeAndCopy(t.get());
  std::ostringstream done;
  t->dump(done);
  EXPECT_EQ(done.str().find(" noContents"), std::string::npos) << done.str();
  // The root's pixels vary, so a finished tile of it must not be reported as solid.
  EXPECT_EQ(done.str().find(" isSolid"), std::string::npos) << done.str();
  t->rasWithAlpha(true);
  std::ostringstream alpha;
  t->dump(alpha);
  EXPECT_NE(alpha.str().find(" alphaIs"), std::string::npos) << alpha.str();
  std::ostringstream none;
  // Streaming an empty pointer must print a marker and not reach for a tile.
  none << IgcSmartPointer<ImfTile>();
  EXPECT_EQ(none.str(), "ImfTile::Ptr: <NULL>\n");
  t.release();
  root->release();
}

}  // namespace
