#include "Platform/PlatLockBriefly.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Counts the tries; the try numbered succeedAt (from 1) takes the lock, none
// when it is 0.
struct CountingMutex {
  int succeedAt = 0;
  int tries = 0;
  int locks = 0;
  bool tryLock() { return ++tries == succeedAt; }
  void lock() { ++locks; }
};

template <int Pauses, int MaxDelay>
CountingMutex spinOn(int succeedAt) {
  CountingMutex m;
  m.succeedAt = succeedAt;
  Plat::lockBriefly<Pauses, MaxDelay>(m);
  return m;
}

// The tries before the sleeping lock follow from the bounds: after each try
// the delay doubles up to the maximum and is counted as spent; tries go on
// while the count is below the bound.
TEST(PlatLockBriefly, TriesUntilTheBoundsThenSleeps) {
  struct Case {
    CountingMutex got;
    int tries;
  };
  CountingMutex byDefault;
  Plat::lockBriefly(byDefault);
  const Case cases[] = {
      {byDefault, 66},          // 512 pauses, delay up to 8
      {spinOn<512, 8>(0), 66},  // the same, named
      {spinOn<8192, 32>(0), 260},
      {spinOn<8192, 4>(0), 2049},  // the I/O layer's bounds
      {spinOn<0, 1>(0), 0},        // straight to the lock
      {spinOn<1, 1>(0), 1},
      {spinOn<10, 1>(0), 10},
      {spinOn<10, 4>(0), 3},  // spent 0, 2, 6, then 10
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.tries, c.tries);
    EXPECT_EQ(c.got.locks, 1);
  }
}

TEST(PlatLockBriefly, ATryThatSucceedsEndsTheSpin) {
  for (int at : {1, 2, 65, 66}) {
    CountingMutex m = spinOn<512, 8>(at);
    EXPECT_EQ(m.tries, at);
    EXPECT_EQ(m.locks, 0);
  }
  CountingMutex late = spinOn<512, 8>(67);  // past the spin: the lock sleeps
  EXPECT_EQ(late.tries, 66);
  EXPECT_EQ(late.locks, 1);
}

// A real mutex held by another thread for longer than the spin is still taken.
TEST(PlatLockBriefly, WaitsForAHolderPastTheSpin) {
  struct SpinMutex {
    std::atomic<bool> held{false};
    bool tryLock() { return !held.exchange(true, std::memory_order_acquire); }
    void lock() {
      while (!tryLock()) std::this_thread::yield();
    }
    void unlock() { held.store(false, std::memory_order_release); }
  } m;
  m.lock();
  std::atomic<bool> got{false};
  std::thread t([&] {
    Plat::lockBriefly<16, 2>(m);
    got.store(true);
    m.unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(got.load());
  m.unlock();
  t.join();
  EXPECT_TRUE(got.load());
}

}  // namespace
