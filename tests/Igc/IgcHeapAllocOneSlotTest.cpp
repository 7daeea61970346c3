// With a heap count of 1 every heap block comes from the runtime library heap.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Igc/IgcHeapAlloc.h"

namespace {

// Set before anything in the process allocates from the heaps.
const bool oneSlot = (IgcAllocSetting.heapCount = 1, true);

TEST(IgcHeapAllocOneSlot, EveryBlockComesFromTheRuntimeHeap) {
  ASSERT_TRUE(oneSlot);
  std::vector<void*> blocks;
  blocks.push_back(IgcHeapAlloc(10, false));
  std::thread([&] {
    for (int i = 0; i < 10; ++i) blocks.push_back(IgcHeapAlloc(100 * i, false));
  }).join();
  EXPECT_EQ(IgcHeapCount(), 1);
  for (void* p : blocks) EXPECT_EQ(IgcHeapSlotOf(p), 0);
  std::thread([&] {
    for (void* p : blocks) IgcHeapFree(p);
  }).join();
  EXPECT_EQ(IgcHeapStatistics().objects, 0);
  EXPECT_EQ(IgcHeapStatistics().payload, 0);
}

}  // namespace
