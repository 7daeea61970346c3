#pragma once
// The Park-Miller minimal standard generator (modulus 2^31 - 1, multiplier
// 16807, stepped with Schrage's method) and its integer and real ranges.

#include <cstdint>

class IgcRandom {
 public:
  static constexpr int kModulus = 2147483647;

  // 2147483647 becomes 2147483646, values below 1 become 1.
  static int validSeed(int n) noexcept;
  // A process-wide counter from 1: each call adds 1 (2147483646 wraps to 1) and
  // returns the new value, so generators made one after another differ.
  static int uniqueSeed() noexcept;
  // Test hook: the counter's value (the last seed given out).
  static void setSeedCounterForTest(int value) noexcept;
  // validSeed(uniqueSeed() ^ ((t & 0xFFFF) << 7) ^ (t & 0xFFFF)), t the time in seconds.
  static int timeSeed() noexcept;
  // The next state: 16807 * (state mod 127773) - 2836 * (state div 127773),
  // plus 2^31 - 1 when not positive.
  static int advance(int state) noexcept {
    int next = 16807 * (state % 127773) - 2836 * (state / 127773);
    return next > 0 ? next : next + kModulus;
  }
};

// Integers in [low, high]; read value(), then advance().
class IgcRandomInt {
 public:
  IgcRandomInt(int seed, int low, int high) noexcept
      : state_(IgcRandom::validSeed(seed)), seed_(state_), low_(low), high_(high) {}

  // low when low equals high; the state itself when high - low is 2^31 - 1;
  // otherwise low + state mod (high - low + 1).
  int value() const noexcept;
  void advance() noexcept { state_ = IgcRandom::advance(state_); }
  // Back to the first state.
  void reset() noexcept { state_ = seed_; }

  int state() const noexcept { return state_; }
  void setState(int state) noexcept { state_ = IgcRandom::validSeed(state); }
  int seed() const noexcept { return seed_; }
  int low() const noexcept { return low_; }
  int high() const noexcept { return high_; }

 private:
  int state_;
  int seed_;
  int low_;
  int high_;
};

// Reals in [low, high]: low + (high - low) * state / (2^31 - 1).
class IgcRandomReal {
 public:
  IgcRandomReal(int seed, double low, double high) noexcept
      : state_(IgcRandom::validSeed(seed)), seed_(state_), low_(low), high_(high) {}

  double value() const noexcept { return low_ + (high_ - low_) * state_ / IgcRandom::kModulus; }
  void advance() noexcept { state_ = IgcRandom::advance(state_); }
  void reset() noexcept { state_ = seed_; }

  int state() const noexcept { return state_; }
  void setState(int state) noexcept { state_ = IgcRandom::validSeed(state); }
  int seed() const noexcept { return seed_; }
  double low() const noexcept { return low_; }
  double high() const noexcept { return high_; }

 private:
  int state_;
  int seed_;
  double low_;
  double high_;
};
