// Derivations of pixel types.

#include <gtest/gtest.h>

#include <sstream>

#include "Igc/IgcDumpable.h"
#include "Irs/IrsPixelType.h"
#include "Irs/IrsSamples.h"
#include "Support/IrsRaise.h"

using namespace Irs;

TEST(IrsPixelTypeOps, FromGroupAndMap) {
  struct Case {
    ColorGroup g;
    Map m;
    int id;
  };
  // An id is the first id of its family plus the data type's index, where 8 bits is index 3 and
  // double is 6. Mono starts at 35, so Normal8 gives 38 and MapDouble 41. DS228 has no place in
  // that series; for CMYK it has its own id, 95.
  const Case cases[] = {{CG_Mono, Normal8, 38},  {CG_RGB, Normal8, 54},   {CG_RGB, Normal1, 51},
                        {CG_CMYK, DS228, 95},    {CG_Matte, Normal16, 5}, {CG_CMYK, MapComplex, 86},
                        {CG_Mono, MapDouble, 41}};
  for (const Case& c : cases) EXPECT_EQ(IrsPixelType(c.g, c.m).id(), c.id) << c.g << " " << c.m;
  // This constructor blames the map for RGB with DS228, whereas IrsPixelTypeOf blames the colour
  // group for the same pair.
  EXPECT_EQ(IrsCatchRaise([] { IrsPixelType(CG_RGB, DS228); }).description, IrsUnsupportedText("Unexpected Irs::Map"));
  EXPECT_EQ(IrsCatchRaise([] { IrsPixelType(CG_Mono, MapInd8); }).description,
            IrsUnsupportedText("Unexpected Irs::Map"));
  EXPECT_EQ(IrsCatchRaise([] { IrsPixelType(CG_Pure, Normal8); }).description,
            IrsUnsupportedText("Unexpected Irs::ColorGroup"));
  // A plain integer is a bit depth, not a map. Depth 4 raises here, while IrsPixelTypeOfDepth
  // returns NoPixelTypeId for it.
  EXPECT_EQ(IrsPixelType(CG_RGB, 16).id(), RGB16);
  EXPECT_TRUE(IrsCatchRaise([] { IrsPixelType(CG_RGB, 4); }).unsupported);
}

TEST(IrsPixelTypeOps, FamilyWithAnotherMap) {
  struct Case {
    int from;
    Map m;
    int id;
  };
  // Whether the unpremultiplied state is kept depends on the family: RGBU at Normal16 stays
  // unpremultiplied (59 + 4 = 63), but BWU lands on 23, the premultiplied BW16. DS228 gives CMYK
  // its 228 types and RGB its plain 8-bit types.
  const Case cases[] = {{RGBU, Normal16, 63},       {BWU, Normal16, 23},
                        {MatteInv, Normal1, 9},     {RGB16, DS228, 54},
                        {CMYK16, DS228, 95},        {RGB16U, DS228, RGBU},
                        {CMYK16U, DS228, CMYK228U}, {WB, Normal4, WB4},
                        {RGB, Normal8, RGB},        {Matte16Inv, Normal8, MatteInv}};
  for (const Case& c : cases) EXPECT_EQ(IrsPixelType(IrsPixelType(c.from), c.m).id(), c.id) << c.from;
  EXPECT_EQ(IrsPixelType(RGB).withMap(MapDouble).id(), RGBD);
  EXPECT_TRUE(IrsCatchRaise([] { IrsPixelType(RGB).withMap(MapInd8); }).raised);
  EXPECT_TRUE(IrsCatchRaise([] { IrsPixelType(GenericThree).withMap(Normal16); }).raised);
}

TEST(IrsPixelTypeOps, GenericAndScales) {
  // Generic families start at 112 and lie eight ids apart, one family per component count. Four
  // components start at 136, and 4 more for the 16-bit data type makes 140.
  EXPECT_EQ(IrsPixelType(CMYK16).genericType(4), 140);
  EXPECT_EQ(IrsPixelType(CMYK16).genericType(7), 0);
  // One to six components of the same data type; none outside.
  for (PixelTypeId from : {RGB1, CMYK16, BWD, RGBC})
    for (int n = 0; n <= 7; ++n) {
      const IrsPixelType g(static_cast<PixelTypeId>(IrsPixelType(from).genericType(n)));
      if (n < 1 || n > 6) {
        EXPECT_EQ(g, NoPixelTypeId) << n;
        continue;
      }
      EXPECT_TRUE(g.isGeneric()) << IrsPixelTypeName(from) << " " << n;
      EXPECT_EQ(g.numComponents(), n);
      EXPECT_EQ(g.dataType(), IrsPixelType(from).dataType());
    }
  EXPECT_EQ(IrsPixelType(CMYK16).genericType(6), GenericSix16);
  // Full scale and the largest code differ for DS228: full intensity is 228, though the byte can
  // hold 255.
  EXPECT_EQ(IrsPixelType(CMYK228).fullScaleValue(), 228);
  EXPECT_EQ(IrsPixelType(CMYK228).maxCodeValue(), 255);
  EXPECT_EQ(IrsPixelType(RGB4).fullScaleValue(), 15);
  EXPECT_EQ(IrsPixelType(RGB16).maxCodeValue(), 65535);
  EXPECT_EQ(IrsPixelType(RGBD).fullScaleValue(), 1);
  IrsSample s;
  IrsPixelType(CMYK228).setMatteSampleOne(s);  // the matte of a DS228 type is plain 8-bit
  EXPECT_EQ(s.bytes()[0], 255);
  IrsPixelType(CMYK228).setSampleOne(s);
  EXPECT_EQ(s.bytes()[0], 228);
  IrsSamples b;
  IrsPixelType(RGB16).setMatteOne(b);
  EXPECT_EQ(b.bytes()[0], 0xff);
  // Byte 11 ends the sixth 16-bit sample, so the fill has to reach beyond the one matte sample
  // RGB16 uses.
  EXPECT_EQ(b.bytes()[11], 0xff);
}

TEST(IrsPixelTypeOps, PartnersAndTheirMessages) {
  IrsPixelType t(RGB);
  t.togglePremultiplied();
  EXPECT_EQ(t.id(), RGBU);
  t.togglePremultiplied();
  EXPECT_EQ(t.id(), RGB);
  IrsPixelType m(Matte);
  EXPECT_EQ(IrsCatchRaise([&] { m.togglePremultiplied(); }).description,
            IrsUnsupportedText("There is no (un)premultiplied type for Matte."));
  EXPECT_EQ(IrsCatchRaise([&] { t.toggleInverted(); }).description,
            IrsUnsupportedText("There is no inverted type for RGB."));
  // A refused toggle must leave the type as it was.
  EXPECT_EQ(t.id(), RGB);
  m.toggleInverted();
  EXPECT_EQ(m.id(), MatteInv);
  // Toggling a partner twice is the identity, over the whole table.
  for (int id = 1; id < kPixelTypeCount; ++id) {
    IrsPixelType p(id);
    // The toggles raise for a type without a partner, so each one is guarded by its partner
    // lookup.
    if (p.premultPartner().id() != NoPixelTypeId) {
      p.togglePremultiplied();
      p.togglePremultiplied();
      EXPECT_EQ(p.id(), id);
    }
    if (p.invertedType().id() != NoPixelTypeId) {
      p.toggleInverted();
      p.toggleInverted();
      EXPECT_EQ(p.id(), id);
    }
  }
}

TEST(IrsPixelTypeOps, PunAndBitDepth) {
  IrsPixelType t(RGB);
  t.pun(BGR);
  EXPECT_EQ(t.id(), BGR);
  t = RGB;
  // RGB and BGR both have three 8-bit components; CMYK has four, so the pun is refused.
  EXPECT_EQ(IrsCatchRaise([&] { t.pun(CMYK); }).description,
            IrsUnsupportedText("pun attempted with differently shaped pixeltypes"));
  EXPECT_EQ(t.id(), RGB);
  t.toggleBitDepth();
  EXPECT_EQ(t.id(), RGB16);
  t.setBitDepth(16);
  EXPECT_EQ(t.id(), RGB16);
  t.setBitDepth(4);  // another depth goes to its own map, not to 16 bits
  EXPECT_EQ(t.id(), RGB4);
  // The message names the current type, not the requested depth, and the type must stay RGB4 for
  // the next check.
  EXPECT_EQ(IrsCatchRaise([&] { t.setBitDepth(3); }).description,
            IrsUnsupportedText("There is no bit depth conversion for RGB4."));
  EXPECT_EQ(IrsCatchRaise([&] { t.toggleBitDepth(); }).description,
            IrsUnsupportedText("There is no bit depth conversion for RGB4."));
}

TEST(IrsPixelTypeOps, TextForms) {
  std::ostringstream os;
  os << IrsPixelType(BGR);
  EXPECT_EQ(os.str(), "BGR");
  std::ostringstream dump;
  IgcDumpPixelType(IrsPixelType(Matte), dump, IgcDumpContext{"type", 0, nullptr});
  EXPECT_NE(dump.str().find("Matte\n"), std::string::npos);
}
