// Pixel-value blends through the matte compositing dispatcher.

#include <gtest/gtest.h>

#include "Irs/IrsPixelValue.h"

using namespace Irs;

namespace {
int mul(int x, int y) { return (x * y + 127) / 255; }
}  // namespace

TEST(IrsPixelValueBlend, BlendThroughTheDispatcher) {
  const IrsPixelValue a(RGB, 200, 100, 50, 0, 0);
  IrsPixelValue b(RGB, 100, 50, 0, 0, 0);
  b.setMatte(128);  // premultiplied (50, 25, 0) at 128
  IrsPixelValue dst{IrsPixelType(RGB)};
  dst.blend(a, b);
  EXPECT_EQ(dst, IrsPixelValue(RGB, 200 + 50 - mul(128, 200), 100 + 25 - mul(128, 100), 50 - mul(128, 50), 0, 0));
  // A matte that holds b away entirely leaves a.
  IrsPixelValue m{IrsPixelType(Matte)};
  IrsSamples ms, mc;
  ms.setOne(Normal8);
  mc.set(IgcDtBit8Id, 255, 0, 0, 0, 0);
  m.setSamples(ms, mc);
  IrsPixelValue d2{IrsPixelType(RGB)};
  d2.blend(a, m, b);
  EXPECT_EQ(d2, a);
}

// A part hold-out matte and operands of other types: a, b and the matte are
// converted to this value's type first; then b over a, held back by the
// matte (coverage 255 - m), in 8-bit arithmetic.
TEST(IrsPixelValueBlend, PartMatteAndConvertedOperands) {
  const IrsPixelValue a(BGR, 50, 100, 200, 0, 0);  // RGB (200, 100, 50)
  IrsPixelValue b(RGB, 100, 50, 0, 0, 0);
  b.setMatte(128);  // premultiplied (50, 25, 0) at 128
  for (int m : {0, 100, 200}) {
    SCOPED_TRACE(m);
    IrsPixelValue hold{IrsPixelType(MatteInv)};  // stored complemented
    IrsSamples ms, mc;
    ms.setOne(Normal8);
    mc.set(IgcDtBit8Id, m, 0, 0, 0, 0);
    hold.setSamples(ms, mc);
    IrsPixelValue dst{IrsPixelType(RGB)};
    dst.blend(a, hold, b);
    const int c = 255 - m, cw = mul(c, 128);
    const int A[3] = {200, 100, 50}, B[3] = {50, 25, 0};
    IrsSamples want;
    for (int k = 0; k < 3; ++k) want.bytes()[k] = static_cast<uint8_t>(A[k] + mul(c, B[k]) - mul(cw, A[k]));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(int(dst.colorSamples().bytes()[k]), int(want.bytes()[k])) << k;
    EXPECT_EQ(int(dst.matteSamples().bytes()[0]), 255);
  }
}
