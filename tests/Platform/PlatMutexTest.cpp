#include "Platform/PlatMutex.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "Platform/PlatThread.h"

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

// The thread of a forked child has an id of its own: its recursive
// try-locks still recurse, and another thread's still fail.
TEST(PlatRecursiveMutex, TryLockRecursesInAForkedChild) {
  (void)Plat::currentThreadId();  // known before the fork
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (Plat::currentThreadId() != static_cast<unsigned>(syscall(SYS_gettid))) _exit(1);
    Plat::RecursiveMutex m;
    m.init();
    m.lock();
    if (!m.tryLock()) _exit(2);
    bool other = true;
    std::thread([&] { other = m.tryLock(); }).join();
    if (other) _exit(3);
    m.unlock();
    m.unlock();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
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

// Threads take the lock by lock() and tryLock() and bump an unguarded
// counter; some holds are long, so that waiters go past their spin and
// sleep. The count must be exact and every thread must come out.
TEST(PlatAdaptiveLock, ContendedLocksCountExactlyAndEveryWaiterComesOut) {
  struct Case {
    int threads;
    int rounds;
    int longHoldEvery;  // 0: never
  } cases[] = {{2, 200000, 0}, {8, 50000, 0}, {16, 20000, 0}, {8, 10000, 64}, {16, 2000, 16}};
  for (const Case& c : cases) {
    Plat::AdaptiveLock lock;
    long counter = 0, tried = 0;
    int inside = 0, maxInside = 0;
    std::latch start(c.threads);
    std::vector<std::thread> ts;
    for (int t = 0; t < c.threads; ++t)
      ts.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int i = 0; i < c.rounds; ++i) {
          bool viaTry = (i + t) % 5 == 0 && lock.tryLock();
          if (!viaTry) lock.lock();
          if (++inside > maxInside) maxInside = inside;
          ++counter;
          if (viaTry) ++tried;
          if (c.longHoldEvery && i % c.longHoldEvery == 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
          --inside;
          lock.unlock();
        }
      });
    for (auto& th : ts) th.join();
    EXPECT_EQ(counter, long(c.threads) * c.rounds) << c.threads << " threads";
    EXPECT_EQ(maxInside, 1) << c.threads << " threads";
    EXPECT_GT(tried, 0) << c.threads << " threads";
    EXPECT_FALSE(lock.isLocked());
  }
}

TEST(PlatMutex, SleepLastsAtLeastTheTimeAsked) {
  auto t0 = std::chrono::steady_clock::now();
  Plat::sleepMs(3);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(3));
  Plat::yieldThread();
}

}  // namespace
