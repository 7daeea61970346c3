#include "Platform/PlatSpinSemaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

TEST(PlatSpinSemaphore, CountsReleasesAndRefusesPastTheLimit) {
  Plat::SpinSemaphore s(2);
  EXPECT_FALSE(s.tryWait());
  EXPECT_FALSE(s.release(0));
  EXPECT_TRUE(s.release(3));
  EXPECT_EQ(s.count(), 3);
  EXPECT_TRUE(s.tryWait());
  s.wait();
  s.wait();
  EXPECT_EQ(s.count(), 0);
  EXPECT_TRUE(s.release(Plat::SpinSemaphore::maxCount));
  EXPECT_FALSE(s.release(1));
  EXPECT_EQ(s.count(), Plat::SpinSemaphore::maxCount);
}

TEST(PlatSpinSemaphore, ASleeperIsWokenByALaterRelease) {
  Plat::SpinSemaphore s(1, std::chrono::microseconds(1));
  std::atomic<bool> through{false};
  std::thread t([&] {
    s.wait();
    through = true;
  });
  while (s.sleeping() == 0) std::this_thread::yield();
  EXPECT_FALSE(through.load());
  s.release();
  t.join();
  EXPECT_TRUE(through.load());
}

// Every count released is taken once; no waiter is left asleep with counts
// to take (the test would hang), whether waiters spin or sleep.
TEST(PlatSpinSemaphore, ManyWaitersTakeEveryCountWithoutALostWakeUp) {
  for (int spinners : {0, 1, 4}) {
    Plat::SpinSemaphore s(spinners, std::chrono::microseconds(20));
    constexpr int kWaiters = 8, kPerWaiter = 5000;
    std::atomic<int> taken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
      waiters.emplace_back([&] {
        for (int k = 0; k < kPerWaiter; ++k) {
          s.wait();
          taken.fetch_add(1);
        }
      });
    std::vector<std::thread> releasers;
    for (int i = 0; i < 2; ++i)
      releasers.emplace_back([&, i] {
        for (int k = 0; k < kWaiters * kPerWaiter / 2; ++k) {
          s.release();
          if ((k & 255) == i) std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
      });
    for (auto& t : releasers) t.join();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(taken.load(), kWaiters * kPerWaiter) << spinners;
    EXPECT_EQ(s.count(), 0);
  }
}

// The release sees the spinner and wakes nobody itself: the spinner that
// takes a count wakes one sleeper, and each woken sleeper that leaves counts
// behind wakes the next (with two sleepers, a sleeper that kept its wake-up
// left the second asleep with a count to take).
TEST(PlatSpinSemaphore, TheWakeUpIsPassedOnFromTheSpinnerThroughEverySleeper) {
  for (int sleepers : {1, 2, 3}) {
    SCOPED_TRACE(sleepers);
    // One waiter may spin (for long); the others sleep at once.
    Plat::SpinSemaphore s(1, std::chrono::seconds(10));
    std::atomic<int> through{0};
    std::vector<std::thread> waiters;
    waiters.emplace_back([&] {
      s.wait();
      through.fetch_add(1);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < sleepers; ++i)
      waiters.emplace_back([&] {
        s.wait();
        through.fetch_add(1);
      });
    while (s.sleeping() < sleepers) std::this_thread::yield();
    s.release(sleepers + 1);
    for (int i = 0; i < 2000 && through.load() < sleepers + 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(through.load(), sleepers + 1);
    if (through.load() < sleepers + 1) s.release(sleepers + 1);  // lets stranded threads go
    for (auto& t : waiters) t.join();
  }
}

}  // namespace
