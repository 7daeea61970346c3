#pragma once
// Helpers shared by the resampling loops: floor division and the dispatch of
// a pixel's sample count onto a compile-time constant.

#include <type_traits>

#include "Igc/IgcException.h"
#include "Irs/IrsSamples.h"

namespace IrsScaleDetail {

constexpr int floorDiv(int a, int b) noexcept { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
constexpr int floorMod(int a, int b) noexcept { return a - floorDiv(a, b) * b; }

// f(std::integral_constant<int, n>) for n among Counts; any other count
// raises IgcEx_Unsupported "Unexpected number of components" at unit.
template <int... Counts, class F>
void dispatchCountOf(int n, const char* unit, F&& f) {
  const bool done = ((n == Counts ? (f(std::integral_constant<int, Counts>{}), true) : false) || ...);
  if (!done) IgcThrowUnsupported(IgcNewWhere(unit, __LINE__), "Unexpected number of components");
}

// Every count from 1 to IrsSamples::kCount (six), at "IrsScale".
template <class F>
void dispatchCount(int n, F&& f) {
  dispatchCountOf<1, 2, 3, 4, 5, 6>(n, "IrsScale", static_cast<F&&>(f));
}

static_assert(IrsSamples::kCount == 6);

}  // namespace IrsScaleDetail
