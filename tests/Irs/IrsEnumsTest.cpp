/*
 * Pins the numeric values of the Irs enumerations to their names, the data type behind each map,
 * and the set of data types that are built in. The name functions are driven from tables in which
 * a position or a start value stands for the enumerator, so inserting or reordering enumerators
 * fails here. Values outside a range are handled in two ways: name functions return a fixed text,
 * while the data type functions raise, which IrsCatchRaise turns into a record holding a flag and
 * a description. The tests share no state and can run in any order.
 */
#include "Irs/IrsEnums.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Irs/IrsBuildSwitches.h"
#include "Irs/Support/IrsRaise.h"

namespace {

// Since C++17 noexcept is part of the function type, so this table accepts only name functions
// that are declared noexcept.
struct NameCase {
  const char* (*fn)(int) noexcept;
  int value;
  const char* name;
};

// Samples each name function around the ends of its range: the last valid value and the first one
// past it, with -1 added for some. The parameter is a plain int, so such values can be passed
// without a cast.
TEST(IrsEnums, NameFunctionsGiveStaticNamesAndFixedTextsOutside) {
  const NameCase cases[] = {
      {IgcDataTypeIdName, 0, "IgcDtBit1Id"},
      {IgcDataTypeIdName, 4, "IgcDtBit16Id"},
      {IgcDataTypeIdName, 7, "IgcDtComplexId"},
      {IgcDataTypeIdName, 8, "<unrecognized IgcDataTypeId>"},
      {IgcDataTypeIdName, -1, "<unrecognized IgcDataTypeId>"},
      {IrsMapName, 0, "Normal1"},
      {IrsMapName, 5, "DS228"},
      {IrsMapName, 8, "MapComplex"},
      {IrsMapName, 13, "MapInd16"},
      {IrsMapName, 14, "<unrecognized Map>"},
      {IrsMapName, -1, "<unrecognized Map>"},
      {IrsColorGroupName, 0, "NoColorGroup"},
      {IrsColorGroupName, 3, "CG_Matte"},
      {IrsColorGroupName, 6, "CG_Index"},
      {IrsColorGroupName, 7, "<unrecognized ColorGroup>"},
      {IrsValueCaseName, 0, "Solid"},
      {IrsValueCaseName, 2, "RasterInv"},
      {IrsValueCaseName, 5, "Encoded"},
      {IrsValueCaseName, 6, "<unrecognized ValueCase>"},
      {IrsCompSemanticsName, 1, "SemPad"},
      {IrsCompSemanticsName, 10, "SemCMYK_K"},
      {IrsCompSemanticsName, 12, "SemIndex"},
      {IrsCompSemanticsName, 13, "<unrecognized CompSemantics>"},
      {IrsCompDefIdName, 0, "NoCompDefId"},
      {IrsCompDefIdName, 8, "IdMonoC"},
      {IrsCompDefIdName, 16, "IdMatteC"},
      {IrsCompDefIdName, 17, "IdPad1"},
      {IrsCompDefIdName, 20, "IdPad8"},
      {IrsCompDefIdName, 21, "IdRGB_R1"},
      {IrsCompDefIdName, 44, "IdRGB_BC"},
      {IrsCompDefIdName, 76, "IdCMYK_KC"},
      {IrsCompDefIdName, 77, "IdYMCK228_C"},
      {IrsCompDefIdName, 80, "IdYMCK228_K"},
      {IrsCompDefIdName, 81, "IdIndex1"},
      {IrsCompDefIdName, 85, "IdIndex16"},
      {IrsCompDefIdName, 86, "IdGeneric1"},
      {IrsCompDefIdName, 93, "IdGenericC"},
      {IrsCompDefIdName, 94, "<unrecognized CompDefId>"},
      {IrsFilterIdName, 0, "NoFilterId"},
      {IrsFilterIdName, 5, "Lanczos3"},
      {IrsFilterIdName, 6, "<unrecognized FilterId>"},
      {IrsPixelTypeName, 0, "NoPixelTypeId"},
      {IrsPixelTypeName, 69, "BGR"},
      {IrsPixelTypeName, 159, "GenericSixC"},
      {IrsPixelTypeName, 160, "<unrecognized PixelTypeId>"},
      {IrsPixelTypeName, -1, "<unrecognized PixelTypeId>"},
  };
  // The value is added to the message because the same function appears in several rows.
  for (const NameCase& c : cases) EXPECT_STREQ(c.fn(c.value), c.name) << c.value;
}

// Every name of every enumeration, written out: a typo in any one fails.
TEST(IrsEnums, EveryNameOfEveryEnumerationAsWritten) {
  // The position of a name in the list is the enumerator's value, so names must be kept in value
  // order and none may be skipped. The pointer type lacks noexcept here, which is allowed because
  // a noexcept function converts to it.
  struct Family {
    const char* (*fn)(int);
    std::vector<const char*> names;
    const char* outside;
  };
  const Family families[] = {
      {IgcDataTypeIdName,
       {"IgcDtBit1Id", "IgcDtBit2Id", "IgcDtBit4Id", "IgcDtBit8Id", "IgcDtBit16Id", "IgcDtFloatId", "IgcDtDoubleId",
        "IgcDtComplexId"},
       "<unrecognized IgcDataTypeId>"},
      {IrsMapName,
       {"Normal1", "Normal2", "Normal4", "Normal8", "Normal16", "DS228", "MapFloat", "MapDouble", "MapComplex",
        "MapInd1", "MapInd2", "MapInd4", "MapInd8", "MapInd16"},
       "<unrecognized Map>"},
      {IrsColorGroupName,
       {"NoColorGroup", "CG_RGB", "CG_CMYK", "CG_Matte", "CG_Mono", "CG_Pure", "CG_Index"},
       "<unrecognized ColorGroup>"},
      {IrsValueCaseName, {"Solid", "Raster", "RasterInv", "Zero", "One", "Encoded"}, "<unrecognized ValueCase>"},
      {IrsCompSemanticsName,
       {"NoCompSemantics", "SemPad", "SemMatte", "SemMono", "SemRGB_R", "SemRGB_G", "SemRGB_B", "SemCMYK_C",
        "SemCMYK_M", "SemCMYK_Y", "SemCMYK_K", "SemPure", "SemIndex"},
       "<unrecognized CompSemantics>"},
      {IrsFilterIdName,
       {"NoFilterId", "FourierBox", "Bilinear", "Biquadric", "Lanczos2", "Lanczos3"},
       "<unrecognized FilterId>"},
      {IrsPixelTypeName,
       {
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
       },
       "<unrecognized PixelTypeId>"},
  };
  for (const Family& f : families) {
    // A value alone doesn't say which enumeration failed, so the family's fallback text is
    // attached to each message.
    SCOPED_TRACE(f.outside);
    for (std::size_t v = 0; v < f.names.size(); ++v) EXPECT_STREQ(f.fn(static_cast<int>(v)), f.names[v]) << v;
    // The list's length is the first value outside the range. A value added at the end of an
    // enumeration but not to its list therefore fails here, as its real name comes back instead of
    // the fallback.
    EXPECT_STREQ(f.fn(static_cast<int>(f.names.size())), f.outside);
    EXPECT_STREQ(f.fn(-1), f.outside);
  }
  // Index 6 is the pixel type family, so this line depends on the order of the table above. The
  // count agrees with the first test, where 159 is the last name and 160 is already outside.
  EXPECT_EQ(families[6].names.size(), 160u);
}

// Rebuilds names from a start value, a prefix and a suffix instead of listing them. Value 24, for
// example, is 21 + 3, so it must be IdRGB_R followed by the fourth suffix, 8. Value 0 and the
// values 77 to 80 belong to no series here, and the first test shows that names such as
// IdYMCK228_C carry no such suffix.
TEST(IrsEnums, CompDefIdNamesFollowTheirSeriesInValueOrder) {
  // Every value's name is its series' prefix plus the member suffix.
  struct Series {
    int first;
    const char* prefix;
    // Shorter series use only the front of the suffix list: the four from 17 stop at 8, and the
    // five from 81 stop at 16, which makes 85 IdIndex16.
    int count;
  };
  const Series series[] = {{1, "IdMono", 8},    {9, "IdMatte", 8},    {21, "IdRGB_R", 8},  {29, "IdRGB_G", 8},
                           {37, "IdRGB_B", 8},  {45, "IdCMYK_C", 8},  {53, "IdCMYK_M", 8}, {61, "IdCMYK_Y", 8},
                           {69, "IdCMYK_K", 8}, {86, "IdGeneric", 8}, {17, "IdPad", 4},    {81, "IdIndex", 5}};
  // The order matters, because the offset within a series picks the suffix directly.
  const char* suffixes[] = {"1", "2", "4", "8", "16", "F", "D", "C"};
  for (const Series& s : series)
    for (int k = 0; k < s.count; ++k)
      EXPECT_EQ(IrsCompDefIdName(s.first + k), std::string(s.prefix) + suffixes[k]) << s.first + k;
}

TEST(IrsEnums, MapToDataTypeTable) {
  // Indexed by map value. Entry 5, DS228, shares the 8-bit type with entry 3, and the index maps
  // at 9 to 13 repeat the types of entries 0 to 4.
  const IgcDataTypeId expected[] = {IgcDtBit1Id, IgcDtBit2Id,  IgcDtBit4Id,   IgcDtBit8Id,    IgcDtBit16Id,
                                    IgcDtBit8Id, IgcDtFloatId, IgcDtDoubleId, IgcDtComplexId, IgcDtBit1Id,
                                    IgcDtBit2Id, IgcDtBit4Id,  IgcDtBit8Id,   IgcDtBit16Id};
  // The table has 14 entries, so it has to grow together with kMapCount or this loop reads past
  // its end.
  for (int m = 0; m < Irs::kMapCount; ++m) EXPECT_EQ(IrsMapDataType(Irs::Map(m)), expected[m]) << m;
  // Covers the value just below the range, the first one above it and one far above it.
  for (int m : {-1, 14, 1000}) {
    IrsRaised r = IrsCatchRaise([&] { IrsMapDataType(Irs::Map(m)); });
    EXPECT_TRUE(r.unsupported) << m;
    EXPECT_EQ(r.description, IrsUnsupportedText("Unexpected Irs::Map"));
  }
}

TEST(IrsEnums, DataTypeCheckPassesTheEightAndRaisesOtherwise) {
  // For a valid type the check returns its argument unchanged, so it can be used inside an
  // expression.
  for (int d = 0; d < kIgcDataTypeCount; ++d) EXPECT_EQ(IrsDataTypeCheck(IgcDataTypeId(d)), d);
  // The largest int is included besides the two neighbours of the range, so a check of just the
  // adjacent values would not be enough.
  for (int d : {-1, 8, 0x7fffffff}) {
    IrsRaised r = IrsCatchRaise([&] { IrsDataTypeCheck(IgcDataTypeId(d)); });
    EXPECT_TRUE(r.unsupported) << d;
    EXPECT_EQ(r.description, IrsUnsupportedText("Unexpected IgcDataTypeId"));
  }
}

TEST(IrsEnums, DataTypeBuiltFollowsTheSwitches) {
  // Indexed by data type value: false at 5 and 7 means that the float and complex types are not
  // built. Changing a switch means changing this table and the one in the next test.
  const bool expected[] = {true, true, true, true, true, false, true, false};
  for (int d = 0; d < kIgcDataTypeCount; ++d) EXPECT_EQ(IrsDataTypeBuilt(IgcDataTypeId(d)), expected[d]) << d;
  // A value outside the range raises the same text as IrsDataTypeCheck instead of answering false,
  // so false is kept for known types that are left out of the build.
  IrsRaised r = IrsCatchRaise([] { IrsDataTypeBuilt(IgcDataTypeId(8)); });
  EXPECT_TRUE(r.unsupported);
  EXPECT_EQ(r.description, IrsUnsupportedText("Unexpected IgcDataTypeId"));
}

TEST(IrsEnums, BuildSwitchListingNamesEachDataType) {
  const struct {
    const char* name;
    int value;
  } expected[] = {{"IGC_IRS_BIT1_ON", 1},   {"IGC_IRS_BIT2_ON", 1},   {"IGC_IRS_BIT4_ON", 1},
                  {"IGC_IRS_BIT8_ON", 1},   {"IGC_IRS_BIT16_ON", 1},  {"IGC_IRS_FLOAT_ON", 0},
                  {"IGC_IRS_DOUBLE_ON", 1}, {"IGC_IRS_COMPLEX_ON", 0}};
  // An assertion rather than an expectation, because the loop indexes both arrays by the same
  // counter and must not run if their lengths differ.
  ASSERT_EQ(std::size(kIrsBuildSwitches), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_STREQ(kIrsBuildSwitches[i].name_, expected[i].name);
    EXPECT_EQ(kIrsBuildSwitches[i].value_, expected[i].value);
    // Ties the order of the listing to the enumeration: entry i must describe data type i. Entry
    // 5, for example, is IGC_IRS_FLOAT_ON with value 0, and IrsDataTypeBuilt must answer false for
    // type 5.
    EXPECT_EQ(kIrsBuildSwitches[i].value_ != 0, IrsDataTypeBuilt(IgcDataTypeId(i)));
  }
}

}  // namespace
