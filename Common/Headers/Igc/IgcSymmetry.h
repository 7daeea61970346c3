#pragma once
// The eight symmetries of a square: identity, three quarter turns, four flips.

#include <iosfwd>

class IgcSymmetry {
 public:
  // Codes and the image of the point (x, y):
  // 0 (x, y), 1 (-y, x), 2 (-x, -y), 3 (y, -x), 4 (y, x), 5 (x, -y), 6 (-y, -x), 7 (-x, y).
  constexpr IgcSymmetry(int code = 0) noexcept : code_(code) {}
  constexpr operator int() const noexcept { return code_; }
  constexpr int code() const noexcept { return code_; }

  // This becomes the symmetry that maps first by a, then by this one. An
  // out-of-range pair (8 * this + a, taken as unsigned, 64 or more) changes nothing.
  IgcSymmetry& compose(IgcSymmetry a) noexcept;
  // The same composition: the argument applies first.
  IgcSymmetry& operator*=(IgcSymmetry a) noexcept { return compose(a); }
  // 1 and 3 exchange, the others are their own inverse; an unknown code gives 0.
  constexpr IgcSymmetry inverse() const noexcept {
    if (code_ == 1) return IgcSymmetry(3);
    if (code_ == 3) return IgcSymmetry(1);
    return (code_ >= 0 && code_ < 8) ? *this : IgcSymmetry(0);
  }
  // Composes with the symmetry of an edit: 1 mirror x (7), 2 mirror y (5),
  // 3 exchange x and y (4), 4 quarter turn (1); other numbers change nothing.
  IgcSymmetry& flip(int operation) noexcept;

  // "abcd (Id)" .. "dcba (fr^3)"; null for a code outside 0..7.
  static const char* name(int code) noexcept;

 private:
  int code_;
};

static_assert(sizeof(IgcSymmetry) == 4);

// Writes the name; an unknown code writes nothing.
std::ostream& operator<<(std::ostream& os, IgcSymmetry s);
