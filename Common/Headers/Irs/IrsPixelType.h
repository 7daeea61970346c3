#pragma once
// The pixel type table: one constant descriptor per PixelTypeId, the
// component definitions it is written in, and IrsPixelType, a pixel type
// passed by value as its id. The tables are constant and shared by all
// threads without locking.

#include <cstdint>
#include <iosfwd>

#include "Irs/IrsEnums.h"

class IrsSample;
class IrsSamples;
struct IgcDumpContext;

// One component definition: how the component's samples are stored and what
// they mean.
struct IrsCompDef {
  Irs::Map map_;
  CompSemantics semantics_;
};

// Descriptor of one pixel type.
struct IrsPixelTypeDesc {
  Irs::ColorGroup colorGroup_;
  PixelTypeId invertedType_;    // the matte of opposite polarity, else NoPixelTypeId
  PixelTypeId premultPartner_;  // the other alpha association, else NoPixelTypeId
  PixelTypeId canonicalType_;   // premultiplied and not inverted
  PixelTypeId matteType_;       // the type of the alpha plane
  IgcDataTypeId dataType_;
  int32_t bitsPerPixel_;
  uint8_t isInverted_;  // stored sample is full scale minus the alpha
  uint8_t takesMatte_;
  uint8_t isPremultiplied_;
  uint8_t isAdditive_;  // full scale is the light or opaque end
  uint8_t isGeneric_;
  uint8_t isIndexed_;
  int32_t numComponents_;
  int32_t numColorComponents_;  // components that are not SemPad
  CompDefId components_[6];     // storage order; NoCompDefId past numComponents_
};

namespace IrsPixelTypeDetail {
extern const IrsPixelTypeDesc kTable[Irs::kPixelTypeCount];
extern const IrsCompDef kCompDefs[Irs::kCompDefCount];
// Raises IgcEx_LogicError "Unexpected IrsPixeltype".
[[noreturn]] void raiseBadPixelType();
}  // namespace IrsPixelTypeDetail

// The descriptor of an id; an id outside 0..159 raises IgcEx_LogicError
// "Unexpected IrsPixeltype".
inline const IrsPixelTypeDesc& IrsPixelTypeDescOf(int id) {
  if (static_cast<unsigned>(id) >= static_cast<unsigned>(Irs::kPixelTypeCount)) IrsPixelTypeDetail::raiseBadPixelType();
  return IrsPixelTypeDetail::kTable[id];
}

// The component definition of an id; one outside 0..93 raises
// IgcEx_LogicError "Unexpected CompDefId".
const IrsCompDef& IrsCompDefOf(int compDef);

// The id whose name is the given text; NoPixelTypeId for any other text.
PixelTypeId IrsPixelTypeFromName(const char* name) noexcept;

// The index of the first component of the type with that semantics, -1 when
// there is none.
int IrsComponentIndex(int pixelType, CompSemantics semantics);

// The pixel type of a colour group at a map: CG_RGB, CG_CMYK and CG_Matte
// give their family's type of the map's data type (CG_RGB at Normal8 gives
// xRGB), CG_Mono the WB type; at DS228 only CG_CMYK, giving CMYK228. An
// indexed map (or a value outside the fourteen) raises IgcEx_Unsupported
// "Unexpected Irs::Map", any other colour group "Unexpected Irs::ColorGroup".
PixelTypeId IrsPixelTypeOf(Irs::ColorGroup colorGroup, Irs::Map map);
// The same at Normal8 for a bit depth of 8 and Normal16 for 16; any other
// depth gives NoPixelTypeId.
PixelTypeId IrsPixelTypeOfDepth(Irs::ColorGroup colorGroup, int bitDepth);

class IrsPixelType {
 public:
  constexpr IrsPixelType() noexcept = default;
  // Stores the id as given; the accessors check it.
  constexpr IrsPixelType(int id) noexcept : id_(static_cast<PixelTypeId>(id)) {}
  // The basic type of a colour group and map (mono gives the WB family);
  // raises IgcEx_Unsupported "Unexpected Irs::Map" / "Unexpected
  // Irs::ColorGroup" for the combinations that have none.
  IrsPixelType(Irs::ColorGroup colorGroup, Irs::Map map);
  // The same at Normal8 for 8 bits and Normal16 for 16; another depth raises
  // IgcEx_Unsupported "Unexpected bit depth".
  IrsPixelType(Irs::ColorGroup colorGroup, int bitsPerSample);
  // The type of the same family with another map: unpremultiplied RGB and
  // CMYK sources stay unpremultiplied, inverted mattes stay inverted.
  IrsPixelType(const IrsPixelType& type, Irs::Map map);

  constexpr PixelTypeId id() const noexcept { return id_; }
  constexpr bool operator==(const IrsPixelType&) const noexcept = default;

  // The columns of the type's row; an id outside the table raises
  // IgcEx_LogicError "Unexpected IrsPixeltype".
  const IrsPixelTypeDesc& desc() const { return IrsPixelTypeDescOf(id_); }
  Irs::ColorGroup colorGroup() const { return desc().colorGroup_; }
  IrsPixelType invertedType() const { return desc().invertedType_; }
  IrsPixelType premultPartner() const { return desc().premultPartner_; }
  IrsPixelType canonicalType() const { return desc().canonicalType_; }
  IrsPixelType matteType() const { return desc().matteType_; }
  IgcDataTypeId dataType() const { return desc().dataType_; }
  int bitsPerPixel() const { return desc().bitsPerPixel_; }
  bool isInverted() const { return desc().isInverted_ != 0; }
  bool takesMatte() const { return desc().takesMatte_ != 0; }
  bool isPremultiplied() const { return desc().isPremultiplied_ != 0; }
  bool isAdditive() const { return desc().isAdditive_ != 0; }
  bool isGeneric() const { return desc().isGeneric_ != 0; }
  bool isIndexed() const { return desc().isIndexed_ != 0; }
  int numComponents() const { return desc().numComponents_; }
  int numColorComponents() const { return desc().numColorComponents_; }
  // Component i in storage order; NoCompDefId past the last one.
  CompDefId component(int i) const {
    const IrsPixelTypeDesc& d = desc();
    return static_cast<unsigned>(i) < 6u ? d.components_[i] : Irs::NoCompDefId;
  }
  Irs::Map componentMap(int i) const { return IrsCompDefOf(component(i)).map_; }
  CompSemantics componentSemantics(int i) const { return IrsCompDefOf(component(i)).semantics_; }
  // The name column; "<unrecognized PixelTypeId>" outside the table.
  const char* name() const noexcept { return IrsPixelTypeName(id_); }

  // Whether pixels of the other type can be represented in this one without
  // losing their colour information.
  bool canHold(IrsPixelType other) const;

  // Derivations (Irs/IrsPixelTypeOps.cpp).
  IrsPixelType withMap(Irs::Map map) const { return IrsPixelType(*this, map); }
  // The generic type of n components (1..6) of this data type; 0 otherwise.
  int genericType(int n) const;
  // Full scale of the first component's map (DS228 228), and the largest
  // stored code (DS228 255); 1 for the other maps.
  int fullScaleValue() const;
  int maxCodeValue() const;
  void setSampleZero(IrsSample& s) const;
  void setSampleOne(IrsSample& s) const;
  void setMatteSampleZero(IrsSample& s) const;
  void setMatteSampleOne(IrsSample& s) const;
  void setMatteZero(IrsSamples& s) const;
  void setMatteOne(IrsSamples& s) const;
  // Becomes the other type when component count and data type agree; else
  // raises "pun attempted with differently shaped pixeltypes".
  void pun(IrsPixelType other);
  // The same family at the map of that many bits per sample (1, 2, 4, 8,
  // 16); nothing when the depth is already that; another depth raises
  // "There is no bit depth conversion for %s.".
  void setBitDepth(int bits);
  // Normal8 <-> Normal16; another map raises "There is no bit depth conversion for %s.".
  void toggleBitDepth();
  // The inverted partner, or "There is no inverted type for %s.".
  void toggleInverted();
  void invert() { toggleInverted(); }
  // The premultiplication partner, or "There is no (un)premultiplied type for %s.".
  void togglePremultiplied();

 private:
  PixelTypeId id_ = Irs::NoPixelTypeId;
};
static_assert(sizeof(IrsPixelType) == 4);

std::ostream& operator<<(std::ostream& os, const IrsPixelType& t);
// One dump line: the dump prefix, the type's name, a newline.
void IgcDumpPixelType(const IrsPixelType& t, std::ostream& os, const IgcDumpContext& context);
