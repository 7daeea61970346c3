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
