#include "Platform/PlatMemory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

TEST(PlatMemory, PageSizeIsTheSystems) { EXPECT_EQ(Plat::pageSize(), static_cast<std::size_t>(sysconf(_SC_PAGESIZE))); }

TEST(PlatMemory, ReservedPagesHaveNoAccessUntilCommitted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int err = 0;
  std::size_t ps = Plat::pageSize();
  char* p = static_cast<char*>(Plat::reserveMemory(4 * ps, &err));
  ASSERT_NE(p, nullptr) << err;
  EXPECT_DEATH({ p[ps] = 1; }, "");
  ASSERT_TRUE(Plat::commitMemory(p + ps, ps, &err)) << err;
  EXPECT_EQ(p[ps], 0);
  p[ps] = 42;
  EXPECT_EQ(p[ps], 42);
  EXPECT_DEATH({ p[0] = 1; }, "");  // the neighbouring page stays reserved only
  EXPECT_TRUE(Plat::releaseMemory(p, 4 * ps, &err)) << err;
}

TEST(PlatMemory, DecommitDropsContentsAndAccess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int err = 0;
  std::size_t ps = Plat::pageSize();
  char* p = static_cast<char*>(Plat::reserveMemory(2 * ps, &err));
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(Plat::commitMemory(p, 2 * ps, &err));
  std::memset(p, 0x5a, 2 * ps);
  // A range that starts inside a page covers that whole page.
  ASSERT_TRUE(Plat::decommitMemory(p + 10, ps - 10, &err)) << err;
  EXPECT_DEATH({ p[0] = 1; }, "");
  EXPECT_EQ(static_cast<unsigned char>(p[ps]), 0x5a);
  ASSERT_TRUE(Plat::commitMemory(p, ps, &err));
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[ps - 1], 0);
  EXPECT_TRUE(Plat::releaseMemory(p, 2 * ps, &err));
}

// A lazy discard keeps the pages mapped and accessible and changes no
// mapping; their contents are either kept or read as zero, never anything
// else.
TEST(PlatMemory, DiscardKeepsAccessAndChangesNoMapping) {
  int err = 0;
  std::size_t ps = Plat::pageSize();
  char* p = static_cast<char*>(Plat::reserveMemory(2 * ps, &err));
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(Plat::commitMemory(p, 2 * ps, &err));
  std::memset(p, 0x5a, 2 * ps);
  Plat::MemoryCallCounts before = Plat::memoryCallCounts();
  ASSERT_TRUE(Plat::discardMemory(p, ps, true, &err)) << err;
  EXPECT_EQ(Plat::memoryCallCounts().protects, before.protects);
  unsigned char v = static_cast<unsigned char>(p[0]);
  EXPECT_TRUE(v == 0 || v == 0x5a) << int(v);
  p[0] = 1;  // still writable
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(static_cast<unsigned char>(p[ps]), 0x5a);
  EXPECT_TRUE(Plat::releaseMemory(p, 2 * ps, &err));
}

TEST(PlatMemory, AllocateIsZeroedAndWritable) {
  int err = 0;
  auto* p = static_cast<std::uint64_t*>(Plat::allocateMemory(65536, &err));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 65536 / 8; ++i) ASSERT_EQ(p[i], 0u);
  p[8191] = 7;
  EXPECT_TRUE(Plat::releaseMemory(p, 65536, &err));
}

// Pages resident in memory, by mincore.
int residentPages(void* p, std::size_t pages) {
  std::vector<unsigned char> v(pages);
  if (mincore(p, pages * Plat::pageSize(), v.data()) != 0) return -1;
  int n = 0;
  for (unsigned char c : v) n += c & 1;
  return n;
}

// A discard at once keeps the pages mapped and accessible and changes no
// mapping, but their storage leaves the resident set now (pages given back
// lazily stay resident, and in the process's peak, until the kernel runs
// short): they read as zero after it; the pages beside them keep theirs.
TEST(PlatMemory, DiscardAtOnceDropsThePagesAndKeepsTheirAccess) {
  int err = 0;
  std::size_t ps = Plat::pageSize();
  char* p = static_cast<char*>(Plat::reserveMemory(8 * ps, &err));
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(Plat::commitMemory(p, 8 * ps, &err));
  std::memset(p, 0x5a, 8 * ps);
  ASSERT_EQ(residentPages(p, 8), 8);
  Plat::MemoryCallCounts before = Plat::memoryCallCounts();
  ASSERT_TRUE(Plat::discardMemory(p, 6 * ps, false, &err)) << err;
  EXPECT_EQ(Plat::memoryCallCounts().protects, before.protects);
  EXPECT_EQ(residentPages(p, 6), 0);
  EXPECT_EQ(residentPages(p + 6 * ps, 2), 2);
  std::size_t nonZero = 0;
  for (std::size_t i = 0; i < 6 * ps; ++i) nonZero += p[i] != 0;
  EXPECT_EQ(nonZero, 0u);
  p[0] = 1;  // still writable
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(static_cast<unsigned char>(p[6 * ps]), 0x5a);
  EXPECT_TRUE(Plat::releaseMemory(p, 8 * ps, &err));
}

TEST(PlatMemory, PrefaultMakesCommittedPagesResidentAndKeepsTheirContents) {
  int err = 0;
  std::size_t ps = Plat::pageSize();
  char* p = static_cast<char*>(Plat::allocateMemory(16 * ps, &err));
  ASSERT_NE(p, nullptr);
  p[3] = 9;
  ASSERT_LT(residentPages(p, 16), 16);
  // A range inside a page covers that page; here the first 15 pages.
  ASSERT_TRUE(Plat::prefaultMemory(p + 1, 14 * ps));
  EXPECT_GE(residentPages(p, 15), 15);
  EXPECT_EQ(p[3], 9);
  EXPECT_EQ(p[14 * ps + 7], 0);
  EXPECT_TRUE(Plat::releaseMemory(p, 16 * ps, &err));

  // Reserved pages stay without access.
  char* r = static_cast<char*>(Plat::reserveMemory(4 * ps, &err));
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(Plat::prefaultMemory(r, 4 * ps));
  EXPECT_EQ(residentPages(r, 4), 0);
  EXPECT_FALSE(Plat::prefaultMemory(r, 0));
  EXPECT_TRUE(Plat::releaseMemory(r, 4 * ps, &err));
}

TEST(PlatMemory, FailuresReportErrno) {
  struct Case {
    const char* what;
    bool (*call)(int*);
    int err;
  } cases[] = {
      {"reserve beyond the address space",
       [](int* e) { return Plat::reserveMemory(std::size_t(1) << 50, e) != nullptr; }, ENOMEM},
      {"allocate beyond the address space",
       [](int* e) { return Plat::allocateMemory(std::size_t(1) << 50, e) != nullptr; }, ENOMEM},
      {"allocate nothing", [](int* e) { return Plat::allocateMemory(0, e) != nullptr; }, EINVAL},
      {"release nothing", [](int* e) { return Plat::releaseMemory(nullptr, 0, e); }, EINVAL},
  };
  for (const Case& c : cases) {
    int err = 0;
    EXPECT_FALSE(c.call(&err)) << c.what;
    EXPECT_EQ(err, c.err) << c.what;
  }
}

TEST(PlatMemory, InjectedFailureHitsTheNextCallOfItsKindOnly) {
  int err = 0;
  std::size_t ps = Plat::pageSize();
  void* p = Plat::reserveMemory(ps, &err);
  ASSERT_NE(p, nullptr);
  Plat::failNextMemoryCall(Plat::MemoryCall::Commit, ENOMEM);
  EXPECT_TRUE(Plat::decommitMemory(p, ps, &err));  // another kind: not affected
  EXPECT_FALSE(Plat::commitMemory(p, ps, &err));
  EXPECT_EQ(err, ENOMEM);
  EXPECT_TRUE(Plat::commitMemory(p, ps, &err));
  EXPECT_TRUE(Plat::releaseMemory(p, ps, &err));
}

TEST(PlatMemory, PrivateHeapsAreListedAfterTheProcessHeap) {
  Plat::Heap* before[64];
  int n0 = Plat::processHeaps(before, 64);
  ASSERT_GE(n0, 1);
  EXPECT_EQ(before[0], Plat::processHeap());
  Plat::Heap* h = Plat::heapCreate();
  ASSERT_NE(h, nullptr);
  EXPECT_NE(h, Plat::processHeap());
  Plat::Heap* after[64];
  int n1 = Plat::processHeaps(after, 64);
  EXPECT_EQ(n1, n0 + 1);
  EXPECT_EQ(after[n1 - 1], h);
  // A short buffer still reports the full count.
  Plat::Heap* one[1];
  EXPECT_EQ(Plat::processHeaps(one, 1), n1);
  void* b = Plat::heapAlloc(h, 100);
  ASSERT_NE(b, nullptr);
  std::memset(b, 1, 100);
  Plat::heapFree(h, b);
  Plat::heapCompact(h);
}

}  // namespace
