/*
 * Exercises the semaphore, the event and the condition variable, both as constant-initialized
 * statics and as locals. The tests with blocked threads wait until the object counts them all as
 * waiting, then release or set it and check how many get through. Waits of 0 ms probe the state
 * without blocking, but a successful one still takes a count or resets an auto-reset event.
 */
#include "Platform/PlatSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Static instances are usable without any construction at load.
constinit Plat::Semaphore StaticSemaphore(2);
constinit Plat::Event StaticEvent(true, false);
constinit Plat::Mutex StaticMutex;
constinit Plat::CondVar StaticCond;

// There is no time limit here: a condition that never comes true hangs the test instead of failing
// it.
template <class Pred>
void waitFor(Pred pred) {
  while (!pred()) std::this_thread::yield();
}

TEST(PlatSemaphore, StaticInstanceUsableAtOnce) {
  EXPECT_TRUE(StaticSemaphore.waitMs(0));
  EXPECT_TRUE(StaticSemaphore.waitMs(0));
  EXPECT_FALSE(StaticSemaphore.waitMs(0));
  // Puts back the two counts taken above, so a repeated run in the same process starts from 2
  // again.
  EXPECT_TRUE(StaticSemaphore.release(2));
  EXPECT_EQ(StaticSemaphore.count(), 2);
}

TEST(PlatSemaphore, CountReachesIntMaxAndNoFurther) {
  Plat::Semaphore s(0);
  EXPECT_TRUE(s.release(Plat::Semaphore::maxCount));
  EXPECT_EQ(s.count(), 2147483647);
  EXPECT_FALSE(s.release(1));
  EXPECT_EQ(s.count(), 2147483647);
  // Taking one count leaves room for exactly one more, so the next release succeeds and the count
  // is back at the limit. The refused releases of 0 and -1 must not change it.
  EXPECT_TRUE(s.waitMs(0));
  EXPECT_TRUE(s.release(1));
  EXPECT_FALSE(s.release(0));
  EXPECT_FALSE(s.release(-1));
  EXPECT_EQ(s.count(), 2147483647);
}

TEST(PlatSemaphore, TimedWaitTimesOutOnZeroCount) {
  Plat::Semaphore s(0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.waitMs(20));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));
  EXPECT_EQ(s.count(), 0);
  EXPECT_EQ(s.waiting(), 0);
}

TEST(PlatSemaphore, ReleaseOfNWakesNWaiters) {
  for (bool timed : {false, true}) {
    Plat::Semaphore s(0);
    std::atomic<int> passed{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 5; ++i)
      ts.emplace_back([&] {
        if (timed)
          ASSERT_TRUE(s.waitMs(60000));
        else
          s.wait();
        ++passed;
      });
    waitFor([&] { return s.waiting() == 5; });
    EXPECT_TRUE(s.release(3));
    waitFor([&] { return passed.load() == 3; });
    // Of five waiters three have passed, so two still wait; a count of 0 shows that the three
    // released counts were all used up.
    EXPECT_EQ(s.waiting(), 2);
    EXPECT_EQ(s.count(), 0);
    EXPECT_TRUE(s.release(2));
    for (auto& t : ts) t.join();
    EXPECT_EQ(passed.load(), 5);
    EXPECT_EQ(s.count(), 0);
  }
}

// A release publishes what was written before it to the thread its count
// lets through, with nothing else ordering the two (ThreadSanitizer reports a
// race when the release's count change is relaxed).
TEST(PlatSemaphore, AReleaseHandsOverWhatWasWrittenBeforeIt) {
  Plat::Semaphore s(0);
  constexpr int kRounds = 5000;
  std::vector<int> slots(kRounds, 0);  // plain
  std::thread producer([&] {
    for (int i = 0; i < kRounds; ++i) {
      slots[i] = i + 1;
      s.release();
    }
  });
  int wrong = 0;
  for (int i = 0; i < kRounds; ++i) {
    s.wait();
    // The i-th wait can return only after i + 1 releases, so slot i has been written. Slots start
    // at 0 and receive i + 1, so a write not yet visible shows up as a mismatch.
    if (slots[i] != i + 1) ++wrong;
  }
  producer.join();
  EXPECT_EQ(wrong, 0);
}

TEST(PlatEvent, InitialStates) {
  struct Case {
    bool manual, initial;
  } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const Case& c : cases) {
    Plat::Event e(c.manual, c.initial);
    EXPECT_EQ(e.isSet(), c.initial);
    EXPECT_EQ(e.waitMs(0), c.initial);
    // A successful wait resets an auto-reset event only.
    EXPECT_EQ(e.isSet(), c.initial && c.manual);
  }
}

TEST(PlatEvent, ManualResetReleasesAllWaitersEvenWhenResetAtOnce) {
  Plat::Event& e = StaticEvent;
  std::atomic<int> passed{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 6; ++i)
    ts.emplace_back([&] {
      e.wait();
      ++passed;
    });
  waitFor([&] { return e.waiting() == 6; });
  e.set();
  // The event may be unset again before a woken thread runs. Every thread that was waiting at the
  // set must pass all the same, so a waiter cannot rely on the current state alone.
  e.reset();
  for (auto& t : ts) t.join();
  EXPECT_EQ(passed.load(), 6);
  EXPECT_FALSE(e.isSet());
  EXPECT_FALSE(e.waitMs(0));
}

TEST(PlatEvent, ManualResetStaysSetUntilReset) {
  Plat::Event e(true, false);
  e.set();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(e.waitMs(0));
  e.reset();
  EXPECT_FALSE(e.waitMs(5));
}

TEST(PlatEvent, AutoResetReleasesOneWaiterPerSet) {
  Plat::Event e(false, false);
  std::atomic<int> passed{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 2; ++i)
    ts.emplace_back([&] {
      ASSERT_TRUE(e.waitMs(60000));
      ++passed;
    });
  waitFor([&] { return e.waiting() == 2; });
  e.set();
  // The first waiter must be through before the second set: an auto-reset event holds one pending
  // release at most, so two quick sets could merge into one.
  waitFor([&] { return passed.load() == 1; });
  EXPECT_EQ(e.waiting(), 1);
  EXPECT_FALSE(e.isSet());
  e.set();
  for (auto& t : ts) t.join();
  EXPECT_EQ(passed.load(), 2);
  EXPECT_FALSE(e.isSet());
}

TEST(PlatEvent, AutoResetSetTwiceWithoutWaiterKeepsOneRelease) {
  Plat::Event e(false, false);
  e.set();
  e.set();
  EXPECT_TRUE(e.waitMs(0));
  EXPECT_FALSE(e.waitMs(0));
}

TEST(PlatCondVar, TimedWaitOnStaticPairTimesOut) {
  StaticMutex.lock();
  // The deadline is a point in time, 5 ms from now, not a duration. The mutex is held again when
  // the wait returns, hence the unlock below.
  EXPECT_FALSE(StaticCond.waitUntil(StaticMutex, Plat::monotonicDeadlineMs(5)));
  StaticMutex.unlock();
}

TEST(PlatCondVar, NotifyWakesWaiterOnRecursiveMutex) {
  Plat::RecursiveMutex m;
  m.init();
  Plat::CondVar cv;
  bool flag = false;
  std::thread t([&] {
    m.lock();
    flag = true;
    cv.notifyAll();
    m.unlock();
  });
  // The flag is written and tested under the mutex, so the notification cannot slip in between the
  // test and the wait. If the other thread got there first, the loop does not wait at all.
  m.lock();
  while (!flag) cv.wait(m);
  m.unlock();
  t.join();
  m.destroy();
}

}  // namespace
