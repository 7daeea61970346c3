/*
 * Checks that a counting semaphore refuses to pass its maximum and wakes a blocked waiter, and
 * that a lazy one is created once however many threads ask first. Both globals are constinit, so
 * their types must stay constructible at compile time.
 */
#include "Igc/IgcSemaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>
#include <thread>
#include <vector>

namespace {

constinit IgcLazySemaphore Lazy;
constinit IgcSemaphore Static(1);

TEST(IgcSemaphore, CountsUpToIntMaxAndWaitsWithOrWithoutTimeOut) {
  IgcSemaphore s(0);
  EXPECT_FALSE(s.wait(1u));
  EXPECT_TRUE(s.release(IgcSemaphore::maxCount - 1));
  EXPECT_TRUE(s.release());
  // 0 + (maxCount - 1) + 1 has reached 2147483647, so one more is refused and the count stays put.
  EXPECT_FALSE(s.release());
  EXPECT_EQ(s.count(), 2147483647);
  s.wait();
  EXPECT_TRUE(s.wait(0u));
  EXPECT_EQ(s.count(), 2147483645);
  EXPECT_TRUE(Static.wait(0u));
  EXPECT_FALSE(Static.wait(0u));
}

TEST(IgcSemaphore, ReleaseWakesBlockedWaiter) {
  IgcSemaphore s(0);
  std::thread t([&] { s.wait(); });
  while (s.waiting() != 1) std::this_thread::yield();
  EXPECT_TRUE(s.release());
  t.join();
  EXPECT_EQ(s.count(), 0);
}

TEST(IgcLazySemaphore, RacingFirstUsersGetOneSemaphoreOfCountZero) {
  ASSERT_EQ(Lazy.peek(), nullptr);
  const int threads = 8;
  std::latch start(threads);
  std::vector<IgcSemaphore*> got(threads);
  std::vector<std::thread> ts;
  for (int i = 0; i < threads; ++i)
    ts.emplace_back([&, i] {
      // Lines up all eight threads so that their first get() calls can overlap.
      start.arrive_and_wait();
      got[i] = Lazy.get();
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(std::set<IgcSemaphore*>(got.begin(), got.end()).size(), 1u);
  ASSERT_NE(got[0], nullptr);
  EXPECT_EQ(Lazy.peek(), got[0]);
  EXPECT_EQ(got[0]->count(), 0);
}

}  // namespace
