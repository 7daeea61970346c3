#pragma once
// Row access shared by the conversion steps: a typed sample pointer of a map
// from a cursor, sample loads and stores, the per-map constants (full scale,
// zero, complement, unit value) and the encoding of unit values.

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "Irs/IrsBitPtr.h"
#include "Irs/IrsConvDef.h"
#include "Irs/IrsSampleTraits.h"

namespace IrsConvRow {

template <Irs::Map M>
using Tr = IrsMapTraits<M>;

template <Irs::Map M>
inline constexpr bool kPacked = Tr<M>::packed;

// The value type samples are computed in.
template <Irs::Map M>
using V = std::conditional_t<M == Irs::MapDouble, double, unsigned>;

template <Irs::Map M>
using Ptr = std::conditional_t<kPacked<M>, IrsBitPtr<Tr<M>::bits>, typename Tr<M>::Sample*>;

template <Irs::Map M>
inline Ptr<M> at(const IrsConvCursor& c) noexcept {
  if constexpr (kPacked<M>)
    return Ptr<M>(c.samples, c.bitOffset);
  else
    return reinterpret_cast<typename Tr<M>::Sample*>(c.samples);
}

template <Irs::Map M>
inline V<M> get(const Ptr<M>& p, int k) noexcept {
  return static_cast<V<M>>(p[k]);
}
template <Irs::Map M>
inline void put(const Ptr<M>& p, int k, V<M> v) noexcept {
  if constexpr (kPacked<M>)
    p[k] = static_cast<int>(v);
  else
    p[k] = static_cast<typename Tr<M>::Sample>(v);
}

template <class P>
inline void advance(P& p, std::ptrdiff_t n) noexcept {
  p += n;
}

// Full scale (DS228: code 228) and zero (DS228: code 28).
template <Irs::Map M>
constexpr V<M> full() noexcept {
  if constexpr (M == Irs::MapDouble)
    return 1.0;
  else
    return static_cast<unsigned>(Tr<M>::fullScale);
}
template <Irs::Map M>
constexpr V<M> zero() noexcept {
  if constexpr (M == Irs::MapDouble)
    return 0.0;
  else if constexpr (M == Irs::DS228)
    return 28u;
  else
    return 0u;
}
// The matte's full scale: DS228 rows carry a Normal8 matte.
template <Irs::Map M>
constexpr V<M> matteFull() noexcept {
  if constexpr (M == Irs::DS228)
    return 255u;
  else
    return full<M>();
}

template <Irs::Map M>
constexpr V<M> complement(V<M> v) noexcept {
  if constexpr (M == Irs::MapDouble)
    return 1.0 - v;
  else if constexpr (M == Irs::DS228)
    return v == 0 ? 255u : (256u - v) & 0xffu;
  else
    return full<M>() - v;
}

// a - v for a premultiplied sample against its matte; below 0 gives zero
// (malformed data where the colour exceeds its alpha).
template <Irs::Map M>
constexpr V<M> matteMinus(V<M> a, V<M> v) noexcept {
  if constexpr (M == Irs::MapDouble)
    return a - v;
  else
    return v > a ? 0u : a - v;
}

template <Irs::Map M>
inline double unit(V<M> v) noexcept {
  if constexpr (M == Irs::Normal1)
    return static_cast<double>(v);
  else if constexpr (M == Irs::Normal2)
    return v * 0.3333333333333333;
  else if constexpr (M == Irs::Normal4)
    return v * 0.06666666666666667;
  else if constexpr (M == Irs::Normal8)
    return v * 0.00392156862745098;
  else if constexpr (M == Irs::Normal16)
    return v * 0.000015259021896696422;
  else if constexpr (M == Irs::DS228)
    return (static_cast<double>(v) - 28.0) * 0.005;
  else
    return v;
}

template <Irs::Map M>
inline V<M> encode(double x) noexcept {
  if constexpr (M == Irs::Normal1) {
    return x >= 0.5 ? 1u : 0u;
  } else if constexpr (M == Irs::DS228) {
    if (!(x > -0.14)) return 0u;
    if (x >= 1.135) return 255u;
    return static_cast<unsigned>(x * 200 + 28.5);
  } else if constexpr (M == Irs::MapDouble) {
    return x;
  } else {
    constexpr unsigned F = static_cast<unsigned>(Tr<M>::fullScale);
    if (!(x > 0)) return 0u;
    if (x >= 1) return F;
    return static_cast<unsigned>(x * F + 0.5);
  }
}

// Runs f(tag) for the seven working maps; others raise "Unexpected
// Irs::Map" from the IrsSwitchMapNoInd family.
}  // namespace IrsConvRow
