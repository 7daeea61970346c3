// Derivations of pixel types: by colour group and map, by family and map,
// partners, generic types, full-scale helpers and the text form.

#include <cstdio>
#include <ostream>

#include "Igc/IgcDumpable.h"
#include "Igc/IgcException.h"
#include "Irs/IrsPixelType.h"
#include "Irs/IrsSamples.h"

using namespace Irs;

namespace {

// The unit name given with every exception raised from here.
constexpr const char* kUnit = "IrsPixel";

// The format must have exactly one %s, which receives the name of the type. A longer message is
// cut to 159 characters by snprintf. The line is passed in by the caller, so the report points to
// the failing check and not to this helper.
[[noreturn]] void raiseNamed(const char* format, const IrsPixelType& t, int line) {
  char text[160];
  std::snprintf(text, sizeof(text), format, t.name());
  IgcThrowUnsupported(IgcNewWhere(kUnit, line), text);
}

// For fixed messages; the text is passed on as it is and not used as a format.
[[noreturn]] void raise(const char* text, int line) { IgcThrowUnsupported(IgcNewWhere(kUnit, line), text); }

// The index of a map within the column of the family tables: the eight
// non-indexed data types (DS228 has its own rule).
int familyIndex(Map map) {
  // The result is added to the first id of a family: 4 for Normal16 turns RGB1 into RGB16. Maps
  // without a place in the families, DS228 and the indexed ones, give -1, and the callers must
  // catch that before adding.
  switch (map) {
    case Normal1:
      return 0;
    case Normal2:
      return 1;
    case Normal4:
      return 2;
    case Normal8:
      return 3;
    case Normal16:
      return 4;
    case MapFloat:
      return 5;
    case MapDouble:
      return 6;
    case MapComplex:
      return 7;
    default:
      return -1;
  }
}

}  // namespace

// Gives the plain member of the family: premultiplied for colour and mono, not inverted for matte,
// and the WB family for mono. An impossible combination raises an exception, so a constructed type
// always has a valid id.
IrsPixelType::IrsPixelType(ColorGroup colorGroup, Map map) {
  const int i = familyIndex(map);
  // Comes before the test for i < 0, because familyIndex has no place for DS228 and the message
  // would otherwise be wrong for CMYK, which does have such a type.
  if (map == DS228) {
    if (colorGroup == CG_RGB || colorGroup == CG_Matte || colorGroup == CG_Mono) raise("Unexpected Irs::Map", __LINE__);
    if (colorGroup != CG_CMYK) raise("Unexpected Irs::ColorGroup", __LINE__);
    id_ = CMYK228;
    return;
  }
  // With a known colour group the map is at fault; otherwise the group is named as the reason,
  // even if the map is unusable too.
  if (i < 0) {
    if (colorGroup == CG_RGB || colorGroup == CG_CMYK || colorGroup == CG_Matte || colorGroup == CG_Mono)
      raise("Unexpected Irs::Map", __LINE__);
    raise("Unexpected Irs::ColorGroup", __LINE__);
  }
  switch (colorGroup) {
    case CG_RGB:
      id_ = static_cast<PixelTypeId>(RGB1 + i);
      return;
    case CG_CMYK:
      id_ = static_cast<PixelTypeId>(CMYK1 + i);
      return;
    case CG_Matte:
      id_ = static_cast<PixelTypeId>(Matte1 + i);
      return;
    case CG_Mono:
      id_ = static_cast<PixelTypeId>(WB1 + i);
      return;
    default:
      raise("Unexpected Irs::ColorGroup", __LINE__);
  }
}

// Accepts only 8 and 16 bits and raises an exception for the rest, unlike IrsPixelTypeOfDepth,
// which returns NoPixelTypeId.
IrsPixelType::IrsPixelType(ColorGroup colorGroup, int bitsPerSample) {
  if (bitsPerSample != 8 && bitsPerSample != 16) raise("Unexpected bit depth", __LINE__);
  *this = IrsPixelType(colorGroup, bitsPerSample == 8 ? Normal8 : Normal16);
}

// Moves a type to another map within its colour group and carries over its additive, premultiplied
// or inverted character where the code below provides for it. A real change lands in the standard
// family, so component order and padding are not kept: BGR with Normal16 becomes RGB16.
IrsPixelType::IrsPixelType(const IrsPixelType& type, Map map) {
  const IrsPixelTypeDesc& d = type.desc();
  // Nothing to change, so the exact type is kept, including its layout. This comes before the
  // check of the colour group, so an indexed type passes too when the map is its own.
  if (type.componentMap(0) == map) {
    id_ = type.id_;
    return;
  }
  const ColorGroup g = d.colorGroup_;
  if (g != CG_RGB && g != CG_CMYK && g != CG_Matte && g != CG_Mono) raise("Unexpected Irs::ColorGroup", __LINE__);
  int i = familyIndex(map);
  // Replaces the -1 that familyIndex gave for DS228, so that the check below rejects only the maps
  // that really have no type. For CMYK the id is already final, and -2 makes the code skip the
  // family step.
  if (map == DS228) {
    if (g == CG_CMYK) {
      id_ = CMYK228;
      i = -2;
    } else {
      i = 3;  // the 8-bit type
    }
  }
  if (i == -1) raise("Unexpected Irs::Map", __LINE__);
  if (i >= 0) {
    switch (g) {
      case CG_RGB:
        id_ = static_cast<PixelTypeId>(RGB1 + i);
        break;
      case CG_CMYK:
        id_ = static_cast<PixelTypeId>(CMYK1 + i);
        break;
      case CG_Matte:
        id_ = static_cast<PixelTypeId>(Matte1 + i);
        break;
      default:
        // Mono has two families that differ in polarity, so the additive flag of the source
        // decides: BW becomes BW16, and WB becomes WB16.
        id_ = static_cast<PixelTypeId>((d.isAdditive_ ? BW1 : WB1) + i);
        break;
    }
  }
  // The families used above consist of premultiplied types, so an unpremultiplied source needs a
  // switch to the partner: RGBU to Normal16 gives first RGB16 and then RGB16U. It must come after
  // id_ is set, as both calls work on the new id.
  if ((g == CG_RGB || g == CG_CMYK) && !d.isPremultiplied_ && isPremultiplied()) togglePremultiplied();
  // Likewise for matte: MatteInv to Normal16 gives first Matte16 and then Matte16Inv.
  if (g == CG_Matte && d.isInverted_ && !isInverted()) toggleInverted();
}

// Gives the generic type with n components of this data type. The generic ids come in groups of
// eight data types for each component count, so 8-bit data with n = 2 is 112 + 8 + 3 = 123,
// GenericTwo. A count outside 1 to 6 gives NoPixelTypeId, as there are no such types.
int IrsPixelType::genericType(int n) const {
  const int dt = dataType();
  if (dt < IgcDtBit1Id || dt > IgcDtComplexId) raise("Unexpected IgcDataTypeId", __LINE__);
  if (n < 1 || n > 6) return NoPixelTypeId;
  return GenericOne1 + 8 * (n - 1) + dt;
}

// The code that stands for full intensity, taken from the map of the first component. For DS228 it
// is 228, although the storage could hold more; maps that are not integer scales give 1.
int IrsPixelType::fullScaleValue() const {
  switch (componentMap(0)) {
    case Normal1:
      return 1;
    case Normal2:
      return 3;
    case Normal4:
      return 15;
    case Normal8:
      return 255;
    case Normal16:
      return 65535;
    case DS228:
      return 228;
    default:
      return 1;
  }
}

// The largest code that the storage can hold, which for DS228 is not the full-scale 228. The data
// type is the exponent of the bit count: Normal4 has data type 2, so 1 << 2 = 4 bits and (1 << 4)
// - 1 = 15.
int IrsPixelType::maxCodeValue() const {
  const Map m = componentMap(0);
  if ((m >= Normal1 && m <= Normal16) || m == DS228) return (1 << (1 << IrsMapDataType(m))) - 1;
  return 1;
}

// Zero and one are set in terms of the map of the first component, so the stored code fits this
// type.
void IrsPixelType::setSampleZero(IrsSample& s) const { s.setZero(componentMap(0)); }
void IrsPixelType::setSampleOne(IrsSample& s) const { s.setOne(componentMap(0)); }
// The matte variants use the map of the associated matte type, which can differ from that of the
// colour: CMYK228 has DS228 components, but its matte is the Normal8 type Matte.
void IrsPixelType::setMatteSampleZero(IrsSample& s) const { s.setZero(matteType().componentMap(0)); }
void IrsPixelType::setMatteSampleOne(IrsSample& s) const { s.setOne(matteType().componentMap(0)); }
void IrsPixelType::setMatteZero(IrsSamples& s) const { s.setZero(matteType().componentMap(0)); }
void IrsPixelType::setMatteOne(IrsSamples& s) const { s.setOne(matteType().componentMap(0)); }

// Changes the meaning of the pixels without converting them, so both types must have the same
// number of components and the same data type. RGB can become BGR, but not xRGB, which has four
// components.
void IrsPixelType::pun(IrsPixelType other) {
  if (numComponents() != other.numComponents() || dataType() != other.dataType())
    raise("pun attempted with differently shaped pixeltypes", __LINE__);
  id_ = other.id_;
}

void IrsPixelType::setBitDepth(int bits) {
  // The data type is the exponent of the bit count, 3 for 8 bits and 4 for 16. A type that already
  // has the depth is left alone, even one that could not be converted, such as Index at 8 bits.
  if (bits == (1 << dataType())) return;
  Map map;
  switch (bits) {
    case 1:
      map = Normal1;
      break;
    case 2:
      map = Normal2;
      break;
    case 4:
      map = Normal4;
      break;
    case 8:
      map = Normal8;
      break;
    case 16:
      map = Normal16;
      break;
    default:
      raiseNamed("There is no bit depth conversion for %s.", *this, __LINE__);
  }
  // The own map is checked last, so that types with a map outside this range get the message with
  // their name and not the one of the constructor.
  const Map own = componentMap(0);
  if (own < Normal1 || own > MapComplex) raiseNamed("There is no bit depth conversion for %s.", *this, __LINE__);
  *this = IrsPixelType(*this, map);
}

// Switches between 8 and 16 bits. Other depths have no counterpart and raise an exception, as does
// DS228, whose data is 8 bits wide but whose map is not Normal8.
void IrsPixelType::toggleBitDepth() {
  const Map m = componentMap(0);
  if (m != Normal8 && m != Normal16) raiseNamed("There is no bit depth conversion for %s.", *this, __LINE__);
  *this = IrsPixelType(*this, m == Normal8 ? Normal16 : Normal8);
}

// Only the matte types have an inverted partner in the table. The partners refer to each other, so
// calling it twice restores the type, and id_ is unchanged when it raises.
void IrsPixelType::toggleInverted() {
  const PixelTypeId p = desc().invertedType_;
  if (p == NoPixelTypeId) raiseNamed("There is no inverted type for %s.", *this, __LINE__);
  id_ = p;
}

// Mono, RGB and CMYK types have such a partner; matte, indexed and generic ones have none and
// raise an exception. As with inversion, two calls restore the type.
void IrsPixelType::togglePremultiplied() {
  const PixelTypeId p = desc().premultPartner_;
  if (p == NoPixelTypeId) raiseNamed("There is no (un)premultiplied type for %s.", *this, __LINE__);
  id_ = p;
}

std::ostream& operator<<(std::ostream& os, const IrsPixelType& t) { return os << t.name(); }

void IgcDumpPixelType(const IrsPixelType& t, std::ostream& os, const IgcDumpContext& context) {
  IgcDumpPrefix(os, context);
  os << t.name() << "\n";
  os.flush();
}
