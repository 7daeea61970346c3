#include "IgcWork/IgcPriRank.h"

#include <cmath>
#include <ostream>

int32_t IgcPriRank::fractionFor(double x) noexcept {
  // The clamped value drives every later rule: a negative x gives 0, not 1.
  double c = x;
  if (!(c >= 0.0)) c = 0.0;              // negative or NaN
  if (c >= 1.0) c = 0.9999999999999998;  // 1 - 2^-52
  int64_t f = int64_t(std::trunc(c * double(kFractionOne)));
  if (f == 0 && c != 0.0) f = 1;
  if (f >= int64_t(kFractionOne) && !(c > 1.0)) f = kFractionOne - 1;
  return int32_t(f);
}

IgcPriRank IgcPriRank::withFraction(double x) const noexcept {
  return IgcPriRank(int32_t(uint32_t(classBase().value_) + uint32_t(fractionFor(x))));
}

IgcPriRank IgcPriRank::addFraction(double delta) const noexcept { return withFraction(fractionReal() + delta); }

std::ostream& operator<<(std::ostream& os, IgcPriRank r) {
  std::streamsize old = os.precision(12);
  os << (double(r.fraction()) * (1.0 / double(IgcPriRank::kFractionOne)) + double(r.cls())) << " [int " << r.value()
     << "]";
  os.precision(old);
  return os;
}
