#include "Platform/PlatArena.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "Platform/PlatMemory.h"

namespace {

using Plat::Arena::kArenaBytes;
using Plat::Arena::kMaxBlockBytes;

// Whether the page at p is mapped at all.
bool isMapped(const void* p) {
  unsigned char v;
  return mincore(const_cast<void*>(p), Plat::pageSize(), &v) == 0 || errno != ENOMEM;
}

// A block given back reads as zero when taken again, and nothing of it stays resident.
TEST(PlatArena, AGivenBackBlockComesBackZeroFilledWithoutANewMapping) {
  int err = 0;
  const std::size_t bytes = 12 * Plat::kAllocationGranularity;
  char* p = static_cast<char*>(Plat::allocateMemory(bytes, &err));
  ASSERT_NE(p, nullptr) << err;
  bool inArena = false;
  EXPECT_EQ(Plat::Arena::piece(p, bytes, &inArena), bytes);
  EXPECT_TRUE(inArena);
  std::memset(p, 0x5a, bytes);
  const std::size_t taken = Plat::Arena::takenBytes();
  ASSERT_TRUE(Plat::releaseMemory(p, bytes, &err)) << err;
  EXPECT_EQ(Plat::Arena::takenBytes(), taken - bytes);
  EXPECT_TRUE(isMapped(p));  // the arena stays; the block's pages are gone
  char* q = static_cast<char*>(Plat::allocateMemory(bytes, &err));
  ASSERT_EQ(q, p);  // the first free run again
  for (std::size_t i = 0; i < bytes; i += 1031) ASSERT_EQ(q[i], 0) << i;
  EXPECT_TRUE(Plat::releaseMemory(q, bytes, &err));
}

// Blocks of a size that is not a whole number of units own the rest of
// their last unit: the next block starts at the unit after it.
TEST(PlatArena, BlocksDoNotShareAUnit) {
  int err = 0;
  const std::size_t bytes = Plat::kAllocationGranularity + Plat::pageSize();
  char* a = static_cast<char*>(Plat::allocateMemory(bytes, &err));
  char* b = static_cast<char*>(Plat::allocateMemory(bytes, &err));
  ASSERT_TRUE(a && b);
  const std::size_t gap = a < b ? static_cast<std::size_t>(b - a) : static_cast<std::size_t>(a - b);
  EXPECT_GE(gap, 2 * Plat::kAllocationGranularity);
  std::memset(a, 1, bytes);
  std::memset(b, 2, bytes);
  ASSERT_TRUE(Plat::releaseMemory(a, bytes, &err));
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(b[bytes - 1], 2);
  ASSERT_TRUE(Plat::releaseMemory(b, bytes, &err));
}

// A block above the arenas' limit gets a mapping of its own, unmapped at its release.
TEST(PlatArena, ALargeBlockIsAMappingOfItsOwn) {
  int err = 0;
  const std::size_t bytes = kMaxBlockBytes + Plat::pageSize();
  char* p = static_cast<char*>(Plat::allocateMemory(bytes, &err));
  ASSERT_NE(p, nullptr) << err;
  bool inArena = true;
  Plat::Arena::piece(p, bytes, &inArena);
  EXPECT_FALSE(inArena);
  p[bytes - 1] = 1;
  ASSERT_TRUE(Plat::releaseMemory(p, bytes, &err));
  EXPECT_FALSE(isMapped(p));
}

// One release may cover a block of an arena and a mapping of its own that
// begins where the arena ends: each part goes its own way.
TEST(PlatArena, AReleaseAcrossTheEndOfAnArenaGivesBackBothParts) {
  int err = 0;
  const std::size_t unit = Plat::kAllocationGranularity;
  char* p = static_cast<char*>(Plat::allocateMemory(unit, &err));
  ASSERT_NE(p, nullptr);
  bool inArena = false;
  char* end = p + Plat::Arena::piece(p, ~std::size_t{0} / 2, &inArena);
  ASSERT_TRUE(inArena);
  // Take units until the arena's last one is ours (others may fill first).
  std::vector<char*> fill;
  char* last = nullptr;
  for (int i = 0; !last && i < 1 << 16; ++i) {
    char* q = static_cast<char*>(Plat::allocateMemory(unit, &err));
    ASSERT_NE(q, nullptr);
    if (q + unit == end)
      last = q;
    else
      fill.push_back(q);
  }
  ASSERT_NE(last, nullptr);
  void* after = mmap(end, Plat::pageSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (after != end) {
    if (after != MAP_FAILED) munmap(after, Plat::pageSize());
    for (char* q : fill) Plat::releaseMemory(q, unit, &err);
    Plat::releaseMemory(last, unit, &err);
    Plat::releaseMemory(p, unit, &err);
    GTEST_SKIP() << "the address after the arena is taken";
  }
  last[0] = 7;
  end[0] = 9;
  const std::size_t taken = Plat::Arena::takenBytes();
  EXPECT_EQ(Plat::Arena::piece(last, unit + Plat::pageSize(), &inArena), unit);
  ASSERT_TRUE(Plat::releaseMemory(last, unit + Plat::pageSize(), &err)) << err;
  EXPECT_EQ(Plat::Arena::takenBytes(), taken - unit);
  EXPECT_FALSE(isMapped(end));
  EXPECT_TRUE(isMapped(last));
  for (char* q : fill) ASSERT_TRUE(Plat::releaseMemory(q, unit, &err));
  ASSERT_TRUE(Plat::releaseMemory(p, unit, &err));
}

// An arena that becomes wholly free is unmapped unless it is the last one.
TEST(PlatArena, AnEmptiedArenaIsUnmappedButTheLastStays) {
  int err = 0;
  const int before = Plat::Arena::arenaCount();
  std::vector<char*> blocks;
  // More than one arena's worth of the largest blocks.
  for (std::size_t got = 0; got <= kArenaBytes; got += kMaxBlockBytes) {
    blocks.push_back(static_cast<char*>(Plat::allocateMemory(kMaxBlockBytes, &err)));
    ASSERT_NE(blocks.back(), nullptr);
  }
  EXPECT_GE(Plat::Arena::arenaCount(), before + 1);
  for (char* b : blocks) ASSERT_TRUE(Plat::releaseMemory(b, kMaxBlockBytes, &err));
  EXPECT_LE(Plat::Arena::arenaCount(), std::max(before, 1));
  EXPECT_GE(Plat::Arena::arenaCount(), 1);
}

// Threads taking and giving back blocks at once never get overlapping ones.
TEST(PlatArena, ThreadsGetBlocksOfTheirOwn) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  std::vector<int> faults(kThreads, 0);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &faults] {
      int err = 0;
      std::vector<std::pair<char*, std::size_t>> held;
      for (int r = 0; r < kRounds; ++r) {
        const std::size_t bytes = Plat::kAllocationGranularity * static_cast<std::size_t>(1 + (r * 7 + t) % 13);
        char* p = static_cast<char*>(Plat::allocateMemory(bytes, &err));
        if (!p) {
          ++faults[t];
          continue;
        }
        if (p[0] != 0 || p[bytes - 1] != 0) ++faults[t];
        std::memset(p, t + 1, bytes);
        held.emplace_back(p, bytes);
        if (held.size() > 4) {
          auto [q, n] = held.front();
          held.erase(held.begin());
          for (std::size_t i = 0; i < n; i += 4096)
            if (q[i] != t + 1) ++faults[t];
          if (!Plat::releaseMemory(q, n, &err)) ++faults[t];
        }
      }
      for (auto [q, n] : held) Plat::releaseMemory(q, n, &err);
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], 0) << t;
}

}  // namespace
