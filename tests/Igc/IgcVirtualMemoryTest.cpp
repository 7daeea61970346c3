/*
 * Checks the page arithmetic, the committed and reserved byte counters, the moves between page
 * states and the exceptions raised on failure. The reserved counter covers address space that is
 * not committed: a commit moves bytes from it to the committed counter and a decommit moves them
 * back. Both counters are shared by the whole process, so the tests compare differences from a
 * starting reading and give back what they took. Failures come from impossible sizes, a null
 * address or an injected system error.
 */
#include "Igc/IgcVirtualMemory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "Igc/IgcSysErrno.h"
#include "Platform/PlatError.h"
#include "Platform/PlatMemory.h"

namespace {

constexpr std::int64_t kPage = 4096;

class IgcVirtualMemory : public ::testing::Test {
 protected:
  // A fatal assertion in SetUp keeps the test body from running, so a different page size gives
  // one clear message instead of many wrong counts.
  void SetUp() override { ASSERT_EQ(Plat::pageSize(), 4096u) << "the cases are written for 4 KiB pages"; }
};

TEST_F(IgcVirtualMemory, PagesToCommitAndReserve) {
  struct Case {
    // Commit rounds up to whole pages, and reserve is the same number but at least 16. So 4097
    // bytes commit 2 pages and reserve 16, while 65537 bytes need 17 of each. Zero bytes commit
    // nothing yet still reserve 16.
    std::size_t bytes, commit, reserve;
  } cases[] = {{0, 0, 16},      {1, 1, 16},      {4096, 1, 16},   {4097, 2, 16},
               {61440, 15, 16}, {65536, 16, 16}, {65537, 17, 17}, {131072, 32, 32}};
  for (const Case& c : cases) {
    IgcVirtualPageCount n = IgcVirtualPages(c.bytes);
    EXPECT_EQ(n.commitPages, c.commit) << c.bytes;
    EXPECT_EQ(n.reservePages, c.reserve) << c.bytes;
  }
}

TEST_F(IgcVirtualMemory, AllocAndFreeKeepTheCounters) {
  struct Case {
    std::size_t bytes;
    // The reserved figure is what remains after the commit: 8192 bytes take 2 of 16 pages and
    // leave 14. 100000 bytes round up to 25 pages, above the minimum, and leave none.
    std::int64_t committed, reserved;
  } cases[] = {{8192, 2 * kPage, 14 * kPage}, {65536, 16 * kPage, 0}, {100000, 25 * kPage, 0}, {1, kPage, 15 * kPage}};
  for (const Case& c : cases) {
    std::int64_t committed = IgcVirtualCommittedBytes(), reserved = IgcVirtualReservedBytes();
    char* p = static_cast<char*>(IgcVirtualAlloc(c.bytes));
    EXPECT_EQ(IgcVirtualCommittedBytes() - committed, c.committed) << c.bytes;
    EXPECT_EQ(IgcVirtualReservedBytes() - reserved, c.reserved) << c.bytes;
    // Writing the whole requested length would fault if any of its pages were not committed.
    std::memset(p, 0x11, c.bytes);
    // Freeing takes the size originally asked for, not the rounded one, and must still bring both
    // counters back exactly.
    EXPECT_TRUE(IgcVirtualFree(p, c.bytes));
    EXPECT_EQ(IgcVirtualCommittedBytes(), committed) << c.bytes;
    EXPECT_EQ(IgcVirtualReservedBytes(), reserved) << c.bytes;
  }
}

TEST_F(IgcVirtualMemory, ReserveCommitDecommitRelease) {
  std::int64_t committed = IgcVirtualCommittedBytes(), reserved = IgcVirtualReservedBytes();
  char* base = static_cast<char*>(IgcVirtualReserve(131072));
  EXPECT_EQ(IgcVirtualReservedBytes() - reserved, 32 * kPage);
  // Commits pages 2 to 4 in the middle of the 32, leaving 29 merely reserved.
  EXPECT_EQ(IgcVirtualCommit(base + 2 * kPage, 3 * kPage), base + 2 * kPage);
  EXPECT_EQ(IgcVirtualReservedBytes() - reserved, 29 * kPage);
  EXPECT_EQ(IgcVirtualCommittedBytes() - committed, 3 * kPage);
  std::memset(base + 2 * kPage, 0x22, 3 * kPage);
  EXPECT_TRUE(IgcVirtualDecommit(base + 2 * kPage, 3 * kPage));
  EXPECT_EQ(IgcVirtualReservedBytes() - reserved, 32 * kPage);
  EXPECT_EQ(IgcVirtualCommittedBytes(), committed);
  // The page held 0x22 before the decommit, so reading zero proves that its old contents were
  // dropped.
  IgcVirtualCommit(base + 2 * kPage, kPage);
  EXPECT_EQ(base[2 * kPage], 0) << "decommitted pages come back zeroed";
  // Returned to the reserved state first, so that the release finds all 32 pages counted as
  // reserved.
  IgcVirtualDecommit(base + 2 * kPage, kPage);
  EXPECT_TRUE(IgcVirtualRelease(base, 131072));
  EXPECT_EQ(IgcVirtualReservedBytes(), reserved);
}

// The committed counter feeds the purger's memory use: it must count past 2 GiB.
TEST_F(IgcVirtualMemory, CountersAreSixtyFourBit) {
  // 3 GiB is 3221225472, above the signed 32-bit limit of 2147483647. The cast comes before the
  // shift because 3 << 30 does not fit an int.
  constexpr std::size_t kBytes = std::size_t(3) << 30;
  std::int64_t committed = IgcVirtualCommittedBytes(), reserved = IgcVirtualReservedBytes();
  void* p = IgcVirtualReserve(kBytes);
  EXPECT_EQ(IgcVirtualReservedBytes() - reserved, static_cast<std::int64_t>(kBytes));
  IgcVirtualCommit(p, kBytes);  // never touched, so nothing is really used
  EXPECT_EQ(IgcVirtualCommittedBytes() - committed, static_cast<std::int64_t>(kBytes));
  EXPECT_TRUE(IgcVirtualDecommit(p, kBytes));
  EXPECT_TRUE(IgcVirtualRelease(p, kBytes));
  EXPECT_EQ(IgcVirtualCommittedBytes(), committed);
  EXPECT_EQ(IgcVirtualReservedBytes(), reserved);
}

TEST_F(IgcVirtualMemory, NullAddressIsALogicError) {
  // The first pass tries commit, the second decommit; both must raise the same error.
  for (int decommit = 0; decommit < 2; ++decommit) {
    try {
      if (decommit)
        IgcVirtualDecommit(nullptr, 4096);
      else
        IgcVirtualCommit(nullptr, 4096);
      ADD_FAILURE() << "no exception";
    } catch (IgcException* e) {
      // Exceptions are thrown as raw pointers, so the holder takes this one over before any check
      // can leave the block.
      IgcExceptionPtr held(e);
      EXPECT_NE(dynamic_cast<IgcEx_LogicError*>(e), nullptr);
      EXPECT_STREQ(e->description(), "Internal Logic Error: Virtual memory logic error: invalid argument");
      EXPECT_STREQ(e->where()->file(), "IgcVirtualMemory");
    }
  }
}

TEST_F(IgcVirtualMemory, FailuresRaiseWithCodeTextAndLine) {
  // Gives the refused commit a valid address, so that its failure comes from the injected error
  // alone.
  void* reservation = IgcVirtualReserve(65536);
  struct Case {
    const char* what;
    Plat::MemoryCall inject;  // Release: nothing injected
    void (*call)(void* reservation);
    bool (*isClass)(IgcException*);
  } cases[] = {
      {"alloc beyond the address space", Plat::MemoryCall::Release,
       [](void*) { IgcVirtualAlloc(std::size_t(1) << 50); },
       [](IgcException* e) { return dynamic_cast<IgcEx_VirtMemory_AllocFailure*>(e) != nullptr; }},
      {"alloc whose commit fails", Plat::MemoryCall::Commit, [](void*) { IgcVirtualAlloc(8192); },
       [](IgcException* e) { return dynamic_cast<IgcEx_VirtMemory_AllocFailure*>(e) != nullptr; }},
      {"reserve beyond the address space", Plat::MemoryCall::Release,
       [](void*) { IgcVirtualReserve(std::size_t(1) << 50); },
       [](IgcException* e) { return dynamic_cast<IgcEx_VirtMemory_ReserveFailure*>(e) != nullptr; }},
      {"commit refused", Plat::MemoryCall::Commit, [](void* r) { IgcVirtualCommit(r, 4096); },
       [](IgcException* e) { return dynamic_cast<IgcEx_VirtMemory_CommitFailure*>(e) != nullptr; }},
  };
  std::set<int> lines;
  for (const Case& c : cases) {
    std::int64_t committed = IgcVirtualCommittedBytes(), reserved = IgcVirtualReservedBytes();
    // Armed after the counters are read and just before the call, so the injected error hits the
    // call under test.
    if (c.inject != Plat::MemoryCall::Release) Plat::failNextMemoryCall(c.inject, ENOMEM);
    try {
      c.call(reservation);
      ADD_FAILURE() << c.what << ": no exception";
    } catch (IgcException* e) {
      IgcExceptionPtr held(e);
      EXPECT_TRUE(c.isClass(e)) << c.what;
      EXPECT_NE(dynamic_cast<IgcEx_Alloc*>(e), nullptr) << c.what;
      auto* v = dynamic_cast<IgcEx_VirtMemory*>(e);
      ASSERT_NE(v, nullptr) << c.what;
      EXPECT_EQ(v->code(), Plat::kErrorNotEnoughMemory) << c.what;
      EXPECT_EQ(e->where(), IgcStaticNowhere()) << c.what;
      char expected[256];
      // The line number is taken from the exception itself, so edits that shift the library's
      // source do not break the expected text.
      std::snprintf(expected, sizeof expected, "System error 8: %s at line %d", IgcSysErrno(8).text(), v->line());
      EXPECT_STREQ(e->description(), expected) << c.what;
      EXPECT_GT(v->line(), 0) << c.what;
      lines.insert(v->line());
    }
    // A failed call must leave no trace in the counters. For the allocation whose commit fails,
    // that includes undoing the reservation already made.
    EXPECT_EQ(IgcVirtualCommittedBytes(), committed) << c.what;
    EXPECT_EQ(IgcVirtualReservedBytes(), reserved) << c.what;
  }
  // Four cases give three lines, because both allocation failures report the same one.
  EXPECT_EQ(lines.size(), 3u) << "one line for each class";
  IgcVirtualRelease(reservation, 65536);
}

}  // namespace
