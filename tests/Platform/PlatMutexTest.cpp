#include "Platform/PlatMutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

constinit Plat::Mutex StaticMutex;

TEST(PlatRecursiveMutex, RecursesAndTryLockFailsForOtherThread) {
  Plat::RecursiveMutex m;
  m.init();
  m.lock();
  EXPECT_TRUE(m.tryLock());
  bool other = true;
  std::thread([&] { other = m.tryLock(); }).join();
  EXPECT_FALSE(other);
  m.unlock();
  m.unlock();
  std::thread([&] {
    other = m.tryLock();
    if (other) m.unlock();
  }).join();
  EXPECT_TRUE(other);
  m.destroy();
}

TEST(PlatMutex, StaticInstanceExcludesOtherThreads) {
  StaticMutex.lock();
  bool other = true;
  std::thread([&] { other = StaticMutex.tryLock(); }).join();
  EXPECT_FALSE(other);
  StaticMutex.unlock();
  EXPECT_TRUE(StaticMutex.tryLock());
  StaticMutex.unlock();
}

TEST(PlatMutex, SleepLastsAtLeastTheTimeAsked) {
  auto t0 = std::chrono::steady_clock::now();
  Plat::sleepMs(3);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(3));
  Plat::yieldThread();
}

}  // namespace
