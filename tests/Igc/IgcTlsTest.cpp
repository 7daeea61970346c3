/*
 * Checks the block of int words that each thread gets on its first call of block(): its layout,
 * its stripe number, its separation from other threads' blocks and its release. Many tests use a
 * new thread because that one starts without a block. The count of live blocks spans all threads,
 * so it is compared with an earlier reading and not with a fixed number.
 */
#include "Igc/IgcTls.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

namespace {

TEST(IgcTls, NewBlockLayout) {
  int* b = nullptr;
  std::thread([&] {
    int* mine = IgcTls::block();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(IgcTls::block(), mine);  // made once
    EXPECT_EQ(mine[IgcTls::kHeapSlotWord], 0);
    int number = mine[IgcTls::stripeWord(0)];
    EXPECT_GE(number, 0);
    // Every pool starts out with the same stripe number, the one given to this block.
    for (int n = 0; n < IgcTls::kPoolCount; ++n) EXPECT_EQ(mine[IgcTls::stripeWord(n)], number) << n;
    for (int w = 65; w < IgcTls::kWords; ++w) EXPECT_EQ(mine[w], 0) << w;
    b = mine;
  }).join();
  // A failed ASSERT_NE leaves only the lambda, so b would still be null here. The pointer is
  // compared but not followed, since the block went away with its thread.
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(IgcTls::pageHintChunkWord(1), 67);
  EXPECT_EQ(IgcTls::pageHintPageWord(IgcTls::kMaxHintPages), 96);
}

TEST(IgcTls, ConsecutiveBlocksStartOnNeighbouringStripes) {
  int first = 0, second = 0;
  // Joined before the next thread starts, so the first block is sure to take its number first.
  std::thread([&] { first = IgcTls::block()[IgcTls::stripeWord(5)]; }).join();
  std::thread([&] { second = IgcTls::block()[IgcTls::stripeWord(5)]; }).join();
  EXPECT_EQ(second, first + 1);
  // Consecutive numbers land on neighbouring stripes for any stripe count: with 8 stripes, numbers
  // 7 and 8 give stripes 7 and 0.
  for (int stripes = 1; stripes <= 8; ++stripes)
    EXPECT_EQ(second % stripes, (first % stripes + 1) % stripes) << stripes;
}

TEST(IgcTls, BlocksBelongToTheirThreads) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<int*> blocks(kThreads);
  std::latch allThere(kThreads);  // all alive at once, so no block is reused
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&blocks, &allThere, i] {
      int* b = IgcTls::block();
      for (int round = 0; round < 1000; ++round) {
        b[IgcTls::kHeapSlotWord] = i;
        // The values differ from thread to thread, so a block shared by two threads could show up
        // as a foreign value in the check below.
        for (int n = 0; n < IgcTls::kPoolCount; ++n) b[IgcTls::stripeWord(n)] = i + round;
        ASSERT_EQ(IgcTls::block(), b);
        ASSERT_EQ(b[IgcTls::kHeapSlotWord], i);
      }
      blocks[i] = b;
      allThere.arrive_and_wait();
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i)
    for (int j = i + 1; j < kThreads; ++j) EXPECT_NE(blocks[i], blocks[j]);
}

TEST(IgcTls, BlocksOfExitedThreadsAreFreed) {
  long before = IgcTls::liveBlocks();
  for (int round = 0; round < 25; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([] { IgcTls::block()[IgcTls::kHeapSlotWord] = 1; });
    for (auto& t : threads) t.join();
    // Checked in every round, so a single block left behind shows up in the round that lost it.
    EXPECT_EQ(IgcTls::liveBlocks(), before);
  }
}

TEST(IgcTls, FreeBlockClearsTheSlot) {
  // Runs on its own thread, where the first freeBlock() finds no block and the main thread's block
  // stays untouched.
  std::thread([] {
    long before = IgcTls::liveBlocks();
    IgcTls::freeBlock();  // nothing to free yet
    EXPECT_EQ(IgcTls::liveBlocks(), before);
    int* b = IgcTls::block();
    int number = b[IgcTls::stripeWord(0)];
    EXPECT_EQ(IgcTls::liveBlocks(), before + 1);
    IgcTls::freeBlock();
    EXPECT_EQ(IgcTls::liveBlocks(), before);
    // A later use makes a fresh block with the next number.
    EXPECT_GT(IgcTls::block()[IgcTls::stripeWord(0)], number);
  }).join();
}

TEST(IgcTls, MainThreadKeepsItsBlock) {
  int* b = IgcTls::block();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(IgcTls::block(), b);
}

}  // namespace
