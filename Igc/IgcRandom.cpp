/*
 * Makes seeds from a process-wide counter, optionally mixed with the clock, and maps generator
 * state into an integer range.
 */
#include "Igc/IgcRandom.h"

#include <atomic>

#include "Platform/PlatSystem.h"

namespace {

// Read and bumped without a lock by any thread: an atomic counter.
std::atomic<int> gSeedCounter{1};

}  // namespace

int IgcRandom::validSeed(int n) noexcept {
  if (n == kModulus) return kModulus - 1;
  return n < 1 ? 1 : n;
}

int IgcRandom::uniqueSeed() noexcept {
  int seed = gSeedCounter.load(std::memory_order_relaxed);
  int next;
  do {
    // A failed exchange reloads seed, so next must be computed again inside the loop.
    next = seed >= kModulus - 1 ? 1 : seed + 1;
  } while (!gSeedCounter.compare_exchange_weak(seed, next, std::memory_order_relaxed));
  return next;
}

void IgcRandom::setSeedCounterForTest(int value) noexcept { gSeedCounter.store(value, std::memory_order_relaxed); }

int IgcRandom::timeSeed() noexcept {
  std::uint64_t t = (Plat::systemTime100ns() - Plat::kEpoch1601To1970) / 10000000u;
  int low = static_cast<int>(t & 0xFFFF);
  // The XOR can give 0, which validSeed turns into 1.
  return validSeed(uniqueSeed() ^ (low << 7) ^ low);
}

int IgcRandomInt::value() const noexcept {
  if (low_ == high_) return low_;
  std::int64_t span = static_cast<std::int64_t>(high_) - low_;
  if (span == IgcRandom::kModulus) return state_;
  if (span < 0) return low_;  // an empty range: no modulus by zero or below
  // Both ends count: low_ 3, high_ 5, state_ 7 give 3 + 7 % 3 = 4.
  return static_cast<int>(low_ + state_ % (span + 1));
}
