#include "Igc/IgcHeapCompactor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "Igc/IgcHeapAlloc.h"
#include "Platform/PlatMemory.h"
#include "Platform/PlatMutex.h"
#include "Platform/PlatSystem.h"

namespace {

TEST(IgcHeapCompactor, StartedByTheFirstHeapAllocation) {
  EXPECT_FALSE(IgcHeapCompactor::running());
  EXPECT_EQ(IgcHeapCompactor::priorityIndex(), -1);
  IgcHeapFree(IgcHeapAlloc(10, false));
  EXPECT_TRUE(IgcHeapCompactor::running());
}

// One step above normal priority (index 3 of 0..4), a pass every 10 seconds.
TEST(IgcHeapCompactor, RunsOneStepAboveNormalEveryTenSeconds) {
  IgcHeapFree(IgcHeapAlloc(10, false));
  EXPECT_EQ(IgcHeapCompactor::priorityIndex(), 3);
  EXPECT_EQ(IgcHeapCompactor::priorityIndex(), IgcThread__::kNormalPriority + 1);
  EXPECT_EQ(IgcHeapCompactor::kPeriodMs, 10000u);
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

// The thread must not outlive the process's teardown: exit ends at once and
// cleanly, well before the sleep would end or the stop's bounded wait run out.
TEST(IgcHeapCompactor, StopsAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        IgcHeapFree(IgcHeapAlloc(10, false));
        if (!IgcHeapCompactor::running()) std::abort();
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
  // The child re-runs this binary up to here (threadsafe style): allow for that.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

}  // namespace
