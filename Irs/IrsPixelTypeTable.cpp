// The constant tables of the pixel model: component definitions, pixel type
// descriptors and pixel type names.

#include "Irs/IrsPixelType.h"

#include <cstring>

using namespace Irs;

namespace IrsPixelTypeDetail {

// Indexed by CompDefId: {map, semantics}.
const IrsCompDef kCompDefs[kCompDefCount] = {
    {Normal8, NoCompSemantics},  // NoCompDefId
    {Normal1, SemMono},          // IdMono1
    {Normal2, SemMono},          // IdMono2
    {Normal4, SemMono},          // IdMono4
    {Normal8, SemMono},          // IdMono8
    {Normal16, SemMono},         // IdMono16
    {MapFloat, SemMono},         // IdMonoF
    {MapDouble, SemMono},        // IdMonoD
    {MapComplex, SemMono},       // IdMonoC
    {Normal1, SemMatte},         // IdMatte1
    {Normal2, SemMatte},         // IdMatte2
    {Normal4, SemMatte},         // IdMatte4
    {Normal8, SemMatte},         // IdMatte8
    {Normal16, SemMatte},        // IdMatte16
    {MapFloat, SemMatte},        // IdMatteF
    {MapDouble, SemMatte},       // IdMatteD
    {MapComplex, SemMatte},      // IdMatteC
    {Normal1, SemPad},           // IdPad1
    {Normal2, SemPad},           // IdPad2
    {Normal4, SemPad},           // IdPad4
    {Normal8, SemPad},           // IdPad8
    {Normal1, SemRGB_R},         // IdRGB_R1
    {Normal2, SemRGB_R},         // IdRGB_R2
    {Normal4, SemRGB_R},         // IdRGB_R4
    {Normal8, SemRGB_R},         // IdRGB_R8
    {Normal16, SemRGB_R},        // IdRGB_R16
    {MapFloat, SemRGB_R},        // IdRGB_RF
    {MapDouble, SemRGB_R},       // IdRGB_RD
    {MapComplex, SemRGB_R},      // IdRGB_RC
    {Normal1, SemRGB_G},         // IdRGB_G1
    {Normal2, SemRGB_G},         // IdRGB_G2
    {Normal4, SemRGB_G},         // IdRGB_G4
    {Normal8, SemRGB_G},         // IdRGB_G8
    {Normal16, SemRGB_G},        // IdRGB_G16
    {MapFloat, SemRGB_G},        // IdRGB_GF
    {MapDouble, SemRGB_G},       // IdRGB_GD
    {MapComplex, SemRGB_G},      // IdRGB_GC
    {Normal1, SemRGB_B},         // IdRGB_B1
    {Normal2, SemRGB_B},         // IdRGB_B2
    {Normal4, SemRGB_B},         // IdRGB_B4
    {Normal8, SemRGB_B},         // IdRGB_B8
    {Normal16, SemRGB_B},        // IdRGB_B16
    {MapFloat, SemRGB_B},        // IdRGB_BF
    {MapDouble, SemRGB_B},       // IdRGB_BD
    {MapComplex, SemRGB_B},      // IdRGB_BC
    {Normal1, SemCMYK_C},        // IdCMYK_C1
    {Normal2, SemCMYK_C},        // IdCMYK_C2
    {Normal4, SemCMYK_C},        // IdCMYK_C4
    {Normal8, SemCMYK_C},        // IdCMYK_C8
    {Normal16, SemCMYK_C},       // IdCMYK_C16
    {MapFloat, SemCMYK_C},       // IdCMYK_CF
    {MapDouble, SemCMYK_C},      // IdCMYK_CD
    {MapComplex, SemCMYK_C},     // IdCMYK_CC
    {Normal1, SemCMYK_M},        // IdCMYK_M1
    {Normal2, SemCMYK_M},        // IdCMYK_M2
    {Normal4, SemCMYK_M},        // IdCMYK_M4
    {Normal8, SemCMYK_M},        // IdCMYK_M8
    {Normal16, SemCMYK_M},       // IdCMYK_M16
    {MapFloat, SemCMYK_M},       // IdCMYK_MF
    {MapDouble, SemCMYK_M},      // IdCMYK_MD
    {MapComplex, SemCMYK_M},     // IdCMYK_MC
    {Normal1, SemCMYK_Y},        // IdCMYK_Y1
    {Normal2, SemCMYK_Y},        // IdCMYK_Y2
    {Normal4, SemCMYK_Y},        // IdCMYK_Y4
    {Normal8, SemCMYK_Y},        // IdCMYK_Y8
    {Normal16, SemCMYK_Y},       // IdCMYK_Y16
    {MapFloat, SemCMYK_Y},       // IdCMYK_YF
    {MapDouble, SemCMYK_Y},      // IdCMYK_YD
    {MapComplex, SemCMYK_Y},     // IdCMYK_YC
    {Normal1, SemCMYK_K},        // IdCMYK_K1
    {Normal2, SemCMYK_K},        // IdCMYK_K2
    {Normal4, SemCMYK_K},        // IdCMYK_K4
    {Normal8, SemCMYK_K},        // IdCMYK_K8
    {Normal16, SemCMYK_K},       // IdCMYK_K16
    {MapFloat, SemCMYK_K},       // IdCMYK_KF
    {MapDouble, SemCMYK_K},      // IdCMYK_KD
    {MapComplex, SemCMYK_K},     // IdCMYK_KC
    {DS228, SemCMYK_C},          // IdYMCK228_C
    {DS228, SemCMYK_M},          // IdYMCK228_M
    {DS228, SemCMYK_Y},          // IdYMCK228_Y
    {DS228, SemCMYK_K},          // IdYMCK228_K
    {MapInd1, SemIndex},         // IdIndex1
    {MapInd2, SemIndex},         // IdIndex2
    {MapInd4, SemIndex},         // IdIndex4
    {MapInd8, SemIndex},         // IdIndex8
    {MapInd16, SemIndex},        // IdIndex16
    {Normal1, SemPure},          // IdGeneric1
    {Normal2, SemPure},          // IdGeneric2
    {Normal4, SemPure},          // IdGeneric4
    {Normal8, SemPure},          // IdGeneric8
    {Normal16, SemPure},         // IdGeneric16
    {MapFloat, SemPure},         // IdGenericF
    {MapDouble, SemPure},        // IdGenericD
    {MapComplex, SemPure},       // IdGenericC
};

// Indexed by PixelTypeId: {colour group, inverted, partner, canonical, matte,
// data type, bits per pixel, isInverted, takesMatte, isPremultiplied,
// isAdditive, isGeneric, isIndexed, components, colour components,
// {components}}.
// clang-format off
const IrsPixelTypeDesc kTable[kPixelTypeCount] = {
    {CG_RGB, NoPixelTypeId, NoPixelTypeId, NoPixelTypeId, NoPixelTypeId, IgcDtBit1Id, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}},  // 0 NoPixelTypeId
    {CG_Matte, Matte1Inv, NoPixelTypeId, Matte1, Matte1, IgcDtBit1Id, 1, 0, 0, 0, 1, 0, 0, 1, 1, {IdMatte1}},  // 1 Matte1
    {CG_Matte, Matte2Inv, NoPixelTypeId, Matte2, Matte2, IgcDtBit2Id, 2, 0, 0, 0, 1, 0, 0, 1, 1, {IdMatte2}},  // 2 Matte2
    {CG_Matte, Matte4Inv, NoPixelTypeId, Matte4, Matte4, IgcDtBit4Id, 4, 0, 0, 0, 1, 0, 0, 1, 1, {IdMatte4}},  // 3 Matte4
    {CG_Matte, MatteInv, NoPixelTypeId, Matte, Matte, IgcDtBit8Id, 8, 0, 0, 0, 1, 0, 0, 1, 1, {IdMatte8}},  // 4 Matte
    {CG_Matte, Matte16Inv, NoPixelTypeId, Matte16, Matte16, IgcDtBit16Id, 16, 0, 0, 0, 1, 0, 0, 1, 1, {IdMatte16}},  // 5 Matte16
    {CG_Matte, MatteFInv, NoPixelTypeId, MatteF, MatteF, IgcDtFloatId, 32, 0, 0, 0, 1, 0, 0, 1, 1, {IdMatteF}},  // 6 MatteF
    {CG_Matte, MatteDInv, NoPixelTypeId, MatteD, MatteD, IgcDtDoubleId, 64, 0, 0, 0, 1, 0, 0, 1, 1, {IdMatteD}},  // 7 MatteD
    {CG_Matte, MatteCInv, NoPixelTypeId, MatteC, MatteC, IgcDtComplexId, 128, 0, 0, 0, 1, 0, 0, 1, 1, {IdMatteC}},  // 8 MatteC
    {CG_Matte, Matte1, NoPixelTypeId, Matte1, Matte1, IgcDtBit1Id, 1, 1, 0, 0, 1, 0, 0, 1, 1, {IdMatte1}},  // 9 Matte1Inv
    {CG_Matte, Matte2, NoPixelTypeId, Matte2, Matte2, IgcDtBit2Id, 2, 1, 0, 0, 1, 0, 0, 1, 1, {IdMatte2}},  // 10 Matte2Inv
    {CG_Matte, Matte4, NoPixelTypeId, Matte4, Matte4, IgcDtBit4Id, 4, 1, 0, 0, 1, 0, 0, 1, 1, {IdMatte4}},  // 11 Matte4Inv
    {CG_Matte, Matte, NoPixelTypeId, Matte, Matte, IgcDtBit8Id, 8, 1, 0, 0, 1, 0, 0, 1, 1, {IdMatte8}},  // 12 MatteInv
    {CG_Matte, Matte16, NoPixelTypeId, Matte16, Matte16, IgcDtBit16Id, 16, 1, 0, 0, 1, 0, 0, 1, 1, {IdMatte16}},  // 13 Matte16Inv
    {CG_Matte, MatteF, NoPixelTypeId, MatteF, MatteF, IgcDtFloatId, 32, 1, 0, 0, 1, 0, 0, 1, 1, {IdMatteF}},  // 14 MatteFInv
    {CG_Matte, MatteD, NoPixelTypeId, MatteD, MatteD, IgcDtDoubleId, 64, 1, 0, 0, 1, 0, 0, 1, 1, {IdMatteD}},  // 15 MatteDInv
    {CG_Matte, MatteC, NoPixelTypeId, MatteC, MatteC, IgcDtComplexId, 128, 1, 0, 0, 1, 0, 0, 1, 1, {IdMatteC}},  // 16 MatteCInv
    {CG_Matte, Matte3AInv, NoPixelTypeId, Matte3A, Matte, IgcDtBit8Id, 24, 0, 0, 0, 1, 0, 0, 3, 3, {IdMatte8, IdMatte8, IdMatte8}},  // 17 Matte3A
    {CG_Matte, Matte3A, NoPixelTypeId, Matte3A, Matte, IgcDtBit8Id, 24, 1, 0, 0, 1, 0, 0, 3, 3, {IdMatte8, IdMatte8, IdMatte8}},  // 18 Matte3AInv
    {CG_Mono, NoPixelTypeId, BW1U, BW1, Matte1, IgcDtBit1Id, 1, 0, 1, 1, 1, 0, 0, 1, 1, {IdMono1}},  // 19 BW1
    {CG_Mono, NoPixelTypeId, BW2U, BW2, Matte2, IgcDtBit2Id, 2, 0, 1, 1, 1, 0, 0, 1, 1, {IdMono2}},  // 20 BW2
    {CG_Mono, NoPixelTypeId, BW4U, BW4, Matte4, IgcDtBit4Id, 4, 0, 1, 1, 1, 0, 0, 1, 1, {IdMono4}},  // 21 BW4
    {CG_Mono, NoPixelTypeId, BWU, BW, Matte, IgcDtBit8Id, 8, 0, 1, 1, 1, 0, 0, 1, 1, {IdMono8}},  // 22 BW
    {CG_Mono, NoPixelTypeId, BW16U, BW16, Matte16, IgcDtBit16Id, 16, 0, 1, 1, 1, 0, 0, 1, 1, {IdMono16}},  // 23 BW16
    {CG_Mono, NoPixelTypeId, BWFU, BWF, MatteF, IgcDtFloatId, 32, 0, 1, 1, 1, 0, 0, 1, 1, {IdMonoF}},  // 24 BWF
    {CG_Mono, NoPixelTypeId, BWDU, BWD, MatteD, IgcDtDoubleId, 64, 0, 1, 1, 1, 0, 0, 1, 1, {IdMonoD}},  // 25 BWD
    {CG_Mono, NoPixelTypeId, BWCU, BWC, MatteC, IgcDtComplexId, 128, 0, 1, 1, 1, 0, 0, 1, 1, {IdMonoC}},  // 26 BWC
    {CG_Mono, NoPixelTypeId, BW1, BW1, Matte1, IgcDtBit1Id, 1, 0, 1, 0, 1, 0, 0, 1, 1, {IdMono1}},  // 27 BW1U
    {CG_Mono, NoPixelTypeId, BW2, BW2, Matte2, IgcDtBit2Id, 2, 0, 1, 0, 1, 0, 0, 1, 1, {IdMono2}},  // 28 BW2U
    {CG_Mono, NoPixelTypeId, BW4, BW4, Matte4, IgcDtBit4Id, 4, 0, 1, 0, 1, 0, 0, 1, 1, {IdMono4}},  // 29 BW4U
    {CG_Mono, NoPixelTypeId, BW, BW, Matte, IgcDtBit8Id, 8, 0, 1, 0, 1, 0, 0, 1, 1, {IdMono8}},  // 30 BWU
    {CG_Mono, NoPixelTypeId, BW16, BW16, Matte16, IgcDtBit16Id, 16, 0, 1, 0, 1, 0, 0, 1, 1, {IdMono16}},  // 31 BW16U
    {CG_Mono, NoPixelTypeId, BWF, BWF, MatteF, IgcDtFloatId, 32, 0, 1, 0, 1, 0, 0, 1, 1, {IdMonoF}},  // 32 BWFU
    {CG_Mono, NoPixelTypeId, BWD, BWD, MatteD, IgcDtDoubleId, 64, 0, 1, 0, 1, 0, 0, 1, 1, {IdMonoD}},  // 33 BWDU
    {CG_Mono, NoPixelTypeId, BWC, BWC, MatteC, IgcDtComplexId, 128, 0, 1, 0, 1, 0, 0, 1, 1, {IdMonoC}},  // 34 BWCU
    {CG_Mono, NoPixelTypeId, WB1U, WB1, Matte1, IgcDtBit1Id, 1, 0, 1, 1, 0, 0, 0, 1, 1, {IdMono1}},  // 35 WB1
    {CG_Mono, NoPixelTypeId, WB2U, WB2, Matte2, IgcDtBit2Id, 2, 0, 1, 1, 0, 0, 0, 1, 1, {IdMono2}},  // 36 WB2
    {CG_Mono, NoPixelTypeId, WB4U, WB4, Matte4, IgcDtBit4Id, 4, 0, 1, 1, 0, 0, 0, 1, 1, {IdMono4}},  // 37 WB4
    {CG_Mono, NoPixelTypeId, WBU, WB, Matte, IgcDtBit8Id, 8, 0, 1, 1, 0, 0, 0, 1, 1, {IdMono8}},  // 38 WB
    {CG_Mono, NoPixelTypeId, WB16U, WB16, Matte16, IgcDtBit16Id, 16, 0, 1, 1, 0, 0, 0, 1, 1, {IdMono16}},  // 39 WB16
    {CG_Mono, NoPixelTypeId, WBFU, WBF, MatteF, IgcDtFloatId, 32, 0, 1, 1, 0, 0, 0, 1, 1, {IdMonoF}},  // 40 WBF
    {CG_Mono, NoPixelTypeId, WBDU, WBD, MatteD, IgcDtDoubleId, 64, 0, 1, 1, 0, 0, 0, 1, 1, {IdMonoD}},  // 41 WBD
    {CG_Mono, NoPixelTypeId, WBCU, WBC, MatteC, IgcDtComplexId, 128, 0, 1, 1, 0, 0, 0, 1, 1, {IdMonoC}},  // 42 WBC
    {CG_Mono, NoPixelTypeId, WB1, WB1, Matte1, IgcDtBit1Id, 1, 0, 1, 0, 0, 0, 0, 1, 1, {IdMono1}},  // 43 WB1U
    {CG_Mono, NoPixelTypeId, WB2, WB2, Matte2, IgcDtBit2Id, 2, 0, 1, 0, 0, 0, 0, 1, 1, {IdMono2}},  // 44 WB2U
    {CG_Mono, NoPixelTypeId, WB4, WB4, Matte4, IgcDtBit4Id, 4, 0, 1, 0, 0, 0, 0, 1, 1, {IdMono4}},  // 45 WB4U
    {CG_Mono, NoPixelTypeId, WB, WB, Matte, IgcDtBit8Id, 8, 0, 1, 0, 0, 0, 0, 1, 1, {IdMono8}},  // 46 WBU
    {CG_Mono, NoPixelTypeId, WB16, WB16, Matte16, IgcDtBit16Id, 16, 0, 1, 0, 0, 0, 0, 1, 1, {IdMono16}},  // 47 WB16U
    {CG_Mono, NoPixelTypeId, WBF, WBF, MatteF, IgcDtFloatId, 32, 0, 1, 0, 0, 0, 0, 1, 1, {IdMonoF}},  // 48 WBFU
    {CG_Mono, NoPixelTypeId, WBD, WBD, MatteD, IgcDtDoubleId, 64, 0, 1, 0, 0, 0, 0, 1, 1, {IdMonoD}},  // 49 WBDU
    {CG_Mono, NoPixelTypeId, WBC, WBC, MatteC, IgcDtComplexId, 128, 0, 1, 0, 0, 0, 0, 1, 1, {IdMonoC}},  // 50 WBCU
    {CG_RGB, NoPixelTypeId, RGB1U, RGB1, Matte1, IgcDtBit1Id, 3, 0, 1, 1, 1, 0, 0, 3, 3, {IdRGB_R1, IdRGB_G1, IdRGB_B1}},  // 51 RGB1
    {CG_RGB, NoPixelTypeId, RGB2U, RGB2, Matte2, IgcDtBit2Id, 6, 0, 1, 1, 1, 0, 0, 3, 3, {IdRGB_R2, IdRGB_G2, IdRGB_B2}},  // 52 RGB2
    {CG_RGB, NoPixelTypeId, RGB4U, RGB4, Matte4, IgcDtBit4Id, 12, 0, 1, 1, 1, 0, 0, 3, 3, {IdRGB_R4, IdRGB_G4, IdRGB_B4}},  // 53 RGB4
    {CG_RGB, NoPixelTypeId, RGBU, RGB, Matte, IgcDtBit8Id, 24, 0, 1, 1, 1, 0, 0, 3, 3, {IdRGB_R8, IdRGB_G8, IdRGB_B8}},  // 54 RGB
    {CG_RGB, NoPixelTypeId, RGB16U, RGB16, Matte16, IgcDtBit16Id, 48, 0, 1, 1, 1, 0, 0, 3, 3, {IdRGB_R16, IdRGB_G16, IdRGB_B16}},  // 55 RGB16
    {CG_RGB, NoPixelTypeId, RGBFU, RGBF, MatteF, IgcDtFloatId, 96, 0, 1, 1, 1, 0, 0, 3, 3, {IdRGB_RF, IdRGB_GF, IdRGB_BF}},  // 56 RGBF
    {CG_RGB, NoPixelTypeId, RGBDU, RGBD, MatteD, IgcDtDoubleId, 192, 0, 1, 1, 1, 0, 0, 3, 3, {IdRGB_RD, IdRGB_GD, IdRGB_BD}},  // 57 RGBD
    {CG_RGB, NoPixelTypeId, RGBCU, RGBC, MatteC, IgcDtComplexId, 384, 0, 1, 1, 1, 0, 0, 3, 3, {IdRGB_RC, IdRGB_GC, IdRGB_BC}},  // 58 RGBC
    {CG_RGB, NoPixelTypeId, RGB1, RGB1, Matte1, IgcDtBit1Id, 3, 0, 1, 0, 1, 0, 0, 3, 3, {IdRGB_R1, IdRGB_G1, IdRGB_B1}},  // 59 RGB1U
    {CG_RGB, NoPixelTypeId, RGB2, RGB2, Matte2, IgcDtBit2Id, 6, 0, 1, 0, 1, 0, 0, 3, 3, {IdRGB_R2, IdRGB_G2, IdRGB_B2}},  // 60 RGB2U
    {CG_RGB, NoPixelTypeId, RGB4, RGB4, Matte4, IgcDtBit4Id, 12, 0, 1, 0, 1, 0, 0, 3, 3, {IdRGB_R4, IdRGB_G4, IdRGB_B4}},  // 61 RGB4U
    {CG_RGB, NoPixelTypeId, RGB, RGB, Matte, IgcDtBit8Id, 24, 0, 1, 0, 1, 0, 0, 3, 3, {IdRGB_R8, IdRGB_G8, IdRGB_B8}},  // 62 RGBU
    {CG_RGB, NoPixelTypeId, RGB16, RGB16, Matte16, IgcDtBit16Id, 48, 0, 1, 0, 1, 0, 0, 3, 3, {IdRGB_R16, IdRGB_G16, IdRGB_B16}},  // 63 RGB16U
    {CG_RGB, NoPixelTypeId, RGBF, RGBF, MatteF, IgcDtFloatId, 96, 0, 1, 0, 1, 0, 0, 3, 3, {IdRGB_RF, IdRGB_GF, IdRGB_BF}},  // 64 RGBFU
    {CG_RGB, NoPixelTypeId, RGBD, RGBD, MatteD, IgcDtDoubleId, 192, 0, 1, 0, 1, 0, 0, 3, 3, {IdRGB_RD, IdRGB_GD, IdRGB_BD}},  // 65 RGBDU
    {CG_RGB, NoPixelTypeId, RGBC, RGBC, MatteC, IgcDtComplexId, 384, 0, 1, 0, 1, 0, 0, 3, 3, {IdRGB_RC, IdRGB_GC, IdRGB_BC}},  // 66 RGBCU
    {CG_RGB, NoPixelTypeId, RGB3AU, RGB3A, Matte3A, IgcDtBit8Id, 24, 0, 1, 1, 1, 0, 0, 3, 3, {IdRGB_R8, IdRGB_G8, IdRGB_B8}},  // 67 RGB3A
    {CG_RGB, NoPixelTypeId, RGB3A, RGB3A, Matte3A, IgcDtBit8Id, 24, 0, 1, 0, 1, 0, 0, 3, 3, {IdRGB_R8, IdRGB_G8, IdRGB_B8}},  // 68 RGB3AU
    {CG_RGB, NoPixelTypeId, BGRU, BGR, Matte, IgcDtBit8Id, 24, 0, 1, 1, 1, 0, 0, 3, 3, {IdRGB_B8, IdRGB_G8, IdRGB_R8}},  // 69 BGR
    {CG_RGB, NoPixelTypeId, BGR16U, BGR16, Matte16, IgcDtBit16Id, 48, 0, 1, 1, 1, 0, 0, 3, 3, {IdRGB_B16, IdRGB_G16, IdRGB_R16}},  // 70 BGR16
    {CG_RGB, NoPixelTypeId, BGR, BGR, Matte, IgcDtBit8Id, 24, 0, 1, 0, 1, 0, 0, 3, 3, {IdRGB_B8, IdRGB_G8, IdRGB_R8}},  // 71 BGRU
    {CG_RGB, NoPixelTypeId, BGR16, BGR16, Matte16, IgcDtBit16Id, 48, 0, 1, 0, 1, 0, 0, 3, 3, {IdRGB_B16, IdRGB_G16, IdRGB_R16}},  // 72 BGR16U
    {CG_RGB, NoPixelTypeId, xRGBU, xRGB, Matte, IgcDtBit8Id, 32, 0, 1, 1, 1, 0, 0, 4, 3, {IdPad8, IdRGB_R8, IdRGB_G8, IdRGB_B8}},  // 73 xRGB
    {CG_RGB, NoPixelTypeId, xRGB, xRGB, Matte, IgcDtBit8Id, 32, 0, 1, 0, 1, 0, 0, 4, 3, {IdPad8, IdRGB_R8, IdRGB_G8, IdRGB_B8}},  // 74 xRGBU
    {CG_RGB, NoPixelTypeId, xBGRU, xBGR, Matte, IgcDtBit8Id, 32, 0, 1, 1, 1, 0, 0, 4, 3, {IdPad8, IdRGB_B8, IdRGB_G8, IdRGB_R8}},  // 75 xBGR
    {CG_RGB, NoPixelTypeId, xBGR, xBGR, Matte, IgcDtBit8Id, 32, 0, 1, 0, 1, 0, 0, 4, 3, {IdPad8, IdRGB_B8, IdRGB_G8, IdRGB_R8}},  // 76 xBGRU
    {CG_RGB, NoPixelTypeId, BGRxU, BGRx, Matte, IgcDtBit8Id, 32, 0, 1, 1, 1, 0, 0, 4, 3, {IdRGB_B8, IdRGB_G8, IdRGB_R8, IdPad8}},  // 77 BGRx
    {CG_RGB, NoPixelTypeId, BGRx, BGRx, Matte, IgcDtBit8Id, 32, 0, 1, 0, 1, 0, 0, 4, 3, {IdRGB_B8, IdRGB_G8, IdRGB_R8, IdPad8}},  // 78 BGRxU
    {CG_CMYK, NoPixelTypeId, CMYK1U, CMYK1, Matte1, IgcDtBit1Id, 4, 0, 1, 1, 0, 0, 0, 4, 4, {IdCMYK_C1, IdCMYK_M1, IdCMYK_Y1, IdCMYK_K1}},  // 79 CMYK1
    {CG_CMYK, NoPixelTypeId, CMYK2U, CMYK2, Matte2, IgcDtBit2Id, 8, 0, 1, 1, 0, 0, 0, 4, 4, {IdCMYK_C2, IdCMYK_M2, IdCMYK_Y2, IdCMYK_K2}},  // 80 CMYK2
    {CG_CMYK, NoPixelTypeId, CMYK4U, CMYK4, Matte4, IgcDtBit4Id, 16, 0, 1, 1, 0, 0, 0, 4, 4, {IdCMYK_C4, IdCMYK_M4, IdCMYK_Y4, IdCMYK_K4}},  // 81 CMYK4
    {CG_CMYK, NoPixelTypeId, CMYKU, CMYK, Matte, IgcDtBit8Id, 32, 0, 1, 1, 0, 0, 0, 4, 4, {IdCMYK_C8, IdCMYK_M8, IdCMYK_Y8, IdCMYK_K8}},  // 82 CMYK
    {CG_CMYK, NoPixelTypeId, CMYK16U, CMYK16, Matte16, IgcDtBit16Id, 64, 0, 1, 1, 0, 0, 0, 4, 4, {IdCMYK_C16, IdCMYK_M16, IdCMYK_Y16, IdCMYK_K16}},  // 83 CMYK16
    {CG_CMYK, NoPixelTypeId, CMYKFU, CMYKF, MatteF, IgcDtFloatId, 128, 0, 1, 1, 0, 0, 0, 4, 4, {IdCMYK_CF, IdCMYK_MF, IdCMYK_YF, IdCMYK_KF}},  // 84 CMYKF
    {CG_CMYK, NoPixelTypeId, CMYKDU, CMYKD, MatteD, IgcDtDoubleId, 256, 0, 1, 1, 0, 0, 0, 4, 4, {IdCMYK_CD, IdCMYK_MD, IdCMYK_YD, IdCMYK_KD}},  // 85 CMYKD
    {CG_CMYK, NoPixelTypeId, CMYKCU, CMYKC, MatteC, IgcDtComplexId, 512, 0, 1, 1, 0, 0, 0, 4, 4, {IdCMYK_CC, IdCMYK_MC, IdCMYK_YC, IdCMYK_KC}},  // 86 CMYKC
    {CG_CMYK, NoPixelTypeId, CMYK1, CMYK1, Matte1, IgcDtBit1Id, 4, 0, 1, 0, 0, 0, 0, 4, 4, {IdCMYK_C1, IdCMYK_M1, IdCMYK_Y1, IdCMYK_K1}},  // 87 CMYK1U
    {CG_CMYK, NoPixelTypeId, CMYK2, CMYK2, Matte2, IgcDtBit2Id, 8, 0, 1, 0, 0, 0, 0, 4, 4, {IdCMYK_C2, IdCMYK_M2, IdCMYK_Y2, IdCMYK_K2}},  // 88 CMYK2U
    {CG_CMYK, NoPixelTypeId, CMYK4, CMYK4, Matte4, IgcDtBit4Id, 16, 0, 1, 0, 0, 0, 0, 4, 4, {IdCMYK_C4, IdCMYK_M4, IdCMYK_Y4, IdCMYK_K4}},  // 89 CMYK4U
    {CG_CMYK, NoPixelTypeId, CMYK, CMYK, Matte, IgcDtBit8Id, 32, 0, 1, 0, 0, 0, 0, 4, 4, {IdCMYK_C8, IdCMYK_M8, IdCMYK_Y8, IdCMYK_K8}},  // 90 CMYKU
    {CG_CMYK, NoPixelTypeId, CMYK16, CMYK16, Matte16, IgcDtBit16Id, 64, 0, 1, 0, 0, 0, 0, 4, 4, {IdCMYK_C16, IdCMYK_M16, IdCMYK_Y16, IdCMYK_K16}},  // 91 CMYK16U
    {CG_CMYK, NoPixelTypeId, CMYKF, CMYKF, MatteF, IgcDtFloatId, 128, 0, 1, 0, 0, 0, 0, 4, 4, {IdCMYK_CF, IdCMYK_MF, IdCMYK_YF, IdCMYK_KF}},  // 92 CMYKFU
    {CG_CMYK, NoPixelTypeId, CMYKD, CMYKD, MatteD, IgcDtDoubleId, 256, 0, 1, 0, 0, 0, 0, 4, 4, {IdCMYK_CD, IdCMYK_MD, IdCMYK_YD, IdCMYK_KD}},  // 93 CMYKDU
    {CG_CMYK, NoPixelTypeId, CMYKC, CMYKC, MatteC, IgcDtComplexId, 512, 0, 1, 0, 0, 0, 0, 4, 4, {IdCMYK_CC, IdCMYK_MC, IdCMYK_YC, IdCMYK_KC}},  // 94 CMYKCU
    {CG_CMYK, NoPixelTypeId, CMYK228U, CMYK228, Matte, IgcDtBit8Id, 32, 0, 1, 1, 0, 0, 0, 4, 4, {IdYMCK228_C, IdYMCK228_M, IdYMCK228_Y, IdYMCK228_K}},  // 95 CMYK228
    {CG_CMYK, NoPixelTypeId, CMYK228, CMYK228, Matte, IgcDtBit8Id, 32, 0, 1, 0, 0, 0, 0, 4, 4, {IdYMCK228_C, IdYMCK228_M, IdYMCK228_Y, IdYMCK228_K}},  // 96 CMYK228U
    {CG_CMYK, NoPixelTypeId, YMCK228U, YMCK228, Matte, IgcDtBit8Id, 32, 0, 1, 1, 0, 0, 0, 4, 4, {IdYMCK228_Y, IdYMCK228_M, IdYMCK228_C, IdYMCK228_K}},  // 97 YMCK228
    {CG_CMYK, NoPixelTypeId, YMCK228, YMCK228, Matte, IgcDtBit8Id, 32, 0, 1, 0, 0, 0, 0, 4, 4, {IdYMCK228_Y, IdYMCK228_M, IdYMCK228_C, IdYMCK228_K}},  // 98 YMCK228U
    {CG_CMYK, NoPixelTypeId, COnlyU, COnly, Matte, IgcDtBit8Id, 8, 0, 1, 1, 0, 0, 0, 1, 1, {IdCMYK_C8}},  // 99 COnly
    {CG_CMYK, NoPixelTypeId, COnly, COnly, Matte, IgcDtBit8Id, 8, 0, 1, 0, 0, 0, 0, 1, 1, {IdCMYK_C8}},  // 100 COnlyU
    {CG_CMYK, NoPixelTypeId, MOnlyU, MOnly, Matte, IgcDtBit8Id, 8, 0, 1, 1, 0, 0, 0, 1, 1, {IdCMYK_M8}},  // 101 MOnly
    {CG_CMYK, NoPixelTypeId, MOnly, MOnly, Matte, IgcDtBit8Id, 8, 0, 1, 0, 0, 0, 0, 1, 1, {IdCMYK_M8}},  // 102 MOnlyU
    {CG_CMYK, NoPixelTypeId, YOnlyU, YOnly, Matte, IgcDtBit8Id, 8, 0, 1, 1, 0, 0, 0, 1, 1, {IdCMYK_Y8}},  // 103 YOnly
    {CG_CMYK, NoPixelTypeId, YOnly, YOnly, Matte, IgcDtBit8Id, 8, 0, 1, 0, 0, 0, 0, 1, 1, {IdCMYK_Y8}},  // 104 YOnlyU
    {CG_CMYK, NoPixelTypeId, KOnlyU, KOnly, Matte, IgcDtBit8Id, 8, 0, 1, 1, 0, 0, 0, 1, 1, {IdCMYK_K8}},  // 105 KOnly
    {CG_CMYK, NoPixelTypeId, KOnly, KOnly, Matte, IgcDtBit8Id, 8, 0, 1, 0, 0, 0, 0, 1, 1, {IdCMYK_K8}},  // 106 KOnlyU
    {CG_Index, NoPixelTypeId, NoPixelTypeId, Index1, Matte1, IgcDtBit1Id, 1, 0, 0, 0, 0, 0, 1, 1, 1, {IdIndex1}},  // 107 Index1
    {CG_Index, NoPixelTypeId, NoPixelTypeId, Index2, Matte2, IgcDtBit2Id, 2, 0, 0, 0, 0, 0, 1, 1, 1, {IdIndex2}},  // 108 Index2
    {CG_Index, NoPixelTypeId, NoPixelTypeId, Index4, Matte4, IgcDtBit4Id, 4, 0, 0, 0, 0, 0, 1, 1, 1, {IdIndex4}},  // 109 Index4
    {CG_Index, NoPixelTypeId, NoPixelTypeId, Index, Matte, IgcDtBit8Id, 8, 0, 0, 0, 0, 0, 1, 1, 1, {IdIndex8}},  // 110 Index
    {CG_Index, NoPixelTypeId, NoPixelTypeId, Index16, Matte16, IgcDtBit16Id, 16, 0, 0, 0, 0, 0, 1, 1, 1, {IdIndex16}},  // 111 Index16
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericOne1, Matte1, IgcDtBit1Id, 1, 0, 0, 1, 0, 1, 0, 1, 1, {IdGeneric1}},  // 112 GenericOne1
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericOne2, Matte2, IgcDtBit2Id, 2, 0, 0, 1, 0, 1, 0, 1, 1, {IdGeneric2}},  // 113 GenericOne2
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericOne4, Matte4, IgcDtBit4Id, 4, 0, 0, 1, 0, 1, 0, 1, 1, {IdGeneric4}},  // 114 GenericOne4
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericOne, Matte, IgcDtBit8Id, 8, 0, 0, 1, 0, 1, 0, 1, 1, {IdGeneric8}},  // 115 GenericOne
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericOne16, Matte16, IgcDtBit16Id, 16, 0, 0, 1, 0, 1, 0, 1, 1, {IdGeneric16}},  // 116 GenericOne16
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericOneF, MatteF, IgcDtFloatId, 32, 0, 0, 1, 0, 1, 0, 1, 1, {IdGenericF}},  // 117 GenericOneF
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericOneD, MatteD, IgcDtDoubleId, 64, 0, 0, 1, 0, 1, 0, 1, 1, {IdGenericD}},  // 118 GenericOneD
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericOneC, MatteC, IgcDtComplexId, 128, 0, 0, 1, 0, 1, 0, 1, 1, {IdGenericC}},  // 119 GenericOneC
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericTwo1, Matte1, IgcDtBit1Id, 2, 0, 0, 1, 0, 1, 0, 2, 2, {IdGeneric1, IdGeneric1}},  // 120 GenericTwo1
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericTwo2, Matte2, IgcDtBit2Id, 4, 0, 0, 1, 0, 1, 0, 2, 2, {IdGeneric2, IdGeneric2}},  // 121 GenericTwo2
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericTwo4, Matte4, IgcDtBit4Id, 8, 0, 0, 1, 0, 1, 0, 2, 2, {IdGeneric4, IdGeneric4}},  // 122 GenericTwo4
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericTwo, Matte, IgcDtBit8Id, 16, 0, 0, 1, 0, 1, 0, 2, 2, {IdGeneric8, IdGeneric8}},  // 123 GenericTwo
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericTwo16, Matte16, IgcDtBit16Id, 32, 0, 0, 1, 0, 1, 0, 2, 2, {IdGeneric16, IdGeneric16}},  // 124 GenericTwo16
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericTwoF, MatteF, IgcDtFloatId, 64, 0, 0, 1, 0, 1, 0, 2, 2, {IdGenericF, IdGenericF}},  // 125 GenericTwoF
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericTwoD, MatteD, IgcDtDoubleId, 128, 0, 0, 1, 0, 1, 0, 2, 2, {IdGenericD, IdGenericD}},  // 126 GenericTwoD
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericTwoC, MatteC, IgcDtComplexId, 256, 0, 0, 1, 0, 1, 0, 2, 2, {IdGenericC, IdGenericC}},  // 127 GenericTwoC
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericThree1, Matte1, IgcDtBit1Id, 3, 0, 0, 1, 0, 1, 0, 3, 3, {IdGeneric1, IdGeneric1, IdGeneric1}},  // 128 GenericThree1
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericThree2, Matte2, IgcDtBit2Id, 6, 0, 0, 1, 0, 1, 0, 3, 3, {IdGeneric2, IdGeneric2, IdGeneric2}},  // 129 GenericThree2
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericThree4, Matte4, IgcDtBit4Id, 12, 0, 0, 1, 0, 1, 0, 3, 3, {IdGeneric4, IdGeneric4, IdGeneric4}},  // 130 GenericThree4
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericThree, Matte, IgcDtBit8Id, 24, 0, 0, 1, 0, 1, 0, 3, 3, {IdGeneric8, IdGeneric8, IdGeneric8}},  // 131 GenericThree
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericThree16, Matte16, IgcDtBit16Id, 48, 0, 0, 1, 0, 1, 0, 3, 3, {IdGeneric16, IdGeneric16, IdGeneric16}},  // 132 GenericThree16
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericThreeF, MatteF, IgcDtFloatId, 96, 0, 0, 1, 0, 1, 0, 3, 3, {IdGenericF, IdGenericF, IdGenericF}},  // 133 GenericThreeF
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericThreeD, MatteD, IgcDtDoubleId, 192, 0, 0, 1, 0, 1, 0, 3, 3, {IdGenericD, IdGenericD, IdGenericD}},  // 134 GenericThreeD
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericThreeC, MatteC, IgcDtComplexId, 384, 0, 0, 1, 0, 1, 0, 3, 3, {IdGenericC, IdGenericC, IdGenericC}},  // 135 GenericThreeC
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericFour1, Matte1, IgcDtBit1Id, 4, 0, 0, 1, 0, 1, 0, 4, 4, {IdGeneric1, IdGeneric1, IdGeneric1, IdGeneric1}},  // 136 GenericFour1
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericFour2, Matte2, IgcDtBit2Id, 8, 0, 0, 1, 0, 1, 0, 4, 4, {IdGeneric2, IdGeneric2, IdGeneric2, IdGeneric2}},  // 137 GenericFour2
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericFour4, Matte4, IgcDtBit4Id, 16, 0, 0, 1, 0, 1, 0, 4, 4, {IdGeneric4, IdGeneric4, IdGeneric4, IdGeneric4}},  // 138 GenericFour4
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericFour, Matte, IgcDtBit8Id, 32, 0, 0, 1, 0, 1, 0, 4, 4, {IdGeneric8, IdGeneric8, IdGeneric8, IdGeneric8}},  // 139 GenericFour
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericFour16, Matte16, IgcDtBit16Id, 64, 0, 0, 1, 0, 1, 0, 4, 4, {IdGeneric16, IdGeneric16, IdGeneric16, IdGeneric16}},  // 140 GenericFour16
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericFourF, MatteF, IgcDtFloatId, 128, 0, 0, 1, 0, 1, 0, 4, 4, {IdGenericF, IdGenericF, IdGenericF, IdGenericF}},  // 141 GenericFourF
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericFourD, MatteD, IgcDtDoubleId, 256, 0, 0, 1, 0, 1, 0, 4, 4, {IdGenericD, IdGenericD, IdGenericD, IdGenericD}},  // 142 GenericFourD
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericFourC, MatteC, IgcDtComplexId, 512, 0, 0, 1, 0, 1, 0, 4, 4, {IdGenericC, IdGenericC, IdGenericC, IdGenericC}},  // 143 GenericFourC
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericFive1, Matte1, IgcDtBit1Id, 5, 0, 0, 1, 0, 1, 0, 5, 5, {IdGeneric1, IdGeneric1, IdGeneric1, IdGeneric1, IdGeneric1}},  // 144 GenericFive1
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericFive2, Matte2, IgcDtBit2Id, 10, 0, 0, 1, 0, 1, 0, 5, 5, {IdGeneric2, IdGeneric2, IdGeneric2, IdGeneric2, IdGeneric2}},  // 145 GenericFive2
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericFive4, Matte4, IgcDtBit4Id, 20, 0, 0, 1, 0, 1, 0, 5, 5, {IdGeneric4, IdGeneric4, IdGeneric4, IdGeneric4, IdGeneric4}},  // 146 GenericFive4
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericFive, Matte, IgcDtBit8Id, 40, 0, 0, 1, 0, 1, 0, 5, 5, {IdGeneric8, IdGeneric8, IdGeneric8, IdGeneric8, IdGeneric8}},  // 147 GenericFive
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericFive16, Matte16, IgcDtBit16Id, 80, 0, 0, 1, 0, 1, 0, 5, 5, {IdGeneric16, IdGeneric16, IdGeneric16, IdGeneric16, IdGeneric16}},  // 148 GenericFive16
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericFiveF, MatteF, IgcDtFloatId, 160, 0, 0, 1, 0, 1, 0, 5, 5, {IdGenericF, IdGenericF, IdGenericF, IdGenericF, IdGenericF}},  // 149 GenericFiveF
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericFiveD, MatteD, IgcDtDoubleId, 320, 0, 0, 1, 0, 1, 0, 5, 5, {IdGenericD, IdGenericD, IdGenericD, IdGenericD, IdGenericD}},  // 150 GenericFiveD
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericFiveC, MatteC, IgcDtComplexId, 640, 0, 0, 1, 0, 1, 0, 5, 5, {IdGenericC, IdGenericC, IdGenericC, IdGenericC, IdGenericC}},  // 151 GenericFiveC
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericSix1, Matte1, IgcDtBit1Id, 6, 0, 0, 1, 0, 1, 0, 6, 6, {IdGeneric1, IdGeneric1, IdGeneric1, IdGeneric1, IdGeneric1, IdGeneric1}},  // 152 GenericSix1
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericSix2, Matte2, IgcDtBit2Id, 12, 0, 0, 1, 0, 1, 0, 6, 6, {IdGeneric2, IdGeneric2, IdGeneric2, IdGeneric2, IdGeneric2, IdGeneric2}},  // 153 GenericSix2
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericSix4, Matte4, IgcDtBit4Id, 24, 0, 0, 1, 0, 1, 0, 6, 6, {IdGeneric4, IdGeneric4, IdGeneric4, IdGeneric4, IdGeneric4, IdGeneric4}},  // 154 GenericSix4
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericSix, Matte, IgcDtBit8Id, 48, 0, 0, 1, 0, 1, 0, 6, 6, {IdGeneric8, IdGeneric8, IdGeneric8, IdGeneric8, IdGeneric8, IdGeneric8}},  // 155 GenericSix
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericSix16, Matte16, IgcDtBit16Id, 96, 0, 0, 1, 0, 1, 0, 6, 6, {IdGeneric16, IdGeneric16, IdGeneric16, IdGeneric16, IdGeneric16, IdGeneric16}},  // 156 GenericSix16
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericSixF, MatteF, IgcDtFloatId, 192, 0, 0, 1, 0, 1, 0, 6, 6, {IdGenericF, IdGenericF, IdGenericF, IdGenericF, IdGenericF, IdGenericF}},  // 157 GenericSixF
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericSixD, MatteD, IgcDtDoubleId, 384, 0, 0, 1, 0, 1, 0, 6, 6, {IdGenericD, IdGenericD, IdGenericD, IdGenericD, IdGenericD, IdGenericD}},  // 158 GenericSixD
    {CG_Pure, NoPixelTypeId, NoPixelTypeId, GenericSixC, MatteC, IgcDtComplexId, 768, 0, 0, 1, 0, 1, 0, 6, 6, {IdGenericC, IdGenericC, IdGenericC, IdGenericC, IdGenericC, IdGenericC}},  // 159 GenericSixC
};
// clang-format on

}  // namespace IrsPixelTypeDetail

namespace {

// Indexed by PixelTypeId, so the order must match the enumeration and kTable entry for entry:
// index 54 is "RGB" here and the RGB row there. A name in the wrong place would mislabel types
// without any error. If one were left out at the end, the array would be filled up with a null
// pointer, on which the strcmp in IrsPixelTypeFromName would fail, whereas one too many does not
// compile. The names are also what IrsPixelTypeFromName accepts, so changing one changes which
// texts can be read back.
const char* const kPixelTypeNames[kPixelTypeCount] = {
    "NoPixelTypeId",
    "Matte1",
    "Matte2",
    "Matte4",
    "Matte",
    "Matte16",
    "MatteF",
    "MatteD",
    "MatteC",
    "Matte1Inv",
    "Matte2Inv",
    "Matte4Inv",
    "MatteInv",
    "Matte16Inv",
    "MatteFInv",
    "MatteDInv",
    "MatteCInv",
    "Matte3A",
    "Matte3AInv",
    "BW1",
    "BW2",
    "BW4",
    "BW",
    "BW16",
    "BWF",
    "BWD",
    "BWC",
    "BW1U",
    "BW2U",
    "BW4U",
    "BWU",
    "BW16U",
    "BWFU",
    "BWDU",
    "BWCU",
    "WB1",
    "WB2",
    "WB4",
    "WB",
    "WB16",
    "WBF",
    "WBD",
    "WBC",
    "WB1U",
    "WB2U",
    "WB4U",
    "WBU",
    "WB16U",
    "WBFU",
    "WBDU",
    "WBCU",
    "RGB1",
    "RGB2",
    "RGB4",
    "RGB",
    "RGB16",
    "RGBF",
    "RGBD",
    "RGBC",
    "RGB1U",
    "RGB2U",
    "RGB4U",
    "RGBU",
    "RGB16U",
    "RGBFU",
    "RGBDU",
    "RGBCU",
    "RGB3A",
    "RGB3AU",
    "BGR",
    "BGR16",
    "BGRU",
    "BGR16U",
    "xRGB",
    "xRGBU",
    "xBGR",
    "xBGRU",
    "BGRx",
    "BGRxU",
    "CMYK1",
    "CMYK2",
    "CMYK4",
    "CMYK",
    "CMYK16",
    "CMYKF",
    "CMYKD",
    "CMYKC",
    "CMYK1U",
    "CMYK2U",
    "CMYK4U",
    "CMYKU",
    "CMYK16U",
    "CMYKFU",
    "CMYKDU",
    "CMYKCU",
    "CMYK228",
    "CMYK228U",
    "YMCK228",
    "YMCK228U",
    "COnly",
    "COnlyU",
    "MOnly",
    "MOnlyU",
    "YOnly",
    "YOnlyU",
    "KOnly",
    "KOnlyU",
    "Index1",
    "Index2",
    "Index4",
    "Index",
    "Index16",
    "GenericOne1",
    "GenericOne2",
    "GenericOne4",
    "GenericOne",
    "GenericOne16",
    "GenericOneF",
    "GenericOneD",
    "GenericOneC",
    "GenericTwo1",
    "GenericTwo2",
    "GenericTwo4",
    "GenericTwo",
    "GenericTwo16",
    "GenericTwoF",
    "GenericTwoD",
    "GenericTwoC",
    "GenericThree1",
    "GenericThree2",
    "GenericThree4",
    "GenericThree",
    "GenericThree16",
    "GenericThreeF",
    "GenericThreeD",
    "GenericThreeC",
    "GenericFour1",
    "GenericFour2",
    "GenericFour4",
    "GenericFour",
    "GenericFour16",
    "GenericFourF",
    "GenericFourD",
    "GenericFourC",
    "GenericFive1",
    "GenericFive2",
    "GenericFive4",
    "GenericFive",
    "GenericFive16",
    "GenericFiveF",
    "GenericFiveD",
    "GenericFiveC",
    "GenericSix1",
    "GenericSix2",
    "GenericSix4",
    "GenericSix",
    "GenericSix16",
    "GenericSixF",
    "GenericSixD",
    "GenericSixC",
};

}  // namespace

// Takes any int, so it can be used for messages about invalid ids. The result is a string constant
// that lives as long as the program and must not be freed.
const char* IrsPixelTypeName(int id) noexcept {
  // The range is checked before the table is indexed. The placeholder is not a name in the table,
  // so IrsPixelTypeFromName turns it into NoPixelTypeId and not back into the bad id.
  return id >= 0 && id < kPixelTypeCount ? kPixelTypeNames[id] : "<unrecognized PixelTypeId>";
}

// The inverse of IrsPixelTypeName for valid ids. The comparison is exact, including upper and
// lower case: "BGRx" is found, "bgrx" is not. An unknown name gives NoPixelTypeId, the same result
// as the text "NoPixelTypeId" itself, so a caller that must tell the two apart has to compare the
// text.
PixelTypeId IrsPixelTypeFromName(const char* name) noexcept {
  // strcmp must not be given a null pointer, so a missing name is treated like an unknown one.
  if (!name) return NoPixelTypeId;
  // A linear search through the names, which costs up to one string comparison for each type. The
  // whole name has to match, so "RGB" does not stop at the earlier entry "RGB1".
  for (int id = 0; id < kPixelTypeCount; ++id)
    if (std::strcmp(kPixelTypeNames[id], name) == 0) return static_cast<PixelTypeId>(id);
  return NoPixelTypeId;
}
