/*
 * Each operator is a small function object built once for a map and then called per pixel,
 * rewriting the colour samples in place. The constructor fetches the table pointers, so the
 * per-pixel call never builds a table. A call reads alpha through readAlpha, takes each colour
 * through load, combines the two with product or quotient (the inverting operator does its own
 * arithmetic) and writes back through store. Alpha 0 needs care throughout, because the division
 * tables answer full scale there while the wanted result is colour zero.
 */
#pragma once
// Per-pixel alpha operations, one instance per built arithmetic map, called
// by the two-raster loop with (first colour sample, first alpha sample) of
// one pixel: premultiply (colour x alpha), unpremultiply (colour / alpha),
// their per-component forms (one alpha sample per colour sample) and the
// inversion of premultiplied colour against its alpha. Packed and 8-bit maps
// use the tables of Irs/IrsArithTables.h (the caller's accessor objects built
// them); Normal16 and MapDouble compute. Up to six samples per pixel are
// processed; a count of 0 or less leaves the pixel as it was.

#include <cstdint>

#include "Irs/IrsArithTables.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsSampleTraits.h"

namespace IrsAlphaDetail {

template <Irs::Map M>
using Kind = IrsAccessKind<IrsMapTag<M>>;
template <Irs::Map M>
using Ptr = typename Kind<M>::Ptr;
template <Irs::Map M>
using ConstPtr = typename Kind<M>::ConstPtr;

// Sample k of a pixel.
template <class P>
inline auto load(const P& p, int k) noexcept {
  // Indexing a packed pointer such as IrsBitPtr gives a proxy that rereads its byte on each use;
  // the cast to unsigned takes the value at once.
  if constexpr (std::is_pointer_v<P>)
    return p[k];
  else
    return static_cast<unsigned>(p[k]);
}
template <class P, class V>
inline void store(const P& p, int k, V v) noexcept {
  // Packed references are assigned from int and keep only the low N bits, so v must already be in
  // the map's range.
  if constexpr (std::is_pointer_v<P>)
    p[k] = static_cast<std::remove_reference_t<decltype(p[k])>>(v);
  else
    p[k] = static_cast<int>(v);
}

// Alpha full scale of a map (DS228 pixels have a plain 8-bit matte).
template <Irs::Map M>
constexpr auto alphaFull() {
  if constexpr (M == Irs::MapDouble)
    return 1.0;
  else if constexpr (M == Irs::DS228)
    return 255u;
  else
    return static_cast<unsigned>(IrsMapTraits<M>::fullScale);
}

// Zero of a colour sample.
template <Irs::Map M>
constexpr auto colorZero() {
  // DS228 codes are offset by 28 in the tables, so code 28 is zero; writing 0 would mean a value
  // below zero.
  if constexpr (M == Irs::MapDouble)
    return 0.0;
  else if constexpr (M == Irs::DS228)
    return 28u;
  else
    return 0u;
}

template <Irs::Map M>
inline auto readAlpha(ConstPtr<M> a, int k, bool inverted) noexcept {
  auto v = load(a, k);
  // Inversion is the distance from full scale: an inverted 8-bit alpha of 55 counts as 200.
  if constexpr (M == Irs::MapDouble)
    return inverted ? 1.0 - v : v;
  else
    return inverted ? alphaFull<M>() - static_cast<unsigned>(v) : static_cast<unsigned>(v);
}

template <class V>
inline bool isZeroAlpha(V a) noexcept {
  // NaN counts as zero alpha too, so callers that test here write colour zero instead of spreading
  // NaN.
  if constexpr (std::is_floating_point_v<V>)
    return !(a != 0.0) || a != a;
  else
    return a == 0;
}

// The tables one map needs; built when the holder is made.
template <Irs::Map M>
struct Tables {
  // Both pointers stay null for Normal1, Normal16 and MapDouble, whose branches must not read
  // them.
  const uint8_t* mul = nullptr;
  const uint8_t* div = nullptr;
  Tables() {
    // The accessors are temporaries, but the tables live as long as the process, so the pointers
    // stay valid.
    if constexpr (M == Irs::Normal2) {
      mul = IrsMulTable2().table();
      div = IrsDivTable2().table();
    } else if constexpr (M == Irs::Normal4) {
      mul = IrsMulTable4().table();
      div = IrsDivTable4().table();
    } else if constexpr (M == Irs::Normal8) {
      mul = IrsMulTable8().table();
      div = IrsDivTable8().table();
    } else if constexpr (M == Irs::DS228) {
      mul = IrsMulTableDS228().table();
      div = IrsDivTableDS228().table();
    }
  }
};

template <Irs::Map M>
constexpr int tableWidth() {
  return M == Irs::Normal2 ? 4 : M == Irs::Normal4 ? 16 : 256;
}

// Colour x alpha.
template <Irs::Map M, class V, class A>
inline auto product(const Tables<M>& t, V c, A a) noexcept {
  // One-bit multiplication is a plain AND. The Normal16 sum peaks at 65535 * 65535 + 32767, which
  // still fits in 32 unsigned bits.
  if constexpr (M == Irs::Normal1)
    return static_cast<unsigned>(c & a);
  else if constexpr (M == Irs::Normal16)
    return static_cast<uint16_t>((static_cast<uint32_t>(a) * c + 32767u) / 65535u);
  else if constexpr (M == Irs::MapDouble)
    return c * a;
  else
    return static_cast<unsigned>(t.mul[a * tableWidth<M>() + c]);
}

// Colour / a non-zero alpha.
template <Irs::Map M, class V, class A>
inline auto quotient(const Tables<M>& t, V c, A a) noexcept {
  // A non-zero one-bit alpha is 1, so the colour stands. In Normal16 the c < a test saturates the
  // result and keeps the product within 32 bits: c = 10000, a = 40000 gives 655370000 / 40000 =
  // 16384. MapDouble is not clamped and can exceed 1.0.
  if constexpr (M == Irs::Normal1)
    return static_cast<unsigned>(c);
  else if constexpr (M == Irs::Normal16)
    return static_cast<uint16_t>(c < a ? (static_cast<uint32_t>(c) * 65535u + a / 2u) / a : 65535u);
  else if constexpr (M == Irs::MapDouble)
    return c / a;
  else
    return static_cast<unsigned>(t.div[a * tableWidth<M>() + c]);
}

}  // namespace IrsAlphaDetail

template <Irs::Map M>
class IrsPremultiplyOp {
 public:
  IrsPremultiplyOp(int componentCount, bool alphaInverted)
      : componentCount_(componentCount), alphaInverted_(alphaInverted) {}
  void operator()(IrsAlphaDetail::Ptr<M> c, IrsAlphaDetail::ConstPtr<M> a) const noexcept {
    using namespace IrsAlphaDetail;
    const auto av = readAlpha<M>(a, 0, alphaInverted_);
    const int n = componentCount_ > 6 ? 6 : componentCount_;
    // In MapDouble this also keeps an infinite or NaN colour under zero alpha from storing NaN.
    if (isZeroAlpha(av)) {
      for (int k = 0; k < n; ++k) store(c, k, colorZero<M>());
      return;
    }
    for (int k = 0; k < n; ++k) store(c, k, product<M>(tables_, load(c, k), av));
  }

  int32_t componentCount_;
  uint8_t alphaInverted_;

 private:
  IrsAlphaDetail::Tables<M> tables_;
};

template <Irs::Map M>
class IrsPremultiplyEachOp {
 public:
  IrsPremultiplyEachOp(int componentCount, bool alphaInverted)
      : componentCount_(componentCount), alphaInverted_(alphaInverted) {}
  void operator()(IrsAlphaDetail::Ptr<M> c, IrsAlphaDetail::ConstPtr<M> a) const noexcept {
    using namespace IrsAlphaDetail;
    const int n = componentCount_ > 6 ? 6 : componentCount_;
    // No zero test is needed for the integer maps: product with alpha 0 already gives colour zero,
    // for DS228 floor(28.5) = 28. In MapDouble a NaN alpha reaches the colour.
    for (int k = 0; k < n; ++k) store(c, k, product<M>(tables_, load(c, k), readAlpha<M>(a, k, alphaInverted_)));
  }

  int32_t componentCount_;
  uint8_t alphaInverted_;

 private:
  IrsAlphaDetail::Tables<M> tables_;
};

template <Irs::Map M>
class IrsUnpremultiplyOp {
 public:
  IrsUnpremultiplyOp(int componentCount, bool alphaInverted)
      : componentCount_(componentCount), alphaInverted_(alphaInverted) {}
  void operator()(IrsAlphaDetail::Ptr<M> c, IrsAlphaDetail::ConstPtr<M> a) const noexcept {
    using namespace IrsAlphaDetail;
    const auto av = readAlpha<M>(a, 0, alphaInverted_);
    const int n = componentCount_ > 6 ? 6 : componentCount_;
    // Without this branch a fully transparent 8-bit pixel would become 255, the table's answer for
    // alpha 0, and MapDouble would divide by zero.
    if (isZeroAlpha(av)) {
      for (int k = 0; k < n; ++k) store(c, k, colorZero<M>());
      return;
    }
    for (int k = 0; k < n; ++k) store(c, k, quotient<M>(tables_, load(c, k), av));
  }

  int32_t componentCount_;
  uint8_t alphaInverted_;

 private:
  IrsAlphaDetail::Tables<M> tables_;
};

template <Irs::Map M>
class IrsUnpremultiplyEachOp {
 public:
  IrsUnpremultiplyEachOp(int componentCount, bool alphaInverted)
      : componentCount_(componentCount), alphaInverted_(alphaInverted) {}
  void operator()(IrsAlphaDetail::Ptr<M> c, IrsAlphaDetail::ConstPtr<M> a) const noexcept {
    using namespace IrsAlphaDetail;
    const int n = componentCount_ > 6 ? 6 : componentCount_;
    for (int k = 0; k < n; ++k) {
      const auto av = readAlpha<M>(a, k, alphaInverted_);
      // Zero alpha is decided per component, so one component can be cleared while the others are
      // divided.
      store(c, k, isZeroAlpha(av) ? colorZero<M>() : quotient<M>(tables_, load(c, k), av));
    }
  }

  int32_t componentCount_;
  uint8_t alphaInverted_;

 private:
  IrsAlphaDetail::Tables<M> tables_;
};

// colour -> alpha x (full - colour / alpha), alpha read as stored.
template <Irs::Map M>
class IrsInvertPremultipliedOp {
 public:
  explicit IrsInvertPremultipliedOp(int componentCount) : componentCount_(componentCount) {}
  void operator()(IrsAlphaDetail::Ptr<M> c, IrsAlphaDetail::ConstPtr<M> a) const noexcept {
    using namespace IrsAlphaDetail;
    const auto av = readAlpha<M>(a, 0, false);
    const int n = componentCount_;
    for (int k = 0; k < n; ++k) {
      const auto cv = load(c, k);
      if constexpr (M == Irs::Normal1) {
        // ~cv sets the high bits as well, so the mask keeps one bit; the result is 1 only for
        // alpha 1 over colour 0.
        store(c, k, av & ~cv & 1u);
      } else if constexpr (M == Irs::MapDouble) {
        // Zero alpha takes q = 0 to avoid the division, and the multiplication by av then gives 0.
        const double q = av != 0.0 ? cv / av : 0.0;
        store(c, k, av * (1.0 - q));
      } else if constexpr (M == Irs::Normal16) {
        // Colour at or above alpha, which includes alpha 0, saturates without dividing, and the
        // next step then yields 0. With av = 40000 and cv = 10000, u is 16384 and the result
        // 30000, which is alpha minus colour.
        const uint32_t u = cv < av ? (static_cast<uint32_t>(cv) * 65535u + av / 2u) / av : 65535u;
        store(c, k, ((65535u - u) * av + 32767u) / 65535u);
      } else if constexpr (M == Irs::DS228) {
        const unsigned u = tables_.div[av * 256 + cv];
        // The codes mirror around 128, so 28 becomes 228 and 228 becomes 28. Code 0 would mirror
        // to 256, which does not fit a byte, and is held at 255.
        const unsigned inv = u == 0 ? 255u : (256u - u) & 0xffu;
        store(c, k, tables_.mul[av * 256 + inv]);
      } else {
        constexpr int w = tableWidth<M>();
        constexpr unsigned full = static_cast<unsigned>(IrsMapTraits<M>::fullScale);
        const unsigned u = tables_.div[av * w + cv];
        // Alpha may serve as the column because these multiplication tables are symmetric. For 8
        // bits, av = 200 and cv = 50 give u = 64, then (191 * 200 + 127) / 255 = 150. Alpha 0
        // gives u = full, hence 0.
        store(c, k, tables_.mul[(full - u) * w + av]);
      }
    }
  }

  int32_t componentCount_;

 private:
  IrsAlphaDetail::Tables<M> tables_;
};
