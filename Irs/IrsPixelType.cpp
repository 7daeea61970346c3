/*
 * Answers questions about pixel types from the constant descriptor and component tables: where a
 * component is stored, which type belongs to a colour group and map, and whether one type can take
 * the content of another. The component lookups go through IrsCompDefOf, which checks the id
 * before it indexes the table. The derivation of a type from a group and map relies on the ids of
 * a family following each other in data type order, so the enumeration and the tables must keep
 * that order.
 */
#include "Irs/IrsPixelType.h"

#include "Igc/IgcException.h"

using namespace Irs;

// Reports an invalid pixel type as a logic error, that is a mistake of the calling program, while
// combinations that merely have no type are raised as unsupported below.
void IrsPixelTypeDetail::raiseBadPixelType() {
  IgcThrowLogicError(IgcNewWhere("IrsPixelType", __LINE__), "Unexpected IrsPixeltype");
}

// The casts to unsigned turn a negative id into a very large number, so one comparison catches
// both ends of the range.
const IrsCompDef& IrsCompDefOf(int compDef) {
  if (static_cast<unsigned>(compDef) >= static_cast<unsigned>(kCompDefCount))
    IgcThrowLogicError(IgcNewWhere("IrsPixelType", __LINE__), "Unexpected CompDefId");
  return IrsPixelTypeDetail::kCompDefs[compDef];
}

// Gives the position in storage order, not in the order of the colour names: the red component is
// at 0 in RGB, at 1 in xRGB behind the padding, and at 2 in BGR. The first match counts, and -1
// means that the type has no such component.
int IrsComponentIndex(int pixelType, CompSemantics semantics) {
  const IrsPixelTypeDesc& d = IrsPixelTypeDescOf(pixelType);
  for (int i = 0; i < d.numComponents_; ++i)
    if (IrsCompDefOf(d.components_[i]).semantics_ == semantics) return i;
  return -1;
}

// Finds the standard type of a colour group for a map. It differs from the constructor with the
// same arguments in one case: RGB with Normal8 gives the padded 32-bit xRGB here and the 24-bit
// RGB there.
PixelTypeId IrsPixelTypeOf(ColorGroup colorGroup, Map map) {
  if (map < Normal1 || map > MapComplex)
    IgcThrowUnsupported(IgcNewWhere("IrsPixelType", __LINE__), "Unexpected Irs::Map");
  // DS228 has to be dealt with before the family arithmetic, since it is not one of the eight
  // steps of a family and exists for CMYK only.
  if (map == DS228) {
    if (colorGroup != CG_CMYK) IgcThrowUnsupported(IgcNewWhere("IrsPixelType", __LINE__), "Unexpected Irs::ColorGroup");
    return CMYK228;
  }
  // The families of eight are their first id plus the data type.
  const int dataType = IrsMapDataType(map);
  // For example, RGB1 is id 51 and the 16-bit data type is 4 steps on, which gives 55, RGB16. Mono
  // takes the WB family, the one that is not additive.
  switch (colorGroup) {
    case CG_RGB:
      return map == Normal8 ? xRGB : static_cast<PixelTypeId>(RGB1 + dataType);
    case CG_CMYK:
      return static_cast<PixelTypeId>(CMYK1 + dataType);
    case CG_Matte:
      return static_cast<PixelTypeId>(Matte1 + dataType);
    case CG_Mono:
      return static_cast<PixelTypeId>(WB1 + dataType);
    default:
      IgcThrowUnsupported(IgcNewWhere("IrsPixelType", __LINE__), "Unexpected Irs::ColorGroup");
  }
}

// Depths other than 8 and 16 give NoPixelTypeId without an exception, whereas an unsupported
// colour group still raises one. As it goes through IrsPixelTypeOf, RGB at 8 bits is xRGB.
PixelTypeId IrsPixelTypeOfDepth(ColorGroup colorGroup, int bitDepth) {
  if (bitDepth == 8) return IrsPixelTypeOf(colorGroup, Normal8);
  if (bitDepth == 16) return IrsPixelTypeOf(colorGroup, Normal16);
  return NoPixelTypeId;
}

namespace {

bool hasSemantics(const IrsPixelTypeDesc& d, CompSemantics semantics) {
  for (int i = 0; i < d.numComponents_; ++i)
    if (IrsCompDefOf(d.components_[i]).semantics_ == semantics) return true;
  return false;
}

}  // namespace

// Tells whether this type (p) can take the content of the other (q). The checks run from the
// strictest to the most specific: excluded groups, the same canonical type, the data type, then
// the components within a group, and last the pairs of different groups. The relation is not
// symmetric: CMYK can hold COnly, but COnly cannot hold CMYK.
bool IrsPixelType::canHold(IrsPixelType other) const {
  const IrsPixelTypeDesc& p = desc();
  const IrsPixelTypeDesc& q = other.desc();
  if (p.isGeneric_ || q.isGeneric_ || p.colorGroup_ == CG_Pure || q.colorGroup_ == CG_Pure) return false;
  // Matte goes only with matte; past this line either both are matte or neither is.
  if ((p.colorGroup_ == CG_Matte) != (q.colorGroup_ == CG_Matte)) return false;
  // Types that differ only in being inverted or premultiplied share their canonical type, such as
  // RGB and RGBU, and can hold each other.
  if (p.canonicalType_ == q.canonicalType_) return true;
  // Compares the ids of the data types, which rise from 1 bit to complex, so a 16-bit type is
  // never held by an 8-bit one.
  if (q.dataType_ > p.dataType_) return false;
  if (p.colorGroup_ == q.colorGroup_) {
    // Padding carries no content and is left out, so RGB can hold xRGB although it has one
    // component less.
    for (int i = 0; i < q.numComponents_; ++i) {
      CompSemantics s = IrsCompDefOf(q.components_[i]).semantics_;
      if (s != SemPad && !hasSemantics(p, s)) return false;
    }
    return true;
  }
  // Only different colour groups get here. RGB fits into CMYK, and mono fits into both RGB and
  // CMYK.
  switch (q.colorGroup_) {
    case CG_RGB:
      return p.colorGroup_ == CG_CMYK;
    case CG_CMYK: {
      // Of the CMYK group only the single-ink types fit elsewhere: black alone into mono, and
      // cyan, magenta or yellow alone into RGB. A full CMYK type fits into no other group.
      if (q.numComponents_ != 1) return false;
      CompSemantics s = IrsCompDefOf(q.components_[0]).semantics_;
      if (s == SemCMYK_K) return p.colorGroup_ == CG_Mono;
      if (s == SemCMYK_C || s == SemCMYK_M || s == SemCMYK_Y) return p.colorGroup_ == CG_RGB;
      return false;
    }
    case CG_Mono:
      return p.colorGroup_ == CG_RGB || p.colorGroup_ == CG_CMYK;
    default:
      return false;
  }
}
