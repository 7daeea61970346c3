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

// With the list at its limit, every new forwarding entry lets the least
// recently hit one go, to be deleted by the thread that hit; meanwhile the
// states owning the entries are purged (the filler halfway, the threads'
// own states at the end of each round): each entry is deleted once, by one
// thread, under its own table's lock.
TEST(ImfTile_Secondary, ConcurrentHitsDropsAndStatePurgesDeleteEachEntryOnce) {
  SchedulerScope sched(0);
  ImfTestRoot* root = ImfTestRoot::make(IgcXY(128 * 100, 128 * 100));
  ImfTestAdd* filler = ImfTestAdd::make(root, IgcRect(0, 0, 0, 0), 1);
  for (int i = 0; i < ImfTile_Secondary::kListLimit; ++i)
    ImfTileAddr(1.0, i % 100, 2 + i / 100, 128, 128, filler, 0, 0).tile();
  ASSERT_GE(ImfTile_Secondary::listCount(), ImfTile_Secondary::kListLimit);
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      started.fetch_add(1);
      for (int round = 0; round < 20; ++round) {
        ImfTestAdd* s = ImfTestAdd::make(root, IgcRect(0, 0, 0, 0), 1);
        for (int i = 0; i < 200; ++i) {
          int k = (i * 7 + t * 13 + round) % 200;
          ImfTileAddr(1.0, k % 100, k / 100, 128, 128, s, 0, 0).tile();
        }
        s->release();
      }
    });
  while (started.load() < 8) std::this_thread::yield();
  // Fillers purged while the threads drop their entries.
  for (int f = 0; f < 6; ++f) {
    ImfTestAdd* next = ImfTestAdd::make(root, IgcRect(0, 0, 0, 0), 1);
    for (int i = 0; i < 1500; ++i) ImfTileAddr(1.0, i % 100, 2 + i / 100, 128, 128, next, 0, 0).tile();
    filler->release();
    filler = next;
  }
  filler->release();
  for (auto& th : threads) th.join();
  EXPECT_LE(ImfTile_Secondary::listCount(), ImfTile_Secondary::kListLimit);
  root->release();
}

}  // namespace
