#include "Igc/IgcRandomGauss.h"

#include <cmath>

IgcRandomGauss::IgcRandomGauss(int seed) noexcept : state_(IgcRandom::validSeed(seed)), seed_(state_) {
  makePair();
  pending_ = false;
}

void IgcRandomGauss::makePair() noexcept {
  double a, b, q;
  do {
    a = double(state_) / IgcRandom::kModulus * 2 - 1;
    state_ = IgcRandom::advance(state_);
    b = double(state_) / IgcRandom::kModulus * 2 - 1;
    state_ = IgcRandom::advance(state_);
    q = a * a + b * b;
  } while (q > 1);
  // q is 0 only for a = b = 0: no state lies at the middle (2^31 - 1 is
  // odd), so the logarithm is finite.
  const double f = std::sqrt(-std::log(q) * twiceVariance_ / q);
  first_ = a * f;
  second_ = b * f;
}

void IgcRandomGauss::setParams(double mean, double sd) noexcept {
  mean_ = mean;
  sd_ = sd;
  twiceVariance_ = 2 * sd * sd;
  next();
}

void IgcRandomGauss::next() noexcept {
  if (pending_) {
    pending_ = false;
    current_ = mean_ + second_;
    return;
  }
  makePair();
  pending_ = true;
  current_ = first_ + mean_;
}
