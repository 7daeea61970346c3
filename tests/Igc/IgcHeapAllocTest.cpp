/*
 * Exercises the heap allocator from one and from several threads: block layout and counters, the
 * choice of heap slot, freeing on another thread, and the errors for a wrong heap and for
 * exhausted memory. Each thread remembers its slot, so the tests that depend on a private heap
 * start a new thread through onThread. The statistics are shared by all threads, so the tests
 * compare them with values read earlier and not with zero.
 */
#include "Igc/IgcHeapAlloc.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "Igc/IgcException.h"
#include "Igc/IgcTls.h"
#include "Platform/PlatThread.h"

// Huge requests must fail with a null result, not a sanitizer report.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
// The sanitizer runtime finds this hook by name at startup, so it needs C linkage and must stay
// outside the unnamed namespace.
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// 2^60 bytes cannot be supplied, yet adding the 16-byte header does not wrap, so the failure comes
// from lack of memory and not from the size arithmetic.
constexpr std::size_t kHuge = std::size_t(1) << 60;

// Joins before it returns, so f may capture the caller's locals by reference and the caller can
// read the results without a lock. An exception that leaves f ends the process.
template <class F>
void onThread(F f) {
  std::thread(f).join();
}

TEST(IgcHeapAlloc, BlocksCarryTheirSlotAndSize) {
  struct Case {
    std::size_t size;
  } cases[] = {{0}, {1}, {100}, {257}, {5000}, {1 << 20}};
  for (const Case& c : cases) {
    IgcAllocTotals before = IgcHeapStatistics();
    void* p = IgcHeapAlloc(c.size, false);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << c.size;
    // The header keeps the size as requested, not rounded up: a request for 257 bytes reads back
    // as 257.
    EXPECT_EQ(IgcBlockHeaderOf(p)->word1, c.size);
    EXPECT_GE(IgcHeapSlotOf(p), 0);
    std::memset(p, 0x33, c.size);
    IgcAllocTotals during = IgcHeapStatistics();
    EXPECT_EQ(during.objects, before.objects + 1);
    EXPECT_EQ(during.payload, before.payload + static_cast<std::int64_t>(c.size));
    // The overhead is 16 bytes per block whatever the payload, for size 0 as well as for 1 << 20.
    EXPECT_EQ(during.overhead, before.overhead + 16);
    IgcHeapFree(p);
    IgcAllocTotals after = IgcHeapStatistics();
    EXPECT_EQ(after.objects, before.objects);
    EXPECT_EQ(after.payload, before.payload);
  }
  IgcHeapFree(nullptr);
}

TEST(IgcHeapAlloc, SlotsAreProcessorsPlusOneAtMostEight) {
  IgcHeapFree(IgcHeapAlloc(1, false));
  EXPECT_GE(IgcHeapCount(), 2);
  EXPECT_LE(IgcHeapCount(), 8);
  for (int i = 0; i < IgcHeapCount(); ++i) EXPECT_EQ(IgcHeapSlot(i)->index(), i);
  // The index one past the last slot gives null, so a walk over the slots can end there.
  EXPECT_EQ(IgcHeapSlot(IgcHeapCount()), nullptr);
}

TEST(IgcHeapAlloc, LoaderThreadUsesTheRuntimeHeapOthersAPrivateOne) {
  // Slot 0 belongs to the loader thread, so the first half of the test holds only when it runs on
  // that thread.
  ASSERT_EQ(Plat::currentThreadId(), Plat::loaderThreadId()) << "gtest's main thread ran the initialisers";
  void* p = IgcHeapAlloc(64, false);
  EXPECT_EQ(IgcHeapSlotOf(p), 0);
  EXPECT_EQ(IgcTls::block()[IgcTls::kHeapSlotWord], 0);
  IgcHeapFree(p);
  onThread([] {
    void* q = IgcHeapAlloc(64, false);
    int slot = IgcHeapSlotOf(q);
    EXPECT_GE(slot, 1);
    EXPECT_EQ(IgcTls::block()[IgcTls::kHeapSlotWord], slot);
    EXPECT_NE(IgcHeapSlot(slot)->heap(), nullptr) << "made on first use";
    IgcHeapFree(q);
  });
}

TEST(IgcHeapAlloc, BusySlotSendsTheThreadToTheNextAndItStaysThere) {
  IgcHeapFree(IgcHeapAlloc(1, false));
  // Slot 0 is not a private heap, so a count of 2 leaves one private slot and no other to move to.
  if (IgcHeapCount() < 3) GTEST_SKIP() << "needs two private heaps";
  onThread([] {
    void* first = IgcHeapAlloc(32, false);
    int preferred = IgcHeapSlotOf(first);
    IgcHeapFree(first);
    std::mutex m;
    std::condition_variable cv;
    bool held = false, done = false;
    // The holder keeps the slot's mutex until done is set. Waiting on cv releases only m, so the
    // slot stays busy during the allocation below.
    std::thread holder([&] {
      IgcMutexLock lock(IgcHeapSlot(preferred)->mutex());
      std::unique_lock<std::mutex> l(m);
      held = true;
      cv.notify_all();
      cv.wait(l, [&] { return done; });
    });
    {
      std::unique_lock<std::mutex> l(m);
      cv.wait(l, [&] { return held; });
    }
    void* moved = IgcHeapAlloc(32, false);
    // With 4 slots, a thread preferring slot 2 moves to 3, and one preferring 3 goes to 1, passing
    // over slot 0.
    int expected = preferred == IgcHeapCount() - 1 ? 1 : preferred + 1;  // wraps back to slot 1
    EXPECT_EQ(IgcHeapSlotOf(moved), expected);
    {
      std::lock_guard<std::mutex> l(m);
      done = true;
    }
    cv.notify_all();
    // The join guarantees that the slot's mutex is free again; otherwise staying on the new slot
    // would prove nothing.
    holder.join();
    // The slot that served the moved allocation is now the preferred one:
    // with every slot free again, the next allocations stay on it.
    for (int i = 0; i < 3; ++i) {
      void* again = IgcHeapAlloc(32, false);
      EXPECT_EQ(IgcHeapSlotOf(again), expected) << i;
      IgcHeapFree(again);
    }
    IgcHeapFree(moved);
  });
}

TEST(IgcHeapAlloc, FreeOnAnotherThread) {
  std::vector<void*> blocks;
  onThread([&] {
    for (int i = 0; i < 100; ++i) blocks.push_back(IgcHeapAlloc(100 + i, false));
  });
  // Read while the 100 blocks are live, so the count must fall by exactly 100 although the
  // allocating thread has already ended.
  IgcAllocTotals during = IgcHeapStatistics();
  onThread([&] {
    for (void* p : blocks) IgcHeapFree(p);
  });
  EXPECT_EQ(IgcHeapStatistics().objects, during.objects - 100);
}

TEST(IgcHeapAlloc, AForeignSlotIsALogicError) {
  IgcHeap_Imp_ foreign;
  void* p = IgcHeapAlloc(16, false);
  try {
    foreign.free(p, 16);
    ADD_FAILURE() << "no exception";
  } catch (IgcException* e) {
    IgcExceptionPtr held(e);
    EXPECT_NE(dynamic_cast<IgcEx_LogicError*>(e), nullptr);
    EXPECT_STREQ(e->description(), "Internal Logic Error: IgcHeap error: invalid argument to free");
    EXPECT_STREQ(e->where()->file(), "IgcHeap");
  }
  // The refused free left the block allocated, so it is still released here in the normal way.
  IgcHeapFree(p);
}

// True only for an allocation error that carries the shared static location and the expected text.
// An exception of an unrelated type, such as std::bad_alloc, is not caught here and would leave
// the function.
bool raisesAlloc(std::size_t size, bool useNewHandler) {
  try {
    IgcHeapAlloc(size, useNewHandler);
  } catch (IgcException* e) {
    IgcExceptionPtr held(e);
    return dynamic_cast<IgcEx_Alloc*>(e) && e->where() == IgcStaticNowhere() &&
           std::strcmp(e->description(), "Out of memory") == 0;
  }
  return false;
}

TEST(IgcHeapAlloc, ExhaustionRaisesAlloc) {
  IgcAllocTotals before = IgcHeapStatistics();
  EXPECT_TRUE(raisesAlloc(kHuge, false));
  // The header would wrap the size round.
  EXPECT_TRUE(raisesAlloc(SIZE_MAX - 8, false));
  // Adding 16 to SIZE_MAX wraps to 15, and the size above wraps to 7; without a check, such a
  // request would get a tiny block.
  EXPECT_TRUE(raisesAlloc(SIZE_MAX, false));
  onThread([] { EXPECT_TRUE(raisesAlloc(kHuge, false)); });  // through both passes over the private heaps
  EXPECT_EQ(IgcHeapStatistics().objects, before.objects);
}

// Global because a lambda with captures cannot convert to std::new_handler. It needs no atomic, as
// the test reads it only after the allocating thread is joined.
int handlerCalls = 0;

TEST(IgcHeapAlloc, NewHandlerIsCalledUntilItGivesUp) {
  struct Case {
    const char* what;
    std::new_handler handler;
    bool useNewHandler;
    int calls;
  } cases[] = {
      {"uninstalls itself on the third call",
       [] {
         // Calls 1 and 2 leave the handler in place, so the allocation is tried again. Call 3
         // removes it, and the next failure finds no handler and raises the error.
         if (++handlerCalls == 3) std::set_new_handler(nullptr);
       },
       true, 3},
      {"throws bad_alloc",
       [] {
         ++handlerCalls;
         // The allocator must turn this into its own allocation error, since raisesAlloc does not
         // accept a std::bad_alloc.
         throw std::bad_alloc();
       },
       true, 1},
      {"not asked for", [] { ++handlerCalls; }, false, 0},
  };
  for (const Case& c : cases) {
    handlerCalls = 0;
    // The new-handler applies to the whole process, so the previous one is put back before the
    // next case.
    std::new_handler old = std::set_new_handler(c.handler);
    onThread([&] { EXPECT_TRUE(raisesAlloc(kHuge, c.useNewHandler)) << c.what; });
    std::set_new_handler(old);
    EXPECT_EQ(handlerCalls, c.calls) << c.what;
  }
}

// Eight threads allocate and free heap blocks, half of them freed by the next thread.
TEST(IgcHeapAlloc, EightThreads) {
  constexpr int kThreads = 8;
#ifdef PICTAVO_SANITIZED
  constexpr int kRounds = 2000;
#else
  constexpr int kRounds = 20000;
#endif
  std::vector<std::mutex> locks(kThreads);
  std::vector<std::vector<void*>> boxes(kThreads);
  IgcAllocTotals before = IgcHeapStatistics();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        void* p = IgcHeapAlloc(300 + (r % 7) * 100, false);
        std::memset(p, t, 300);
        // Odd rounds hand the block to the next thread's box, with thread 7 passing to thread 0;
        // even rounds free it at once.
        if (r & 1) {
          std::lock_guard<std::mutex> l(locks[(t + 1) % kThreads]);
          boxes[(t + 1) % kThreads].push_back(p);
        } else {
          IgcHeapFree(p);
        }
        if (r % 32 == 0) {
          std::vector<void*> mine;
          {
            // The box is emptied by a swap under the lock and its blocks are freed outside it, so
            // the neighbour is not held up by the frees.
            std::lock_guard<std::mutex> l(locks[t]);
            mine.swap(boxes[t]);
          }
          for (void* q : mine) IgcHeapFree(q);
        }
      }
    });
  for (auto& th : threads) th.join();
  // With 20000 rounds the last emptying is at round 19968, so blocks handed over later can remain.
  // The threads are joined, so no lock is needed.
  for (auto& b : boxes)
    for (void* q : b) IgcHeapFree(q);
  IgcAllocTotals after = IgcHeapStatistics();
  EXPECT_EQ(after.objects, before.objects);
  EXPECT_EQ(after.payload, before.payload);
}

}  // namespace
