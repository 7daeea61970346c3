// The complement multiply table read by CMYK to RGB conversion: every entry
// by its formula, and built once when many threads ask for it first.

#include "Irs/IrsInvMulTable8.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(IrsInvMulTable8, FirstUseFromManyThreadsBuildsOneCompleteTable) {
  // Nothing in this process has asked for the table yet.
  ASSERT_FALSE(IrsInvMulTable8::isBuilt());
  std::atomic<bool> go{false};
  std::vector<const uint8_t*> seen(8, nullptr);
  std::vector<int> firstEntries(8, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      IrsInvMulTable8 table;
      seen[size_t(t)] = table.table();
      firstEntries[size_t(t)] = table(255, 255) + table(0, 0) + table(100, 50);
    });
  go = true;
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(seen[size_t(t)], seen[0]);
    EXPECT_EQ(firstEntries[size_t(t)], 0 + 255 + 125);
  }
  EXPECT_TRUE(IrsInvMulTable8::isBuilt());
  const IrsInvMulTable8 table;
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      ASSERT_EQ(table(a, b), ((255 - a) * (255 - b) + 128) / 255) << a << " " << b;
      ASSERT_EQ(table(a, b), table(b, a));
    }
}

}  // namespace
