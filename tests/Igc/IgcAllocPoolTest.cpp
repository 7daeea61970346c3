#include "Igc/IgcAllocPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <latch>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcHeapAlloc.h"
#include "Igc/IgcTls.h"
#include "Igc/IgcVirtualMemory.h"
#include "Platform/PlatMemory.h"
#include "Platform/PlatSystem.h"

namespace {

IgcAllocPool_Imp_* stripeOf(void* p) { return dynamic_cast<IgcAllocPool_Imp_*>(IgcMemOwner(p)); }
std::uint64_t chunkOf(void* p) { return IgcBlockHeaderOf(p)->word1; }

// Sets the stripe count for the pools set up while it lives.
class StripeCount {
 public:
  explicit StripeCount(int n) { IgcAllocSetting.stripeCount = n; }
  ~StripeCount() { IgcAllocSetting.stripeCount = 0; }
};

template <std::size_t N>
struct Sized : IgcAllocPoolCDT {
  unsigned char bytes[N];
};

struct Empty : IgcAllocPoolCDT {};

TEST(IgcAllocPool, SizeClasses) {
  struct Case {
    std::size_t size;
    int poolSize;
  } cases[] = {{0, 8},   {1, 8},   {8, 8},    {9, 16},    {16, 16},   {17, 32},   {32, 32},
               {33, 64}, {64, 64}, {65, 128}, {100, 128}, {128, 128}, {129, 256}, {256, 256}};
  for (const Case& c : cases) {
    void* p = IgcAllocPoolNew(c.size);
    IgcAllocPool_Imp_* s = stripeOf(p);
    ASSERT_NE(s, nullptr) << c.size;
    EXPECT_EQ(s->owner()->objectSize(), c.poolSize) << c.size;
    EXPECT_EQ(s->owner(), &IgcAllocPool_Static::sharedFor(c.size)) << c.size;
    IgcAllocPoolFree(p);
  }
}

TEST(IgcAllocPool, ClassOperatorsRouteBySize) {
  Empty* e = new Empty;  // one byte
  EXPECT_EQ(stripeOf(e)->owner()->objectSize(), 8);
  auto* a = new Sized<9>;
  EXPECT_EQ(stripeOf(a)->owner()->objectSize(), 16);
  auto* b = new Sized<256>;
  EXPECT_EQ(stripeOf(b)->owner()->objectSize(), 256);
  // 257 bytes never reach a shared pool.
  auto* c = new Sized<257>;
  EXPECT_EQ(stripeOf(c), nullptr);
  EXPECT_GE(IgcHeapSlotOf(c), 0);
  void* d = IgcAllocPoolNew(257);
  EXPECT_GE(IgcHeapSlotOf(d), 0);
  IgcAllocPoolFree(d);
  delete c;
  delete b;
  delete a;
  delete e;
}

// Blocks carry a 16-byte header, so slots are the 16-rounded object size plus 16.
TEST(IgcAllocPool, SlotsAndChunksOfEachClass) {
  struct Case {
    int objectSize, slotSize, blocksPerChunk;
    std::size_t chunkBytes;
  } cases[] = {
      {8, 32, 512, 16384},     {16, 32, 512, 16384},    {32, 48, 512, 24576}, {64, 80, 512, 40960},
      {128, 144, 448, 64512},  {256, 272, 224, 60928},  {40, 64, 512, 32768}, {200, 224, 288, 64512},
      {1000, 1024, 64, 65536}, {3000, 3024, 32, 96768}, {0, 16, 512, 8192},
  };
  for (const Case& c : cases) {
    IgcAllocPool_Static* pool;
    if (c.objectSize >= 8 && c.objectSize <= 256 && (c.objectSize & (c.objectSize - 1)) == 0) {
      pool = &IgcAllocPool_Static::sharedFor(c.objectSize);
    } else {
      pool = new IgcAllocPool_Static();  // class pools are never destroyed
    }
    void* p = pool->alloc(c.objectSize);
    EXPECT_EQ(pool->objectSize(), c.objectSize);
    EXPECT_EQ(pool->slotSize(), c.slotSize) << c.objectSize;
    EXPECT_EQ(pool->blocksPerChunk(), c.blocksPerChunk) << c.objectSize;
    EXPECT_EQ(pool->chunkBytes(), c.chunkBytes) << c.objectSize;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << c.objectSize;
    EXPECT_EQ(IgcMemOwner(p), stripeOf(p));
    IgcAllocPoolFree(p);
  }
}

TEST(IgcAllocPool, StripesAreProcessorsPlusOneAtMostEight) {
  struct Case {
    int cpus, stripes;
  } cases[] = {{1, 2}, {2, 3}, {7, 8}, {15, 8}};
  for (const Case& c : cases) {
    Plat::setCpuCountOverride(c.cpus);
    auto* pool = new IgcAllocPool_Static();
    IgcAllocPoolFree(pool->alloc(24));
    EXPECT_EQ(pool->stripeCount(), c.stripes) << c.cpus;
    for (int i = 0; i < pool->stripeCount(); ++i) {
      EXPECT_EQ(pool->stripe(i)->stripeNumber(), i);
      EXPECT_EQ(pool->stripe(i)->owner(), pool);
    }
  }
  Plat::setCpuCountOverride(0);
}

TEST(IgcAllocPool, PoolsAreNumberedAndListedNewestFirst) {
  auto* a = new IgcAllocPool_Static();
  auto* b = new IgcAllocPool_Static();
  EXPECT_FALSE(a->initialised());
  IgcAllocPoolFree(a->alloc(8));
  IgcAllocPoolFree(b->alloc(8));
  EXPECT_EQ(b->sequence(), a->sequence() + 1);
  EXPECT_EQ(IgcAllocPool_Static::first(), b);
  EXPECT_EQ(b->next(), a);
}

TEST(IgcAllocPool, FirstRequestFixesAClassPoolsSize) {
  auto* pool = new IgcAllocPool_Static();
  void* p = pool->alloc(40);
  EXPECT_EQ(pool->objectSize(), 40);
  EXPECT_EQ(stripeOf(p)->owner(), pool);
  void* larger = pool->alloc(48);
  EXPECT_EQ(stripeOf(larger), nullptr);
  EXPECT_GE(IgcHeapSlotOf(larger), 0);
  void* smaller = pool->alloc(24);
  EXPECT_EQ(stripeOf(smaller)->owner(), pool);
  IgcAllocPoolFree(smaller);
  IgcAllocPoolFree(larger);
  IgcAllocPoolFree(p);
  // A first request of 64 MiB or more fixes nothing: 32 of them would not fit a chunk.
  static IgcAllocPool_Static huge;  // stays out of the pool list
  void* h = huge.alloc(std::size_t(64) << 20);
  EXPECT_GE(IgcHeapSlotOf(h), 0);
  EXPECT_FALSE(huge.initialised());
  IgcAllocPoolFree(h);
}

// A one-stripe pool whose chunks the tests fill block by block.
struct OneStripe {
  IgcAllocPool_Static* pool;
  IgcAllocPool_Imp_* stripe;
  explicit OneStripe(std::size_t size) {
    StripeCount one(1);
    pool = new IgcAllocPool_Static();
    IgcAllocPoolFree(pool->alloc(size));
    stripe = pool->stripe(0);
  }
  std::vector<void*> fill(int n) {
    std::vector<void*> v;
    for (int i = 0; i < n; ++i) v.push_back(pool->alloc(pool->objectSize()));
    return v;
  }
};

TEST(IgcAllocPool, CursorSkipsFreeBlocksBeforeItUntilItWraps) {
  OneStripe s(64);
  const int n = s.pool->blocksPerChunk();
  std::vector<void*> a = s.fill(n), b = s.fill(n);
  ASSERT_EQ(chunkOf(a[0]), 0u);
  ASSERT_EQ(chunkOf(b[0]), 1u);
  // The cursor sits on b's last block; b[0] lies before it and chunk 0 is full.
  IgcAllocPoolFree(b[0]);
  void* c0 = s.pool->alloc(64);
  EXPECT_EQ(chunkOf(c0), 2u) << "a new chunk in the first empty record";
  EXPECT_NE(c0, b[0]);
  std::vector<void*> c = s.fill(n - 1);  // chunk 2 is full now
  EXPECT_EQ(chunkOf(c.back()), 2u);
  void* again = s.pool->alloc(64);
  EXPECT_EQ(again, b[0]) << "found once the search wrapped round";
  for (void* p : a) IgcAllocPoolFree(p);
  for (std::size_t i = 1; i < b.size(); ++i) IgcAllocPoolFree(b[i]);
  for (void* p : c) IgcAllocPoolFree(p);
  IgcAllocPoolFree(c0);
  IgcAllocPoolFree(again);
  for (int i = 0; i < s.stripe->chunkCount(); ++i) EXPECT_EQ(s.stripe->chunk(i).base, nullptr);
}

// Taking a block leaves the cursor on it, and the search starts at the
// cursor's bit: the block under the cursor, freed, is the next one handed out
// (at the start, inside and at the end of a word of free bits).
TEST(IgcAllocPool, TheBlockUnderTheCursorFreedIsTheNextHandedOut) {
  for (int taken : {1, 17, 32, 33}) {
    OneStripe s(64);
    std::vector<void*> v = s.fill(taken);
    ASSERT_EQ(s.stripe->cursorWord() * 32 + s.stripe->cursorBit(), taken - 1);
    std::int64_t seq = s.pool->sequentialCount();
    IgcAllocPoolFree(v.back());
    void* again = s.pool->alloc(64);
    EXPECT_EQ(again, v.back()) << taken << " blocks taken";
    EXPECT_EQ(s.pool->sequentialCount(), seq + 1) << "the previous block again counts as sequential";
    void* next = s.pool->alloc(64);
    EXPECT_EQ(static_cast<char*>(next) - static_cast<char*>(again), s.pool->slotSize()) << taken << " blocks taken";
    v.back() = again;
    v.push_back(next);
    for (void* p : v) IgcAllocPoolFree(p);
  }
}

TEST(IgcAllocPool, AnEmptiedChunkStaysMappedAsTheSpareAndASecondGoesBack) {
  OneStripe s(64);
  const int n = s.pool->blocksPerChunk();
  std::vector<void*> a = s.fill(n);
  void* lone = s.pool->alloc(64);
  ASSERT_EQ(chunkOf(lone), 1u);
  ASSERT_EQ(s.stripe->spareChunk(), nullptr);
  const char* loneChunk = s.stripe->chunk(1).base;
  IgcVirtualPageCount pages = IgcVirtualPages(s.pool->chunkBytes());
  std::int64_t committed = IgcVirtualCommittedBytes(), reserved = IgcVirtualReservedBytes();
  IgcAllocPoolFree(lone);
  // The record is cleared, the chunk stays mapped and committed as the spare.
  EXPECT_EQ(s.stripe->chunk(1).base, nullptr);
  EXPECT_EQ(s.stripe->spareChunk(), loneChunk);
  EXPECT_EQ(IgcVirtualCommittedBytes(), committed);
  EXPECT_EQ(IgcVirtualReservedBytes(), reserved);
  // Chunk 0 is full: the next block makes a new chunk in record 1, from the spare.
  void* next = s.pool->alloc(64);
  EXPECT_EQ(chunkOf(next), 1u);
  EXPECT_EQ(s.stripe->chunk(1).base, loneChunk);
  EXPECT_EQ(s.stripe->spareChunk(), nullptr);
  EXPECT_EQ(IgcVirtualCommittedBytes(), committed);
  IgcAllocPoolFree(next);
  EXPECT_EQ(s.stripe->spareChunk(), loneChunk);
  // A second emptied chunk goes back to the system at once.
  for (void* p : a) IgcAllocPoolFree(p);
  EXPECT_EQ(s.stripe->chunk(0).base, nullptr);
  EXPECT_EQ(s.stripe->spareChunk(), loneChunk);
  EXPECT_EQ(IgcVirtualCommittedBytes(), committed - static_cast<std::int64_t>(pages.commitPages * 4096));
  EXPECT_EQ(IgcVirtualReservedBytes(),
            reserved - static_cast<std::int64_t>((pages.reservePages - pages.commitPages) * 4096));
}

TEST(IgcAllocPool, ASteadySmallWorkingSetMapsAndUnmapsNothing) {
  // A FIFO working set of 64 objects per size class walks through chunk after
  // chunk; once warm, every new chunk is the spare the previous one left.
  const std::size_t sizes[] = {16, 24, 48, 64, 100, 200, 256};
  std::vector<std::vector<void*>> live(std::size(sizes));
  auto step = [&](int rounds) {
    for (int r = 0; r < rounds; ++r)
      for (std::size_t k = 0; k < std::size(sizes); ++k) {
        live[k].push_back(IgcAllocPoolNew(sizes[k]));
        if (live[k].size() > 64) {
          IgcAllocPoolFree(live[k].front());
          live[k].erase(live[k].begin());
        }
      }
  };
  step(4096);
  Plat::MemoryCallCounts before = Plat::memoryCallCounts();
  step(50000);  // about 100 chunks of each class
  Plat::MemoryCallCounts after = Plat::memoryCallCounts();
  EXPECT_EQ(after.maps, before.maps);
  EXPECT_EQ(after.unmaps, before.unmaps);
  for (auto& v : live)
    for (void* p : v) IgcAllocPoolFree(p);
}

TEST(IgcAllocPool, TableDoublesPastSixteenChunks) {
  OneStripe s(1000);  // 64 blocks a chunk
  const int n = s.pool->blocksPerChunk();
  std::vector<void*> all = s.fill(17 * n);
  EXPECT_EQ(s.stripe->chunkCount(), 32);
  EXPECT_EQ(chunkOf(all.back()), 16u);
  // Every block is distinct and writable.
  std::set<void*> distinct(all.begin(), all.end());
  EXPECT_EQ(distinct.size(), all.size());
  for (void* p : all) std::memset(p, 0xab, 1000);
  for (void* p : all) IgcAllocPoolFree(p);
}

TEST(IgcAllocPool, SequentialAndScatteredCounts) {
  OneStripe s(32);
  const int n = s.pool->blocksPerChunk();
  std::int64_t seq = s.pool->sequentialCount(), scat = s.pool->scatteredCount();
  std::vector<void*> v = s.fill(n);  // one after another
  EXPECT_EQ(s.pool->sequentialCount(), seq + n);
  EXPECT_EQ(s.pool->scatteredCount(), scat);
  IgcAllocPoolFree(v[5]);
  void* x = s.pool->alloc(32);  // a new chunk: v[5] lies before the cursor
  EXPECT_EQ(chunkOf(x), 1u);
  EXPECT_EQ(s.pool->scatteredCount(), scat + 1);
  void* y = s.pool->alloc(32);
  EXPECT_EQ(s.pool->sequentialCount(), seq + n + 1);
  IgcAllocPoolFree(x);
  IgcAllocPoolFree(y);
  for (int i = 0; i < n; ++i)
    if (i != 5) IgcAllocPoolFree(v[i]);
}

bool matchesPoolFailure(IgcException* e, int* line) {
  auto* pe = dynamic_cast<IgcEx_AllocPool*>(e);
  if (!pe || std::sscanf(e->description(), "AllocPool memory failure (line %d).", line) != 1) return false;
  char expected[64];
  std::snprintf(expected, sizeof expected, "AllocPool memory failure (line %d).", *line);
  return std::strcmp(e->description(), expected) == 0 && *line == pe->line() && e->where() == IgcStaticNowhere();
}

TEST(IgcAllocPool, InvalidFreesRaiseWithTheLineOfTheirCheck) {
  OneStripe s(64);
  void* p = s.pool->alloc(64);
  void* q = s.pool->alloc(64);
  void* z = s.pool->alloc(64);  // keeps the chunk
  alignas(16) unsigned char outside[64];
  struct Case {
    const char* what;
    void* (*prepare)(void* p, void* buffer);
    void (*undo)(void* p);
  } cases[] = {
      {"chunk index outside the table",
       [](void* p, void*) {
         IgcBlockHeaderOf(p)->word1 = 1000;
         return p;
       },
       [](void* p) { IgcBlockHeaderOf(p)->word1 = 0; }},
      {"block outside its chunk",
       [](void* p, void* buffer) {
         auto* h = static_cast<IgcBlockHeader*>(buffer);
         *h = *IgcBlockHeaderOf(p);
         return static_cast<void*>(h + 1);
       },
       [](void*) {}},
      {"block not at the start of a slot",
       [](void* p, void*) {
         // A header forged inside p's payload, 32 bytes on.
         auto* h = reinterpret_cast<IgcBlockHeader*>(static_cast<char*>(p) + 16);
         *h = *IgcBlockHeaderOf(p);
         return static_cast<void*>(h + 1);
       },
       [](void*) {}},
      {"block freed twice",
       [](void* p, void*) {
         IgcAllocPoolFree(p);
         return p;
       },
       [](void*) {}},
  };
  std::set<int> lines;
  for (const Case& c : cases) {
    void* bad = c.prepare(p, outside);
    try {
      IgcAllocPoolFree(bad);
      ADD_FAILURE() << c.what << ": no exception";
    } catch (IgcException* e) {
      IgcExceptionPtr held(e);
      int line = 0;
      EXPECT_TRUE(matchesPoolFailure(e, &line)) << c.what << ": " << e->description();
      lines.insert(line);
    }
    c.undo(p);
  }
  // Three checks, each with its own line; a block off its slot start fails the
  // same check as one outside the chunk.
  EXPECT_EQ(lines.size(), 3u);
  // The failed frees changed nothing: only z is in use once q is freed.
  IgcAllocPoolFree(q);
  EXPECT_EQ(s.stripe->chunk(0).freeCount, s.pool->blocksPerChunk() - 1);
  IgcAllocPoolFree(z);
  EXPECT_EQ(s.stripe->chunk(0).base, nullptr);
}

TEST(IgcAllocPool, OperatorDeletePostsAFailureInsteadOfThrowing) {
  IgcClearExceptionQueue();
  auto* keep = new Sized<48>;  // keeps the chunk of o
  auto* o = new Sized<48>;
  IgcAllocPoolCDT::operator delete(o);
  IgcAllocPoolCDT::operator delete(o);  // freed twice: must not throw
  ASSERT_EQ(IgcExceptionQueueSize(), 1u);
  IgcExceptionPtr e = IgcPopException();
  int line = 0;
  EXPECT_TRUE(matchesPoolFailure(e.get(), &line)) << e->description();
  delete keep;
}

struct Virtual : IgcAllocPool {
  explicit Virtual(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
  ~Virtual() override { ++*destroyed_; }
  std::atomic<int>* destroyed_;
  char pad[40];
};

struct Throws : IgcAllocPoolCDT {
  Throws() { throw 1; }
  char pad[24];
};

TEST(IgcAllocPool, StatisticsFollowAllocationsDeletesAndFailedConstructors) {
  IgcAllocTotals before = IgcPoolStatistics();
  std::vector<void*> v;
  for (int i = 0; i < 10; ++i) v.push_back(IgcAllocPoolNew(20));  // the 32-byte pool
  IgcAllocTotals during = IgcPoolStatistics();
  EXPECT_EQ(during.objects, before.objects + 10);
  EXPECT_EQ(during.payload, before.payload + 10 * 32);
  EXPECT_EQ(during.overhead, before.overhead + 10 * 16);
  for (void* p : v) IgcAllocPoolFree(p);

  std::atomic<int> destroyed{0};
  IgcAllocPool* o = new Virtual(&destroyed);  // deleted through the base
  EXPECT_EQ(IgcPoolStatistics().objects, before.objects + 1);
  delete o;
  EXPECT_EQ(destroyed, 1);
  EXPECT_THROW(new Throws, int);
  IgcAllocTotals after = IgcPoolStatistics();
  EXPECT_EQ(after.objects, before.objects);
  EXPECT_EQ(after.payload, before.payload);
  EXPECT_EQ(after.overhead, before.overhead);
}

// Holds a stripe's mutex on a thread of its own while it lives.
class StripeHolder {
 public:
  explicit StripeHolder(IgcAllocPool_Imp_* s)
      : t_([this, s] {
          IgcMutexLock lock(s->mutex());
          state_ = 1;
          while (state_ != 2) std::this_thread::yield();
        }) {
    while (state_ != 1) std::this_thread::yield();
  }
  ~StripeHolder() {
    state_ = 2;
    t_.join();
  }

 private:
  std::atomic<int> state_{0};
  std::thread t_;
};

// A busy preferred stripe sends one allocation to the next stripe, and the
// thread comes back; only a run of kMovesAfter busy allocations in a row moves
// its preference (to the stripe that served it), so that one collision does
// not push it into a neighbour's stripe and that neighbour on into the next.
TEST(IgcAllocPool, ThePreferredStripeMovesOnlyAfterARunOfBusyAllocations) {
  Plat::setCpuCountOverride(2);  // three stripes
  auto* pool = new IgcAllocPool_Static();
  IgcAllocPoolFree(pool->alloc(32));
  Plat::setCpuCountOverride(0);
  ASSERT_EQ(pool->stripeCount(), 3);
  constexpr int kMoves = int(IgcAllocPool_Static::kMovesAfter);
  static_assert(kMoves > 1);
  std::thread([pool] {
    auto stripeOfNext = [pool] {
      void* p = pool->alloc(32);
      int n = stripeOf(p)->stripeNumber();
      IgcAllocPoolFree(p);
      return n;
    };
    const int preferred = stripeOfNext();
    const int next = (preferred + 1) % 3;
    // Busy runs one short of a move, each ended by a free preferred stripe:
    // every busy allocation goes to the next stripe, and the thread stays.
    for (int round = 0; round < 3; ++round) {
      {
        StripeHolder busy(pool->stripe(preferred));
        for (int i = 0; i < kMoves - 1; ++i) EXPECT_EQ(stripeOfNext(), next) << round << " " << i;
      }
      EXPECT_EQ(stripeOfNext(), preferred) << "one busy allocation moved the preference, round " << round;
    }
    // A full run moves it to the stripe that served, where it stays.
    {
      StripeHolder busy(pool->stripe(preferred));
      for (int i = 0; i < kMoves; ++i) EXPECT_EQ(stripeOfNext(), next) << i;
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(stripeOfNext(), next) << "the thread keeps the stripe it moved to";
    // Every stripe busy: the allocation waits on the preferred stripe alone.
    std::atomic<int> got{-1};
    std::thread waiter;
    {
      auto holdPreferred = std::make_unique<StripeHolder>(pool->stripe(next));
      {
        StripeHolder a(pool->stripe(preferred)), b(pool->stripe((next + 1) % 3));
        waiter = std::thread([&] {
          // A thread of its own, on the same preference.
          int* tls = IgcTls::block();
          tls[IgcTls::stripeWord(pool->sequence())] = next;
          void* p = pool->alloc(32);
          got = stripeOf(p)->stripeNumber();
          IgcAllocPoolFree(p);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(got.load(), -1) << "served by another stripe after the wait began";
    }
    waiter.join();
    EXPECT_EQ(got.load(), next);
  }).join();
}

// Pools past the 63rd share the stripe words 2..64; the page-pool hints that
// follow them in the thread block are never touched.
TEST(IgcAllocPool, LatePoolsKeepTheirHintsInsideTheStripeWords) {
  IgcAllocPool_Static* pool = nullptr;
  do {
    Plat::setCpuCountOverride(2);  // three stripes
    pool = new IgcAllocPool_Static();
    IgcAllocPoolFree(pool->alloc(8));
    Plat::setCpuCountOverride(0);
  } while (pool->sequence() < 200);
  std::thread([pool] {
    int* tls = IgcTls::block();
    for (int w = IgcTls::stripeWord(IgcTls::kPoolCount); w < IgcTls::kWords; ++w) tls[w] = 7;
    void* first = pool->alloc(8);
    int preferred = stripeOf(first)->stripeNumber();
    IgcAllocPoolFree(first);
    std::atomic<int> state{0};
    std::thread holder([&] {
      IgcMutexLock lock(pool->stripe(preferred)->mutex());
      state = 1;
      while (state != 2) std::this_thread::yield();
    });
    while (state != 1) std::this_thread::yield();
    void* moved = pool->alloc(8);  // served by another stripe, which the thread now prefers
    state = 2;
    holder.join();
    EXPECT_NE(stripeOf(moved)->stripeNumber(), preferred);
    IgcAllocPoolFree(moved);
    for (int w = IgcTls::stripeWord(IgcTls::kPoolCount); w < IgcTls::kWords; ++w) EXPECT_EQ(tls[w], 7) << w;
  }).join();
}

TEST(IgcAllocPool, ThreadsStartOnDifferentStripes) {
  auto* pool = new IgcAllocPool_Static();
  IgcAllocPoolFree(pool->alloc(16));
  std::set<int> stripes;
  for (int i = 0; i < pool->stripeCount(); ++i)
    std::thread([&] {
      void* p = pool->alloc(16);
      stripes.insert(stripeOf(p)->stripeNumber());
      IgcAllocPoolFree(p);
    }).join();
  EXPECT_EQ(static_cast<int>(stripes.size()), pool->stripeCount());
}

// Eight threads allocate blocks of every class, fill them, and hand half of
// them to the next thread, which checks and frees them.
// Eight threads use a class pool for the first time at once: the object size
// is fixed once, every thread gets a pool block, and (under TSan) no thread
// reads the size while the set-up writes it.
TEST(IgcAllocPool, EightThreadsUseAClassPoolForTheFirstTimeAtOnce) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    auto* pool = new IgcAllocPool_Static();  // never destroyed, like a class's static pool
    std::latch start(kThreads);
    std::vector<void*> got(kThreads);
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
      ts.emplace_back([&, t] {
        start.arrive_and_wait();
        got[t] = pool->alloc(48);
      });
    for (auto& t : ts) t.join();
    EXPECT_EQ(pool->objectSize(), 48);
    for (void* p : got) {
      ASSERT_NE(stripeOf(p), nullptr);
      EXPECT_EQ(stripeOf(p)->owner(), pool);
      IgcAllocPoolFree(p);
    }
  }
}

TEST(IgcAllocPool, EightThreadsAllocateAndFreeAcrossThreads) {
  constexpr int kThreads = 8;
#ifdef PICTAVO_SANITIZED
  constexpr int kRounds = 3000;
#else
  constexpr int kRounds = 30000;
#endif
  struct Mailbox {
    std::mutex m;
    std::vector<std::pair<unsigned char*, std::size_t>> items;
  };
  std::vector<Mailbox> boxes(kThreads);
  std::atomic<int> errors{0};
  IgcAllocTotals before = IgcPoolStatistics();
  auto check = [&](unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      if (p[i] != static_cast<unsigned char>(n + i)) {
        ++errors;
        break;
      }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      std::vector<std::pair<unsigned char*, std::size_t>> mine, inbox;
      for (int r = 0; r < kRounds; ++r) {
        std::size_t n = 1 + rng() % 256;
        auto* p = static_cast<unsigned char*>(IgcAllocPoolNew(n));
        for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(n + i);
        if (rng() & 1) {
          std::lock_guard<std::mutex> l(boxes[(t + 1) % kThreads].m);
          boxes[(t + 1) % kThreads].items.emplace_back(p, n);
        } else {
          mine.emplace_back(p, n);
        }
        if (mine.size() > 64) {
          check(mine.front().first, mine.front().second);
          IgcAllocPoolFree(mine.front().first);
          mine.erase(mine.begin());
        }
        if (r % 16 == 0) {
          {
            std::lock_guard<std::mutex> l(boxes[t].m);
            inbox.swap(boxes[t].items);
          }
          for (auto& [q, m] : inbox) {
            check(q, m);
            IgcAllocPoolFree(q);
          }
          inbox.clear();
        }
      }
      for (auto& [q, m] : mine) {
        check(q, m);
        IgcAllocPoolFree(q);
      }
    });
  for (auto& th : threads) th.join();
  for (Mailbox& b : boxes)
    for (auto& [q, m] : b.items) {
      check(q, m);
      IgcAllocPoolFree(q);
    }
  EXPECT_EQ(errors, 0);
  IgcAllocTotals after = IgcPoolStatistics();
  EXPECT_EQ(after.objects, before.objects);
  EXPECT_EQ(after.payload, before.payload);
}

TEST(IgcAllocPool, OlderEntryPoints) {
  void* p = IgcPoolAllocate(24);
  EXPECT_EQ(stripeOf(p)->owner()->objectSize(), 32);
  IgcPoolFree(p, 24);
  void* big = IgcPoolAllocate(1000);
  EXPECT_GE(IgcHeapSlotOf(big), 0);
  IgcPoolFree(big, 1000);
  IgcAllocPoolFree(nullptr);
  IgcAllocPoolDelete(nullptr);
}

}  // namespace
