/*
 * Captures call stacks through two functions that must keep frames of their own, and compares the
 * names found for the return addresses with their signatures. Lookups of an address that belongs
 * to nothing must report an error. The last test forces one lookup to fail, then repeats it on
 * another thread to see that the lock was let go.
 */
#include "Platform/PlatStack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include "Platform/PlatError.h"

namespace {

__attribute__((noinline)) int innermost(void** frames, int count, int skip) {
  int n = Plat::captureStack(frames, count, skip);
  // With work left after the call, the compiler cannot turn it into a tail call, which would drop
  // this frame before the capture.
  asm volatile("" ::: "memory");
  return n;
}

__attribute__((noinline)) int outer(void** frames, int count, int skip) {
  int n = innermost(frames, count, skip);
  asm volatile("" ::: "memory");
  return n;
}

std::string nameAt(const void* address) {
  char buf[512];
  return Plat::symbolName(address, buf, sizeof buf) ? buf : "";
}

}  // namespace

TEST(PlatStackTest, CaptureStartsAtTheCallerAndSkips) {
  ASSERT_TRUE(Plat::symbolsInit());
  void* frames[8] = {};
  int n = outer(frames, 8, 0);
  ASSERT_GE(n, 3);
  // A return address lies just past its call and may already belong to the next function; one byte
  // less falls inside the call.
  EXPECT_EQ(nameAt(static_cast<char*>(frames[0]) - 1), "(anonymous namespace)::innermost(void**, int, int)");
  EXPECT_EQ(nameAt(static_cast<char*>(frames[1]) - 1), "(anonymous namespace)::outer(void**, int, int)");
  n = outer(frames, 1, 1);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(nameAt(static_cast<char*>(frames[0]) - 1), "(anonymous namespace)::outer(void**, int, int)");
  EXPECT_EQ(outer(frames, 0, 0), 0);
}

TEST(PlatStackTest, UnknownAddressSetsInvalidAddress) {
  char buf[64] = "x";
  Plat::setLastError(0);
  EXPECT_FALSE(Plat::symbolName(reinterpret_cast<const void*>(0x20), buf, sizeof buf));
  // The buffer started as "x", so an empty string proves that the failed lookup wrote to it.
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(Plat::lastError(), Plat::kErrorInvalidAddress);
  // A library function, named by the loader.
  EXPECT_EQ(nameAt(reinterpret_cast<const void*>(&Plat::setLastError)), "Plat::setLastError(int)");
}

// A failure inside the symbol tables' lock (an allocation, say) releases it:
// the next lookup, on another thread, finds its name instead of hanging.
TEST(PlatStackTest, FailureInsideTheSymbolLockReleasesIt) {
  void* frames[4] = {};
  ASSERT_GE(outer(frames, 4, 0), 1);
  const void* local = static_cast<char*>(frames[0]) - 1;  // named from the file's own table
  ASSERT_EQ(nameAt(local), "(anonymous namespace)::innermost(void**, int, int)");

  Plat::failNextSymbolLookup();
  char buf[128];
  EXPECT_FALSE(Plat::symbolName(local, buf, sizeof buf));
  EXPECT_EQ(Plat::lastError(), Plat::kErrorInvalidAddress);

  auto next = std::async(std::launch::async, [&] { return nameAt(local); });
  // The destructor of a std::async future waits for its task, so a stuck lookup would hang a plain
  // test failure; aborting ends the run.
  if (next.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    std::fprintf(stderr, "the symbol lock stayed held after a failure\n");
    std::abort();
  }
  EXPECT_EQ(next.get(), "(anonymous namespace)::innermost(void**, int, int)");
}
