#pragma once
// Normally distributed reals from the minimal standard generator by
// Marsaglia's polar method: pairs of values, the second kept for the next
// read. Read value(), then next().

#include "Igc/IgcRandom.h"

class IgcRandomGauss {
 public:
  // Mean 0, standard deviation 1; the first pair is made, none pending.
  explicit IgcRandomGauss(int seed) noexcept;

  // The mean and standard deviation; then the pending value if there is
  // one, else a new pair.
  void setParams(double mean, double sd) noexcept;
  void next() noexcept;
  double value() const noexcept { return current_; }

  int state() const noexcept { return state_; }
  int seed() const noexcept { return seed_; }

 private:
  void makePair() noexcept;

  int state_;
  int seed_;
  double first_ = 0, second_ = 0;
  double current_ = 0;
  double mean_ = 0, sd_ = 1, twiceVariance_ = 2;
  bool pending_ = false;
};
