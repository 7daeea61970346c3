/*
 * Pins down the pixel type table and the lookups built on it, through IrsPixelType and free
 * functions such as IrsPixelTypeOf and IrsComponentIndex. Selected rows are compared with literal
 * values in kRows, while a sweep over all ids checks the relations between columns and between
 * partner types, so an edited row has to satisfy both. The remaining tests cover enumerator
 * values, component definitions, lookup by name, by colour group with a map or depth, and canHold.
 * Refusals are captured with IrsCatchRaise and compared by kind and exact text. The tests share
 * constant data and pure helpers, so they can run in any order.
 */
#include "Irs/IrsPixelType.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Irs/Support/IrsRaise.h"

namespace {

using namespace Irs;

// Rows of the table as written, ids as numbers.
struct Row {
  int id;
  const char* name;
  ColorGroup group;
  IgcDataTypeId dataType;
  int bits;
  // Counts padding, which colorComps leaves out: xRGB has 4 here and 3 there.
  int comps;
  int colorComps;
  // Holds the used slots in memory order. A type has six slots, and those not listed are expected
  // to be NoCompDefId.
  std::vector<CompDefId> components;
  // In the order of the letters: inverted, takes a matte, premultiplied, additive, generic,
  // indexed. A missing letter means the flag must be false.
  const char* flags;  // I T P A G X
  // Ids of related types, with 0 for no inverted type or partner. A canonical type names itself:
  // RGBU (62) has partner 54 and canonical 54, while RGB (54) has partner 62 and canonical 54.
  int inverted, partner, canonical, matte;
};

// The sample favours irregular rows as well as family members. RGB3A, for instance, takes the
// three-component matte 17 where RGB takes 4, and Matte3A itself has matte 4.
const Row kRows[] = {
    {0, "NoPixelTypeId", CG_RGB, IgcDtBit1Id, 0, 0, 0, {}, "", 0, 0, 0, 0},
    {1, "Matte1", CG_Matte, IgcDtBit1Id, 1, 1, 1, {IdMatte1}, "A", 9, 0, 1, 1},
    {8, "MatteC", CG_Matte, IgcDtComplexId, 128, 1, 1, {IdMatteC}, "A", 16, 0, 8, 8},
    {12, "MatteInv", CG_Matte, IgcDtBit8Id, 8, 1, 1, {IdMatte8}, "IA", 4, 0, 4, 4},
    {17, "Matte3A", CG_Matte, IgcDtBit8Id, 24, 3, 3, {IdMatte8, IdMatte8, IdMatte8}, "A", 18, 0, 17, 4},
    {18, "Matte3AInv", CG_Matte, IgcDtBit8Id, 24, 3, 3, {IdMatte8, IdMatte8, IdMatte8}, "IA", 17, 0, 17, 4},
    {19, "BW1", CG_Mono, IgcDtBit1Id, 1, 1, 1, {IdMono1}, "TPA", 0, 27, 19, 1},
    {31, "BW16U", CG_Mono, IgcDtBit16Id, 16, 1, 1, {IdMono16}, "TA", 0, 23, 23, 5},
    {38, "WB", CG_Mono, IgcDtBit8Id, 8, 1, 1, {IdMono8}, "TP", 0, 46, 38, 4},
    {49, "WBDU", CG_Mono, IgcDtDoubleId, 64, 1, 1, {IdMonoD}, "T", 0, 41, 41, 7},
    {53, "RGB4", CG_RGB, IgcDtBit4Id, 12, 3, 3, {IdRGB_R4, IdRGB_G4, IdRGB_B4}, "TPA", 0, 61, 53, 3},
    {54, "RGB", CG_RGB, IgcDtBit8Id, 24, 3, 3, {IdRGB_R8, IdRGB_G8, IdRGB_B8}, "TPA", 0, 62, 54, 4},
    {62, "RGBU", CG_RGB, IgcDtBit8Id, 24, 3, 3, {IdRGB_R8, IdRGB_G8, IdRGB_B8}, "TA", 0, 54, 54, 4},
    {66, "RGBCU", CG_RGB, IgcDtComplexId, 384, 3, 3, {IdRGB_RC, IdRGB_GC, IdRGB_BC}, "TA", 0, 58, 58, 8},
    {67, "RGB3A", CG_RGB, IgcDtBit8Id, 24, 3, 3, {IdRGB_R8, IdRGB_G8, IdRGB_B8}, "TPA", 0, 68, 67, 17},
    {69, "BGR", CG_RGB, IgcDtBit8Id, 24, 3, 3, {IdRGB_B8, IdRGB_G8, IdRGB_R8}, "TPA", 0, 71, 69, 4},
    {72, "BGR16U", CG_RGB, IgcDtBit16Id, 48, 3, 3, {IdRGB_B16, IdRGB_G16, IdRGB_R16}, "TA", 0, 70, 70, 5},
    {73, "xRGB", CG_RGB, IgcDtBit8Id, 32, 4, 3, {IdPad8, IdRGB_R8, IdRGB_G8, IdRGB_B8}, "TPA", 0, 74, 73, 4},
    {77, "BGRx", CG_RGB, IgcDtBit8Id, 32, 4, 3, {IdRGB_B8, IdRGB_G8, IdRGB_R8, IdPad8}, "TPA", 0, 78, 77, 4},
    {79, "CMYK1", CG_CMYK, IgcDtBit1Id, 4, 4, 4, {IdCMYK_C1, IdCMYK_M1, IdCMYK_Y1, IdCMYK_K1}, "TP", 0, 87, 79, 1},
    {85, "CMYKD", CG_CMYK, IgcDtDoubleId, 256, 4, 4, {IdCMYK_CD, IdCMYK_MD, IdCMYK_YD, IdCMYK_KD}, "TP", 0, 93, 85, 7},
    {96,
     "CMYK228U",
     CG_CMYK,
     IgcDtBit8Id,
     32,
     4,
     4,
     {IdYMCK228_C, IdYMCK228_M, IdYMCK228_Y, IdYMCK228_K},
     "T",
     0,
     95,
     95,
     4},
    {97,
     "YMCK228",
     CG_CMYK,
     IgcDtBit8Id,
     32,
     4,
     4,
     {IdYMCK228_Y, IdYMCK228_M, IdYMCK228_C, IdYMCK228_K},
     "TP",
     0,
     98,
     97,
     4},
    {100, "COnlyU", CG_CMYK, IgcDtBit8Id, 8, 1, 1, {IdCMYK_C8}, "T", 0, 99, 99, 4},
    {105, "KOnly", CG_CMYK, IgcDtBit8Id, 8, 1, 1, {IdCMYK_K8}, "TP", 0, 106, 105, 4},
    {107, "Index1", CG_Index, IgcDtBit1Id, 1, 1, 1, {IdIndex1}, "X", 0, 0, 107, 1},
    {111, "Index16", CG_Index, IgcDtBit16Id, 16, 1, 1, {IdIndex16}, "X", 0, 0, 111, 5},
    {112, "GenericOne1", CG_Pure, IgcDtBit1Id, 1, 1, 1, {IdGeneric1}, "PG", 0, 0, 112, 1},
    {126, "GenericTwoD", CG_Pure, IgcDtDoubleId, 128, 2, 2, {IdGenericD, IdGenericD}, "PG", 0, 0, 126, 7},
    {141,
     "GenericFourF",
     CG_Pure,
     IgcDtFloatId,
     128,
     4,
     4,
     {IdGenericF, IdGenericF, IdGenericF, IdGenericF},
     "PG",
     0,
     0,
     141,
     6},
    {147,
     "GenericFive",
     CG_Pure,
     IgcDtBit8Id,
     40,
     5,
     5,
     {IdGeneric8, IdGeneric8, IdGeneric8, IdGeneric8, IdGeneric8},
     "PG",
     0,
     0,
     147,
     4},
    {159,
     "GenericSixC",
     CG_Pure,
     IgcDtComplexId,
     768,
     6,
     6,
     {IdGenericC, IdGenericC, IdGenericC, IdGenericC, IdGenericC, IdGenericC},
     "PG",
     0,
     0,
     159,
     8},
};

// The letter must not be the null character, because strchr would find the terminator and report
// the flag as set.
bool hasFlag(const char* flags, char f) { return std::strchr(flags, f) != nullptr; }

TEST(IrsPixelType, RowsReadAsWritten) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    IrsPixelType t(r.id);
    // The name is read both by raw id and through the object, so the two paths cannot drift apart.
    EXPECT_STREQ(IrsPixelTypeName(r.id), r.name);
    EXPECT_STREQ(t.name(), r.name);
    EXPECT_EQ(t.colorGroup(), r.group);
    EXPECT_EQ(t.dataType(), r.dataType);
    EXPECT_EQ(t.bitsPerPixel(), r.bits);
    EXPECT_EQ(t.numComponents(), r.comps);
    EXPECT_EQ(t.numColorComponents(), r.colorComps);
    // Runs over all six slots rather than the component count, so stray entries behind the last
    // component are caught: for CMYK228U, slots 4 and 5 must be empty.
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(t.component(i), i < int(r.components.size()) ? r.components[i] : NoCompDefId) << i;
    EXPECT_EQ(t.isInverted(), hasFlag(r.flags, 'I'));
    EXPECT_EQ(t.takesMatte(), hasFlag(r.flags, 'T'));
    EXPECT_EQ(t.isPremultiplied(), hasFlag(r.flags, 'P'));
    EXPECT_EQ(t.isAdditive(), hasFlag(r.flags, 'A'));
    EXPECT_EQ(t.isGeneric(), hasFlag(r.flags, 'G'));
    EXPECT_EQ(t.isIndexed(), hasFlag(r.flags, 'X'));
    EXPECT_EQ(t.invertedType().id(), r.inverted);
    EXPECT_EQ(t.premultPartner().id(), r.partner);
    EXPECT_EQ(t.canonicalType().id(), r.canonical);
    EXPECT_EQ(t.matteType().id(), r.matte);
  }
}

// Ties the enumerators to literal ids. The other tests mix names and numbers freely, for example
// RGB and row 54, and that holds only while the two agree.
TEST(IrsPixelType, EnumeratorsAreTheTableIds) {
  EXPECT_EQ(RGB, 54);
  EXPECT_EQ(BGR, 69);
  EXPECT_EQ(Matte3AInv, 18);
  EXPECT_EQ(CMYK228, 95);
  EXPECT_EQ(KOnlyU, 106);
  EXPECT_EQ(Index, 110);
  EXPECT_EQ(GenericOne, 115);
  EXPECT_EQ(GenericSix1, 152);
}

TEST(IrsPixelType, ComponentDefinitionTableFollowsItsSeries) {
  const Map members[] = {Normal1, Normal2, Normal4, Normal8, Normal16, MapFloat, MapDouble, MapComplex};
  struct Series {
    // Id of the series' member at Normal1; the other seven follow in the order of members. Red
    // starts at 21, so red at Normal8 is 21 + 3 = 24.
    int first;
    CompSemantics semantics;
  };
  const Series series[] = {{1, SemMono},    {9, SemMatte},   {21, SemRGB_R},  {29, SemRGB_G},  {37, SemRGB_B},
                           {45, SemCMYK_C}, {53, SemCMYK_M}, {61, SemCMYK_Y}, {69, SemCMYK_K}, {86, SemPure}};
  // Id 0 keeps this default, since the series below fill ids 1 to 93. The highest index written is
  // 86 + 7 = 93, so kCompDefCount must be at least 94 or the writes leave the vector.
  std::vector<IrsCompDef> expected(kCompDefCount, IrsCompDef{Normal8, NoCompSemantics});
  for (const Series& s : series)
    for (int k = 0; k < 8; ++k) expected[s.first + k] = {members[k], s.semantics};
  // Padding exists for the four integer maps up to 8 bits only, so its series ends at 20, just
  // before red.
  for (int k = 0; k < 4; ++k) expected[17 + k] = {members[k], SemPad};
  const CompSemantics inks[] = {SemCMYK_C, SemCMYK_M, SemCMYK_Y, SemCMYK_K};
  // The DS228 inks are grouped by ink, not by map: ids 77 to 80 are C, M, Y and K at the same map.
  for (int k = 0; k < 4; ++k) expected[77 + k] = {DS228, inks[k]};
  const Map indexMaps[] = {MapInd1, MapInd2, MapInd4, MapInd8, MapInd16};
  for (int k = 0; k < 5; ++k) expected[81 + k] = {indexMaps[k], SemIndex};
  for (int c = 0; c < kCompDefCount; ++c) {
    EXPECT_EQ(IrsCompDefOf(c).map_, expected[c].map_) << IrsCompDefIdName(c);
    EXPECT_EQ(IrsCompDefOf(c).semantics_, expected[c].semantics_) << IrsCompDefIdName(c);
  }
  // The nearest ids outside either end of the table. They count as a logic error, not as an
  // unsupported request.
  for (int c : {-1, 94}) {
    IrsRaised r = IrsCatchRaise([&] { IrsCompDefOf(c); });
    EXPECT_TRUE(r.logicError);
    EXPECT_EQ(r.description, IrsLogicErrorText("Unexpected CompDefId"));
  }
}

// Indexed directly by the data type, so the argument must lie between 0 and 7. Index 3 gives 8
// bits, and index 7, complex, gives 128.
int sampleBits(IgcDataTypeId d) {
  const int bits[] = {1, 2, 4, 8, 16, 32, 64, 128};
  return bits[d];
}

// The name must not be empty, since the index would wrap below the first character.
bool endsWithU(const char* name) { return name[std::strlen(name) - 1] == 'U'; }

TEST(IrsPixelType, WholeTableProperties) {
  std::set<std::string> names;
  for (int id = 0; id < kPixelTypeCount; ++id) {
    IrsPixelType t(id);
    const char* name = t.name();
    SCOPED_TRACE(name);
    // The insertion reports false for a name already seen. Uniqueness matters because the lookup
    // by name can return just one id.
    EXPECT_TRUE(names.insert(name).second) << "duplicate name";
    // For id 0 this check proves little, because an unknown name also gives 0.
    EXPECT_EQ(IrsPixelTypeFromName(name), id);

    // Type columns are ids of the table; partners are mutual.
    for (IrsPixelType u : {t.invertedType(), t.premultPartner(), t.canonicalType(), t.matteType()})
      EXPECT_TRUE(u.id() >= 0 && u.id() < kPixelTypeCount);
    const IrsPixelTypeDesc& d = t.desc();
    // Partners must agree in the columns compared here except the premultiplied flag, so switching
    // between them never changes the sample layout. RGB and RGBU, for example, share 24 bits,
    // matte 4 and canonical 54.
    if (t.premultPartner().id() != NoPixelTypeId) {
      IrsPixelType p = t.premultPartner();
      EXPECT_EQ(p.premultPartner(), t);
      const IrsPixelTypeDesc& e = p.desc();
      EXPECT_NE(d.isPremultiplied_, e.isPremultiplied_);
      EXPECT_EQ(d.colorGroup_, e.colorGroup_);
      EXPECT_EQ(d.invertedType_, e.invertedType_);
      EXPECT_EQ(d.canonicalType_, e.canonicalType_);
      EXPECT_EQ(d.matteType_, e.matteType_);
      EXPECT_EQ(d.dataType_, e.dataType_);
      EXPECT_EQ(d.bitsPerPixel_, e.bitsPerPixel_);
      EXPECT_EQ(d.isInverted_, e.isInverted_);
      EXPECT_EQ(d.takesMatte_, e.takesMatte_);
      EXPECT_EQ(d.isAdditive_, e.isAdditive_);
      EXPECT_EQ(d.numComponents_, e.numComponents_);
      EXPECT_EQ(0, std::memcmp(d.components_, e.components_, sizeof d.components_));
    }
    // Inverted pairs work the same way, with the inverted flag as the difference: 4 and 12 name
    // each other and share one layout.
    if (t.invertedType().id() != NoPixelTypeId) {
      IrsPixelType p = t.invertedType();
      EXPECT_EQ(p.invertedType(), t);
      const IrsPixelTypeDesc& e = p.desc();
      EXPECT_NE(d.isInverted_, e.isInverted_);
      EXPECT_EQ(d.premultPartner_, e.premultPartner_);
      EXPECT_EQ(d.isPremultiplied_, e.isPremultiplied_);
      EXPECT_EQ(d.dataType_, e.dataType_);
      EXPECT_EQ(d.numComponents_, e.numComponents_);
      EXPECT_EQ(0, std::memcmp(d.components_, e.components_, sizeof d.components_));
    }
    IrsPixelType c = t.canonicalType();
    // Following the canonical column twice must end where following it once does: 62 leads to 54,
    // and 54 leads to itself.
    EXPECT_EQ(c.canonicalType(), c);
    EXPECT_FALSE(c.isInverted());
    if (c.takesMatte()) {
      EXPECT_TRUE(c.isPremultiplied());
    }

    // Components: counts, widths, data types and padding.
    EXPECT_TRUE(t.numComponents() >= 0 && t.numComponents() <= 6);
    // Padding takes up space too: xRGB has 4 components of 8 bits, hence 32 bits for 3 colour
    // components.
    EXPECT_EQ(t.bitsPerPixel(), t.numComponents() * sampleBits(t.dataType()));
    int colour = 0;
    for (int i = 0; i < 6; ++i) {
      CompDefId cd = t.component(i);
      EXPECT_TRUE(cd >= 0 && cd < kCompDefCount);
      if (i >= t.numComponents()) {
        EXPECT_EQ(cd, NoCompDefId);
        continue;
      }
      EXPECT_NE(cd, NoCompDefId);
      // The map of a component may be finer than the type's data type but must agree with it.
      // CMYK228 has DS228 components, and these must map to the 8-bit data type.
      EXPECT_EQ(IrsMapDataType(t.componentMap(i)), t.dataType()) << i;
      if (t.componentSemantics(i) != SemPad) ++colour;
    }
    EXPECT_EQ(t.numColorComponents(), colour);

    // Flags by colour group.
    ColorGroup g = t.colorGroup();
    const bool colourGroup = g == CG_Mono || g == CG_RGB || g == CG_CMYK;
    EXPECT_EQ(t.isGeneric(), g == CG_Pure);
    EXPECT_EQ(t.isIndexed(), g == CG_Index);
    // Id 0 is filed under CG_RGB but has no flags and no matte, so the colour group rules below
    // would fail for it.
    if (id == 0) continue;
    EXPECT_EQ(t.takesMatte(), colourGroup);
    if (colourGroup) {
      // In the colour groups the name carries the state: a trailing U marks the unpremultiplied
      // type of a pair.
      EXPECT_EQ(t.isPremultiplied(), !endsWithU(name));
    } else {
      EXPECT_EQ(t.isPremultiplied(), g == CG_Pure);  // set for Generic, clear for mattes and indexes
    }
    // Mono is split by name: BW types are additive and WB types are not. CMYK, index and generic
    // types are never additive.
    const bool additive = g == CG_Matte || g == CG_RGB || (g == CG_Mono && std::strncmp(name, "BW", 2) == 0);
    EXPECT_EQ(t.isAdditive(), additive);
    EXPECT_EQ(t.isInverted(), g == CG_Matte && std::strstr(name, "Inv") != nullptr);

    // The matte type: a non-inverted matte of the same data type.
    IrsPixelType m = t.matteType();
    // The matte may have a component count other than one: RGB3A refers to Matte3A. Group, sense
    // and data type are what must hold.
    EXPECT_EQ(m.colorGroup(), CG_Matte);
    EXPECT_FALSE(m.isInverted());
    EXPECT_EQ(m.dataType(), t.dataType());
  }
  EXPECT_EQ(names.size(), size_t(kPixelTypeCount));
}

// Code may compute an id as first id plus data type only inside these families: 51 + 3 = 54 is RGB
// and 59 + 3 = 62 is RGBU. Ids 17, 18, 67 to 78 and 95 to 106 lie outside them and follow no such
// rule.
TEST(IrsPixelType, FamiliesAreFirstIdPlusDataType) {
  const int firsts[] = {1, 9, 19, 27, 35, 43, 51, 59, 79, 87, 112, 120, 128, 136, 144, 152};
  for (int first : firsts)
    for (int d = 0; d < 8; ++d) {
      IrsPixelType t(first + d);
      EXPECT_EQ(t.dataType(), d) << t.name();
      EXPECT_EQ(t.colorGroup(), IrsPixelType(first).colorGroup()) << t.name();
    }
  // Index types stop at 16 bits, so their family has five members, 107 to 111.
  for (int d = 0; d < 5; ++d) {
    EXPECT_EQ(IrsPixelType(107 + d).dataType(), d);
    EXPECT_TRUE(IrsPixelType(107 + d).isIndexed());
  }
}

// The match is exact in case and spacing, and a null pointer is accepted. A caller cannot tell an
// unknown name from the name of id 0.
TEST(IrsPixelType, NameLookupGivesZeroForUnknownNames) {
  EXPECT_EQ(IrsPixelTypeFromName("RGB"), RGB);
  EXPECT_EQ(IrsPixelTypeFromName("rgb"), NoPixelTypeId);
  EXPECT_EQ(IrsPixelTypeFromName("RGB "), NoPixelTypeId);
  EXPECT_EQ(IrsPixelTypeFromName(""), NoPixelTypeId);
  EXPECT_EQ(IrsPixelTypeFromName(nullptr), NoPixelTypeId);
}

// Any id is stored, but reading a column of an id outside the table raises
// instead of reading past it.
TEST(IrsPixelType, IdOutsideTheTableRaisesOnEveryAccess) {
  // 160 is the first id past the table, whose last row is 159. The final value is the most
  // negative int, which a check relying on negation would mishandle.
  for (int id : {-1, 160, 161, 1000000, int(0x80000000u)}) {
    IrsPixelType t(id);
    EXPECT_EQ(t.id(), id);
    // The name is the exception: it gives a placeholder text instead of raising, so a bad id can
    // still be printed.
    EXPECT_STREQ(t.name(), "<unrecognized PixelTypeId>");
    // Each lambda has its own type; std::function gives them a common one so that they fit in an
    // array. They refer to id and t, and so must run within this iteration.
    const std::function<void()> reads[] = {
        [&] { t.colorGroup(); },
        [&] { t.numComponents(); },
        [&] { t.dataType(); },
        [&] { t.matteType(); },
        [&] { t.component(0); },
        [&] { t.isPremultiplied(); },
        [&] { IrsComponentIndex(id, SemMatte); },
        [&] { IrsPixelType(RGB).canHold(t); },
        [&] { t.canHold(IrsPixelType(RGB)); },
    };
    for (const auto& read : reads) {
      IrsRaised r = IrsCatchRaise(read);
      EXPECT_TRUE(r.logicError) << id;
      // The lower-case t in the text is part of the expected message, which is compared exactly.
      EXPECT_EQ(r.description, IrsLogicErrorText("Unexpected IrsPixeltype")) << id;
    }
  }
}

TEST(IrsPixelType, ComponentIndexFindsTheFirstMatch) {
  // The index is a slot position, so component order matters: YMCK228 stores Y, M, C, K and finds
  // C at 2. Matte3A has three equal components and reports the first. BW gives -1 for
  // NoCompSemantics although its unused slots carry that meaning, so the search must stop at the
  // component count.
  const struct {
    const char* type;
    CompSemantics semantics;
    int index;
  } cases[] = {
      {"RGB", SemMatte, -1},      {"YMCK228", SemCMYK_C, 2},   {"CMYK228", SemCMYK_K, 3}, {"BGRx", SemPad, 3},
      {"BGR", SemRGB_R, 2},       {"xRGB", SemRGB_R, 1},       {"xRGB", SemPad, 0},       {"Matte3A", SemMatte, 0},
      {"KOnly", SemCMYK_K, 0},    {"KOnly", SemCMYK_C, -1},    {"Index4", SemIndex, 0},   {"NoPixelTypeId", SemPad, -1},
      {"GenericSix", SemPure, 0}, {"BW", NoCompSemantics, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IrsComponentIndex(IrsPixelTypeFromName(c.type), c.semantics), c.index) << c.type << " " << c.semantics;
}

TEST(IrsPixelType, CanHold) {
  // p is the type asked and q the one to be held, and the relation has a direction: RGB16 holds
  // RGB but not the reverse. Component order, padding and premultiplication do not matter in these
  // cases. RGB holds COnly and MOnly but not KOnly, which BW and WB hold. A generic type does not
  // even hold itself.
  const struct {
    const char* p;
    const char* q;
    bool holds;
  } cases[] = {
      {"RGB", "BW", true},
      {"RGB", "RGBU", true},
      {"RGB", "xRGB", true},
      {"RGB", "COnly", true},
      {"RGB", "MOnly", true},
      {"RGB", "KOnly", false},
      {"RGB16", "RGB", true},
      {"RGB", "RGB16", false},
      {"CMYK", "RGB", true},
      {"RGB", "CMYK", false},
      {"BW", "KOnly", true},
      {"WB", "KOnly", true},
      {"BW", "COnly", false},
      {"Matte", "MatteInv", true},
      {"MatteInv", "Matte", true},
      {"Index", "Index4", true},
      {"Index4", "Index", false},
      {"RGB", "Matte", false},
      {"Matte", "RGB", false},
      {"GenericThree", "RGB", false},
      {"RGB", "GenericThree", false},
      {"GenericOne", "GenericOne", false},
      {"BW", "RGB", false},
      {"CMYK", "BW", true},
      {"BGR", "RGB", true},
      {"RGB", "BGRx", true},
      {"Matte16", "Matte", true},
      {"Matte", "Matte3A", true},
      {"RGBD", "BW16", true},
      {"BW", "BW16", false},
      {"RGB", "Index", false},
      {"Index", "RGB", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IrsPixelType(IrsPixelTypeFromName(c.p)).canHold(IrsPixelTypeFromName(c.q)), c.holds)
        << c.p << " holds " << c.q;
}

TEST(IrsPixelType, ComponentOutsideSixIsNoCompDefId) {
  IrsPixelType t(GenericSix);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(t.component(i), IdGeneric8);
  // A slot number out of range yields NoCompDefId quietly, unlike a type id outside the table,
  // which raises.
  EXPECT_EQ(t.component(6), NoCompDefId);
  EXPECT_EQ(t.component(-1), NoCompDefId);
}

// At Normal8 the RGB group gives the padded xRGB, not RGB as the IrsPixelType constructor does for
// the same pair. Mono resolves to the WB family, not BW.
TEST(IrsPixelType, TypeOfColorGroupAtMap) {
  // Expected ids by name, so the case table reads as the rule does.
  const struct {
    ColorGroup group;
    Map map;
    const char* type;
  } cases[] = {
      {CG_RGB, Normal1, "RGB1"},       {CG_RGB, Normal8, "xRGB"},     {CG_RGB, Normal16, "RGB16"},
      {CG_RGB, MapFloat, "RGBF"},      {CG_RGB, MapDouble, "RGBD"},   {CG_RGB, MapComplex, "RGBC"},
      {CG_CMYK, Normal2, "CMYK2"},     {CG_CMYK, Normal8, "CMYK"},    {CG_CMYK, DS228, "CMYK228"},
      {CG_CMYK, MapComplex, "CMYKC"},  {CG_Matte, Normal4, "Matte4"}, {CG_Matte, Normal8, "Matte"},
      {CG_Matte, MapDouble, "MatteD"}, {CG_Mono, Normal1, "WB1"},     {CG_Mono, Normal8, "WB"},
      {CG_Mono, Normal16, "WB16"},     {CG_Mono, MapFloat, "WBF"},
  };
  for (const auto& c : cases) {
    // The std::string is needed because two character pointers cannot be joined with a plus sign.
    SCOPED_TRACE(std::string(IrsColorGroupName(c.group)) + " at " + IrsMapName(c.map));
    const PixelTypeId t = IrsPixelTypeOf(c.group, c.map);
    EXPECT_STREQ(IrsPixelTypeName(t), c.type);
    // The type found is of the group and holds samples of the map's data type.
    EXPECT_EQ(IrsPixelType(t).colorGroup(), c.group);
    // This also covers DS228, which must count as 8-bit data for CMYK228 to pass.
    EXPECT_EQ(IrsPixelType(t).dataType(), IrsMapDataType(c.map));
  }
}

TEST(IrsPixelType, TypeOfColorGroupRefusals) {
  const struct {
    // Group and map are plain integers so that the table can hold values outside the enumerations,
    // such as map 14 or group 7; they are cast at the call.
    int group;
    int map;
    const char* text;
  } cases[] = {
      {CG_RGB, MapInd8, "Unexpected Irs::Map"},
      {CG_CMYK, MapInd1, "Unexpected Irs::Map"},
      {CG_Index, MapInd8, "Unexpected Irs::Map"},
      {CG_RGB, 14, "Unexpected Irs::Map"},
      {CG_RGB, -1, "Unexpected Irs::Map"},
      {CG_RGB, DS228, "Unexpected Irs::ColorGroup"},
      {CG_Mono, DS228, "Unexpected Irs::ColorGroup"},
      {CG_Matte, DS228, "Unexpected Irs::ColorGroup"},
      {CG_Pure, Normal8, "Unexpected Irs::ColorGroup"},
      {CG_Index, Normal8, "Unexpected Irs::ColorGroup"},
      {NoColorGroup, Normal8, "Unexpected Irs::ColorGroup"},
      {7, Normal8, "Unexpected Irs::ColorGroup"},
  };
  for (const auto& c : cases) {
    // The expected texts fix the order of the checks. CG_Index with MapInd8 is wrong on both
    // counts and reports the map, so the map is judged first. DS228 passes that step, and RGB is
    // then refused as a group because only CMYK has such a type.
    IrsRaised r = IrsCatchRaise([&] { IrsPixelTypeOf(ColorGroup(c.group), Map(c.map)); });
    EXPECT_TRUE(r.unsupported) << c.group << " " << c.map;
    EXPECT_EQ(r.description, IrsUnsupportedText(c.text)) << c.group << " " << c.map;
  }
}

// Only depths 8 and 16 lead to a type; the other depths tried give NoPixelTypeId without raising.
// The depth is judged before the group, so CG_Pure at 12 returns quietly, while CG_Index at 8 gets
// past the depth and raises for its group.
TEST(IrsPixelType, TypeOfColorGroupAtBitDepth) {
  const struct {
    ColorGroup group;
    int depth;
    PixelTypeId type;
  } cases[] = {
      {CG_RGB, 8, xRGB},           {CG_RGB, 16, RGB16},          {CG_CMYK, 8, CMYK},
      {CG_CMYK, 16, CMYK16},       {CG_Matte, 8, Matte},         {CG_Mono, 16, WB16},
      {CG_RGB, 1, NoPixelTypeId},  {CG_Mono, 4, NoPixelTypeId},  {CG_RGB, 0, NoPixelTypeId},
      {CG_RGB, 32, NoPixelTypeId}, {CG_Pure, 12, NoPixelTypeId},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IrsPixelTypeOfDepth(c.group, c.depth), c.type) << IrsColorGroupName(c.group) << " " << c.depth;
  IrsRaised r = IrsCatchRaise([] { IrsPixelTypeOfDepth(CG_Index, 8); });
  EXPECT_EQ(r.description, IrsUnsupportedText("Unexpected Irs::ColorGroup"));
}

}  // namespace
