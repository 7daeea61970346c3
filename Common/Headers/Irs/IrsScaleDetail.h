#pragma once
// Helpers shared by the resampling loops: floor division and the dispatch of
// a pixel's sample count onto a compile-time constant.

#include <type_traits>

#include "Igc/IgcException.h"
#include "Irs/IrsSamples.h"

namespace IrsScaleDetail {

constexpr int floorDiv(int a, int b) noexcept { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
constexpr int floorMod(int a, int b) noexcept { return a - floorDiv(a, b) * b; }

// f(std::integral_constant<int, n>) for n = 1 .. IrsSamples::kCount (six);
// any other count raises IgcEx_Unsupported "Unexpected number of components".
template <class F>
void dispatchCount(int n, F&& f) {
  switch (n) {
    case 1:
      return f(std::integral_constant<int, 1>{});
    case 2:
      return f(std::integral_constant<int, 2>{});
    case 3:
      return f(std::integral_constant<int, 3>{});
    case 4:
      return f(std::integral_constant<int, 4>{});
    case 5:
      return f(std::integral_constant<int, 5>{});
    case 6:
      return f(std::integral_constant<int, 6>{});
    default:
      IgcThrowUnsupported(IgcNewWhere("IrsScale", __LINE__), "Unexpected number of components");
  }
}
static_assert(IrsSamples::kCount == 6);

}  // namespace IrsScaleDetail
