#include "Igc/IgcHeapCompactor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "Igc/IgcHeapAlloc.h"
#include "Platform/PlatMemory.h"
#include "Platform/PlatMutex.h"
#include "Platform/PlatSystem.h"

namespace {

TEST(IgcHeapCompactor, StartedByTheFirstHeapAllocation) {
  EXPECT_FALSE(IgcHeapCompactor::running());
  IgcHeapFree(IgcHeapAlloc(10, false));
  EXPECT_TRUE(IgcHeapCompactor::running());
}

TEST(IgcHeapCompactor, AWokenThreadMakesAPass) {
  IgcHeapFree(IgcHeapAlloc(10, false));
  long before = IgcHeapCompactor::passes();
  IgcHeapCompactor::wakeForTest();
  std::int64_t deadline = Plat::queryCounter() + 10 * Plat::counterFrequency();
  while (IgcHeapCompactor::passes() == before && Plat::queryCounter() < deadline) Plat::yieldThread();
  EXPECT_GT(IgcHeapCompactor::passes(), before);
}

TEST(IgcHeapCompactor, APassVisitsEveryHeap) {
  std::thread([] { IgcHeapFree(IgcHeapAlloc(10, false)); }).join();  // makes a private heap
  Plat::Heap* heaps[100];
  int n = Plat::processHeaps(heaps, 100);
  EXPECT_GE(n, 2);
  EXPECT_EQ(IgcHeapCompactor::compactAll(), n);
}

// The thread must not outlive the process's teardown: exit ends at once and cleanly.
TEST(IgcHeapCompactor, StopsAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        IgcHeapFree(IgcHeapAlloc(10, false));
        if (!IgcHeapCompactor::running()) std::abort();
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
