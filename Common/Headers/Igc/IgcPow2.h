#pragma once
// A power-of-two scale held as its exponent e (the scale is 2^e).

#include <cmath>
#include <ostream>

#include "Igc/IgcDumpable.h"

class IgcPow2 {
 public:
  constexpr IgcPow2() noexcept = default;
  constexpr explicit IgcPow2(int exponent) noexcept : exponent_(exponent) {}
  static constexpr IgcPow2 fromExponent(int exponent) noexcept { return IgcPow2(exponent); }

  constexpr int exponent() const noexcept { return exponent_; }
  // 2^e.
  double value() const noexcept { return std::ldexp(1.0, exponent_); }

  friend constexpr bool operator==(IgcPow2 a, IgcPow2 b) noexcept { return a.exponent_ == b.exponent_; }
  friend constexpr bool operator!=(IgcPow2 a, IgcPow2 b) noexcept { return a.exponent_ != b.exponent_; }

 private:
  int exponent_ = 0;
};

// One dump line: "Exponent: " e " Value: " 2^e.
void IgcPow2Dump(std::ostream& os, IgcDumpContext context, const IgcPow2& value);
