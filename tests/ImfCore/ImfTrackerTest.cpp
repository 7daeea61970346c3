// The tracker hooks without a tile-tracking library: one loading attempt in
// the process, and every hook does nothing.

#include "ImfCore/ImfTracker.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ImfCore/Support/ImfTestTile.h"

TEST(ImfTracker, WithoutTheLibraryOneAttemptIsMadeAndHooksDoNothing) {
  const auto* state = reinterpret_cast<const ImfImageState*>(0x5000);
  ImfTracker::destroyState(state);
  EXPECT_EQ(ImfTracker::loadAttempts(), 0);

  auto* tile = new ImfTestTile;
  tile->adopt();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        ImfTracker::createView(state, IgcRect(0, 0, 10, 10));
        ImfTracker::postEvent(ImfTracker::Run, tile);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ImfTracker::loadAttempts(), 1);
  EXPECT_FALSE(ImfTracker::isOn());
  EXPECT_EQ(tile->refs(), 1);
  EXPECT_EQ(tile->zombies, 0);
  tile->release();
}
