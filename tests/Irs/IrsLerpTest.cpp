// The blend of two rasters against a + ceil(w (b - a) - 0.5) written here.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "Irs/IrsBuf_Raster.h"
#include "Irs/IrsLerp.h"
#include "Support/IrsTestRetyped.h"
#include "Support/IrsRaise.h"
#include "Support/IrsTestAlphaBuf.h"
#include "Support/IrsTestPlane.h"

using namespace Irs;

namespace {

// Checks IrsLerp(d, a, w, b), which writes to d the blend from a at weight 0 to b at weight 1.
// Integer samples are rounded with exact halves going down, while double samples stay unrounded.
// Alpha is blended by its plain meaning even when a buffer stores it inverted. Mismatched rasters,
// indexed or float pixels and weights outside 0 to 1 must raise an error instead.
double expected(PixelTypeId t, double a, double b, double w) {
  if (IrsPixelType(t).dataType() == IgcDtDoubleId) return a + (b - a) * w;
  return a + std::ceil(w * (b - a) - 0.5);
}

}  // namespace

TEST(IrsLerp, EveryMapBlendsByItsRule) {
  const PixelTypeId types[] = {BW1, BW2, BW4, BW, RGB16, CMYK228, RGBD, CMYK};
  const double weights[] = {0, 0.25, 0.5, 0.7, 1};
  for (PixelTypeId t : types)
    for (double w : weights) {
      // The rectangle starts away from the origin, so using coordinates as plain memory offsets
      // would show up.
      const IgcRect r(-2, 3, 9, 8);
      IrsTestPlane a(t, r), b(t, r), d(t, r);
      a.randomize(1);
      b.randomize(2);
      IrsLerp(d.view(), a.view(), w, b.view());
      for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x)
          for (int k = 0; k < a.components(); ++k) {
            // Integer samples reach the second source exactly at w = 1;
            // doubles follow a + (b - a) x w, within an ulp of it.
            const bool real = IrsPixelType(t).dataType() == IgcDtDoubleId;
            // Weight 0 must return the first source unchanged for every type. Samples are then
            // compared exactly, so the expected value has to use the same order of operations for
            // doubles.
            const double want = w == 0            ? a.get(x, y, k)
                                : w == 1 && !real ? b.get(x, y, k)
                                                  : expected(t, a.get(x, y, k), b.get(x, y, k), w);
            ASSERT_EQ(d.get(x, y, k), want) << IrsPixelTypeName(t) << " w=" << w << " at " << x << "," << y;
          }
    }
}

TEST(IrsLerp, HalvesRoundDown) {
  struct Case {
    PixelTypeId type;
    double a, b, w, want;
  } const cases[] = {
      {BW, 10, 11, 0.5, 10},      {BW, 11, 10, 0.5, 10},     {BW1, 0, 1, 0.5, 0},
      {BW1, 0, 1, 0.5000001, 1},  {BW1, 1, 0, 0.4999999, 1}, {BW1, 1, 0, 0.5, 0},
      {BW16, 0, 65535, 1, 65535}, {BW4, 15, 0, 0.3, 10},  // -4.5 goes to -5
  };
  // From 10 to 11 at one half the step is ceil(0.5 - 0.5) = 0, and from 11 to 10 it is ceil(-0.5 -
  // 0.5) = -1. Both give 10, so a half goes to the lower value in either direction, not toward the
  // first source.
  for (const Case& c : cases) {
    IrsTestPlane a(c.type, IgcRect(0, 0, 1, 1)), b(c.type, IgcRect(0, 0, 1, 1)), d(c.type, IgcRect(0, 0, 1, 1));
    a.set(0, 0, 0, c.a);
    b.set(0, 0, 0, c.b);
    IrsLerp(d.view(), a.view(), c.w, b.view());
    EXPECT_EQ(d.get(0, 0, 0), c.want) << IrsPixelTypeName(c.type) << " " << c.a << "->" << c.b << " at " << c.w;
  }
}

namespace {

// Alpha stored inverted: the same memory read as MatteInv.
class InvertedAlphaBuf : public IrsTestAlphaBuf {
 public:
  using IrsTestAlphaBuf::IrsTestAlphaBuf;
  IrsPixelType mattePixelType() const override { return IrsPixelType(MatteInv); }
};

}  // namespace

TEST(IrsLerp, AlphaPlanesBlendInTheirPlainSense) {
  struct Case {
    // Each flag says whether that raster stores its alpha inverted; aStored, bStored and want are
    // the raw bytes in memory.
    bool dInv, aInv, bInv;
    int aStored, bStored, want;
  } const cases[] = {
      {true, false, false, 0, 255, 128},  // plain 0 and 255 give 127, stored 255 - 127
      {false, false, false, 0, 255, 127}, {false, true, false, 255, 255, 127},  // inverted 255 is plain 0
      {false, true, true, 255, 0, 127},   {true, true, true, 100, 100, 100},
  };
  for (const Case& c : cases) {
    auto make = [](bool inv) -> IrsTestAlphaBuf* {
      return inv ? new InvertedAlphaBuf(RGB, IgcXY(2, 1)) : new IrsTestAlphaBuf(RGB, IgcXY(2, 1));
    };
    IrsTestAlphaBuf* ab = make(c.aInv);
    IrsTestAlphaBuf* bb = make(c.bInv);
    IrsTestAlphaBuf* db = make(c.dInv);
    // The buffers are not deleted by the test. Each is handed to a view, and the raw pointer is
    // used for its memory while that view is in scope.
    IrsRas a(ab), b(bb), d(db);
    for (int x = 0; x < 2; ++x) {
      // A pixel takes four bytes here, with alpha in the last one.
      ab->memory()[x * 4 + 3] = static_cast<uint8_t>(c.aStored);
      bb->memory()[x * 4 + 3] = static_cast<uint8_t>(c.bStored);
      ab->memory()[x * 4] = 10;
      bb->memory()[x * 4] = 20;
    }
    IrsLerp(d, a, 0.5, b);
    for (int x = 0; x < 2; ++x) {
      EXPECT_EQ(db->memory()[x * 4 + 3], c.want) << c.dInv << c.aInv << c.bInv;
      // The color byte blends from 10 and 20 to 15 in every case, so inverted alpha must not
      // affect how color is handled.
      EXPECT_EQ(db->memory()[x * 4], 15);
    }
  }
  // One view without alpha: the destination alpha stays.
  IrsTestAlphaBuf* db = new IrsTestAlphaBuf(RGB, IgcXY(2, 1));
  IrsRas d(db);
  db->memory()[3] = 99;
  // This plane supplies color but no alpha, so there is nothing to blend into the destination's
  // alpha byte.
  IrsTestPlane a(RGB, IgcRect(0, 0, 2, 1));
  IrsTestAlphaBuf* bb = new IrsTestAlphaBuf(RGB, IgcXY(2, 1));
  IrsRas b(bb);
  IrsLerp(d, a.view(), 0.5, b);
  EXPECT_EQ(db->memory()[3], 99);
}

TEST(IrsLerp, BadParamsWriteNothing) {
  const IgcRect r(0, 0, 4, 3);
  IrsTestPlane d(RGB, r), a(RGB, r), b(RGB, r), other(BGR, r), wide(RGB, IgcRect(0, 0, 5, 3));
  // Same 4 x 3 size as the others but moved one pixel right: equal dimensions are not enough, the
  // rectangles must match.
  IrsTestPlane shifted(RGB, IgcRect(1, 0, 5, 3));
  // All three share one type and size, so the indexed type itself is the only reason to refuse
  // them.
  IrsRas id(new IrsTestRetyped(BW, Index, 4, 3)), ia(new IrsTestRetyped(BW, Index, 4, 3)), ib(new IrsTestRetyped(BW, Index, 4, 3));
  a.randomize(4);
  b.randomize(5);
  // A known value in the destination, so that a write made before the error shows.
  d.fill(7);
  // These agree in type, size and weight and therefore pass the parameter check; the error comes
  // later, with a different text, when no map fits the type.
  IrsRas fd(new IrsTestRetyped(RGBD, RGBF, 4, 3)), fa(new IrsTestRetyped(RGBD, RGBF, 4, 3)), fb(new IrsTestRetyped(RGBD, RGBF, 4, 3));
  // Every ordered comparison with a NaN is false, so a test for w < 0 or w > 1 alone would let it
  // through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::function<void()> call;
    const char* text;
    const char* what;
  } const cases[] = {
      {[&] { IrsLerp(d.view(), other.view(), 0.5, b.view()); }, "IrsLerp bad params", "first of another type"},
      {[&] { IrsLerp(d.view(), a.view(), 0.5, other.view()); }, "IrsLerp bad params", "second of another type"},
      {[&] { IrsLerp(d.view(), wide.view(), 0.5, b.view()); }, "IrsLerp bad params", "first one pixel wider"},
      {[&] { IrsLerp(d.view(), a.view(), 0.5, shifted.view()); }, "IrsLerp bad params", "second moved by one"},
      {[&] { IrsLerp(id, ia, 0.5, ib); }, "IrsLerp bad params", "indexed"},
      {[&] { IrsLerp(d.view(), a.view(), 1.0000001, b.view()); }, "IrsLerp bad params", "weight above 1"},
      {[&] { IrsLerp(d.view(), a.view(), -1e-300, b.view()); }, "IrsLerp bad params", "weight below 0"},
      {[&] { IrsLerp(d.view(), a.view(), nan, b.view()); }, "IrsLerp bad params", "weight not a number"},
      {[&] { IrsLerp(fd, fa, 0.5, fb); }, "Unexpected Irs::Map", "floats"},
  };
  for (const Case& c : cases) {
    const IrsRaised raised = IrsCatchRaise(c.call);
    ASSERT_TRUE(raised.unsupported) << c.what;
    EXPECT_EQ(raised.description, IrsUnsupportedText(c.text)) << c.what;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) ASSERT_EQ(d.get(x, y, 0), 7) << c.what;
  }
  // The file field of this error carries the function name rather than a path.
  EXPECT_EQ(IrsCatchRaise([&] { IrsLerp(d.view(), a.view(), 2, b.view()); }).file, "IrsLerp");
}
