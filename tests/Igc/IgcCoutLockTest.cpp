/*
 * Checks that the console lock keeps its shared mutex until destroyed.
 */
#include "Igc/IgcCoutLock.h"

#include <gtest/gtest.h>

#include <thread>

#include "Igc/IgcMutex.h"
#include "Igc/IgcUnrecoverable.h"

namespace {

bool tryFromOtherThread(IgcMutex& m) {
  bool got = false;
  // Another thread must try, because a recursive mutex would let its owner in again.
  std::thread([&] {
    got = m.tryLock();
    if (got) m.unlock();
  }).join();
  return got;
}

TEST(IgcCoutLock, HoldsTheOneConsoleMutexForItsLifetime) {
  {
    IgcCoutLock lock;
    EXPECT_FALSE(tryFromOtherThread(IgcCoutLock::mutex()));
    IgcCoutLock nested;  // the console lock is recursive
  }
  EXPECT_TRUE(tryFromOtherThread(IgcCoutLock::mutex()));
}

}  // namespace
