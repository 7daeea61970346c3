#pragma once
// Helpers shared by the resampling and copy loops: floor division, the
// constant value cases, the same-layout check and the dispatch of a pixel's
// sample count onto a compile-time constant.

#include <type_traits>

#include "Igc/IgcException.h"
#include "Irs/IrsEnums.h"
#include "Irs/IrsPixelType.h"
#include "Irs/IrsSamples.h"

namespace IrsScaleDetail {

// A plane that holds one value everywhere.
constexpr bool isConstant(Irs::ValueCase v) noexcept { return v == Irs::Solid || v == Irs::Zero || v == Irs::One; }

// Resampling and copying move samples, they never convert: both sides need
// the same sample width and the same number of samples per pixel, else
// IgcEx_LogicError with text at unit.
inline void requireSameLayout(const IrsPixelType& d, const IrsPixelType& s, const char* unit = "IrsScale",
                              const char* text = "Resampling between different sample layouts") {
  if (IrsMapDataType(d.componentMap(0)) != IrsMapDataType(s.componentMap(0)) || d.numComponents() != s.numComponents())
    IgcThrowLogicError(IgcNewWhere(unit, __LINE__), text);
}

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
