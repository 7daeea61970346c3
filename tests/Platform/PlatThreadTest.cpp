/*
 * Checks threads that are created parked at a gate and run their entry only after releaseThread.
 * Between the two calls a test can read the id, inspect the nice value or change the priority,
 * knowing that the thread cannot finish meanwhile. A thread is then joined for its exit code or,
 * in one test, closes its own handle. Other tests cover a forced start failure, the loader
 * thread's id and per-thread slots.
 */
#include "Platform/PlatThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct Probe {
  std::atomic<int> ran{0};
  std::atomic<unsigned> seenId{0};
  // Needs no atomic: it is set before the thread is created and only read afterwards.
  int code = 0;
};

int probeEntry(void* p) {
  auto* probe = static_cast<Probe*>(p);
  probe->seenId = Plat::currentThreadId();
  probe->ran.fetch_add(1);
  return probe->code;
}

TEST(PlatThread, GatedThreadRunsNothingBeforeRelease) {
  Probe probe;
  probe.code = 42;
  Plat::Thread* t = nullptr;
  unsigned id = 0;
  ASSERT_EQ(Plat::createThreadGated(probeEntry, &probe, &t, &id), 0);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, Plat::currentThreadId());
  // The thread exists and is parked at the gate: its nice value can be read.
  EXPECT_EQ(Plat::threadNiceValue(id), Plat::niceForPriority(0));
  EXPECT_EQ(probe.ran.load(), 0);
  Plat::releaseThread(t);
  EXPECT_EQ(Plat::joinThread(t), 42);
  EXPECT_EQ(probe.ran.load(), 1);
  // The id handed out at creation must be the one the thread sees for itself.
  EXPECT_EQ(probe.seenId.load(), id);
}

TEST(PlatThread, JoinReturnsTheExitCode) {
  // Negative codes and both ends of the int range must come back unchanged, so no exit code can
  // double as an error mark.
  const int codes[] = {0, 1, -1, -666, 2147483647, -2147483647 - 1};
  for (int code : codes) {
    Probe probe;
    probe.code = code;
    Plat::Thread* t = nullptr;
    unsigned id = 0;
    ASSERT_EQ(Plat::createThreadGated(probeEntry, &probe, &t, &id), 0);
    Plat::releaseThread(t);
    EXPECT_EQ(Plat::joinThread(t), code);
  }
}

struct SelfClosing {
  Plat::Thread* handle = nullptr;
  std::atomic<bool> done{false};
};

// The thread holds its own reference on the state, so the state outlives the
// notify however the two threads interleave.
int selfClosingEntry(void* p) {
  // Takes over the heap-allocated pointer passed as the argument, so it is freed however the entry
  // returns.
  std::unique_ptr<std::shared_ptr<SelfClosing>> arg(static_cast<std::shared_ptr<SelfClosing>*>(p));
  std::shared_ptr<SelfClosing> s = *arg;
  // The handle was stored before the gate opened, so it can be read here without a lock.
  Plat::closeThread(s->handle);
  s->done.store(true);
  s->done.notify_all();
  return 0;
}

TEST(PlatThread, ThreadClosesItsOwnHandle) {
  auto s = std::make_shared<SelfClosing>();
  unsigned id = 0;
  ASSERT_EQ(Plat::createThreadGated(selfClosingEntry, new std::shared_ptr<SelfClosing>(s), &s->handle, &id), 0);
  Plat::releaseThread(s->handle);
  // Returns at once if done is already true, so a notification sent before this call is not
  // missed.
  s->done.wait(false);
  EXPECT_TRUE(s->done.load());
}

TEST(PlatThread, InjectedStartFailureReportsAnError) {
  Probe probe;
  // Neither null nor zero to begin with, so the checks below prove that the failed call cleared
  // both outputs.
  Plat::Thread* t = reinterpret_cast<Plat::Thread*>(&probe);
  unsigned id = 7;
  Plat::failNextThreadStart();
  EXPECT_NE(Plat::createThreadGated(probeEntry, &probe, &t, &id), 0);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(probe.ran.load(), 0);
  // Only the next start fails.
  ASSERT_EQ(Plat::createThreadGated(probeEntry, &probe, &t, &id), 0);
  Plat::releaseThread(t);
  EXPECT_EQ(Plat::joinThread(t), 0);
  EXPECT_EQ(probe.ran.load(), 1);
}

TEST(PlatThread, NiceValuesOfThePriorities) {
  // The expected values are relative to the process's own nice value, as the tests may run at a
  // lowered priority. With a base of 12, priority -1 gives 17, while -2 would give 22 and is cut
  // to 19.
  int base = Plat::niceForPriority(0);
  auto clamp = [](int n) { return n < -20 ? -20 : n > 19 ? 19 : n; };
  const struct {
    int priority;
    int nice;
  } cases[] = {{-3, clamp(base + 10)}, {-2, clamp(base + 10)}, {-1, clamp(base + 5)}, {0, base},
               {1, clamp(base - 5)},   {2, clamp(base - 10)},  {3, clamp(base - 10)}};
  for (const auto& c : cases) EXPECT_EQ(Plat::niceForPriority(c.priority), c.nice) << c.priority;
}

TEST(PlatThread, LoweringThePriorityIsApplied) {
  Probe probe;
  Plat::Thread* t = nullptr;
  unsigned id = 0;
  ASSERT_EQ(Plat::createThreadGated(probeEntry, &probe, &t, &id), 0);
  // Only lowering is tried, since raising a priority on Linux usually takes extra rights.
  EXPECT_TRUE(Plat::setThreadPriority(t, -1));
  EXPECT_EQ(Plat::threadNiceValue(id), Plat::niceForPriority(-1));
  EXPECT_TRUE(Plat::setThreadPriority(t, -2));
  EXPECT_EQ(Plat::threadNiceValue(id), Plat::niceForPriority(-2));
  // Only that thread changed.
  EXPECT_EQ(Plat::threadNiceValue(Plat::currentThreadId()), Plat::niceForPriority(0));
  Plat::releaseThread(t);
  Plat::joinThread(t);
}

TEST(PlatThread, LoaderThreadIsTheMainThread) {
  EXPECT_EQ(Plat::loaderThreadId(), Plat::currentThreadId());
  unsigned other = 0;
  std::thread([&] { other = Plat::currentThreadId(); }).join();
  EXPECT_NE(other, Plat::loaderThreadId());
}

// Serves both as the counter and, by its address, as the slot value that the destructor must be
// handed.
std::atomic<int> destroyed{0};
void countingDestructor(void* p) {
  EXPECT_EQ(p, &destroyed);
  destroyed.fetch_add(1);
}

TEST(PlatThread, SlotValuesArePerThreadAndDestroyedAtExit) {
  destroyed = 0;
  Plat::TlsKey key{};
  ASSERT_TRUE(Plat::tlsCreate(&key, countingDestructor));
  EXPECT_EQ(Plat::tlsGet(key), nullptr);
  int mine = 0;
  ASSERT_TRUE(Plat::tlsSet(key, &mine));
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([key, i] {
      // This thread must not see the value the main thread has already stored under the same key.
      EXPECT_EQ(Plat::tlsGet(key), nullptr);
      // Threads 0, 2, 4 and 6 store a value, hence four destructor calls.
      if (i % 2 == 0) {
        ASSERT_TRUE(Plat::tlsSet(key, &destroyed));
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(destroyed.load(), 4);  // threads that left null are not called
  EXPECT_EQ(Plat::tlsGet(key), &mine);
  // Clears the slot before the local it points to goes away, so that address can never reach the
  // destructor.
  ASSERT_TRUE(Plat::tlsSet(key, nullptr));
}

}  // namespace
