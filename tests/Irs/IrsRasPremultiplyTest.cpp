// Raster views: premultiplied and unpremultiplied form, in the buffer or by
// rewriting the samples and retyping the view.

#include <gtest/gtest.h>

#include "Irs/IrsBuf_Standard.h"
#include "Irs/IrsRas.h"
#include "Support/IrsRaise.h"
#include "Support/IrsTestAlphaBuf.h"

using namespace Irs;

namespace {

// A raster with an alpha plane that cannot switch by itself, so the view
// rewrites its samples and retypes it. Further refusals on request.
class ViewSwitchedBuf : public IrsTestAlphaBuf {
 public:
  struct Options {
    bool invertedMatte = false;
    bool canRetype = true;
    bool failRetype = false;
    bool alphaOne = false;
    bool withAlpha = true;
  };
  ViewSwitchedBuf(IrsPixelType t, IgcXY dim, Options o) : IrsTestAlphaBuf(t, dim), o_(o) {}

  bool canSetPremultiplied() const override { return false; }
  bool canRetype() const override { return o_.canRetype; }
  bool hasAlpha() const override { return o_.withAlpha; }
  IrsPixelType mattePixelType() const override {
    const IrsPixelType m = IrsBuf::mattePixelType();
    return o_.invertedMatte ? m.invertedType() : m;
  }
  ValueCase alphaValueCase() const override { return o_.alphaOne ? One : IrsTestAlphaBuf::alphaValueCase(); }
  void setPixelType(IrsPixelType t) override {
    if (o_.failRetype) IgcThrowUnsupported(IgcNewWhere("test", __LINE__), "retype refused");
    IrsBuf_Raster::setPixelType(t);
  }
  void beginAlphaAccess(IrsBufAccess& record, const IgcRect& rect, IgcXY position, IrsSamplePtr& first,
                        IgcXY& incs) override {
    if (failAlphaAccess) IgcThrowUnsupported(IgcNewWhere("test", __LINE__), "alpha refused");
    IrsTestAlphaBuf::beginAlphaAccess(record, rect, position, first, incs);
  }

  // Alpha accesses fail from then on.
  bool failAlphaAccess = false;

 private:
  Options o_;
};

using IrsBufDetail::dataTypeOf;

// A 1 x 1 view with the colour samples c0..c2 (the rest c0) and alpha a
// (per component a0..a2 where the matte has three).
IrsRas onePixel(PixelTypeId type, int c, int a, ViewSwitchedBuf::Options o = {}) {
  IrsRas v(new ViewSwitchedBuf(type, IgcXY(1, 1), o));
  IrsSamples s;
  s.set(dataTypeOf(type), c, c, c, c, c);
  v.buf()->writePixelValue(IgcPos(0, 0), s);
  if (!o.withAlpha || o.alphaOne) return v;
  IrsSamples m;
  m.set(dataTypeOf(v.buf()->mattePixelType()), a, a, a, 0, 0);
  v.buf()->writeAlphaValue(IgcPos(0, 0), m);
  return v;
}

// A standard view whose plane is one stored pixel (c0..c2) with one alpha
// value (a0..a2) over the whole rectangle.
IrsRas onePixelPlane(PixelTypeId type, const IgcRect& rect, int c0, int c1, int c2, int a0, int a1, int a2) {
  IrsRas v = IrsCreateRasStandard(IrsRasSpec(type, rect));
  IrsSamples c, a;
  c.set(IgcDtBit8Id, c0, c1, c2, 0, 0);
  a.set(IgcDtBit8Id, a0, a1, a2, 0, 0);
  v.buf()->fill(v.buf()->rect(), c);
  v.buf()->changeHasAlpha(true);
  v.buf()->fillAlpha(v.buf()->rect(), a);
  return v;
}

int sampleAt(const IrsRas& v, int k) {
  IrsSamples s;
  v.buf()->readPixelValue(IgcPos(0, 0), s);
  const IgcDataTypeId dt = dataTypeOf(v.pixelType());
  const IrsSample one = s.sample(k, dt);
  const uint8_t* b = one.bytes();
  if (dt == IgcDtBit16Id) return b[0] | b[1] << 8;
  const int bits = 1 << dt;
  return bits < 8 ? b[0] >> (8 - bits) : b[0];
}

}  // namespace

TEST(IrsRasPremultiply, PerMapArithmeticThroughTheView) {
  struct Case {
    PixelTypeId type;  // the view's type before the switch
    bool premultiply;
    int c, a, expect;
  };
  const Case cases[] = {
      {RGBU, true, 200, 128, 100},        // T8
      {RGB, false, 100, 128, 199},        // (64 + 25500) / 128
      {RGB, false, 200, 100, 255},        // colour at or above alpha: full scale
      {RGB, false, 77, 0, 0},             // zero alpha: the map's zero
      {RGB16U, true, 65535, 32768, 32768},
      {RGB16, false, 1000, 2000, 32768},  // (65535 * 1000 + 1000) / 2000
      {RGB16, false, 40000, 30000, 65535},
      {RGB16, false, 5, 0, 0},
      {CMYK228U, true, 228, 128, 128},    // floor(128 * 200 / 255 + 28.5)
      {CMYK228, false, 128, 128, 227},   // floor(100 * 255 / 128 + 28.5)
      {CMYK228, false, 100, 0, 28},       // the DS228 zero
      {RGB4U, true, 15, 5, 5},            // T4
      {RGB2, false, 1, 2, 2},             // D2: (1 + 3) / 2
      {RGB1U, true, 1, 0, 0},             // AND
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(IrsPixelTypeName(k.type));
    IrsRas v = onePixel(k.type, k.c, k.a);
    v.setPremultiplied(k.premultiply);
    EXPECT_EQ(v.pixelType().isPremultiplied(), k.premultiply);
    EXPECT_EQ(v.pixelType(), IrsPixelType(k.type).premultPartner());
    for (int i = 0; i < v.numComponents(); ++i) EXPECT_EQ(sampleAt(v, i), k.expect) << "component " << i;
  }
}

TEST(IrsRasPremultiply, InvertedMatteAndPerComponentAlpha) {
  // A stored alpha of 0 in an inverted matte is full opacity.
  ViewSwitchedBuf::Options inverted;
  inverted.invertedMatte = true;
  IrsRas opaque = onePixel(RGBU, 200, 255, inverted);
  EXPECT_EQ(opaque.buf()->mattePixelType(), MatteInv);
  opaque.setPremultiplied(true);
  EXPECT_EQ(sampleAt(opaque, 0), 200);
  IrsRas half = onePixel(RGBU, 200, 128, inverted);
  half.setPremultiplied(true);
  EXPECT_EQ(sampleAt(half, 0), 100);

  // One alpha sample per colour sample.
  IrsRas v(new ViewSwitchedBuf(RGB3AU, IgcXY(1, 1), {}));
  IrsSamples s, m;
  s.set(IgcDtBit8Id, 200, 200, 200, 0, 0);
  m.set(IgcDtBit8Id, 128, 255, 0, 0, 0);
  v.buf()->writePixelValue(IgcPos(0, 0), s);
  v.buf()->writeAlphaValue(IgcPos(0, 0), m);
  v.setPremultiplied(true);
  EXPECT_EQ(v.pixelType(), RGB3A);
  EXPECT_EQ(sampleAt(v, 0), 100);
  EXPECT_EQ(sampleAt(v, 1), 200);
  EXPECT_EQ(sampleAt(v, 2), 0);
}

TEST(IrsRasPremultiply, OnlyTheTypeChangesWithoutUsableAlpha) {
  ViewSwitchedBuf::Options noAlpha;
  noAlpha.withAlpha = false;
  ViewSwitchedBuf::Options one;
  one.alphaOne = true;
  for (const ViewSwitchedBuf::Options& o : {noAlpha, one}) {
    IrsRas v = onePixel(RGBU, 200, 10, o);
    v.setPremultiplied(true);
    EXPECT_EQ(v.pixelType(), RGB);
    EXPECT_EQ(sampleAt(v, 0), 200);
  }
  // A plain raster switches by itself, by its type alone.
  IrsRas r = IrsCreateRasRaster(IrsRasSpec(RGBU, IgcRect(0, 0, 2, 2)));
  IrsSamples s;
  s.set(IgcDtBit8Id, 9, 8, 7, 0, 0);
  r.buf()->writePixelValue(IgcPos(1, 1), s);
  r.setPremultiplied(true);
  EXPECT_EQ(r.pixelType(), RGB);
  IrsSamples out;
  r.getPixel(IgcPos(1, 1), out);
  EXPECT_EQ(out.bytes()[0], 9);
}

TEST(IrsRasPremultiply, NothingToDoOrRefused) {
  ViewSwitchedBuf::Options stuck;
  stuck.canRetype = false;
  // The form it already has, and mattes: nothing, even on a buffer that can
  // neither switch nor retype.
  IrsRas same = onePixel(RGB, 100, 128, stuck);
  same.setPremultiplied(true);
  EXPECT_EQ(same.pixelType(), RGB);
  EXPECT_EQ(sampleAt(same, 0), 100);
  IrsRas matte(new ViewSwitchedBuf(Matte, IgcXY(1, 1), stuck));
  matte.setPremultiplied(!matte.pixelType().isPremultiplied());
  EXPECT_EQ(matte.pixelType(), Matte);

  struct Refusal {
    PixelTypeId type;
    ViewSwitchedBuf::Options options;
    std::string text;
  };
  ViewSwitchedBuf::Options failing;
  failing.failRetype = true;
  const Refusal refusals[] = {
      {RGB, stuck, IrsUnsupportedText("IrsBuf can't mutate")},
      {GenericThree, {}, IrsUnsupportedText("There is no (un)premultiplied type for GenericThree.")},
      // The retype fails: the samples stay as they were under the old type.
      {RGB, failing, IrsUnsupportedText("retype refused")},
  };
  for (const Refusal& k : refusals) {
    SCOPED_TRACE(k.text);
    IrsRas v = onePixel(k.type, 100, 128, k.options);
    const bool want = !v.pixelType().isPremultiplied();
    EXPECT_EQ(IrsCatchRaise([&] { v.setPremultiplied(want); }).description, k.text);
    EXPECT_EQ(v.pixelType(), k.type);
    EXPECT_EQ(sampleAt(v, 0), 100);
  }
  // The samples cannot be rewritten once the type has changed: the old type
  // comes back over the unchanged samples.
  IrsRas v = onePixel(RGB, 100, 128);
  static_cast<ViewSwitchedBuf*>(v.buf())->failAlphaAccess = true;
  EXPECT_EQ(IrsCatchRaise([&] { v.setPremultiplied(false); }).description, IrsUnsupportedText("alpha refused"));
  EXPECT_EQ(v.pixelType(), RGB);
  EXPECT_EQ(sampleAt(v, 0), 100);
}

TEST(IrsRasPremultiply, OneStoredPixelIsRewrittenOnce) {
  IrsRas v = onePixelPlane(RGBU, IgcRect(5, 5, 105, 105), 200, 100, 50, 128, 0, 0);
  ASSERT_EQ(v.increments(), IgcXY());
  ASSERT_EQ(v.buf()->alphaValueCase(), Solid);
  v.premultiply();
  EXPECT_EQ(v.pixelType(), RGBU);  // the pass leaves the type
  EXPECT_EQ(v.increments(), IgcXY());
  for (IgcPos p : {IgcPos(5, 5), IgcPos(104, 104), IgcPos(50, 70)}) {
    IrsSamples out;
    v.getPixel(p, out);
    EXPECT_EQ(out.bytes()[0], 100);
    EXPECT_EQ(out.bytes()[1], 50);
    EXPECT_EQ(out.bytes()[2], 25);
  }
  // Already in the form asked for: the passes do nothing.
  IrsRas u = onePixelPlane(RGB, IgcRect(0, 0, 2, 2), 200, 100, 50, 128, 0, 0);
  u.premultiply();
  IrsSamples out;
  u.getPixel(IgcPos(1, 1), out);
  EXPECT_EQ(out.bytes()[0], 200);
}

// One stored pixel with one alpha sample per colour sample: each colour
// sample by its own alpha, and back.
TEST(IrsRasPremultiply, OneStoredPixelWithAThreeSampleAlpha) {
  IrsRas v = onePixelPlane(RGB3AU, IgcRect(0, 0, 10, 10), 200, 200, 200, 128, 255, 0);
  ASSERT_EQ(v.increments(), IgcXY());
  ASSERT_EQ(v.buf()->alphaValueCase(), Solid);
  v.premultiply();
  EXPECT_EQ(v.increments(), IgcXY());
  IrsSamples out;
  v.getPixel(IgcPos(7, 3), out);
  EXPECT_EQ(out.bytes()[0], 100);
  EXPECT_EQ(out.bytes()[1], 200);
  EXPECT_EQ(out.bytes()[2], 0);
  v.buf()->changePixelType(RGB3A);
  v.unpremultiply();
  v.getPixel(IgcPos(2, 9), out);
  EXPECT_EQ(out.bytes()[0], 199);
  EXPECT_EQ(out.bytes()[1], 200);
  EXPECT_EQ(out.bytes()[2], 0);
}

TEST(IrsRasPremultiply, PerPixelPassOverTheView) {
  // Rows of different alpha through the view's rectangle.
  IrsRas v(new ViewSwitchedBuf(RGBU, IgcXY(3, 2), {}));
  v.translate(IgcXY(7, 9));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      IrsSamples s, m;
      s.set(IgcDtBit8Id, 200, 200, 200, 0, 0);
      m.set(IgcDtBit8Id, x * 100 + y * 20, 0, 0, 0, 0);
      v.buf()->writePixelValue(IgcPos(x, y), s);
      v.buf()->writeAlphaValue(IgcPos(x, y), m);
    }
  v.setPremultiplied(true);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      IrsSamples out;
      v.getPixel(IgcPos(7 + x, 9 + y), out);
      const int a = x * 100 + y * 20;
      EXPECT_EQ(out.bytes()[1], (a * 200 + 127) / 255) << x << "," << y;
    }
}
