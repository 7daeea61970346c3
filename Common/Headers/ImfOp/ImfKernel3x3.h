#pragma once
// A 3x3 integer kernel with a divisor and an offset, and the preset kernels
// of the convolution filters. Coefficients are row-major: the row above the
// centre pixel first, each row left to right; coefficient[0] weighs the
// upper-left neighbour (the kernel is applied as written, never mirrored).
//
// The preset tables are built on first use and read only afterwards. A
// selector value outside a family's rows gives the family's default row.

#include <cstdint>
#include <iosfwd>

struct ImfKernel3x3 {
  int32_t coefficient[9];
  int32_t divisor;
  int32_t offset;

  bool operator==(const ImfKernel3x3&) const noexcept = default;

  static const ImfKernel3x3& laplacianEdge(int selector);
  static const ImfKernel3x3& shiftAndDifference(int selector);
  static const ImfKernel3x3& embossingEffects(int selector);
  static const ImfKernel3x3& gradientDirectional(int selector);
  static const ImfKernel3x3& highPass(int selector);
  static const ImfKernel3x3& lowPass(int selector);
  static const ImfKernel3x3& blur();
  static const ImfKernel3x3& blurMore();
  static const ImfKernel3x3& sharpen();
  static const ImfKernel3x3& sharpenMore();
};
static_assert(sizeof(ImfKernel3x3) == 44);

// The storable form's kernel lines: "[" c0 " " c1 " " c2 "\n" c3 " " c4 " " c5
// "\n" c6 " " c7 " " c8 "]\n", then the divisor and the offset on a line each.
std::ostream& operator<<(std::ostream& os, const ImfKernel3x3& k);
