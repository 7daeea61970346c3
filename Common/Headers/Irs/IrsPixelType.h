#pragma once
// The pixel type table: one constant descriptor per PixelTypeId, the
// component definitions it is written in, and IrsPixelType, a pixel type
// passed by value as its id. The tables are constant and shared by all
// threads without locking.

#include <cstdint>

#include "Irs/IrsEnums.h"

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

 private:
  PixelTypeId id_ = Irs::NoPixelTypeId;
};
static_assert(sizeof(IrsPixelType) == 4);
