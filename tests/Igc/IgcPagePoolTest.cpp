#include "Igc/IgcPagePool.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcException.h"
#include "Igc/IgcHeapAlloc.h"
#include "Igc/IgcTls.h"
#include "Igc/IgcVirtualMemory.h"
#include "Platform/PlatMemory.h"

namespace {

constexpr std::size_t kPage = IgcPagePool::kPageBytes;

IgcPagePool::Chunk chunkWithFree(std::initializer_list<int> pages) {
  IgcPagePool::Chunk c{};
  c.freeCount = static_cast<int>(pages.size());
  for (int p : pages) c.freePage[p] = 1;
  return c;
}

TEST(IgcPagePool, FindRun) {
  struct Case {
    const char* what;
    IgcPagePool::Chunk chunk;
    int pages, from, first;
  } cases[] = {
      {"the first long enough run", chunkWithFree({1, 2, 3, 30, 31}), 2, 0, 1},
      {"a run of exactly the length at the end", chunkWithFree({30, 31}), 2, 0, 30},
      {"past a run that is too short", chunkWithFree({4, 10, 11, 12}), 2, 0, 10},
      {"from the hint on only", chunkWithFree({1, 2, 3, 30, 31}), 2, 3, 30},
      {"none long enough", chunkWithFree({0, 2, 4, 6}), 2, 0, -1},
      {"a whole free chunk", chunkWithFree({0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                            16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}),
       15, 0, 0},
      {"a single page at the hint", chunkWithFree({7}), 1, 7, 7},
      {"the hint past the only run", chunkWithFree({7}), 1, 8, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(IgcPagePool::findRun(c.chunk, c.pages, c.from), c.first) << c.what;
}

// Both entry points (with a hint of the caller's, with the thread's hints)
// and free route by one size table.
TEST(IgcPagePool, BlocksBySize) {
  IgcPagePool pool;
  using Route = IgcPagePool::Route;
  struct Case {
    std::size_t bytes;
    Route route;
    int chunkPages;  // pages taken from a chunk; 0 for a block of its own
  } cases[] = {{100, Route::Heap, 0},      {2047, Route::Heap, 0},      {2048, Route::Pages, 1},
               {4096, Route::Pages, 1},    {4097, Route::Pages, 2},     {61440, Route::Pages, 15},
               {61441, Route::OwnMemory, 0}, {65536, Route::OwnMemory, 0}, {200000, Route::OwnMemory, 0}};
  for (bool threadHints : {false, true}) {
    for (const Case& c : cases) {
      EXPECT_EQ(IgcPagePool::route(c.bytes), c.route) << c.bytes;
      int hint[2] = {0, 0};
      std::int64_t committed = IgcVirtualCommittedBytes();
      void* p = threadHints ? pool.allocate(c.bytes) : pool.allocate(c.bytes, hint);
      std::memset(p, 0x44, c.bytes);
      if (c.route == Route::Heap) {
        EXPECT_GE(IgcHeapSlotOf(p), 0) << c.bytes;
        EXPECT_EQ(pool.chunkIndexOf(p), -1) << c.bytes;
      } else if (c.route == Route::Pages) {
        int ci = pool.chunkIndexOf(p);
        ASSERT_GE(ci, 0) << c.bytes;
        IgcPagePool::Chunk chunk = pool.chunk(ci);
        EXPECT_EQ(chunk.freeCount, IgcPagePool::kChunkPages - c.chunkPages) << c.bytes;
        if (!threadHints) {
          EXPECT_EQ(static_cast<char*>(p), chunk.base) << c.bytes;
          EXPECT_EQ(hint[0], ci);
          EXPECT_EQ(hint[1], 0);
        }
        EXPECT_EQ(IgcVirtualCommittedBytes() - committed, static_cast<std::int64_t>(c.chunkPages * kPage)) << c.bytes;
      } else {
        EXPECT_EQ(pool.chunkIndexOf(p), -1) << c.bytes;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kPage, 0u) << c.bytes;
        EXPECT_EQ(IgcVirtualCommittedBytes() - committed,
                  static_cast<std::int64_t>(IgcVirtualPages(c.bytes).commitPages * Plat::pageSize()))
            << c.bytes;
      }
      pool.release(p, c.bytes);
      EXPECT_EQ(IgcVirtualCommittedBytes(), committed) << c.bytes;
    }
  }
}

// A pool with one chunk whose pages are all used, as 32 one-page blocks.
struct FullChunk {
  IgcPagePool pool;
  std::vector<char*> pages;
  int hint[2] = {0, 0};
  FullChunk() {
    for (int i = 0; i < IgcPagePool::kChunkPages; ++i) pages.push_back(static_cast<char*>(pool.allocate(kPage, hint)));
  }
  void freePages(std::initializer_list<int> which) {
    for (int i : which) {
      pool.release(pages[i], kPage);
      pages[i] = nullptr;
    }
  }
  ~FullChunk() {
    for (char* p : pages)
      if (p) pool.release(p, kPage);
  }
};

TEST(IgcPagePool, RunsAreFoundFromTheHint) {
  struct Case {
    const char* what;
    std::initializer_list<int> freed;
    int hintPage;
    int firstPage;  // -1: a new chunk
  } cases[] = {
      {"pages 1 to 3 and 30 to 31", {1, 2, 3, 30, 31}, 0, 1},
      {"only 30 and 31", {30, 31}, 0, 30},
      {"4 alone and 10 to 12", {4, 10, 11, 12}, 0, 10},
      {"the hint past every run", {1, 2, 30, 31}, 31, -1},
  };
  for (const Case& c : cases) {
    FullChunk f;
    ASSERT_EQ(f.pool.chunkIndexOf(f.pages[31]), 0);
    f.freePages(c.freed);
    int hint[2] = {0, c.hintPage};
    char* p = static_cast<char*>(f.pool.allocate(2 * kPage, hint));
    if (c.firstPage >= 0) {
      EXPECT_EQ(p, f.pages[0] + c.firstPage * kPage) << c.what;
      EXPECT_EQ(f.pool.chunkIndexOf(p), 0) << c.what;
      EXPECT_EQ(hint[1], c.firstPage) << c.what;
    } else {
      EXPECT_EQ(f.pool.chunkIndexOf(p), 1) << c.what;
      EXPECT_EQ(hint[0], 1) << c.what;
      EXPECT_EQ(hint[1], 0) << c.what;
    }
    std::memset(p, 0x55, 2 * kPage);
    f.pool.release(p, 2 * kPage);
  }
}

TEST(IgcPagePool, FreePagesGoBackAndAnEmptyChunkIsReleased) {
  IgcPagePool pool;
  int hint[2] = {0, 0};
  std::int64_t committed = IgcVirtualCommittedBytes(), reserved = IgcVirtualReservedBytes();
  char* a = static_cast<char*>(pool.allocate(3 * kPage, hint));
  char* b = static_cast<char*>(pool.allocate(5000, hint));
  EXPECT_EQ(b, a + 3 * kPage);
  EXPECT_EQ(IgcVirtualCommittedBytes() - committed, static_cast<std::int64_t>(5 * kPage));
  EXPECT_EQ(IgcVirtualReservedBytes() - reserved, static_cast<std::int64_t>(27 * kPage));
  pool.release(a, 3 * kPage);
  EXPECT_EQ(pool.chunk(0).freeCount, 30);
  EXPECT_EQ(IgcVirtualCommittedBytes() - committed, static_cast<std::int64_t>(2 * kPage));
  // Freed pages come back zeroed.
  char* c = static_cast<char*>(pool.allocate(kPage, hint));
  EXPECT_EQ(pool.chunkIndexOf(c), 0);
  EXPECT_EQ(c[0], 0);
  pool.release(c, kPage);
  pool.release(b, 5000);
  EXPECT_EQ(pool.chunk(0).base, nullptr);
  EXPECT_EQ(IgcVirtualCommittedBytes(), committed);
  EXPECT_EQ(IgcVirtualReservedBytes(), reserved);
}

// Freed pages are given back lazily and stay mapped: a steady churn of
// blocks changes no mapping (no mmap, munmap or mprotect), the committed
// bytes follow every block exactly, and every block comes back zeroed.
TEST(IgcPagePool, ChurnChangesNoMappingAndCountsExactly) {
  IgcPagePool pool;
  int hint[2] = {0, 0};
  char* keep = static_cast<char*>(pool.allocate(kPage, hint));  // keeps the chunk reserved
  const std::size_t sizes[] = {kPage, 3 * kPage, 5000, 15 * kPage};
  for (std::size_t bytes : sizes) pool.release(pool.allocate(bytes, hint), bytes);  // warm
  std::int64_t committed = IgcVirtualCommittedBytes(), reserved = IgcVirtualReservedBytes();
  Plat::MemoryCallCounts before = Plat::memoryCallCounts();
  for (int round = 0; round < 200; ++round) {
    std::size_t bytes = sizes[round % 4];
    char* p = static_cast<char*>(pool.allocate(bytes, hint));
    std::size_t pages = (bytes + kPage - 1) / kPage;
    ASSERT_EQ(IgcVirtualCommittedBytes() - committed, static_cast<std::int64_t>(pages * kPage)) << round;
    ASSERT_EQ(IgcVirtualReservedBytes() - reserved, -static_cast<std::int64_t>(pages * kPage)) << round;
    for (std::size_t i = 0; i < pages * kPage; i += 512) ASSERT_EQ(p[i], 0) << round << " at " << i;
    std::memset(p, 0x5a, bytes);
    pool.release(p, bytes);
    ASSERT_EQ(IgcVirtualCommittedBytes(), committed) << round;
    ASSERT_EQ(IgcVirtualReservedBytes(), reserved) << round;
  }
  Plat::MemoryCallCounts after = Plat::memoryCallCounts();
  EXPECT_EQ(after.maps, before.maps);
  EXPECT_EQ(after.unmaps, before.unmaps);
  EXPECT_EQ(after.protects, before.protects);
  pool.release(keep, kPage);
  EXPECT_EQ(pool.chunk(0).base, nullptr);
}

// A freed block of its own memory is uncounted at once but keeps its
// mapping, and serves the next block of the same page count zero-filled;
// a block of another page count gets a mapping of its own.
TEST(IgcPagePool, AFreedBlockOfItsOwnMemoryServesTheNextOfItsPageCount) {
  struct Case {
    std::size_t first, next;
    bool sameMapping;
  } cases[] = {{200000, 200000, true},      {200000, 196609, true},  // 49 pages each
               {200000, 200705, false},     {200000, 196608, false},  // 50 and 48 pages
               {65536, 65536, true},        {200000, 65536, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.next);
    const std::int64_t committed = IgcVirtualCommittedBytes(), reserved = IgcVirtualReservedBytes();
    {
      IgcPagePool pool;
      const std::int64_t firstPages = std::int64_t(IgcVirtualPages(c.first).commitPages);
      const std::int64_t nextPages = std::int64_t(IgcVirtualPages(c.next).commitPages);
      const std::int64_t page = std::int64_t(Plat::pageSize());
      char* p = static_cast<char*>(pool.allocate(c.first));
      std::memset(p, 0x5a, c.first);
      const Plat::MemoryCallCounts before = Plat::memoryCallCounts();
      pool.release(p, c.first);
      EXPECT_EQ(Plat::memoryCallCounts().unmaps, before.unmaps);
      EXPECT_EQ(IgcVirtualCommittedBytes(), committed);
      EXPECT_EQ(IgcVirtualReservedBytes() - reserved, firstPages * page);
      EXPECT_EQ(pool.keptCount(), 1);
      char* q = static_cast<char*>(pool.allocate(c.next));
      EXPECT_EQ(q == p, c.sameMapping);
      EXPECT_EQ(Plat::memoryCallCounts().maps - before.maps, c.sameMapping ? 0 : 1);
      EXPECT_EQ(IgcVirtualCommittedBytes() - committed, nextPages * page);
      EXPECT_EQ(pool.keptCount(), c.sameMapping ? 0 : 1);
      std::size_t nonZero = 0;
      for (std::size_t i = 0; i < c.next; ++i) nonZero += q[i] != 0;
      EXPECT_EQ(nonZero, 0u);
      pool.release(q, c.next);
      EXPECT_EQ(IgcVirtualCommittedBytes(), committed);
    }
    // The pool unmaps what it kept.
    EXPECT_EQ(IgcVirtualReservedBytes(), reserved);
  }
}

// Pages of [p, p + bytes) resident in memory, by mincore.
std::size_t residentPages(const void* p, std::size_t bytes) {
  const std::size_t pages = (bytes + kPage - 1) / kPage;
  std::vector<unsigned char> v(pages);
  if (mincore(const_cast<void*>(p), pages * kPage, v.data()) != 0) return ~std::size_t{0};
  std::size_t n = 0;
  for (unsigned char c : v) n += c & 1;
  return n;
}

// A freed block of its own memory keeps its mapping for the next of its page
// count, but none of its pages stays resident: pages given back lazily would
// stay in the process's resident set, freed tiles counted in its peak as if
// still held. (A chunk's pages, small blocks soon taken again, go lazily.)
TEST(IgcPagePool, AFreedBlockOfItsOwnMemoryLeavesTheResidentSet) {
  for (std::size_t bytes : {std::size_t{65536}, std::size_t{200000}, std::size_t{3 << 20}}) {
    SCOPED_TRACE(bytes);
    IgcPagePool pool;
    char* p = static_cast<char*>(pool.allocate(bytes));
    ASSERT_EQ(IgcPagePool::route(bytes), IgcPagePool::Route::OwnMemory);
    std::memset(p, 0x5a, bytes);
    const std::size_t pages = (bytes + kPage - 1) / kPage;
    ASSERT_EQ(residentPages(p, bytes), pages);
    pool.release(p, bytes);
    EXPECT_EQ(pool.keptCount(), 1);
    EXPECT_EQ(residentPages(p, bytes), 0u);
    // Taken again, it reads as zero.
    char* q = static_cast<char*>(pool.allocate(bytes));
    EXPECT_EQ(q, p);
    std::size_t nonZero = 0;
    for (std::size_t i = 0; i < bytes; ++i) nonZero += q[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    pool.release(q, bytes);
  }
}

// The kept mappings are bounded in number and in bytes, the oldest unmapped
// first; a block the system refuses to discard, or one that alone
// passes the bound, is unmapped at once.
TEST(IgcPagePool, KeptMappingsAreBounded) {
  const std::int64_t committed = IgcVirtualCommittedBytes(), reserved = IgcVirtualReservedBytes();
  struct Case {
    const char* what;
    std::size_t bytes;
    int blocks;
    bool refuseDiscard;
    int kept;
  } cases[] = {
      {"by number", 65536, IgcPagePool::kKeptBlocks + 3, false, IgcPagePool::kKeptBlocks},
      {"by bytes", 100u << 20, 7, false, int(IgcPagePool::kKeptBytes / (100u << 20))},
      {"one past the bound alone", IgcPagePool::kKeptBytes + 4096, 1, false, 0},
      {"the lazy way refused", 65536, 2, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      IgcPagePool pool;
      std::vector<char*> blocks;
      for (int i = 0; i < c.blocks; ++i) blocks.push_back(static_cast<char*>(pool.allocate(c.bytes)));
      const Plat::MemoryCallCounts before = Plat::memoryCallCounts();
      for (char* b : blocks) {
        if (c.refuseDiscard) Plat::failNextMemoryCall(Plat::MemoryCall::Discard, EINVAL);
        pool.release(b, c.bytes);
      }
      EXPECT_EQ(pool.keptCount(), c.kept);
      EXPECT_LE(pool.keptBytes(), IgcPagePool::kKeptBytes);
      EXPECT_EQ(pool.keptBytes(), std::size_t(c.kept) * c.bytes);
      EXPECT_EQ(Plat::memoryCallCounts().unmaps - before.unmaps, c.blocks - c.kept);
      EXPECT_EQ(IgcVirtualCommittedBytes(), committed);
      if (c.kept > 0) {
        // The latest kept serves first; the oldest were unmapped.
        EXPECT_EQ(pool.allocate(c.bytes), blocks.back());
        pool.release(blocks.back(), c.bytes);
      }
    }
    EXPECT_EQ(IgcVirtualReservedBytes(), reserved);
  }
}

// With keeping off the ready kept mappings go at once and a freed block of
// its own memory is unmapped at its free; on again, freed blocks are kept.
TEST(IgcPagePool, WithKeepingOffFreedBlocksAreUnmappedAtOnce) {
  const std::int64_t committed = IgcVirtualCommittedBytes(), reserved = IgcVirtualReservedBytes();
  {
    IgcPagePool pool;
    constexpr std::size_t kBytes = 200000;
    char* a = static_cast<char*>(pool.allocate(kBytes));
    char* b = static_cast<char*>(pool.allocate(kBytes));
    pool.release(a, kBytes);
    ASSERT_EQ(pool.keptCount(), 1);
    Plat::MemoryCallCounts before = Plat::memoryCallCounts();
    pool.setKeeping(false);
    EXPECT_EQ(pool.keptCount(), 0);
    EXPECT_EQ(pool.keptBytes(), 0u);
    EXPECT_EQ(Plat::memoryCallCounts().unmaps - before.unmaps, 1);
    before = Plat::memoryCallCounts();
    pool.release(b, kBytes);
    EXPECT_EQ(pool.keptCount(), 0);
    EXPECT_EQ(Plat::memoryCallCounts().unmaps - before.unmaps, 1);
    EXPECT_EQ(IgcVirtualCommittedBytes(), committed);
    EXPECT_EQ(IgcVirtualReservedBytes(), reserved);
    // A block of chunk pages is given back as before.
    void* small = pool.allocate(8192);
    pool.release(small, 8192);
    pool.setKeeping(true);
    char* c = static_cast<char*>(pool.allocate(kBytes));
    pool.release(c, kBytes);
    EXPECT_EQ(pool.keptCount(), 1);
    EXPECT_EQ(pool.allocate(kBytes), c);
    pool.release(c, kBytes);
  }
  EXPECT_EQ(IgcVirtualCommittedBytes(), committed);
  EXPECT_EQ(IgcVirtualReservedBytes(), reserved);
}

// While unmaps are gathered, freed blocks of their own memory that keeping off
// (or the kept list) would unmap stay mapped and counted until
// unmapGathering, which unmaps a run of adjacent mappings in one call and
// ends the gathering; a block of chunk pages goes as before.
TEST(IgcPagePool, GatheredUnmapsAreMadeTogetherAdjacentMappingsInOneCall) {
  std::int64_t committed = IgcVirtualCommittedBytes(), reserved = IgcVirtualReservedBytes();
  {
    IgcPagePool pool;
    constexpr std::size_t kBytes = 200000;  // 49 pages
    const std::size_t mapped = IgcVirtualPages(kBytes).commitPages * Plat::pageSize();
    std::vector<char*> blocks;
    for (int i = 0; i < 6; ++i) blocks.push_back(static_cast<char*>(pool.allocate(kBytes)));
    pool.release(blocks[0], kBytes);  // kept, given back lazily
    ASSERT_EQ(pool.keptCount(), 1);
    const std::int64_t live = IgcVirtualCommittedBytes();
    Plat::MemoryCallCounts before = Plat::memoryCallCounts();
    pool.setGathering();
    pool.setKeeping(false);
    EXPECT_EQ(pool.keptCount(), 0);
    for (int i = 1; i < 6; ++i) pool.release(blocks[i], kBytes);
    EXPECT_EQ(pool.gatheredCount(), 6);
    EXPECT_EQ(Plat::memoryCallCounts().unmaps, before.unmaps);
    EXPECT_EQ(IgcVirtualCommittedBytes(), live);  // still mapped and counted
    void* small = pool.allocate(8192);
    before = Plat::memoryCallCounts();
    pool.release(small, 8192);
    EXPECT_EQ(Plat::memoryCallCounts().unmaps - before.unmaps, 1);  // its emptied chunk
    // A gathered block freed again is refused (its exception may take pool
    // memory of its own, which stays).
    const std::int64_t beforeRaise = IgcVirtualCommittedBytes(), reservedBeforeRaise = IgcVirtualReservedBytes();
    try {
      pool.release(blocks[3], kBytes);
      ADD_FAILURE() << "no exception";
    } catch (IgcException* e) {
      IgcExceptionPtr held(e);
      EXPECT_NE(dynamic_cast<IgcEx_LogicError*>(e), nullptr);
    }
    committed += IgcVirtualCommittedBytes() - beforeRaise;
    reserved += IgcVirtualReservedBytes() - reservedBeforeRaise;
    EXPECT_EQ(pool.gatheredCount(), 6);
    // One call for each run of mappings that each start where another ends.
    std::vector<char*> sorted(blocks);
    std::sort(sorted.begin(), sorted.end());
    int runs = 1;
    for (std::size_t i = 1; i < sorted.size(); ++i) runs += sorted[i] != sorted[i - 1] + mapped;
    before = Plat::memoryCallCounts();
    pool.unmapGathering();
    EXPECT_EQ(pool.gatheredCount(), 0);
    EXPECT_EQ(Plat::memoryCallCounts().unmaps - before.unmaps, runs);
    EXPECT_EQ(IgcVirtualCommittedBytes(), committed);
    EXPECT_EQ(IgcVirtualReservedBytes(), reserved);
    // Gathering has ended: a block freed with keeping off is unmapped at once.
    char* late = static_cast<char*>(pool.allocate(kBytes));
    before = Plat::memoryCallCounts();
    pool.release(late, kBytes);
    EXPECT_EQ(Plat::memoryCallCounts().unmaps - before.unmaps, 1);
    EXPECT_EQ(pool.gatheredCount(), 0);
  }
  EXPECT_EQ(IgcVirtualCommittedBytes(), committed);
  EXPECT_EQ(IgcVirtualReservedBytes(), reserved);
}

// Keeping turned off while threads free blocks of their own memory: a block
// whose free was under way then (left to its free to finish) is not kept
// either, and the counters end where they began.
TEST(IgcPagePool, KeepingTurnedOffWhileBlocksAreFreedKeepsNone) {
  const std::int64_t committed = IgcVirtualCommittedBytes(), reserved = IgcVirtualReservedBytes();
  constexpr std::size_t kBytes = 200000;
  constexpr int kThreads = 4;
#ifdef PICTAVO_SANITIZED
  constexpr int kRounds = 40;
#else
  constexpr int kRounds = 200;
#endif
  {
    IgcPagePool pool;
    int stale = 0;
    for (int round = 0; round < kRounds; ++round) {
      pool.setKeeping(true);
      std::atomic<bool> stop{false};
      std::atomic<int> started{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
          started.fetch_add(1);
          do pool.release(pool.allocate(kBytes), kBytes);
          while (!stop.load());
        });
      while (started.load() < kThreads) std::this_thread::yield();
      pool.setKeeping(false);
      stop.store(true);
      for (auto& th : threads) th.join();
      stale += pool.keptCount();
    }
    EXPECT_EQ(stale, 0);
    EXPECT_EQ(IgcVirtualCommittedBytes(), committed);
  }
  EXPECT_EQ(IgcVirtualReservedBytes(), reserved);
}

// A second free of a block of its own memory whose mapping is kept is
// refused, and the block is handed out once.
TEST(IgcPagePool, AKeptBlockFreedTwiceIsALogicErrorAndServesOnce) {
  IgcPagePool pool;
  char* p = static_cast<char*>(pool.allocate(200000));
  pool.release(p, 200000);
  try {
    pool.release(p, 200000);
    ADD_FAILURE() << "no exception";
  } catch (IgcException* e) {
    IgcExceptionPtr held(e);
    EXPECT_NE(dynamic_cast<IgcEx_LogicError*>(e), nullptr);
    EXPECT_STREQ(e->description(), "Internal Logic Error: IgcPagePool error: invalid argument to free");
  }
  EXPECT_EQ(pool.keptCount(), 1);
  char* a = static_cast<char*>(pool.allocate(200000));
  char* b = static_cast<char*>(pool.allocate(200000));
  EXPECT_EQ(a, p);
  EXPECT_NE(b, p);
  pool.release(a, 200000);
  pool.release(b, 200000);
}

TEST(IgcPagePool, TableDoublesPastSixteenChunks) {
  IgcPagePool pool;
  int hint[2] = {0, 0};
  std::vector<void*> blocks;
  for (int i = 0; i < 17 * 2; ++i) blocks.push_back(pool.allocate(15 * kPage, hint));  // two a chunk
  EXPECT_EQ(pool.chunkCount(), 32);
  EXPECT_EQ(pool.chunkIndexOf(blocks.back()), 16);
  for (void* p : blocks) pool.release(p, 15 * kPage);
}

TEST(IgcPagePool, InvalidFreesAreLogicErrorsAndLoseNothing) {
  FullChunk f;
  std::memset(f.pages[5], 0x66, kPage);
  std::memset(f.pages[6], 0x66, kPage);
  alignas(4096) static char elsewhere[2 * 4096];
  f.freePages({10});
  struct Case {
    const char* what;
    void* p;
    std::size_t bytes;
  } cases[] = {
      {"no chunk holds it", elsewhere, kPage},
      {"not at a page start", f.pages[5] + 100, kPage},
      {"the run passes the chunk's end", f.pages[31], 2 * kPage},
      {"a page already free", f.pages[9], 2 * kPage},
      {"freed twice", f.pages[9] + kPage, kPage},
  };
  for (const Case& c : cases) {
    try {
      f.pool.release(c.p, c.bytes);
      ADD_FAILURE() << c.what << ": no exception";
    } catch (IgcException* e) {
      IgcExceptionPtr held(e);
      EXPECT_NE(dynamic_cast<IgcEx_LogicError*>(e), nullptr) << c.what;
      EXPECT_STREQ(e->description(), "Internal Logic Error: IgcPagePool error: invalid argument to free") << c.what;
      EXPECT_STREQ(e->where()->file(), "IgcPagePool") << c.what;
    }
  }
  // Nothing was decommitted or marked free by the refused calls.
  for (int page : {5, 6})
    for (std::size_t i = 0; i < kPage; ++i) ASSERT_EQ(f.pages[page][i], 0x66) << page;
  EXPECT_EQ(f.pool.chunk(0).freeCount, 1);
}

TEST(IgcPagePool, FailedCommitGivesTheRunBack) {
  IgcPagePool pool;
  int hint[2] = {0, 0};
  void* keep = pool.allocate(kPage, hint);
  std::int64_t committed = IgcVirtualCommittedBytes();
  Plat::failNextMemoryCall(Plat::MemoryCall::Commit, ENOMEM);
  try {
    pool.allocate(4 * kPage, hint);
    ADD_FAILURE() << "no exception";
  } catch (IgcException* e) {
    IgcExceptionPtr held(e);
    EXPECT_NE(dynamic_cast<IgcEx_VirtMemory_CommitFailure*>(e), nullptr);
  }
  EXPECT_EQ(pool.chunk(0).freeCount, 31);
  EXPECT_EQ(IgcVirtualCommittedBytes(), committed);
  pool.release(keep, kPage);
}

// A free whose lazy give-back the system refused left the pages counted as
// given back: the committed bytes drifted by the block at each such free and
// again when the pages were taken. Refused, the pages are decommitted;
// refused again, they stay committed and counted until they are taken again
// or their chunk goes.
TEST(IgcPagePool, RefusedGiveBacksKeepTheCountersExact) {
  struct Case {
    const char* what;
    std::vector<Plat::MemoryCall> refused;
    int stillCommittedPages;  // of the freed block, after its free
  } cases[] = {
      {"given back lazily", {}, 0},
      {"the lazy way refused: decommitted", {Plat::MemoryCall::Discard}, 0},
      {"both refused: still committed", {Plat::MemoryCall::Discard, Plat::MemoryCall::Decommit}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IgcPagePool pool;
    int hint[2] = {0, 0};
    const std::int64_t committed = IgcVirtualCommittedBytes(), reserved = IgcVirtualReservedBytes();
    auto committedPages = [&] { return (IgcVirtualCommittedBytes() - committed) / std::int64_t(kPage); };
    auto reservedPages = [&] { return (IgcVirtualReservedBytes() - reserved) / std::int64_t(kPage); };
    char* keep = static_cast<char*>(pool.allocate(kPage, hint));
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      char* block = static_cast<char*>(pool.allocate(3 * kPage, hint));
      ASSERT_EQ(block, keep + kPage);
      for (std::size_t i = 0; i < 3 * kPage; i += 512) ASSERT_EQ(block[i], 0) << i;
      EXPECT_EQ(committedPages(), 4);
      EXPECT_EQ(reservedPages(), 28);
      std::memset(block, 0x77, 3 * kPage);
      for (Plat::MemoryCall call : c.refused) Plat::failNextMemoryCall(call, EINVAL);
      pool.release(block, 3 * kPage);
      EXPECT_EQ(committedPages(), 1 + c.stillCommittedPages);
      EXPECT_EQ(reservedPages(), 31 - c.stillCommittedPages);
      EXPECT_EQ(pool.chunk(0).freeCount, 31);
    }
    // The chunk goes with the freed pages as they are: nothing is left counted.
    pool.release(keep, kPage);
    EXPECT_EQ(pool.chunk(0).base, nullptr);
    EXPECT_EQ(committedPages(), 0);
    EXPECT_EQ(reservedPages(), 0);
  }
}

// A run of pages of every kind of storage (never committed, given back
// lazily with old contents, still committed with old contents) comes back
// zero-filled and counted once.
TEST(IgcPagePool, ARunOfMixedPagesIsZeroFilled) {
  IgcPagePool pool;
  int hint[2] = {0, 0};
  const std::int64_t committed = IgcVirtualCommittedBytes();
  char* a = static_cast<char*>(pool.allocate(kPage, hint));  // page 0
  char* b = static_cast<char*>(pool.allocate(kPage, hint));  // page 1
  int endHint[2] = {0, 31};
  char* last = static_cast<char*>(pool.allocate(kPage, endHint));  // keeps the chunk
  ASSERT_EQ(b, a + kPage);
  ASSERT_EQ(last, a + 31 * kPage);
  std::memset(a, 0x5a, 2 * kPage);
  pool.release(a, kPage);  // lazily given back: mapped, old contents
  Plat::failNextMemoryCall(Plat::MemoryCall::Discard, EINVAL);
  Plat::failNextMemoryCall(Plat::MemoryCall::Decommit, EINVAL);
  pool.release(b, kPage);  // still committed, old contents
  // Pages 0 to 3: given back, still committed, and two never committed.
  int from0[2] = {0, 0};
  char* run = static_cast<char*>(pool.allocate(4 * kPage, from0));
  ASSERT_EQ(run, a);
  for (std::size_t i = 0; i < 4 * kPage; ++i) ASSERT_EQ(run[i], 0) << "page " << i / kPage << " byte " << i % kPage;
  EXPECT_EQ(IgcVirtualCommittedBytes() - committed, std::int64_t(5 * kPage));
  pool.release(run, 4 * kPage);
  pool.release(last, kPage);
  EXPECT_EQ(IgcVirtualCommittedBytes(), committed);
}

// Two frees of one block at once: both passed the first check, both gave the
// pages back (counted twice), and only the second check refused one. The
// first check now holds the pages as on their way back, so the second free
// fails before it touches them.
TEST(IgcPagePool, RacingFreesOfOneBlockGiveItBackOnce) {
  IgcPagePool pool;
  int hint[2] = {0, 0};
  void* keep = pool.allocate(kPage, hint);
  constexpr int kRounds = 2000;
  void* block = nullptr;
  std::atomic<int> warmed{0}, go{0}, finished{0}, refused{0};
  auto freer = [&] {
    // A thread's first engine exception sets up memory of its own: once
    // before the counts are taken.
    try {
      pool.release(static_cast<char*>(keep) + 1, kPage);
    } catch (IgcException* e) {
      IgcExceptionPtr held(e);
    }
    warmed.fetch_add(1);
    for (int round = 1; round <= kRounds; ++round) {
      while (go.load() < round) {
      }
      try {
        pool.release(block, 3 * kPage);
      } catch (IgcException* e) {
        IgcExceptionPtr held(e);
        refused.fetch_add(1);
      }
      finished.fetch_add(1);
    }
  };
  std::thread t1(freer), t2(freer);
  while (warmed.load() < 2) std::this_thread::yield();
  const std::int64_t committed = IgcVirtualCommittedBytes();
  int drifts = 0;
  for (int round = 1; round <= kRounds; ++round) {
    block = pool.allocate(3 * kPage, hint);
    go.store(round);
    while (finished.load() < 2 * round) std::this_thread::yield();
    if (IgcVirtualCommittedBytes() != committed) {
      if (drifts++ == 0) ADD_FAILURE() << "round " << round << ": " << IgcVirtualCommittedBytes() - committed;
    }
  }
  t1.join();
  t2.join();
  EXPECT_EQ(refused.load(), kRounds) << "one of each pair of frees is refused";
  EXPECT_EQ(drifts, 0) << "rounds that ended with the committed bytes off";
  EXPECT_EQ(IgcVirtualCommittedBytes(), committed);
  EXPECT_EQ(pool.chunk(0).freeCount, 31);
  pool.release(keep, kPage);
}

// Pages on their way back are neither free nor used: a run taken from them
// while their free gives their storage back would be marked free again under
// its new owner (and its owner's free then refused).
TEST(IgcPagePool, PagesBeingGivenBackAreNotTaken) {
  IgcPagePool pool;
  constexpr int kThreads = 4;
#ifdef PICTAVO_SANITIZED
  constexpr int kRounds = 3000;
#else
  constexpr int kRounds = 20000;
#endif
  std::atomic<int> refused{0}, overwritten{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      int hint[2] = {0, 0};
      for (int round = 0; round < kRounds; ++round) {
        char* p = static_cast<char*>(pool.allocate(2 * kPage, hint));
        const char mark = static_cast<char>(1 + t);
        p[0] = mark;
        p[2 * kPage - 1] = mark;
        std::this_thread::yield();
        if (p[0] != mark || p[2 * kPage - 1] != mark) overwritten.fetch_add(1);
        try {
          pool.release(p, 2 * kPage);
        } catch (IgcException* e) {
          IgcExceptionPtr held(e);
          refused.fetch_add(1);
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(overwritten.load(), 0);
}

// Threads freeing and taking blocks of their own memory of one size, through
// the kept mappings: every block taken reads as zero, and the counters end
// where they began.
TEST(IgcPagePool, KeptBlocksServeThreadsZeroFilledAndCountedOnce) {
  const std::int64_t committed = IgcVirtualCommittedBytes(), reserved = IgcVirtualReservedBytes();
  {
    IgcPagePool pool;
    constexpr int kThreads = 4;
#ifdef PICTAVO_SANITIZED
    constexpr int kRounds = 500;
#else
    constexpr int kRounds = 3000;
#endif
    constexpr std::size_t kBytes = 200000;
    std::atomic<int> notZero{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int round = 0; round < kRounds; ++round) {
          char* p = static_cast<char*>(pool.allocate(kBytes));
          if (p[0] != 0 || p[kBytes - 1] != 0) notZero.fetch_add(1);
          p[0] = p[kBytes - 1] = static_cast<char>(1 + t);
          pool.release(p, kBytes);
        }
      });
    for (auto& th : threads) th.join();
    EXPECT_EQ(notZero.load(), 0);
    EXPECT_EQ(IgcVirtualCommittedBytes(), committed);
  }
  EXPECT_EQ(IgcVirtualReservedBytes(), reserved);
}

TEST(IgcPagePool, StatisticsCountPagesAsOverhead) {
  IgcAllocTotals before = IgcPoolStatistics();
  void* a = IgcPagePool::alloc(5000);
  void* b = IgcPagePool::alloc(100000);
  IgcAllocTotals during = IgcPoolStatistics();
  EXPECT_EQ(during.objects, before.objects + 2);
  EXPECT_EQ(during.payload, before.payload + 105000);
  EXPECT_EQ(during.overhead, before.overhead + (8192 - 5000));
  IgcPagePool::free(a, 5000);
  IgcPagePool::free(b, 100000);
  IgcPagePool::free(nullptr, 5000);
  IgcAllocTotals after = IgcPoolStatistics();
  EXPECT_EQ(after.objects, before.objects);
  EXPECT_EQ(after.payload, before.payload);
  EXPECT_EQ(after.overhead, before.overhead);
}

TEST(IgcPagePool, ThreadHintsLiveInTheThreadBlock) {
  void* a = IgcPagePool::alloc(3 * kPage);
  int* tls = IgcTls::block();
  int ci = IgcPagePool::process().chunkIndexOf(a);
  ASSERT_GE(ci, 0);
  EXPECT_EQ(tls[IgcTls::pageHintChunkWord(3)], ci);
  EXPECT_EQ(static_cast<char*>(a), IgcPagePool::process().chunk(ci).base + tls[IgcTls::pageHintPageWord(3)] * kPage);
  IgcPagePool::free(a, 3 * kPage);
}

// Eight threads churn blocks of 8 to 64 KiB, some freed by another thread.
TEST(IgcPagePool, EightThreadsChurn) {
  constexpr int kThreads = 8;
#ifdef PICTAVO_SANITIZED
  constexpr int kRounds = 500;
#else
  constexpr int kRounds = 1000;
#endif
  std::vector<std::mutex> locks(kThreads);
  std::vector<std::vector<std::pair<char*, std::size_t>>> boxes(kThreads);
  std::atomic<int> errors{0};
  IgcAllocTotals before = IgcPoolStatistics();
  auto checkAndFree = [&](char* p, std::size_t n) {
    if (p[0] != static_cast<char>(n) || p[n - 1] != static_cast<char>(n >> 8)) ++errors;
    IgcPagePool::free(p, n);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      std::vector<std::pair<char*, std::size_t>> mine;
      for (int r = 0; r < kRounds; ++r) {
        std::size_t n = 8192 + rng() % (65536 - 8192 + 1);
        char* p = static_cast<char*>(IgcPagePool::alloc(n));
        p[0] = static_cast<char>(n);
        p[n - 1] = static_cast<char>(n >> 8);
        if (r % 3 == 0) {
          std::lock_guard<std::mutex> l(locks[(t + 1) % kThreads]);
          boxes[(t + 1) % kThreads].emplace_back(p, n);
        } else {
          mine.emplace_back(p, n);
        }
        if (mine.size() > 8) {
          checkAndFree(mine.front().first, mine.front().second);
          mine.erase(mine.begin());
        }
        std::vector<std::pair<char*, std::size_t>> inbox;
        {
          std::lock_guard<std::mutex> l(locks[t]);
          inbox.swap(boxes[t]);
        }
        for (auto& [q, m] : inbox) checkAndFree(q, m);
      }
      for (auto& [q, m] : mine) checkAndFree(q, m);
    });
  for (auto& th : threads) th.join();
  for (auto& b : boxes)
    for (auto& [q, m] : b) checkAndFree(q, m);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(IgcPoolStatistics().objects, before.objects);
}

}  // namespace
