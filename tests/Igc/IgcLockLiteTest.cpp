#include "Igc/IgcLockLite.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <latch>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace {

constinit IgcLockLite StaticLock;

template <class Pred>
void waitFor(Pred pred) {
  while (!pred()) std::this_thread::yield();
}

std::array<std::int64_t, 100> histogram() {
  std::array<std::int64_t, 100> h{};
  for (int i = 0; i < 100; ++i) h[i] = IgcLockLite::histogramBucket(i);
  return h;
}

// Per-bucket change since `before`.
std::array<std::int64_t, 100> delta(const std::array<std::int64_t, 100>& before) {
  std::array<std::int64_t, 100> d = histogram();
  for (int i = 0; i < 100; ++i) d[i] -= before[i];
  return d;
}

std::array<std::int64_t, 100> only(int bucket, int count) {
  std::array<std::int64_t, 100> d{};
  d[bucket] = count;
  return d;
}

TEST(IgcLockLite, WordCountsReadersAndMarksTheWriter) {
  IgcLockLite lock;
  EXPECT_EQ(lock.word(), 0);
  lock.readLock();
  lock.readLock();
  EXPECT_EQ(lock.word(), 2);
  lock.readUnlock();
  lock.readUnlock();
  lock.writeLock();
  EXPECT_EQ(lock.word(), -1);
  lock.writeUnlock();
  EXPECT_EQ(lock.word(), 0);
  {
    IgcLockLiteReadHold r(StaticLock);
    EXPECT_EQ(StaticLock.word(), 1);
  }
  {
    IgcLockLiteWriteHold w(StaticLock);
    EXPECT_EQ(StaticLock.word(), -1);
  }
  EXPECT_EQ(StaticLock.word(), 0);
}

TEST(IgcLockLite, WriterWaitingOnThreeReadersEntersAfterTheThirdUnlock) {
  IgcLockLite lock;
  for (int i = 0; i < 3; ++i) lock.readLock();
  const auto before = histogram();
  std::atomic<bool> writerIn{false};
  std::thread writer([&] {
    lock.writeLock();
    writerIn = true;
    lock.writeUnlock();
  });
  waitFor([] { return IgcLockLite::waiterCount() == 1; });
  lock.readUnlock();
  lock.readUnlock();
  EXPECT_FALSE(writerIn.load());
  EXPECT_EQ(delta(before), only(0, 0));  // the first two releases leave the lock taken
  lock.readUnlock();
  writer.join();
  EXPECT_TRUE(writerIn.load());
  EXPECT_EQ(delta(before), only(1, 1));
  EXPECT_EQ(IgcLockLite::waiterCount(), 0);
}

TEST(IgcLockLite, WaitingWriterDoesNotHoldBackNewReaders) {
  IgcLockLite lock;
  lock.readLock();
  std::thread writer([&] {
    lock.writeLock();
    lock.writeUnlock();
  });
  waitFor([] { return IgcLockLite::waiterCount() == 1; });
  lock.readLock();  // returns at once
  EXPECT_EQ(lock.word(), 2);
  lock.readUnlock();
  lock.readUnlock();
  writer.join();
  EXPECT_EQ(lock.word(), 0);
}

TEST(IgcLockLite, MoreThan99WaitersAreRecordedInBucket99) {
  IgcLockLite lock;
  lock.writeLock();
  const auto before = histogram();
  const int readers = 120;
  std::atomic<int> in{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < readers; ++i)
    ts.emplace_back([&] {
      IgcLockLiteReadHold hold(lock);
      ++in;
    });
  waitFor([&] { return IgcLockLite::waiterCount() == readers; });
  lock.writeUnlock();
  for (auto& t : ts) t.join();
  EXPECT_EQ(in.load(), readers);
  EXPECT_EQ(delta(before), only(99, 1));
}

// A release that frees one lock wakes the waiters of every lock; a waiter
// whose own lock is still taken counts itself again and waits on.
// The histogram counts are 64-bit: a bucket past INT_MAX counts on.
TEST(IgcLockLite, HistogramBucketsCountPastTheIntRange) {
  IgcLockLite lock;
  const std::int64_t saved = IgcLockLite::histogramBucket(1);
  IgcLockLite::setHistogramBucketForTest(1, INT_MAX);
  lock.writeLock();
  std::thread reader([&] {
    lock.readLock();
    lock.readUnlock();
  });
  waitFor([] { return IgcLockLite::waiterCount() == 1; });
  lock.writeUnlock();
  reader.join();
  EXPECT_EQ(IgcLockLite::histogramBucket(1), std::int64_t{INT_MAX} + 1);
  std::ostringstream os;
  IgcLockLiteHistoDump(os);
  EXPECT_NE(os.str().find("\n1  2147483648\n"), std::string::npos) << os.str();
  IgcLockLite::setHistogramBucketForTest(1, saved);
}

// A lock released between a waiter's failed try and its counting itself (the
// release then finds no waiter and wakes nobody) is seen by the waiter's
// second look at the word; it does not sleep on a free lock.
TEST(IgcLockLite, ReleaseBetweenAFailedTryAndTheWaiterCountIsNotLost) {
  static IgcLockLite lock;
  static std::atomic<int> hookCalls{0};
  hookCalls = 0;
  lock.writeLock();
  IgcLockLite::setWaitHookForTest([] {
    if (hookCalls++ == 0) lock.writeUnlock();  // on the waiting thread, under "LockLite"
  });
  std::atomic<bool> in{false};
  std::thread reader([&] {
    lock.readLock();
    in = true;
    lock.readUnlock();
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!in.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool acquired = in.load();
  IgcLockLite::setWaitHookForTest(nullptr);
  if (!acquired) {
    // Lost: a release that finds the reader counted wakes it, so the test ends.
    lock.readLock();
    lock.readUnlock();
  }
  reader.join();
  EXPECT_TRUE(acquired) << "the reader slept on a free lock";
  EXPECT_EQ(hookCalls.load(), 1);
  EXPECT_EQ(lock.word(), 0);
}

TEST(IgcLockLite, ReleaseOfAnyLockWakesAllWaitersWhichRetestTheirOwnLock) {
  IgcLockLite a, b;
  a.writeLock();
  b.writeLock();
  const auto before = histogram();
  std::atomic<bool> in{false};
  std::thread waiter([&] {
    a.readLock();
    in = true;
    a.readUnlock();
  });
  waitFor([] { return IgcLockLite::waiterCount() == 1; });
  b.writeUnlock();
  EXPECT_EQ(delta(before), only(1, 1));
  waitFor([] { return IgcLockLite::waiterCount() == 1; });  // counted again
  EXPECT_FALSE(in.load());
  a.writeUnlock();
  waiter.join();
  EXPECT_TRUE(in.load());
  EXPECT_EQ(delta(before), only(1, 2));
}

// Each thread on its own lock: no operation reaches the shared state.
TEST(IgcLockLite, UncontendedLocksLeaveTheSharedStateAlone) {
  const auto before = histogram();
  const int threads = 4;
  std::vector<std::unique_ptr<IgcLockLite>> locks;
  for (int i = 0; i < threads; ++i) locks.push_back(std::make_unique<IgcLockLite>());
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        { IgcLockLiteReadHold r(*locks[t]); }
        { IgcLockLiteWriteHold w(*locks[t]); }
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(delta(before), only(0, 0));
}

// Readers and writers on a few shared locks: no reader meets a writer, no
// writer another holder, and nobody is left waiting. The guarded values are
// plain ints, so a broken exclusion also shows under the thread sanitizer.
TEST(IgcLockLite, ContendedLocksKeepReadersAndWritersApart) {
  constexpr int locks = 3, threads = 8, rounds = 4000;
  struct Slot {
    IgcLockLite lock;
    std::atomic<int> readers{0}, writers{0};
    long value = 0;
  };
  std::array<Slot, locks> slots;
  const auto before = histogram();
  std::atomic<int> faults{0};
  std::atomic<long> writes{0};
  std::latch start(threads);
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t)
    ts.emplace_back([&, t] {
      start.arrive_and_wait();
      unsigned seed = 12345u + t;
      for (int i = 0; i < rounds; ++i) {
        seed = seed * 1103515245u + 12345u;
        Slot& s = slots[(seed >> 8) % locks];
        if ((seed >> 16) % 4 == 0) {
          IgcLockLiteWriteHold w(s.lock);
          if (s.writers.fetch_add(1) != 0 || s.readers.load() != 0) ++faults;
          ++s.value;
          if (i % 32 == 0) std::this_thread::yield();  // hold it a little longer now and then
          s.writers.fetch_sub(1);
          ++writes;
        } else {
          IgcLockLiteReadHold r(s.lock);
          s.readers.fetch_add(1);
          if (s.writers.load() != 0 || s.value < 0) ++faults;
          s.readers.fetch_sub(1);
        }
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(faults.load(), 0);
  long total = 0;
  for (Slot& s : slots) {
    total += s.value;
    EXPECT_EQ(s.lock.word(), 0);
  }
  EXPECT_EQ(total, writes.load());
  EXPECT_EQ(IgcLockLite::waiterCount(), 0);
  if (::testing::Test::HasFailure()) return;
  int released = 0;
  for (int n : delta(before)) released += n;
  RecordProperty("contendedReleases", released);
}

TEST(IgcLockLiteHistoDump, WritesTitleThenEachNonEmptyBucket) {
  // Make sure bucket 1 is not empty.
  IgcLockLite lock;
  lock.writeLock();
  std::thread t([&] {
    lock.writeLock();
    lock.writeUnlock();
  });
  waitFor([] { return IgcLockLite::waiterCount() == 1; });
  lock.writeUnlock();
  t.join();
  const auto h = histogram();
  std::ostringstream expected;
  expected << "IgcLockLiteHistoDump: \n";
  for (int i = 0; i < 100; ++i)
    if (h[i] != 0) expected << i << "  " << h[i] << "\n";
  std::ostringstream os;
  IgcLockLiteHistoDump(os);
  EXPECT_EQ(os.str(), expected.str());
  EXPECT_NE(os.str().find("\n1  "), std::string::npos);
}

}  // namespace
