#include "Platform/PlatBarrier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// The store-then-load handshake the barrier serves: the frequent side stores
// its flag and reads the other's with only a compiler fence between, the
// rare side stores its flag, issues the barrier and reads the other's. Without
// a barrier of both sides both may read the other's flag as not yet stored
// (a processor's store waits in its buffer while its load goes ahead); the
// process barrier rules that out.
TEST(PlatBarrier, TheRareSideOrdersTheFrequentSidesStoreAndItsLoad) {
  ASSERT_TRUE(Plat::processBarrierAvailable());
#ifdef PICTAVO_SANITIZED
  constexpr int kRounds = 20000;
#else
  constexpr int kRounds = 200000;
#endif
  std::atomic<int> frequentFlag{0}, rareFlag{0};
  std::atomic<int> frequentSaw{0}, rareSaw{0};
  std::atomic<int> go{0}, done{0};
  std::thread frequent([&] {
    for (int round = 1; round <= kRounds; ++round) {
      while (go.load(std::memory_order_acquire) < round) {
      }
      frequentFlag.store(1, std::memory_order_relaxed);
      std::atomic_signal_fence(std::memory_order_seq_cst);
      frequentSaw.store(rareFlag.load(std::memory_order_relaxed), std::memory_order_relaxed);
      done.fetch_add(1, std::memory_order_acq_rel);
    }
  });
  int bothMissed = 0;
  for (int round = 1; round <= kRounds; ++round) {
    go.store(round, std::memory_order_release);
    rareFlag.store(1, std::memory_order_relaxed);
    Plat::processBarrier();
    rareSaw.store(frequentFlag.load(std::memory_order_relaxed), std::memory_order_relaxed);
    while (done.load(std::memory_order_acquire) < round) {
    }
    if (frequentSaw.load(std::memory_order_relaxed) == 0 && rareSaw.load(std::memory_order_relaxed) == 0)
      ++bothMissed;
    frequentFlag.store(0, std::memory_order_relaxed);
    rareFlag.store(0, std::memory_order_relaxed);
  }
  frequent.join();
  EXPECT_EQ(bothMissed, 0) << "rounds in which each side missed the other's store, of " << kRounds;
}

}  // namespace
