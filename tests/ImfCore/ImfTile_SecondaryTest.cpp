#include "ImfCore/ImfTile_Secondary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ImfCore/Support/ImfTestChain.h"

using namespace imftest;

namespace {

// root <- top, top changing nothing: every tile of top forwards to root.
struct Forwarding {
  Forwarding() {
    root = ImfTestRoot::make(IgcXY(128 * 100, 128 * 100));
    top = ImfTestAdd::make(root, IgcRect(0, 0, 0, 0), 1);
  }
  ~Forwarding() {
    top->release();
    root->release();
  }
  ImfTileAddr at(int x, int y) const { return ImfTileAddr(1.0, x, y, 128, 128, top, 0, 0); }
  ImfTestRoot* root;
  ImfTestAdd* top;
};

TEST(ImfTile_Secondary, TheEntryPastTheLimitEvictsTheLeastRecentlyHitAndAHitMovesAnEntryToTheFront) {
  SchedulerScope sched(0);  // steps the tiles' Destroy messages at its end
  Forwarding f;
  const int32_t base = ImfTile_Secondary::listCount();
  ASSERT_LE(base, 0);
  const int n = ImfTile_Secondary::kListLimit;
  std::vector<IgcSmartPointer<ImfTile>> held;
  for (int i = 0; i < n; ++i) held.push_back(f.at(i % 100, i / 100).tile());
  EXPECT_EQ(ImfTile_Secondary::listCount(), n);
  EXPECT_EQ(f.top->imp()->tileCount(), n);
  // Entry 0 was hit first; hitting it again saves it, so entry 1 goes.
  EXPECT_TRUE(f.at(0, 0).findTile());
  held.push_back(f.at(0, 81).tile());  // the 8001st
  EXPECT_EQ(ImfTile_Secondary::listCount(), n);
  EXPECT_EQ(f.top->imp()->tileCount(), n);
  EXPECT_TRUE(f.at(0, 0).findTile());
  EXPECT_FALSE(f.at(1, 0).findTile());
  EXPECT_TRUE(f.at(2, 0).findTile());
  // The tile itself stays in its own state's cache.
  EXPECT_EQ(f.root->imp()->tileCount(), n + 1);
  EXPECT_TRUE(ImfTileAddr(1.0, 1, 0, 128, 128, f.root, 0, 0).findTile());
}

// Forwarded lookups at the list's limit hit, link and drop entries from
// many threads while other threads purge states that own forwarding
// entries: each entry is deleted once, by one thread.
TEST(ImfTile_Secondary, ConcurrentHitsDropsAndStatePurgesDeleteEachEntryOnce) {
  SchedulerScope sched(0);
  ImfTestRoot* root = ImfTestRoot::make(IgcXY(128 * 100, 128 * 100));
  std::vector<IgcSmartPointer<ImfTile>> held;
  for (int i = 0; i < 200; ++i) held.push_back(ImfTileAddr(1.0, i % 100, i / 100, 128, 128, root, 0, 0).tile());
  // Fill the list to its limit so that every new entry drops one.
  {
    ImfTestAdd* filler = ImfTestAdd::make(root, IgcRect(0, 0, 0, 0), 1);
    for (int i = 0; i < ImfTile_Secondary::kListLimit; ++i)
      ImfTileAddr(1.0, i % 100, 2 + i / 100, 128, 128, filler, 0, 0).tile();
    filler->release();
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        ImfTestAdd* s = ImfTestAdd::make(root, IgcRect(0, 0, 0, 0), 1);
        for (int i = 0; i < 200; ++i) {
          int k = (i * 7 + t * 13 + round) % 200;
          ImfTileAddr(1.0, k % 100, k / 100, 128, 128, s, 0, 0).tile();
        }
        s->release();  // its purge evicts its entries, some of them dropped meanwhile
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_LE(ImfTile_Secondary::listCount(), ImfTile_Secondary::kListLimit);
  held.clear();
  root->release();
}

}  // namespace
