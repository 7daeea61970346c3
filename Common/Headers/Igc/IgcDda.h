#pragma once
// The integer DDA stepper: spreads a total change over a number of steps with
// integer arithmetic only.

#include <cstdint>

struct IgcDda {
  int error_ = 0;
  int increment_ = 0;
  int decrement_ = 0;
  int position_ = 0;
  int step_ = 0;
  int stepPlusOne_ = 0;

  // With 0 steps the position is start and every other field 0. Otherwise,
  // with d = end - start, q = |d| div steps and r = (|d| mod steps) * 2:
  // increment r, error r - steps, decrement r - 2 * steps, step q and step
  // plus one q + 1 (both negated when d < 0).
  void init(int start, int end, int steps) noexcept {
    *this = IgcDda{};
    position_ = start;
    if (steps == 0) return;
    std::int64_t d = static_cast<std::int64_t>(end) - start;
    std::int64_t magnitude = d < 0 ? -d : d;
    std::int64_t q = magnitude / steps;
    std::int64_t r = (magnitude % steps) * 2;
    increment_ = static_cast<int>(r);
    error_ = static_cast<int>(r - steps);
    decrement_ = static_cast<int>(r - 2 * static_cast<std::int64_t>(steps));
    step_ = static_cast<int>(d < 0 ? -q : q);
    stepPlusOne_ = static_cast<int>(d < 0 ? -(q + 1) : q + 1);
  }

  // One step; after `steps` steps the position is `end`.
  void step() noexcept {
    if (error_ <= 0) {
      error_ += increment_;
      position_ += step_;
    } else {
      error_ += decrement_;
      position_ += stepPlusOne_;
    }
  }
};
