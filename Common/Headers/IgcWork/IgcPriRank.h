#pragma once
// Priority ranks: one signed 32-bit value, class in the top 4 bits, fraction
// (read as fraction / 2^28) in the low 28. Ranks compare as signed integers,
// so a negative class (top bit set) ranks below class 0.
//
// Classes in use: 0 not wanted, 1 background, 2 saving, 3 views and reads.

#include <cstdint>
#include <iosfwd>

class IgcPriRank {
 public:
  static constexpr int kFractionBits = 28;
  static constexpr int32_t kFractionOne = int32_t(1) << kFractionBits;  // 2^28
  static constexpr int32_t kFractionMask = kFractionOne - 1;            // 0x0FFFFFFF
  static constexpr uint32_t kClassMask = 0xF0000000u;

  constexpr IgcPriRank() noexcept : value_(0) {}
  constexpr explicit IgcPriRank(int32_t value) noexcept : value_(value) {}
  // class << 28 | fraction; the class is taken modulo 16, the fraction's low 28 bits.
  static constexpr IgcPriRank make(int cls, uint32_t fraction) noexcept {
    return IgcPriRank(int32_t((uint32_t(cls) << kFractionBits) | (fraction & uint32_t(kFractionMask))));
  }

  constexpr int32_t value() const noexcept { return value_; }
  // The class with a signed shift: 8..15 read as -8..-1.
  constexpr int cls() const noexcept { return value_ >> kFractionBits; }
  // The class base (top four bits, fraction zero).
  constexpr IgcPriRank classBase() const noexcept { return IgcPriRank(int32_t(uint32_t(value_) & kClassMask)); }
  constexpr int32_t fraction() const noexcept { return int32_t(uint32_t(value_) & uint32_t(kFractionMask)); }
  double fractionReal() const noexcept { return double(fraction()) / double(kFractionOne); }
  // Wanted by the scheduler: class 1 or higher (the rank as unsigned is at least 2^28).
  constexpr bool isWanted() const noexcept { return uint32_t(value_) >= uint32_t(kFractionOne); }

  // The fraction set from the real x, the class kept: x below 0 (or NaN)
  // counts as 0, 1 or more as 1 - 2^-52; the fraction is x * 2^28 truncated,
  // a positive x never gives 0 and rounding never reaches the next class.
  IgcPriRank withFraction(double x) const noexcept;
  // The fraction moved by delta under the same rules.
  IgcPriRank addFraction(double delta) const noexcept;
  // The raw fraction for the real x (0 .. 2^28 - 1) under the rules above.
  static int32_t fractionFor(double x) noexcept;

  friend constexpr bool operator==(IgcPriRank a, IgcPriRank b) noexcept { return a.value_ == b.value_; }
  friend constexpr bool operator!=(IgcPriRank a, IgcPriRank b) noexcept { return a.value_ != b.value_; }
  friend constexpr bool operator<(IgcPriRank a, IgcPriRank b) noexcept { return a.value_ < b.value_; }
  friend constexpr bool operator>(IgcPriRank a, IgcPriRank b) noexcept { return a.value_ > b.value_; }
  friend constexpr bool operator<=(IgcPriRank a, IgcPriRank b) noexcept { return a.value_ <= b.value_; }
  friend constexpr bool operator>=(IgcPriRank a, IgcPriRank b) noexcept { return a.value_ >= b.value_; }

  // Class 2 and class 3 with fraction one half: saves; views, reads and thumbnails.
  static const IgcPriRank class2Half;
  static const IgcPriRank class3Half;

 private:
  int32_t value_;
};

inline constexpr IgcPriRank IgcPriRank::class2Half{0x28000000};
inline constexpr IgcPriRank IgcPriRank::class3Half{0x38000000};

// Text form: the rank as fraction * 2^-28 + class with 12 digits, then
// " [int <signed value>]"; the stream's precision is restored.
std::ostream& operator<<(std::ostream& os, IgcPriRank r);
