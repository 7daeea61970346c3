/*
 * Exercises the tile cache held by each image state: which state of a chain comes to own a
 * requested tile, how the state that was asked keeps a forwarding entry to it, and when a tile
 * without holders is revived or becomes a zombie. The tests build short chains, request tiles
 * through addresses made by one helper, and compare tile pointers, cache counts and reference
 * counts. Chain objects are released by hand while tiles sit in smart or soft pointers, so the
 * order of releases decides which state a tile is in when it is checked.
 */
#include "ImfCore/ImageStateImp__.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ImfCore/ImfException.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTile_Secondary.h"
#include "ImfCore/Support/ImfTestChain.h"

using namespace imftest;

namespace {

// Tiles that become zombies post their Destroy messages: every test steps
// them at its end.
class ImageStateImp__ : public ::testing::Test {
 protected:
  SchedulerScope sched{0};
};

// A chain root <- a <- b; a and b change only (0,0)-(10,10).
struct Chain3 {
  // Each node is made over the one before it, and both changed areas end at pixel 10, inside tile
  // (0,0) of the 128-pixel grid; the other tiles are left for the root to claim.
  Chain3() {
    root = ImfTestRoot::make(IgcXY(300, 200));
    a = ImfTestAdd::make(root, IgcRect(0, 0, 10, 10), 1);
    b = ImfTestAdd::make(a, IgcRect(0, 0, 10, 10), 2);
  }
  ~Chain3() {
    // b may be null by now if a test released it early and cleared the field; a and root still
    // have to be valid.
    if (b) b->release();
    a->release();
    root->release();
  }
  ImfTestRoot* root;
  ImfTestAdd* a;
  ImfTestAdd* b;
};

// x and y are tile indices, not pixels: with the fixed 128-pixel tiles, (1,0) at scale 1 starts at
// pixel 128.
ImfTileAddr addrAt(ImfImageState* s, int x, int y, double scale = 1.0) {
  return ImfTileAddr(scale, x, y, 128, 128, s, 0, 0);
}

TEST_F(ImageStateImp__, ATileOnlyTheRootClaimsIsMadeThereAndForwardedToTheAskedStateOnly) {
  Chain3 c;
  const int64_t made = ImfTile::tilesMade();
  IgcSmartPointer<ImfTile> t = addrAt(c.b, 1, 0).tile();
  ASSERT_TRUE(t);
  EXPECT_EQ(ImfTile::tilesMade(), made + 1);
  EXPECT_EQ(t->state(), c.root);
  EXPECT_EQ(t->pixelType(), Irs::RGB);  // completed from the owning state
  EXPECT_EQ(c.root->imp()->tileCount(), 1);
  EXPECT_EQ(c.b->imp()->tileCount(), 1);  // the forwarding entry
  EXPECT_EQ(c.a->imp()->tileCount(), 0);

  // The next request in b is answered from b's own cache.
  IgcSmartPointer<ImfTile> again = addrAt(c.b, 1, 0).findTile();
  EXPECT_EQ(again.get(), t.get());
  EXPECT_EQ(addrAt(c.b, 1, 0).tile().get(), t.get());
  EXPECT_EQ(ImfTile::tilesMade(), made + 1);
  // A lookup on a finds nothing even though the root holds the tile: findTile on an address does
  // not make the forwarding entry that tile() makes.
  EXPECT_EQ(addrAt(c.a, 1, 0).findTile().get(), nullptr);
  // Asking a makes its own forwarding entry to the same tile.
  EXPECT_EQ(addrAt(c.a, 1, 0).tile().get(), t.get());
  EXPECT_EQ(c.a->imp()->tileCount(), 1);
}

TEST_F(ImageStateImp__, TheChainWalkStopsAtTheFirstStateThatClaimsTheTile) {
  Chain3 c;
  struct Case {
    int x, y;
    double scale;
    int owner;  // 0 root, 1 a, 2 b
  } cases[] = {{0, 0, 1.0, 2}, {1, 0, 1.0, 0}, {0, 1, 1.0, 0}, {0, 0, 0.5, 2}, {1, 0, 0.5, 0}, {0, 0, 0.25, 2}, {0, 0, 1.0 / 64, 2}};
  ImfImageState* states[] = {c.root, c.a, c.b};
  for (const Case& k : cases) {
    // findTile moves the address to the claiming state, so each case needs a new one. At scale 0.5
    // the image is 150 pixels wide, so tile (1,0) still exists (128 to 150) and still falls to the
    // root.
    ImfTileAddr a = addrAt(c.b, k.x, k.y, k.scale);
    EXPECT_FALSE(c.b->findTile(a)) << k.x << "," << k.y << " @" << k.scale;
    EXPECT_EQ(a.state(), states[k.owner]) << k.x << "," << k.y << " @" << k.scale;
  }
}

TEST_F(ImageStateImp__, ARootOfAnEmptyImageReportsEveryAddressOutside) {
  ImfTestRoot* empty = ImfTestRoot::make(IgcXY(0, 50));
  ImfTileAddr a = addrAt(empty, 0, 0);
  try {
    empty->findTile(a);
    ADD_FAILURE() << "no exception";
  } catch (IgcException* e) {
    IgcExceptionPtr hold(e);
    EXPECT_NE(dynamic_cast<ImfEx_OutsideTileInstantiation*>(e), nullptr);
    EXPECT_STREQ(e->description(), "Attempt to instantiate tile outside image");
  }
  empty->release();
}

TEST_F(ImageStateImp__, TwoThreadsMakingOneMissingTileEndWithOneTileInTheCache) {
  for (int round = 0; round < 50; ++round) {
    ImfTestRoot* root = ImfTestRoot::make(IgcXY(1000, 1000));
    std::atomic<int> go{0};
    IgcSmartPointer<ImfTile> got[2];
    std::thread t[2];
    for (int i = 0; i < 2; ++i)
      t[i] = std::thread([&, i] {
        go.fetch_add(1);
        while (go.load() < 2) {
        }
        got[i] = addrAt(root, 3, 4).tile();
      });
    for (auto& th : t) th.join();
    ASSERT_TRUE(got[0]);
    EXPECT_EQ(got[0].get(), got[1].get());
    EXPECT_EQ(root->imp()->tileCount(), 1);
    got[0].release();
    got[1].release();
    root->release();
  }
}

TEST_F(ImageStateImp__, ADeadStateHasEmptyCachesWhileHoldersKeepItsMemory) {
  ImfTestRoot* root = ImfTestRoot::make(IgcXY(300, 200));
  ImfTestAdd* a = ImfTestAdd::make(root, IgcRect(0, 0, 10, 10), 1);
  IgcSmartPointer<ImfTile> own = addrAt(a, 0, 0).tile();
  IgcSmartPointer<ImfTile> forwarded = addrAt(a, 1, 0).tile();
  EXPECT_EQ(a->imp()->tileCount(), 2);
  // The soft pointer keeps the memory readable without keeping the state alive, so the release
  // below still turns it into a zombie.
  IgcSoftPointer<ImfImageState> keep(a);
  a->release();
  EXPECT_TRUE(keep->isZombie());
  EXPECT_EQ(keep->peekImp()->tileCount(), 0);
  EXPECT_EQ(keep->peekImp()->multiCount(), 0);
  EXPECT_TRUE(keep->peekImp()->isPurged());
  // A dead state answers no tile.
  ImfTileAddr late = addrAt(keep.get(), 2, 0);
  EXPECT_FALSE(keep->findTile(late));
  // The tiles still held live on; the one of the dead state leaves with its holder.
  EXPECT_FALSE(own->zombieDone());
  own.release();
  forwarded.release();
  root->release();
}

TEST_F(ImageStateImp__, ACachedTileWithPixelsOutlivesItsLastStrongReferenceAndIsRevived) {
  ImfTestRoot* root = ImfTestRoot::make(IgcXY(300, 200));
  IgcSmartPointer<ImfTile> t = addrAt(root, 0, 0).tile();
  computeAndCopy(t.get());
  ASSERT_TRUE(t->hasRaster());
  ImfTile* raw = t.get();
  t.release();
  // Without strong references the count of a tile kept for its pixels lies below -1; the lookup
  // that revives it has to bring it back to exactly 1.
  EXPECT_LT(raw->refs(), -1);
  EXPECT_FALSE(raw->zombieDone());
  EXPECT_EQ(root->imp()->tileCount(), 1);
  IgcSmartPointer<ImfTile> back = addrAt(root, 0, 0).findTile();
  EXPECT_EQ(back.get(), raw);
  EXPECT_EQ(raw->refs(), 1);
  back.release();
  root->release();
  IgcWorkStepLoop();
}

TEST_F(ImageStateImp__, ATileWithoutPixelsBecomesAZombieAtItsLastRelease) {
  ImfTestRoot* root = ImfTestRoot::make(IgcXY(300, 200));
  IgcSmartPointer<ImfTile> t = addrAt(root, 0, 0).tile();
  IgcSoftPointer<ImfTile> keep(t.get());
  t.release();
  EXPECT_TRUE(keep->zombieDone());
  EXPECT_EQ(root->imp()->tileCount(), 0);
  EXPECT_FALSE(addrAt(root, 0, 0).findTile());
  keep.release();
  root->release();
  IgcWorkStepLoop();
}

// Lookups revive cached tiles while other threads release them and purge
// their pixels: a revived tile is never one whose zombie step runs.
TEST(ImageStateImp__Threads, RevivingRacesNeitherTheLastReleaseNorThePurge) {
  SchedulerScope sched(8);
  ImfTestRoot* root = ImfTestRoot::make(IgcXY(512, 512));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      IgcSmartPointer<ImfTile> t = addrAt(root, x, y).tile();
      computeAndCopy(t.get());
    }
  std::atomic<bool> stop{false};
  std::atomic<int64_t> found{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 6; ++i)
    readers.emplace_back([&, i] {
      unsigned n = unsigned(i) * 7919u;
      while (!stop.load()) {
        n = n * 1103515245u + 12345u;
        // A shift of 8 or more leaves at most 24 bits of n, so the casts stay non-negative and % 4
        // gives 0 to 3, the whole 4 by 4 grid.
        ImfTileAddr a = addrAt(root, int(n >> 8) % 4, int(n >> 16) % 4);
        if (IgcSmartPointer<ImfTile> t = a.findTile()) {
          found.fetch_add(1);
          EXPECT_FALSE(t->zombieDone());
          EXPECT_GE(t->refs(), 1);
        }
      }
    });
  std::thread purger([&] {
    for (int k = 0; k < 2000; ++k) {
      // Sweeps the 16 tiles in order, 125 times in 2000 steps: k = 6 is tile (2,1).
      IgcSmartPointer<ImfTile> t = addrAt(root, k % 4, (k / 4) % 4).findTile();
      if (t) t->purgeNow();
    }
  });
  purger.join();
  // Set only after the purger has finished, so that lookups go on for as long as it purges.
  stop.store(true);
  for (auto& r : readers) r.join();
  EXPECT_GT(found.load(), 0);
  root->release();
}

}  // namespace
