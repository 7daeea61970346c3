#pragma once
// The switch families: per-type code is written once as a generic callable
// taking a tag (IrsDataTypeTag<D> or IrsMapTag<M>, whose ::value is the
// enumerator) and expanded over the members of one family:
//
//   IrsSwitchMapNoInd(map, [&](auto tag) {
//     using T = IrsMapTraits<decltype(tag)::value>;
//     ...
//   });
//
// Only the members of the family instantiate the callable; every other value
// raises IgcEx_Unsupported with the family's message, at a location whose file
// is the family's name, before the callable runs.

#include <utility>

#include "Igc/IgcException.h"
#include "Irs/IrsBuildSwitches.h"
#include "Irs/IrsEnums.h"
#include "Irs/IrsSampleTraits.h"

namespace IrsSwitchDetail {

constexpr unsigned bit(int v) { return 1u << v; }

// Data type sets.
inline constexpr unsigned kAllDataTypes = 0xffu;
inline constexpr unsigned kBuiltDataTypes =
    (IGC_IRS_BIT1_ON ? bit(IgcDtBit1Id) : 0) | (IGC_IRS_BIT2_ON ? bit(IgcDtBit2Id) : 0) |
    (IGC_IRS_BIT4_ON ? bit(IgcDtBit4Id) : 0) | (IGC_IRS_BIT8_ON ? bit(IgcDtBit8Id) : 0) |
    (IGC_IRS_BIT16_ON ? bit(IgcDtBit16Id) : 0) | (IGC_IRS_FLOAT_ON ? bit(IgcDtFloatId) : 0) |
    (IGC_IRS_DOUBLE_ON ? bit(IgcDtDoubleId) : 0) | (IGC_IRS_COMPLEX_ON ? bit(IgcDtComplexId) : 0);
inline constexpr unsigned kIntegerDataTypes =
    bit(IgcDtBit1Id) | bit(IgcDtBit2Id) | bit(IgcDtBit4Id) | bit(IgcDtBit8Id) | bit(IgcDtBit16Id);
inline constexpr unsigned kPackedDataTypes = bit(IgcDtBit1Id) | bit(IgcDtBit2Id) | bit(IgcDtBit4Id);

// Map sets.
inline constexpr unsigned kArithmeticMaps = 0x1ffu;  // Normal1 .. MapComplex
inline constexpr unsigned kIndexMaps = 0x3e00u;      // MapInd1 .. MapInd16
inline constexpr unsigned kBuiltMaps =
    (IGC_IRS_BIT1_ON ? bit(Irs::Normal1) | bit(Irs::MapInd1) : 0) |
    (IGC_IRS_BIT2_ON ? bit(Irs::Normal2) | bit(Irs::MapInd2) : 0) |
    (IGC_IRS_BIT4_ON ? bit(Irs::Normal4) | bit(Irs::MapInd4) : 0) |
    (IGC_IRS_BIT8_ON ? bit(Irs::Normal8) | bit(Irs::DS228) | bit(Irs::MapInd8) : 0) |
    (IGC_IRS_BIT16_ON ? bit(Irs::Normal16) | bit(Irs::MapInd16) : 0) | (IGC_IRS_FLOAT_ON ? bit(Irs::MapFloat) : 0) |
    (IGC_IRS_DOUBLE_ON ? bit(Irs::MapDouble) : 0) | (IGC_IRS_COMPLEX_ON ? bit(Irs::MapComplex) : 0);
inline constexpr unsigned kPackedMaps = bit(Irs::Normal1) | bit(Irs::Normal2) | bit(Irs::Normal4) | bit(Irs::MapInd1) |
                                        bit(Irs::MapInd2) | bit(Irs::MapInd4);

#define IRS_SWITCH_CASE(Tag, E)                                \
  case E:                                                      \
    if constexpr ((Members & bit(E)) != 0) return f(Tag<E>{}); \
    break;

template <unsigned Members, class F>
decltype(auto) dataType(IgcDataTypeId dt, const char* family, F&& f) {
  switch (dt) {
    IRS_SWITCH_CASE(IrsDataTypeTag, IgcDtBit1Id)
    IRS_SWITCH_CASE(IrsDataTypeTag, IgcDtBit2Id)
    IRS_SWITCH_CASE(IrsDataTypeTag, IgcDtBit4Id)
    IRS_SWITCH_CASE(IrsDataTypeTag, IgcDtBit8Id)
    IRS_SWITCH_CASE(IrsDataTypeTag, IgcDtBit16Id)
    IRS_SWITCH_CASE(IrsDataTypeTag, IgcDtFloatId)
    IRS_SWITCH_CASE(IrsDataTypeTag, IgcDtDoubleId)
    IRS_SWITCH_CASE(IrsDataTypeTag, IgcDtComplexId)
  }
  IgcThrowUnsupported(IgcNewWhere(family, __LINE__), "Unexpected IgcDataTypeId");
}

template <unsigned Members, class F>
decltype(auto) map(Irs::Map m, const char* family, F&& f) {
  switch (m) {
    IRS_SWITCH_CASE(IrsMapTag, Irs::Normal1)
    IRS_SWITCH_CASE(IrsMapTag, Irs::Normal2)
    IRS_SWITCH_CASE(IrsMapTag, Irs::Normal4)
    IRS_SWITCH_CASE(IrsMapTag, Irs::Normal8)
    IRS_SWITCH_CASE(IrsMapTag, Irs::Normal16)
    IRS_SWITCH_CASE(IrsMapTag, Irs::DS228)
    IRS_SWITCH_CASE(IrsMapTag, Irs::MapFloat)
    IRS_SWITCH_CASE(IrsMapTag, Irs::MapDouble)
    IRS_SWITCH_CASE(IrsMapTag, Irs::MapComplex)
    IRS_SWITCH_CASE(IrsMapTag, Irs::MapInd1)
    IRS_SWITCH_CASE(IrsMapTag, Irs::MapInd2)
    IRS_SWITCH_CASE(IrsMapTag, Irs::MapInd4)
    IRS_SWITCH_CASE(IrsMapTag, Irs::MapInd8)
    IRS_SWITCH_CASE(IrsMapTag, Irs::MapInd16)
  }
  IgcThrowUnsupported(IgcNewWhere(family, __LINE__), "Unexpected Irs::Map");
}

#undef IRS_SWITCH_CASE

// The members of each family.
inline constexpr unsigned kDataType = kBuiltDataTypes;
inline constexpr unsigned kDataTypeAll = kAllDataTypes;
inline constexpr unsigned kDataTypeNo124 = kBuiltDataTypes & ~kPackedDataTypes;
inline constexpr unsigned kIndDataType = kBuiltDataTypes & kIntegerDataTypes;
inline constexpr unsigned kMapNoInd = kBuiltMaps & kArithmeticMaps;
inline constexpr unsigned kMapNoIndAll = kArithmeticMaps;
inline constexpr unsigned kMapPlusInd = (kBuiltMaps & kArithmeticMaps) | kIndexMaps;
inline constexpr unsigned kMapNoIndNoComplex = kBuiltMaps & kArithmeticMaps & ~bit(Irs::MapComplex);
inline constexpr unsigned kMapNoIndNo124 = kBuiltMaps & kArithmeticMaps & ~kPackedMaps;

}  // namespace IrsSwitchDetail

// The built data types: Bit1, Bit2, Bit4, Bit8, Bit16, Double.
template <class F>
decltype(auto) IrsSwitchDataType(IgcDataTypeId dt, F&& f) {
  return IrsSwitchDetail::dataType<IrsSwitchDetail::kDataType>(dt, "IrsSwitchDataType", std::forward<F>(f));
}

// All eight data types.
template <class F>
decltype(auto) IrsSwitchDataTypeAll(IgcDataTypeId dt, F&& f) {
  return IrsSwitchDetail::dataType<IrsSwitchDetail::kDataTypeAll>(dt, "IrsSwitchDataTypeAll", std::forward<F>(f));
}

// The built data types of 8 or more bits: Bit8, Bit16, Double.
template <class F>
decltype(auto) IrsSwitchDataTypeNo124(IgcDataTypeId dt, F&& f) {
  return IrsSwitchDetail::dataType<IrsSwitchDetail::kDataTypeNo124>(dt, "IrsSwitchDataTypeNo124", std::forward<F>(f));
}

// The built arithmetic maps: Normal1, Normal2, Normal4, Normal8, Normal16,
// DS228, MapDouble.
template <class F>
decltype(auto) IrsSwitchMapNoInd(Irs::Map m, F&& f) {
  return IrsSwitchDetail::map<IrsSwitchDetail::kMapNoInd>(m, "IrsSwitchMapNoInd", std::forward<F>(f));
}

// All nine arithmetic maps, Normal1 .. MapComplex.
template <class F>
decltype(auto) IrsSwitchMapNoIndAll(Irs::Map m, F&& f) {
  return IrsSwitchDetail::map<IrsSwitchDetail::kMapNoIndAll>(m, "IrsSwitchMapNoIndAll", std::forward<F>(f));
}

// The built arithmetic maps and the five indexed maps.
template <class F>
decltype(auto) IrsSwitchMapPlusInd(Irs::Map m, F&& f) {
  return IrsSwitchDetail::map<IrsSwitchDetail::kMapPlusInd>(m, "IrsSwitchMapPlusInd", std::forward<F>(f));
}

// The built arithmetic maps, MapComplex excluded whatever its switch.
template <class F>
decltype(auto) IrsSwitchMapNoIndNoComplex(Irs::Map m, F&& f) {
  return IrsSwitchDetail::map<IrsSwitchDetail::kMapNoIndNoComplex>(m, "IrsSwitchMapNoIndNoComplex", std::forward<F>(f));
}

// The built arithmetic maps of 8 or more bits: Normal8, Normal16, DS228,
// MapDouble.
template <class F>
decltype(auto) IrsSwitchMapNoIndNo124(Irs::Map m, F&& f) {
  return IrsSwitchDetail::map<IrsSwitchDetail::kMapNoIndNo124>(m, "IrsSwitchMapNoIndNo124", std::forward<F>(f));
}

// A pair: the index's data type among the built integer data types, the other
// among the built data types; f(indexTag, dataTypeTag).
template <class F>
decltype(auto) IrsSwitchIndDataType_DataType(IgcDataTypeId indexDt, IgcDataTypeId dt, F&& f) {
  constexpr const char* family = "IrsSwitchIndDataType_DataType";
  return IrsSwitchDetail::dataType<IrsSwitchDetail::kIndDataType>(
      indexDt, family, [&](auto indexTag) -> decltype(auto) {
        return IrsSwitchDetail::dataType<IrsSwitchDetail::kDataType>(
            dt, family, [&](auto dataTag) -> decltype(auto) { return f(indexTag, dataTag); });
      });
}
