// Pixel-value blends run the matte compositing dispatcher, which lives in
// this layer.

#include "Igc/IgcException.h"
#include "Irs/IrsPixelValue.h"
#include "Irs/IrsRas.h"

// The dispatcher. Referenced weakly so that this layer links while the
// dispatcher is not built in; a blend then refuses.
void IrsMatte(IrsRas& dst, const IrsRasConst& srcA, IrsRasConst matte1, IrsRasConst matte2, const IrsRasConst& srcB)
    __attribute__((weak));

namespace {
IrsMatteFunction dispatcher() {
  if (!IrsMatte)
    IgcThrowUnsupported(IgcNewWhere("IrsPixelValueBlend", __LINE__), "IrsBuf: Illegal call or undefined virtual");
  return &IrsMatte;
}
}  // namespace

void IrsPixelValue::blend(const IrsPixelValue& a, const IrsPixelValue& b) { blendThrough(dispatcher(), a, b); }

void IrsPixelValue::blend(const IrsPixelValue& a, const IrsPixelValue& m, const IrsPixelValue& b) {
  blendThrough(dispatcher(), a, m, b);
}
