#pragma once
// The enumerations of the pixel model: sample data types, component maps,
// colour groups, buffer value cases, component semantics and definitions,
// pixel type ids and resampling filters. All are plain integers from 0 with
// a fixed 32-bit underlying type, so any integer value can be held and
// checked. Their name functions give the static name of a value and a fixed
// text for any other value.

#include <cstdint>

#include "Irs/IrsBuildSwitches.h"

// The type in which one sample is held.
enum IgcDataTypeId : int32_t {
  IgcDtBit1Id = 0,
  IgcDtBit2Id,
  IgcDtBit4Id,
  IgcDtBit8Id,
  IgcDtBit16Id,
  IgcDtFloatId,
  IgcDtDoubleId,
  IgcDtComplexId,
};
inline constexpr int kIgcDataTypeCount = 8;

namespace Irs {

// How the samples of one component encode their value.
enum Map : int32_t {
  Normal1 = 0,
  Normal2,
  Normal4,
  Normal8,
  Normal16,
  DS228,  // code c stands for (c - 28) / 200
  MapFloat,
  MapDouble,
  MapComplex,
  MapInd1,
  MapInd2,
  MapInd4,
  MapInd8,
  MapInd16,
};
inline constexpr int kMapCount = 14;

enum ColorGroup : int32_t {
  NoColorGroup = 0,
  CG_RGB,
  CG_CMYK,
  CG_Matte,
  CG_Mono,
  CG_Pure,
  CG_Index,
};
inline constexpr int kColorGroupCount = 7;

// How a buffer holds the values of one of its planes.
enum ValueCase : int32_t {
  Solid = 0,
  Raster,
  RasterInv,
  Zero,
  One,
  Encoded,
};
inline constexpr int kValueCaseCount = 6;

enum CompSemantics : int32_t {
  NoCompSemantics = 0,
  SemPad,
  SemMatte,
  SemMono,
  SemRGB_R,
  SemRGB_G,
  SemRGB_B,
  SemCMYK_C,
  SemCMYK_M,
  SemCMYK_Y,
  SemCMYK_K,
  SemPure,
  SemIndex,
};
inline constexpr int kCompSemanticsCount = 13;

// One (map, semantics) pair; see IrsCompDefOf.
enum CompDefId : int32_t {
  NoCompDefId = 0,
  // clang-format off
  IdMono1, IdMono2, IdMono4, IdMono8, IdMono16, IdMonoF, IdMonoD, IdMonoC,
  IdMatte1, IdMatte2, IdMatte4, IdMatte8, IdMatte16, IdMatteF, IdMatteD, IdMatteC,
  IdPad1, IdPad2, IdPad4, IdPad8,
  IdRGB_R1, IdRGB_R2, IdRGB_R4, IdRGB_R8, IdRGB_R16, IdRGB_RF, IdRGB_RD, IdRGB_RC,
  IdRGB_G1, IdRGB_G2, IdRGB_G4, IdRGB_G8, IdRGB_G16, IdRGB_GF, IdRGB_GD, IdRGB_GC,
  IdRGB_B1, IdRGB_B2, IdRGB_B4, IdRGB_B8, IdRGB_B16, IdRGB_BF, IdRGB_BD, IdRGB_BC,
  IdCMYK_C1, IdCMYK_C2, IdCMYK_C4, IdCMYK_C8, IdCMYK_C16, IdCMYK_CF, IdCMYK_CD, IdCMYK_CC,
  IdCMYK_M1, IdCMYK_M2, IdCMYK_M4, IdCMYK_M8, IdCMYK_M16, IdCMYK_MF, IdCMYK_MD, IdCMYK_MC,
  IdCMYK_Y1, IdCMYK_Y2, IdCMYK_Y4, IdCMYK_Y8, IdCMYK_Y16, IdCMYK_YF, IdCMYK_YD, IdCMYK_YC,
  IdCMYK_K1, IdCMYK_K2, IdCMYK_K4, IdCMYK_K8, IdCMYK_K16, IdCMYK_KF, IdCMYK_KD, IdCMYK_KC,
  IdYMCK228_C, IdYMCK228_M, IdYMCK228_Y, IdYMCK228_K,
  IdIndex1, IdIndex2, IdIndex4, IdIndex8, IdIndex16,
  IdGeneric1, IdGeneric2, IdGeneric4, IdGeneric8, IdGeneric16, IdGenericF, IdGenericD, IdGenericC,
  // clang-format on
};
inline constexpr int kCompDefCount = 94;
static_assert(IdMatte1 == 9 && IdPad1 == 17 && IdRGB_R1 == 21 && IdCMYK_C1 == 45 && IdYMCK228_C == 77 &&
              IdIndex1 == 81 && IdGeneric1 == 86 && IdGenericC == kCompDefCount - 1);

// The pixel types of the pixel type table (IrsPixelTypeTable.h).
enum PixelTypeId : int32_t {
  NoPixelTypeId = 0,
  // clang-format off
  Matte1, Matte2, Matte4, Matte, Matte16, MatteF, MatteD, MatteC,
  Matte1Inv, Matte2Inv, Matte4Inv, MatteInv, Matte16Inv, MatteFInv, MatteDInv, MatteCInv,
  Matte3A, Matte3AInv,
  BW1, BW2, BW4, BW, BW16, BWF, BWD, BWC,
  BW1U, BW2U, BW4U, BWU, BW16U, BWFU, BWDU, BWCU,
  WB1, WB2, WB4, WB, WB16, WBF, WBD, WBC,
  WB1U, WB2U, WB4U, WBU, WB16U, WBFU, WBDU, WBCU,
  RGB1, RGB2, RGB4, RGB, RGB16, RGBF, RGBD, RGBC,
  RGB1U, RGB2U, RGB4U, RGBU, RGB16U, RGBFU, RGBDU, RGBCU,
  RGB3A, RGB3AU,
  BGR, BGR16, BGRU, BGR16U,
  xRGB, xRGBU, xBGR, xBGRU, BGRx, BGRxU,
  CMYK1, CMYK2, CMYK4, CMYK, CMYK16, CMYKF, CMYKD, CMYKC,
  CMYK1U, CMYK2U, CMYK4U, CMYKU, CMYK16U, CMYKFU, CMYKDU, CMYKCU,
  CMYK228, CMYK228U, YMCK228, YMCK228U,
  COnly, COnlyU, MOnly, MOnlyU, YOnly, YOnlyU, KOnly, KOnlyU,
  Index1, Index2, Index4, Index, Index16,
  GenericOne1, GenericOne2, GenericOne4, GenericOne, GenericOne16, GenericOneF, GenericOneD, GenericOneC,
  GenericTwo1, GenericTwo2, GenericTwo4, GenericTwo, GenericTwo16, GenericTwoF, GenericTwoD, GenericTwoC,
  GenericThree1, GenericThree2, GenericThree4, GenericThree, GenericThree16, GenericThreeF, GenericThreeD, GenericThreeC,
  GenericFour1, GenericFour2, GenericFour4, GenericFour, GenericFour16, GenericFourF, GenericFourD, GenericFourC,
  GenericFive1, GenericFive2, GenericFive4, GenericFive, GenericFive16, GenericFiveF, GenericFiveD, GenericFiveC,
  GenericSix1, GenericSix2, GenericSix4, GenericSix, GenericSix16, GenericSixF, GenericSixD, GenericSixC,
  // clang-format on
};
inline constexpr int kPixelTypeCount = 160;
static_assert(RGB == 54 && BGR == 69 && Index1 == 107 && GenericSixC == kPixelTypeCount - 1);

enum FilterId : int32_t {
  NoFilterId = 0,
  FourierBox,
  Bilinear,
  Biquadric,
  Lanczos2,
  Lanczos3,
};
inline constexpr int kFilterIdCount = 6;

}  // namespace Irs

// The unqualified names under which the rest of the engine knows these types;
// their enumerators stay in Irs (Irs::Solid, Irs::SemPad, Irs::RGB, ...).
using ValueCase = Irs::ValueCase;
using CompSemantics = Irs::CompSemantics;
using CompDefId = Irs::CompDefId;
using PixelTypeId = Irs::PixelTypeId;

// Name functions: the static name of a value, or "<unrecognized ...>".
const char* IgcDataTypeIdName(int dataType) noexcept;
const char* IrsMapName(int map) noexcept;
const char* IrsColorGroupName(int colorGroup) noexcept;
const char* IrsValueCaseName(int valueCase) noexcept;
const char* IrsCompSemanticsName(int semantics) noexcept;
const char* IrsCompDefIdName(int compDef) noexcept;
const char* IrsFilterIdName(int filter) noexcept;
// Defined with the pixel type table.
const char* IrsPixelTypeName(int pixelType) noexcept;

// The data type of a map's samples; raises IgcEx_Unsupported "Unexpected
// Irs::Map" for a value outside the fourteen maps.
IgcDataTypeId IrsMapDataType(Irs::Map map);
// The data type unchanged when it is one of the eight; raises
// IgcEx_Unsupported "Unexpected IgcDataTypeId" otherwise.
IgcDataTypeId IrsDataTypeCheck(IgcDataTypeId dataType);
// Whether buffers of the data type can be made (its IGC_IRS_*_ON switch);
// raises "Unexpected IgcDataTypeId" for a value outside the eight.
bool IrsDataTypeBuilt(IgcDataTypeId dataType);
