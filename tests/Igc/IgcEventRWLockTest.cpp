#include "Igc/IgcEventRWLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace {

constinit IgcEventRWLock StaticLock("IgcEventRWLockTest::Static");
constinit IgcRWLock StaticMemberForm("IgcEventRWLockTest::Member");

template <class Pred>
void waitFor(Pred pred) {
  while (!pred()) std::this_thread::yield();
}

TEST(IgcEventRWLock, SecondReaderEntersAtOnceAndAWriterAfterBothLeave) {
  IgcEventRWLock lock;
  std::atomic<int> step{0};
  std::thread first([&] {
    lock.lockShared();
    step = 1;
    waitFor([&] { return step.load() == 2; });
    lock.unlockShared();
  });
  waitFor([&] { return step.load() == 1; });
  lock.lockShared();  // returns while the first reader holds it
  EXPECT_EQ(lock.readers(), 2);
  step = 2;
  first.join();
  lock.unlockShared();
  EXPECT_EQ(lock.readers(), 0);
  lock.lockExclusive();
  EXPECT_EQ(lock.writersWaiting(), 1);
  lock.unlockExclusive();
  EXPECT_EQ(lock.writersWaiting(), 0);
}

TEST(IgcEventRWLock, WriterWaitsForTheLastReaderButDoesNotHoldBackNewOnes) {
  IgcRWLock lock("IgcEventRWLockTest::Writer");
  lock.lockShared();
  std::atomic<bool> writerIn{false};
  std::thread writer([&] {
    lock.lockExclusive();
    writerIn = true;
    lock.unlockExclusive();
  });
  waitFor([&] { return lock.writersWaiting() == 1; });
  lock.lockShared();  // a new reader passes the waiting writer
  lock.unlockShared();
  EXPECT_FALSE(writerIn.load());
  lock.unlockShared();
  writer.join();
  EXPECT_TRUE(writerIn.load());
}

TEST(IgcEventRWLock, ReadersArrivingWhileAWriterHoldsWaitForItsRelease) {
  IgcEventRWLock lock;
  lock.lockExclusive();
  std::atomic<int> readersIn{0};
  std::vector<std::thread> readers;
  std::latch started(3);
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      started.count_down();
      lock.lockShared();
      ++readersIn;
      lock.unlockShared();
    });
  started.wait();
  EXPECT_EQ(readersIn.load(), 0);
  lock.unlockExclusive();
  for (auto& t : readers) t.join();
  EXPECT_EQ(readersIn.load(), 3);
}

// Readers and writers hammer one lock; a reader never meets a writer inside,
// nor a writer another holder. The guarded value is a plain int, so a broken
// exclusion also shows as a data race under the thread sanitizer.
TEST(IgcEventRWLock, ReaderAndWriterAreNeverInsideTogether) {
  struct Case {
    IgcEventRWLock* lock;
    int readers, writers;
  } cases[] = {{&StaticLock, 6, 2}, {&StaticMemberForm, 2, 6}};
  for (const Case& c : cases) {
    const int rounds = 3000;
    std::atomic<int> readersInside{0}, writersInside{0}, faults{0};
    int guarded = 0;
    long readSum = 0;
    std::latch start(c.readers + c.writers);
    std::vector<std::thread> ts;
    std::atomic<long> totalRead{0};
    for (int r = 0; r < c.readers; ++r)
      ts.emplace_back([&] {
        start.arrive_and_wait();
        long local = 0;
        for (int i = 0; i < rounds; ++i) {
          IgcEventRWLockHold hold(*c.lock, IgcEventRWLockHold::Shared);
          readersInside.fetch_add(1);
          if (writersInside.load() != 0) ++faults;
          local += guarded;
          readersInside.fetch_sub(1);
        }
        totalRead += local;
      });
    for (int w = 0; w < c.writers; ++w)
      ts.emplace_back([&] {
        start.arrive_and_wait();
        for (int i = 0; i < rounds; ++i) {
          IgcEventRWLockHold hold(*c.lock, IgcEventRWLockHold::Exclusive);
          if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0) ++faults;
          ++guarded;
          writersInside.fetch_sub(1);
        }
      });
    for (auto& t : ts) t.join();
    readSum = totalRead.load();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(guarded, c.writers * rounds);
    EXPECT_GE(readSum, 0);
    EXPECT_EQ(c.lock->readers(), 0);
    EXPECT_EQ(c.lock->writersWaiting(), 0);
  }
}

// What a writer wrote under the lock is seen by the next reader, with only
// the lock ordering the two: the rounds are paced by relaxed flags
// (ThreadSanitizer reports a race when a reader's entry or a writer's exit is
// relaxed).
TEST(IgcEventRWLock, AReaderSeesWhatTheLastWriterWrote) {
  IgcEventRWLock lock("IgcEventRWLockTest::Handoff");
  constexpr int kRounds = 2000;
  int value = 0;  // plain, guarded by the lock
  std::atomic<int> written{0}, read{0};
  std::thread writer([&] {
    for (int i = 1; i <= kRounds; ++i) {
      lock.lockExclusive();
      value = i;
      lock.unlockExclusive();
      written.store(i, std::memory_order_relaxed);
      while (read.load(std::memory_order_relaxed) < i) {
      }
    }
  });
  int wrong = 0;
  for (int i = 1; i <= kRounds; ++i) {
    while (written.load(std::memory_order_relaxed) < i) {
    }
    lock.lockShared();
    if (value != i) ++wrong;
    lock.unlockShared();
    read.store(i, std::memory_order_relaxed);
  }
  writer.join();
  EXPECT_EQ(wrong, 0);
}

TEST(IgcEventRWLockHold, ModesReleaseAtScopeEndAndUpgradeIsNotAtomic) {
  IgcEventRWLock lock;
  {
    IgcEventRWLockHold h(lock, IgcEventRWLockHold::Shared);
    EXPECT_EQ(h.mode(), 1);
    EXPECT_EQ(lock.readers(), 1);
    h.lockExclusive();  // gives up the shared hold, then waits
    EXPECT_EQ(h.mode(), 2);
    EXPECT_EQ(lock.readers(), 0);
    EXPECT_EQ(lock.writersWaiting(), 1);
    h.lockShared();
    EXPECT_EQ(h.mode(), 1);
    EXPECT_EQ(lock.writersWaiting(), 0);
    EXPECT_EQ(lock.readers(), 1);
  }
  EXPECT_EQ(lock.readers(), 0);
  {
    IgcEventRWLockHold h(lock, IgcEventRWLockHold::Exclusive);
    EXPECT_EQ(lock.writersWaiting(), 1);
  }
  EXPECT_EQ(lock.writersWaiting(), 0);
  {
    IgcEventRWLockHold h(lock);
    EXPECT_EQ(h.mode(), 0);
    h.release();
  }
  // Upgrading while another reader holds: the exclusive hold comes only
  // after that reader has left.
  lock.lockShared();
  std::atomic<bool> upgraded{false};
  std::thread t([&] {
    IgcEventRWLockHold h(lock, IgcEventRWLockHold::Shared);
    h.lockExclusive();
    upgraded = true;
  });
  waitFor([&] { return lock.writersWaiting() == 1; });
  EXPECT_EQ(lock.readers(), 1);
  EXPECT_FALSE(upgraded.load());
  lock.unlockShared();
  t.join();
  EXPECT_TRUE(upgraded.load());
  EXPECT_EQ(lock.writersWaiting(), 0);
}

}  // namespace
