// Pixel-value blends run the matte compositing dispatcher of this layer.

#include "Irs/IrsPixelValue.h"
#include "IrsMatte/IrsMatte.h"

void IrsPixelValue::blend(const IrsPixelValue& a, const IrsPixelValue& b) { blendThrough(&IrsMatte, a, b); }

void IrsPixelValue::blend(const IrsPixelValue& a, const IrsPixelValue& m, const IrsPixelValue& b) {
  blendThrough(&IrsMatte, a, m, b);
}
