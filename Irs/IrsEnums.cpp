/*
 * Turns enumeration values into printable names, and an Irs::Map into the data type of its
 * samples, by indexing constant arrays with the enumeration value. The name functions share one
 * bounds check and answer a bad value with a fallback text, so they can be used while reporting an
 * error. The data type functions throw on a bad value instead, because their result steers further
 * work. The arrays are constant, so the functions need no locking or set-up.
 */
#include "Irs/IrsEnums.h"

#include <iterator>

#include "Igc/IgcException.h"

namespace {

// Count is deduced from the array argument, so the bound follows the list when names are added.
template <int Count>
const char* nameOf(const char* const (&names)[Count], int value, const char* unrecognized) noexcept {
  // Both bounds are tested before the read, so a negative value gets the fallback as well. The
  // result points to a string literal and must not be freed.
  return value >= 0 && value < Count ? names[value] : unrecognized;
}

constexpr const char* kDataTypeNames[] = {"IgcDtBit1Id",  "IgcDtBit2Id",  "IgcDtBit4Id",   "IgcDtBit8Id",
                                          "IgcDtBit16Id", "IgcDtFloatId", "IgcDtDoubleId", "IgcDtComplexId"};
// The assertion compares counts only. Two swapped names would still compile, so the order has to
// be kept equal to the enumeration by hand; the same holds for the lists below.
static_assert(std::size(kDataTypeNames) == kIgcDataTypeCount);

// A new map needs an entry at the same position here and in kMapDataTypes: index 5 is DS228 here
// and IgcDtBit8Id there.
constexpr const char* kMapNames[] = {"Normal1", "Normal2",  "Normal4",   "Normal8",    "Normal16",
                                     "DS228",   "MapFloat", "MapDouble", "MapComplex", "MapInd1",
                                     "MapInd2", "MapInd4",  "MapInd8",   "MapInd16"};
static_assert(std::size(kMapNames) == Irs::kMapCount);

constexpr const char* kColorGroupNames[] = {"NoColorGroup", "CG_RGB",  "CG_CMYK", "CG_Matte",
                                            "CG_Mono",      "CG_Pure", "CG_Index"};
static_assert(std::size(kColorGroupNames) == Irs::kColorGroupCount);

constexpr const char* kValueCaseNames[] = {"Solid", "Raster", "RasterInv", "Zero", "One", "Encoded"};
static_assert(std::size(kValueCaseNames) == Irs::kValueCaseCount);

constexpr const char* kCompSemanticsNames[] = {"NoCompSemantics", "SemPad",   "SemMatte",  "SemMono",   "SemRGB_R",
                                               "SemRGB_G",        "SemRGB_B", "SemCMYK_C", "SemCMYK_M", "SemCMYK_Y",
                                               "SemCMYK_K",       "SemPure",  "SemIndex"};
static_assert(std::size(kCompSemanticsNames) == Irs::kCompSemanticsCount);

// clang-format off
constexpr const char* kCompDefNames[] = {
    "NoCompDefId",
    "IdMono1", "IdMono2", "IdMono4", "IdMono8", "IdMono16", "IdMonoF", "IdMonoD", "IdMonoC",
    "IdMatte1", "IdMatte2", "IdMatte4", "IdMatte8", "IdMatte16", "IdMatteF", "IdMatteD", "IdMatteC",
    "IdPad1", "IdPad2", "IdPad4", "IdPad8",
    "IdRGB_R1", "IdRGB_R2", "IdRGB_R4", "IdRGB_R8", "IdRGB_R16", "IdRGB_RF", "IdRGB_RD", "IdRGB_RC",
    "IdRGB_G1", "IdRGB_G2", "IdRGB_G4", "IdRGB_G8", "IdRGB_G16", "IdRGB_GF", "IdRGB_GD", "IdRGB_GC",
    "IdRGB_B1", "IdRGB_B2", "IdRGB_B4", "IdRGB_B8", "IdRGB_B16", "IdRGB_BF", "IdRGB_BD", "IdRGB_BC",
    "IdCMYK_C1", "IdCMYK_C2", "IdCMYK_C4", "IdCMYK_C8", "IdCMYK_C16", "IdCMYK_CF", "IdCMYK_CD", "IdCMYK_CC",
    "IdCMYK_M1", "IdCMYK_M2", "IdCMYK_M4", "IdCMYK_M8", "IdCMYK_M16", "IdCMYK_MF", "IdCMYK_MD", "IdCMYK_MC",
    "IdCMYK_Y1", "IdCMYK_Y2", "IdCMYK_Y4", "IdCMYK_Y8", "IdCMYK_Y16", "IdCMYK_YF", "IdCMYK_YD", "IdCMYK_YC",
    "IdCMYK_K1", "IdCMYK_K2", "IdCMYK_K4", "IdCMYK_K8", "IdCMYK_K16", "IdCMYK_KF", "IdCMYK_KD", "IdCMYK_KC",
    "IdYMCK228_C", "IdYMCK228_M", "IdYMCK228_Y", "IdYMCK228_K",
    "IdIndex1", "IdIndex2", "IdIndex4", "IdIndex8", "IdIndex16",
    "IdGeneric1", "IdGeneric2", "IdGeneric4", "IdGeneric8", "IdGeneric16", "IdGenericF", "IdGenericD", "IdGenericC",
};
// clang-format on
static_assert(std::size(kCompDefNames) == Irs::kCompDefCount);

constexpr const char* kFilterNames[] = {"NoFilterId", "FourierBox", "Bilinear", "Biquadric", "Lanczos2", "Lanczos3"};
static_assert(std::size(kFilterNames) == Irs::kFilterIdCount);

// Map to data type.
constexpr IgcDataTypeId kMapDataTypes[] = {IgcDtBit1Id, IgcDtBit2Id,  IgcDtBit4Id,   IgcDtBit8Id,    IgcDtBit16Id,
                                           IgcDtBit8Id, IgcDtFloatId, IgcDtDoubleId, IgcDtComplexId, IgcDtBit1Id,
                                           IgcDtBit2Id, IgcDtBit4Id,  IgcDtBit8Id,   IgcDtBit16Id};
// Several maps share a data type, so the table can't be inverted: Normal8, DS228 and MapInd8, at
// 3, 5 and 12, all give IgcDtBit8Id.
static_assert(std::size(kMapDataTypes) == Irs::kMapCount);

// Build switches in IgcDataTypeId order, fixed at compile time; a changed order would report the
// wrong type as built.
constexpr bool kDataTypeBuilt[] = {IGC_IRS_BIT1_ON,  IGC_IRS_BIT2_ON,  IGC_IRS_BIT4_ON,   IGC_IRS_BIT8_ON,
                                   IGC_IRS_BIT16_ON, IGC_IRS_FLOAT_ON, IGC_IRS_DOUBLE_ON, IGC_IRS_COMPLEX_ON};

}  // namespace

const char* IgcDataTypeIdName(int v) noexcept { return nameOf(kDataTypeNames, v, "<unrecognized IgcDataTypeId>"); }
// The parameter is an int, so a raw value can be passed without a cast: with 14 maps, 13 gives
// "MapInd16" and 14 the fallback.
const char* IrsMapName(int v) noexcept { return nameOf(kMapNames, v, "<unrecognized Map>"); }
const char* IrsColorGroupName(int v) noexcept { return nameOf(kColorGroupNames, v, "<unrecognized ColorGroup>"); }
const char* IrsValueCaseName(int v) noexcept { return nameOf(kValueCaseNames, v, "<unrecognized ValueCase>"); }
const char* IrsCompSemanticsName(int v) noexcept {
  return nameOf(kCompSemanticsNames, v, "<unrecognized CompSemantics>");
}
const char* IrsCompDefIdName(int v) noexcept { return nameOf(kCompDefNames, v, "<unrecognized CompDefId>"); }
const char* IrsFilterIdName(int v) noexcept { return nameOf(kFilterNames, v, "<unrecognized FilterId>"); }

IgcDataTypeId IrsMapDataType(Irs::Map map) {
  // The throw doesn't return, so the array read below sees only indexes from 0 to kMapCount - 1.
  if (map < 0 || map >= Irs::kMapCount) IgcThrowUnsupported(IgcNewWhere("IrsEnums", __LINE__), "Unexpected Irs::Map");
  return kMapDataTypes[map];
}

// Hands back its argument unchanged, which lets a caller check and use the value in one
// expression.
IgcDataTypeId IrsDataTypeCheck(IgcDataTypeId dataType) {
  if (dataType < 0 || dataType >= kIgcDataTypeCount)
    IgcThrowUnsupported(IgcNewWhere("IrsEnums", __LINE__), "Unexpected IgcDataTypeId");
  return dataType;
}

// The check runs before the subscript, so a value out of range throws; false means a valid type
// that is switched off.
bool IrsDataTypeBuilt(IgcDataTypeId dataType) { return kDataTypeBuilt[IrsDataTypeCheck(dataType)]; }
