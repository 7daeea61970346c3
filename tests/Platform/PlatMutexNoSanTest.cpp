// Adaptive-lock orderings forced with a data watchpoint on the lock's own
// thread (a hardware breakpoint whose trap runs a handler between two
// instructions of the unlock); sanitizers take over the signals it uses.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/hw_breakpoint.h>
#include <linux/perf_event.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

#include "Platform/PlatMutex.h"

namespace {

int gWatch = -1;  // the watchpoint's event

// Runs once, on the unlocking thread, just after its first read of the
// sleeper count: stops watching and gives the waiter time to count itself
// and fall asleep before the unlock goes on.
void pauseAfterTheRead(int, siginfo_t*, void*) {
  ioctl(gWatch, PERF_EVENT_IOC_DISABLE, 0);
  timespec pause{0, 100 * 1000 * 1000};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

// A watchpoint on the calling thread's accesses to four bytes at address.
int watch(const void* address) {
  perf_event_attr a{};
  a.type = PERF_TYPE_BREAKPOINT;
  a.size = sizeof a;
  a.bp_type = HW_BREAKPOINT_RW;
  a.bp_addr = reinterpret_cast<std::uintptr_t>(address);
  a.bp_len = HW_BREAKPOINT_LEN_4;
  a.sample_period = 1;
  a.sigtrap = 1;
  a.remove_on_exec = 1;  // required with sigtrap
  a.exclude_kernel = 1;
  a.exclude_hv = 1;
  return static_cast<int>(syscall(SYS_perf_event_open, &a, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
}

// An unlock reads the sleeper count after it frees the word: a waiter that
// counts itself after that read finds the word free. An unlock that read the
// count first, found none, and then freed the word left a waiter that counted
// itself and fell asleep in between asleep for good.
TEST(PlatAdaptiveLock, AWaiterThatCountsItselfAfterTheUnlocksReadIsNotLeftAsleep) {
  struct sigaction action {};
  action.sa_sigaction = pauseAfterTheRead;
  action.sa_flags = SA_SIGINFO;
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGTRAP, &action, &old), 0);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Plat::AdaptiveLock lock;
    std::atomic<bool> held{false}, through{false};
    int watchError = 0;
    std::thread waiter([&] {
      while (!held.load()) {
      }
      lock.lock();  // contended: spins, counts itself, sleeps
      through = true;
      lock.unlock();
    });
    std::thread holder([&] {
      lock.lock();
      gWatch = watch(lock.sleepersAddress());
      watchError = errno;
      held = true;
      lock.unlock();  // paused just after its read of the count
      close(gWatch);
    });
    holder.join();
    EXPECT_GE(gWatch, 0) << "no hardware watchpoint: " << std::strerror(watchError);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!through.load() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(through.load()) << "the waiter sleeps on a free lock";
    if (!through.load()) lock.unlock();  // its count is there now: this wakes it
    waiter.join();
  }
  sigaction(SIGTRAP, &old, nullptr);
}

}  // namespace
