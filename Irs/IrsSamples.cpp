/*
 * Does the arithmetic on typed samples held as raw bytes: setting, comparing, inverting and
 * converting them. Most operations turn a run-time data type or map into a compile-time tag; Cell
 * then moves the value in and out of the bytes, and the map templates compute on it. A data type
 * fixes only the layout, while a map also fixes the meaning, so zero, one, inversion and
 * conversion take a map. Nothing here checks how the bytes were last written, so the caller must
 * name the type or map they really hold.
 */
#include "Irs/IrsSamples.h"

#include <cmath>
#include <cstring>

#include "Igc/IgcException.h"
#include "Irs/IrsBitPtr.h"
#include "Irs/IrsSampleTraits.h"
#include "Irs/IrsSwitch.h"

namespace {

// Sample i of a sample area, read and written as the data type's value type
// (unsigned for packed fields). Wider samples go through memcpy: the areas
// are byte arrays.
template <IgcDataTypeId D>
struct Cell {
  using Traits = IrsDataTypeTraits<D>;
  using Value = typename Traits::Sample;

  static Value get(const uint8_t* area, int i) {
    if constexpr (Traits::packed) {
      // The offset is in bits: 4-bit sample 3 starts at bit 12, inside the second byte.
      return IrsBitPtrDetail::read<Traits::bits>(area, i * Traits::bits);
    } else {
      Value v;
      std::memcpy(&v, area + i * sizeof(Value), sizeof(Value));
      return v;
    }
  }
  static void put(uint8_t* area, int i, Value v) {
    if constexpr (Traits::packed) {
      IrsBitPtrDetail::write<Traits::bits>(area, i * Traits::bits, v);
    } else {
      std::memcpy(area + i * sizeof(Value), &v, sizeof(Value));
    }
  }
  // From an integer: packed values masked, Bit8 and Bit16 truncated (modulo),
  // reals converted, complex with imaginary part 0.
  static Value fromInt(int v) {
    if constexpr (Traits::packed) {
      // For 4 bits the mask is 15, so 17 is stored as 1 and -1 as 15.
      return static_cast<unsigned>(v) & ((1u << Traits::bits) - 1u);
    } else if constexpr (D == IgcDtComplexId) {
      return IrsComplex(static_cast<double>(v), 0.0);
    } else {
      return static_cast<Value>(v);
    }
  }
};

template <Irs::Map M>
using MapCell = Cell<IrsMapTraits<M>::dataType>;
template <Irs::Map M>
using MapValue = typename MapCell<M>::Value;

// The DS228 scale puts 0.0 at 28, so clearing the bytes to 0 would not give zero there.
template <Irs::Map M>
MapValue<M> zeroOf() {
  using T = IrsMapTraits<M>;
  if constexpr (T::kind == IrsMapKind::DS228)
    return 28;
  else if constexpr (T::kind == IrsMapKind::Complex)
    return IrsComplex(0.0, 0.0);
  else
    return 0;
}

// For an unsigned map this is full scale, so an 8-bit sample gets 255, not 1.
template <Irs::Map M>
MapValue<M> oneOf() {
  using T = IrsMapTraits<M>;
  if constexpr (T::kind == IrsMapKind::DS228)
    return 228;
  else if constexpr (T::kind == IrsMapKind::Complex)
    return IrsComplex(1.0, 0.0);
  else
    return static_cast<MapValue<M>>(T::fullScale);
}

// Works out 1 - v in the map's stored form.
template <Irs::Map M>
MapValue<M> invertOf(MapValue<M> v) {
  using T = IrsMapTraits<M>;
  if constexpr (T::kind == IrsMapKind::Unsigned) {
    return static_cast<MapValue<M>>(static_cast<unsigned>(T::fullScale) ^ static_cast<unsigned>(v));
  } else if constexpr (T::kind == IrsMapKind::DS228) {
    // 256 - v swaps 28 with 228 and keeps the midpoint 128. Zero is handled apart because 256
    // would wrap back to 0 in a byte.
    return static_cast<uint8_t>(v == 0 ? 255 : 256 - v);
  } else if constexpr (T::kind == IrsMapKind::Complex) {
    return IrsComplex(1.0 - v.real(), -v.imag());
  } else {
    return static_cast<MapValue<M>>(1.0 - v);
  }
}

// The value of a real or complex source sample.
template <Irs::Map M>
double realOf(MapValue<M> v) {
  if constexpr (IrsMapTraits<M>::kind == IrsMapKind::Complex)
    return v.real();
  else
    return static_cast<double>(v);
}

int64_t clampInt(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// floor(scale * x + 0.5) + bias clamped to lo..hi; NaN gives zero, the map's
// zero (bias).
int64_t roundClamp(double x, double scale, int64_t bias, int64_t lo, int64_t hi) {
  // Must come first: NaN fails both range tests below and would reach the integer cast, which is
  // undefined for it.
  if (std::isnan(x)) return bias;
  const double y = std::floor(scale * x + 0.5) + static_cast<double>(bias);
  // The limits are compared as doubles, so infinities and huge values are settled before the cast.
  // With x = 0.5, scale 255 and bias 0, y is floor(128.0) = 128.
  if (y <= static_cast<double>(lo)) return lo;
  if (y >= static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(y);
}

// One sample from map F to map T (both arithmetic).
template <Irs::Map F, Irs::Map T>
MapValue<T> convertOne(MapValue<F> s) {
  using From = IrsMapTraits<F>;
  using To = IrsMapTraits<T>;
  constexpr IrsMapKind fk = From::kind;
  constexpr IrsMapKind tk = To::kind;

  if constexpr (tk == IrsMapKind::Unsigned) {
    constexpr int64_t M = To::fullScale;
    if constexpr (fk == IrsMapKind::Unsigned) {
      const int64_t v = static_cast<int64_t>(s);
      if constexpr (T == Irs::Normal1) {
        // The upper half of the source range gives 1: for 8 bits, 128 and above.
        return static_cast<MapValue<T>>(v >= (From::fullScale + 1) / 2 ? 1 : 0);
      } else if constexpr (From::bits < To::bits) {
        // From 4 to 8 bits the factor is 255 / 15 = 17, so 10 becomes 170 and full scale stays
        // full scale.
        return static_cast<MapValue<T>>(v * (M / From::fullScale));  // replicates the bits
      } else {
        // Truncates instead of rounding: from 8 to 4 bits, 200 becomes 12. A value widened by the
        // branch above comes back exactly.
        return static_cast<MapValue<T>>(v >> (From::bits - To::bits));  // keeps the top bits
      }
    } else if constexpr (fk == IrsMapKind::DS228) {
      // Maps 28..228 to 0..M, the added 100 rounding to nearest: for M = 255, 128 gives 25600 /
      // 200 = 128. Bytes outside 28..228 are clamped, so 0 gives 0 and 255 gives M.
      const int64_t c = static_cast<int64_t>(s);
      if constexpr (T == Irs::Normal1)
        return static_cast<MapValue<T>>(c >= 128 ? 1 : 0);
      else
        return static_cast<MapValue<T>>(clampInt((M * (c - 28) + 100) / 200, 0, M));
    } else {
      const double x = realOf<F>(s);
      // The test is strict: exactly 0.5 gives 0, although a DS228 midpoint of 128 gives 1. NaN
      // compares false and gives 0 as well.
      if constexpr (T == Irs::Normal1)
        return static_cast<MapValue<T>>(x > 0.5 ? 1 : 0);
      else
        return static_cast<MapValue<T>>(roundClamp(x, static_cast<double>(M), 0, 0, M));
    }
  } else if constexpr (tk == IrsMapKind::DS228) {
    if constexpr (fk == IrsMapKind::Unsigned) {
      const int64_t v = static_cast<int64_t>(s);
      constexpr int64_t M = From::fullScale;
      // One bit needs its own case: with M = 1 the rounding term below would add a whole step and
      // give 29 and 229.
      if constexpr (F == Irs::Normal1)
        return static_cast<uint8_t>(v ? 228 : 28);
      else
        return static_cast<uint8_t>(28 + (200 * v + (M + 1) / 2) / M);
    } else if constexpr (fk == IrsMapKind::DS228) {
      return s;
    } else {
      // Values a little outside 0..1 survive in the spare codes: -0.1 is stored as 8 and 1.1 as
      // 248.
      return static_cast<uint8_t>(roundClamp(realOf<F>(s), 200.0, 28, 0, 255));
    }
  } else {
    // Real and complex targets: the real value of the source.
    double x;
    if constexpr (fk == IrsMapKind::Unsigned) {
      if constexpr (F == Irs::Normal1)
        x = s ? 1.0 : 0.0;
      else
        x = static_cast<double>(s) * (1.0 / static_cast<double>(From::fullScale));
    } else if constexpr (fk == IrsMapKind::DS228) {
      // Inverse of 200 * x + 28, so 128 gives 0.5. It is not clamped: 0 gives -0.14 and 255 gives
      // 1.135.
      x = static_cast<double>(s) * 0.005 - 0.14;
    } else {
      // Values between real maps are not clamped, so 1.5 stays 1.5. A complex source loses its
      // imaginary part.
      x = realOf<F>(s);
    }
    if constexpr (tk == IrsMapKind::Complex)
      return IrsComplex(x, 0.0);
    else
      return static_cast<MapValue<T>>(x);
  }
}

// A real value as map M stores it: clamped to the map's range, then
// converted as a double sample is. Not a number gives the map's zero.
template <Irs::Map M>
MapValue<M> fromReal(double x) {
  // The clamp below would let NaN through, and a real map would then store it.
  if (std::isnan(x)) return zeroOf<M>();
  const bool ds228 = IrsMapTraits<M>::kind == IrsMapKind::DS228;
  // The DS228 limits are the values of bytes 0 and 255: (0 - 28) / 200 and (255 - 28) / 200. Other
  // maps stop at 0 and 1, real ones included, so 1.5 is stored as 1.0.
  const double lo = ds228 ? -0.14 : 0.0;
  const double hi = ds228 ? 1.135 : 1.0;
  return convertOne<Irs::MapDouble, M>(x < lo ? lo : x > hi ? hi : x);
}

// Applies op(tag) for the map with the whole-block family.
template <class Op>
void forArithmeticMap(Irs::Map map, Op&& op) {
  IrsSwitchMapNoIndAll(map, std::forward<Op>(op));
}

}  // namespace

// ---- IrsSamples ----

void IrsSamples::setZero(Irs::Map map) {
  // Fills all kCount positions, since no component count is passed in.
  forArithmeticMap(map, [&](auto tag) {
    constexpr Irs::Map M = decltype(tag)::value;
    for (int i = 0; i < kCount; ++i) MapCell<M>::put(bytes_, i, zeroOf<M>());
  });
}

void IrsSamples::setOne(Irs::Map map) {
  forArithmeticMap(map, [&](auto tag) {
    constexpr Irs::Map M = decltype(tag)::value;
    for (int i = 0; i < kCount; ++i) MapCell<M>::put(bytes_, i, oneOf<M>());
  });
}

// Takes a map because the data type is not enough: byte 28 becomes 227 under an 8-bit unsigned map
// but 228 under DS228.
void IrsSamples::invert(Irs::Map map) {
  forArithmeticMap(map, [&](auto tag) {
    constexpr Irs::Map M = decltype(tag)::value;
    for (int i = 0; i < kCount; ++i) MapCell<M>::put(bytes_, i, invertOf<M>(MapCell<M>::get(bytes_, i)));
  });
}

// Compares values, not bytes, so a NaN sample makes two blocks unequal even when their bits match.
// A count above kCount is cut to it, and a count of zero or less gives true.
bool IrsSamples::equals(const IrsSamples& other, IgcDataTypeId dataType, int n) const {
  return IrsSwitchDataTypeAll(dataType, [&](auto tag) {
    using C = Cell<decltype(tag)::value>;
    const int count = n < kCount ? n : kCount;
    for (int i = 0; i < count; ++i)
      if (!(C::get(bytes_, i) == C::get(other.bytes_, i))) return false;
    return true;
  });
}

// The integers are stored as they are, without scaling to the map: 1 in an 8-bit type is the byte
// 1, not full scale.
void IrsSamples::set(IgcDataTypeId dataType, int v0, int v1, int v2, int v3, int v4) {
  IrsSwitchDataTypeAll(dataType, [&](auto tag) {
    using C = Cell<decltype(tag)::value>;
    const int v[5] = {v0, v1, v2, v3, v4};
    for (int i = 0; i < 5; ++i) C::put(bytes_, i, C::fromInt(v[i]));
  });
}

void IrsSamples::setSample(int position, IgcDataTypeId dataType, const void* sample) {
  IrsSwitchDataTypeAll(dataType, [&](auto tag) {
    using C = Cell<decltype(tag)::value>;
    // Tested before the write, so a bad position leaves the block unchanged.
    if (position < 0 || position >= kCount)
      IgcThrowLogicError(IgcNewWhere("IrsSamples", __LINE__), "Sample position out of range");
    C::put(bytes_, position, C::get(static_cast<const uint8_t*>(sample), 0));
  });
}

void IrsSamples::setSample(int position, IgcDataTypeId dataType, const IrsSample& sample) {
  setSample(position, dataType, sample.bytes());
}

void IrsSamples::getSample(int position, IgcDataTypeId dataType, void* sample) const {
  IrsSwitchDataTypeAll(dataType, [&](auto tag) {
    using C = Cell<decltype(tag)::value>;
    if (position < 0 || position >= kCount)
      IgcThrowLogicError(IgcNewWhere("IrsSamples", __LINE__), "Sample position out of range");
    // The value goes to the first slot of the target, so a packed sample moves from its own bit
    // offset to offset 0.
    C::put(static_cast<uint8_t*>(sample), 0, C::get(bytes_, position));
  });
}

IrsSample IrsSamples::sample(int position, IgcDataTypeId dataType) const {
  IrsSample s;
  getSample(position, dataType, s.bytes());
  return s;
}

// Scales the value to the map, unlike set: 0.5 under an 8-bit unsigned map is stored as 128, and
// 1.7 is clamped to 255.
void IrsSamples::setReal(int position, Irs::Map map, double value) {
  forArithmeticMap(map, [&](auto tag) {
    constexpr Irs::Map M = decltype(tag)::value;
    if (position < 0 || position >= kCount)
      IgcThrowLogicError(IgcNewWhere("IrsSamples", __LINE__), "Sample position out of range");
    MapCell<M>::put(bytes_, position, fromReal<M>(value));
  });
}

void IrsSamples::convertMap(Irs::Map from, Irs::Map to) {
  IrsSwitchMapNoIndAll(from, [&](auto fromTag) {
    IrsSwitchMapNoIndAll(to, [&](auto toTag) {
      constexpr Irs::Map F = decltype(fromTag)::value;
      constexpr Irs::Map T = decltype(toTag)::value;
      // Equal maps leave the bytes alone. Two maps that share a data type still convert, because
      // their values mean different things.
      if constexpr (F != T) {
        // Widening in place would destroy samples not yet read: from 8 to 16 bits, writing sample
        // 0 covers the byte that holds sample 1.
        IrsSamples copy = *this;
        for (int i = 0; i < kCount; ++i) MapCell<T>::put(bytes_, i, convertOne<F, T>(MapCell<F>::get(copy.bytes_, i)));
      }
    });
  });
}

// ---- IrsSample ----

void IrsSample::setZeroAt(void* at, Irs::Map map) {
  forArithmeticMap(map, [&](auto tag) {
    constexpr Irs::Map M = decltype(tag)::value;
    MapCell<M>::put(static_cast<uint8_t*>(at), 0, zeroOf<M>());
  });
}

void IrsSample::setOneAt(void* at, Irs::Map map) {
  forArithmeticMap(map, [&](auto tag) {
    constexpr Irs::Map M = decltype(tag)::value;
    MapCell<M>::put(static_cast<uint8_t*>(at), 0, oneOf<M>());
  });
}

void IrsSample::invertAt(void* at, Irs::Map map) {
  forArithmeticMap(map, [&](auto tag) {
    constexpr Irs::Map M = decltype(tag)::value;
    uint8_t* p = static_cast<uint8_t*>(at);
    MapCell<M>::put(p, 0, invertOf<M>(MapCell<M>::get(p, 0)));
  });
}

// Reads one sample at the start of each area; for a packed type the remaining bits of the byte
// play no part.
bool IrsSample::equalsAt(const void* a, const void* b, IgcDataTypeId dataType) {
  return IrsSwitchDataTypeAll(dataType, [&](auto tag) {
    using C = Cell<decltype(tag)::value>;
    return C::get(static_cast<const uint8_t*>(a), 0) == C::get(static_cast<const uint8_t*>(b), 0);
  });
}

// Out-of-range integers wrap in 8 and 16 bits: 300 is stored as 44 in an 8-bit type.
void IrsSample::setIntegerAt(void* at, IgcDataTypeId dataType, int value) {
  IrsSwitchDataTypeAll(dataType, [&](auto tag) {
    using C = Cell<decltype(tag)::value>;
    C::put(static_cast<uint8_t*>(at), 0, C::fromInt(value));
  });
}

void IrsSample::setRealAt(void* at, Irs::Map map, double value) {
  forArithmeticMap(map, [&](auto tag) {
    constexpr Irs::Map M = decltype(tag)::value;
    MapCell<M>::put(static_cast<uint8_t*>(at), 0, fromReal<M>(value));
  });
}

// The member forms run the static ones on the sample's own bytes.
void IrsSample::setZero(Irs::Map map) { setZeroAt(bytes_, map); }
void IrsSample::setOne(Irs::Map map) { setOneAt(bytes_, map); }
void IrsSample::invert(Irs::Map map) { invertAt(bytes_, map); }
bool IrsSample::equals(const IrsSample& other, IgcDataTypeId dataType) const {
  return equalsAt(bytes_, other.bytes_, dataType);
}
void IrsSample::setInteger(IgcDataTypeId dataType, int value) { setIntegerAt(bytes_, dataType, value); }
void IrsSample::setReal(Irs::Map map, double value) { setRealAt(bytes_, map, value); }

void IrsSample::convertMap(Irs::Map from, Irs::Map to) {
  IrsSwitchMapNoIndAll(from, [&](auto fromTag) {
    IrsSwitchMapNoIndAll(to, [&](auto toTag) {
      constexpr Irs::Map F = decltype(fromTag)::value;
      constexpr Irs::Map T = decltype(toTag)::value;
      // No copy is needed for one sample: get returns the value before put overwrites its bytes.
      if constexpr (F != T) MapCell<T>::put(bytes_, 0, convertOne<F, T>(MapCell<F>::get(bytes_, 0)));
    });
  });
}

// A packed index sits in the top bits of the first byte: 0xA0 gives 10 under MapInd4 and 2 under
// MapInd2.
int IrsSample::index(Irs::Map map) const noexcept {
  const uint8_t* p = bytes_;
  switch (map) {
    case Irs::MapInd1:
      return p[0] >> 7;
    case Irs::MapInd2:
      return p[0] >> 6;
    case Irs::MapInd4:
      return p[0] >> 4;
    case Irs::MapInd8:
      return p[0];
    case Irs::MapInd16: {
      uint16_t v;
      std::memcpy(&v, p, sizeof(v));
      return v;
    }
    default:
      // Maps that are not indexed give 0, which cannot be told from a real index 0, so callers
      // should test the map first.
      return 0;
  }
}
