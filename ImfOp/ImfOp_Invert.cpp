#include "ImfOp/ImfOp_Invert.h"

#include <sstream>

#include "Igc/IgcStorable.h"
#include "ImfOp/ImfOpColorMap.h"
#include "ImfOp/ImfOpPointKernels.h"

namespace {

uint8_t* complementTable8() {
  static uint8_t t[256];
  static const bool built = [] {
    for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(255 - i);
    return true;
  }();
  (void)built;
  return t;
}

}  // namespace

void ImfOp_Invert::computeRect(IrsRas& work) const {
  const IrsPixelType t = work.pixelType();
  if (t.dataType() == IgcDtBit8Id) {
    ImfOpApplyTable8(work, complementTable8());
  } else if (t.dataType() == IgcDtBit16Id) {
    const int n = t.numComponents();
    ImfOpApplyPixelRule<unsigned short>(work, [n](unsigned short* s) {
      for (int k = 0; k < n; ++k) s[k] = static_cast<unsigned short>(65535 - s[k]);
    });
  }
}

void ImfOp_Invert::freeze() {
  ImfOpFreezeColorMap(*this, [this](IrsRas& map) { computeRect(map); });
  ImfOp_Filter1x1::freeze();
}

IgcSmartPointer<ImfNode> ImfOp_Invert::clone() const {
  IgcSmartPointer<ImfNode> n(new ImfOp_Invert(area()));
  return n;
}

void ImfOp_Invert::store(IgcStorableWriter& out) const {
  std::ostringstream head, body;
  head << "ImfOp_Invert " << objectId();
  body << area();
  out.writeLine(head.str().c_str());
  out.writeLine(body.str().c_str());
}
