#pragma once
// Compile-time facts about each data type and map, for code written once per
// type and expanded by the switch families of Irs/IrsSwitch.h.

#include <complex>
#include <cstdint>
#include <type_traits>

#include "Irs/IrsEnums.h"

template <IgcDataTypeId D>
using IrsDataTypeTag = std::integral_constant<IgcDataTypeId, D>;
template <Irs::Map M>
using IrsMapTag = std::integral_constant<Irs::Map, M>;

// A complex sample: two doubles, real part first.
using IrsComplex = std::complex<double>;
static_assert(sizeof(IrsComplex) == 16);

// What one map's values mean.
enum class IrsMapKind {
  Unsigned,  // Normal1 .. Normal16: 0 .. full scale
  DS228,     // code c stands for (c - 28) / 200
  Real,      // MapFloat, MapDouble
  Complex,   // MapComplex: the real part is the value
  Index,     // MapInd1 .. MapInd16: palette indexes
};

template <IgcDataTypeId D>
struct IrsDataTypeTraits;

#define IRS_DATA_TYPE_TRAITS(D, Bits, Stored)                                   \
  template <>                                                                   \
  struct IrsDataTypeTraits<D> {                                                 \
    static constexpr IgcDataTypeId dataType = D;                                \
    /* Width of one sample in bits. */                                          \
    static constexpr int bits = Bits;                                           \
    /* 1-, 2- and 4-bit samples are fields packed into bytes. */                \
    static constexpr bool packed = Bits < 8;                                    \
    /* The C++ type of one stored sample (a packed field reads as unsigned). */ \
    using Sample = Stored;                                                      \
  };
IRS_DATA_TYPE_TRAITS(IgcDtBit1Id, 1, unsigned)
IRS_DATA_TYPE_TRAITS(IgcDtBit2Id, 2, unsigned)
IRS_DATA_TYPE_TRAITS(IgcDtBit4Id, 4, unsigned)
IRS_DATA_TYPE_TRAITS(IgcDtBit8Id, 8, uint8_t)
IRS_DATA_TYPE_TRAITS(IgcDtBit16Id, 16, uint16_t)
IRS_DATA_TYPE_TRAITS(IgcDtFloatId, 32, float)
IRS_DATA_TYPE_TRAITS(IgcDtDoubleId, 64, double)
IRS_DATA_TYPE_TRAITS(IgcDtComplexId, 128, IrsComplex)
#undef IRS_DATA_TYPE_TRAITS

template <Irs::Map M>
struct IrsMapTraits;

#define IRS_MAP_TRAITS(M, D, Kind, Full)                               \
  template <>                                                          \
  struct IrsMapTraits<Irs::M> : IrsDataTypeTraits<D> {                 \
    static constexpr Irs::Map map = Irs::M;                            \
    static constexpr IrsMapKind kind = IrsMapKind::Kind;               \
    /* Full scale of an Unsigned map (2^bits - 1); DS228: code 228. */ \
    static constexpr int64_t fullScale = Full;                         \
  };
IRS_MAP_TRAITS(Normal1, IgcDtBit1Id, Unsigned, 1)
IRS_MAP_TRAITS(Normal2, IgcDtBit2Id, Unsigned, 3)
IRS_MAP_TRAITS(Normal4, IgcDtBit4Id, Unsigned, 15)
IRS_MAP_TRAITS(Normal8, IgcDtBit8Id, Unsigned, 255)
IRS_MAP_TRAITS(Normal16, IgcDtBit16Id, Unsigned, 65535)
IRS_MAP_TRAITS(DS228, IgcDtBit8Id, DS228, 228)
IRS_MAP_TRAITS(MapFloat, IgcDtFloatId, Real, 1)
IRS_MAP_TRAITS(MapDouble, IgcDtDoubleId, Real, 1)
IRS_MAP_TRAITS(MapComplex, IgcDtComplexId, Complex, 1)
IRS_MAP_TRAITS(MapInd1, IgcDtBit1Id, Index, 1)
IRS_MAP_TRAITS(MapInd2, IgcDtBit2Id, Index, 3)
IRS_MAP_TRAITS(MapInd4, IgcDtBit4Id, Index, 15)
IRS_MAP_TRAITS(MapInd8, IgcDtBit8Id, Index, 255)
IRS_MAP_TRAITS(MapInd16, IgcDtBit16Id, Index, 65535)
#undef IRS_MAP_TRAITS
