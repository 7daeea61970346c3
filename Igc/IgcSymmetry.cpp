/*
 * Combines and names eight symmetries held as codes 0 to 7, with composition done by table lookup.
 */
#include "Igc/IgcSymmetry.h"

#include <ostream>

namespace {

// Row: this symmetry; column: the one applied first.
constexpr int kCompose[64] = {
    0, 1, 2, 3, 4, 5, 6, 7,  //
    1, 2, 3, 0, 7, 4, 5, 6,  //
    2, 3, 0, 1, 6, 7, 4, 5,  //
    3, 0, 1, 2, 5, 6, 7, 4,  //
    4, 5, 6, 7, 0, 1, 2, 3,  //
    5, 6, 7, 4, 3, 0, 1, 2,  //
    6, 7, 4, 5, 2, 3, 0, 1,  //
    7, 4, 5, 6, 1, 2, 3, 0,  //
};

constexpr const char* kNames[8] = {"abcd (Id)", "dabc (r)",  "cdab (r^2)",  "bcda (r^3)",
                                   "adcb (f)",  "badc (fr)", "cbad (fr^2)", "dcba (fr^3)"};

}  // namespace

IgcSymmetry& IgcSymmetry::compose(IgcSymmetry a) noexcept {
  const unsigned index = 8u * static_cast<unsigned>(code_) + static_cast<unsigned>(a.code_);
  // A pair whose index falls outside the table leaves the symmetry as it was.
  if (index < 64) code_ = kCompose[index];
  return *this;
}

IgcSymmetry& IgcSymmetry::flip(int operation) noexcept {
  switch (operation) {
    case 1:
      // From code 5 this reads entry 8 * 5 + 7 = 47 and gives code 2.
      return compose(7);
    case 2:
      return compose(5);
    case 3:
      return compose(4);
    case 4:
      return compose(1);
    default:
      return *this;
  }
}

const char* IgcSymmetry::name(int code) noexcept { return (code >= 0 && code < 8) ? kNames[code] : nullptr; }

std::ostream& operator<<(std::ostream& os, IgcSymmetry s) {
  // A code outside 0 to 7 has no name and prints nothing.
  if (const char* n = IgcSymmetry::name(s.code())) os << n;
  return os;
}
