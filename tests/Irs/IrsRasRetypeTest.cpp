// Raster views: retyping, matte inversion, alpha and colour-space changes,
// reorientation in place or by a fresh copy, and the plane views.

#include <gtest/gtest.h>

#include "Irs/IrsBuf_Raster.h"
#include "Irs/IrsBuf_Solid.h"
#include "Irs/IrsBuf_Standard.h"
#include "Irs/IrsPixelValue.h"
#include "Irs/IrsRas.h"
#include "Support/IrsRaise.h"

using namespace Irs;

namespace {

// A raster that refuses the in-place changes the options name.
class RefusingRaster : public IrsBuf_Raster {
 public:
  struct Options {
    bool colorSpace = true;
    bool reorient = true;
    bool retype = true;
    bool invert = true;
  };
  RefusingRaster(const IrsRasSpec& spec, Options o) : IrsBuf_Raster(spec, IgcXY(), nullptr), o_(o) {}
  bool canSetColorSpace() const override { return o_.colorSpace; }
  bool canReorient() const override { return o_.reorient; }
  bool canRetype() const override { return o_.retype; }
  bool canInvertMatte() const override { return o_.invert && IrsBuf_Raster::canInvertMatte(); }

 private:
  Options o_;
};

// Pixel (x, y) of a w x h view holds (x, y, 10 * x + y).
void paint(IrsRas& v) {
  for (int y = v.rect().y0; y < v.rect().y1; ++y)
    for (int x = v.rect().x0; x < v.rect().x1; ++x) {
      IrsSamples s;
      s.set(IgcDtBit8Id, x, y, 10 * x + y, 0, 0);
      v.buf()->writePixelValue(IgcPos(x, y) + v.offset(), s);
    }
}

IgcXY pixelAt(const IrsRasConst& v, IgcPos p) {
  IrsSamples s;
  v.buffer()->readPixelValue(p + v.offset(), s);
  return IgcXY(s.bytes()[0], s.bytes()[1]);
}

}  // namespace

TEST(IrsRasRetype, PixelTypeInPlace) {
  IrsRas v = IrsCreateRasRaster(IrsRasSpec(RGB, IgcRect(4, 4, 7, 6)));
  paint(v);
  IrsBuf* before = v.buf();
  v.setPixelType(GenericThree);
  EXPECT_EQ(v.buf(), before);
  EXPECT_EQ(v.pixelType(), GenericThree);
  EXPECT_EQ(pixelAt(v, IgcPos(6, 5)), IgcXY(6, 5));
  // Fewer components of the same data type pass; another data type does not.
  v.setPixelType(BW);
  EXPECT_EQ(v.pixelType(), BW);
  IrsRas w = IrsCreateRasRaster(IrsRasSpec(RGB, IgcRect(0, 0, 2, 2)));
  EXPECT_EQ(IrsCatchRaise([&] { w.setPixelType(RGB16); }).description, IrsUnsupportedText("IrsBuf can't mutate"));
  EXPECT_EQ(IrsCatchRaise([&] { w.setPixelType(CMYK); }).description, IrsUnsupportedText("IrsBuf can't mutate"));
  EXPECT_EQ(w.pixelType(), RGB);
}

TEST(IrsRasRetype, MatteInversion) {
  IrsRas m = IrsCreateRasRaster(IrsRasSpec(Matte, IgcRect(0, 0, 2, 1)));
  IrsSamples s;
  s.set(IgcDtBit8Id, 200, 0, 0, 0, 0);
  m.buf()->writePixelValue(IgcPos(0, 0), s);
  m.invertMatte();
  EXPECT_EQ(m.pixelType(), MatteInv);
  IrsSamples out;
  m.getPixel(IgcPos(0, 0), out);
  EXPECT_EQ(out.bytes()[0], 55);  // read in its plain sense
  // A buffer that could invert, but not a matte; a type without partner.
  IrsRas std = IrsCreateRasStandard(IrsRasSpec(RGB, IgcRect(0, 0, 2, 2)));
  EXPECT_EQ(IrsCatchRaise([&] { std.invertMatte(); }).description, IrsUnsupportedText("Matte invert on non-matte"));
  IrsRas rgb = IrsCreateRasRaster(IrsRasSpec(RGB, IgcRect(0, 0, 2, 2)));
  EXPECT_EQ(IrsCatchRaise([&] { rgb.invertMatte(); }).description,
            IrsUnsupportedText("There is no inverted type for RGB."));
  EXPECT_EQ(rgb.pixelType(), RGB);
}

TEST(IrsRasRetype, AlphaPlaneInPlaceOrByAFreshCopy) {
  IrsRas v = IrsCreateRasStandard(IrsRasSpec(RGB, IgcRect(0, 0, 3, 3)));
  IrsBuf* before = v.buf();
  v.setHasAlpha(true);
  EXPECT_TRUE(v.hasAlpha());
  EXPECT_EQ(v.buf(), before);
  IrsRas a = v.alpha();
  ASSERT_FALSE(a.isEmpty());
  v.setHasAlpha(false);
  EXPECT_FALSE(v.hasAlpha());

  // A raster cannot add a plane: the view moves onto a fresh buffer that
  // shows the same pixels at the same view coordinates.
  IrsRas whole = IrsCreateRasRaster(IrsRasSpec(GenericThree, IgcRect(8, 18, 14, 23)));
  paint(whole);
  IrsRas r(whole, IgcRect(10, 20, 13, 22));  // a sub-view: its offset is not minus its corner
  IrsRas keep = r;
  r.setHasAlpha(true);
  EXPECT_NE(r.buf(), keep.buf());
  EXPECT_EQ(r.rect(), IgcRect(10, 20, 13, 22));
  EXPECT_FALSE(r.hasAlpha());  // the type takes no matte
  for (IgcPos p : {IgcPos(10, 20), IgcPos(12, 21)}) EXPECT_EQ(pixelAt(r, p), pixelAt(keep, p));

  // A type that takes a matte: the fresh buffer has the alpha plane.
  IrsRas rgb = IrsCreateRasRaster(IrsRasSpec(RGB, IgcRect(8, 18, 14, 23)));
  paint(rgb);
  IrsRas part(rgb, IgcRect(10, 20, 13, 22));
  IrsRas old = part;
  part.setHasAlpha(true);
  EXPECT_NE(part.buf(), old.buf());
  EXPECT_TRUE(part.hasAlpha());
  EXPECT_FALSE(part.alpha().isEmpty());
  for (IgcPos p : {IgcPos(10, 20), IgcPos(12, 21)}) EXPECT_EQ(pixelAt(part, p), pixelAt(old, p));
}

TEST(IrsRasRetype, ColorSpaceInPlaceOrByAFreshCopy) {
  IgcSmartPointer<CvxColorSpace> cs(new CvxColorSpace(3));
  IrsRas v = IrsCreateRasRaster(IrsRasSpec(RGB, IgcRect(0, 0, 2, 2)));
  IrsBuf* before = v.buf();
  v.setColorSpace(cs);
  EXPECT_EQ(v.buf(), before);
  EXPECT_EQ(v.colorSpace().get(), cs.get());
  v.setColorSpace(cs);  // the same space: nothing
  EXPECT_EQ(cs->refCount(), 2);

  RefusingRaster::Options o;
  o.colorSpace = false;
  IrsRas r(new RefusingRaster(IrsRasSpec(RGB, IgcRect(0, 0, 3, 2)), o));
  r.translate(IgcXY(-1, 5));
  paint(r);
  IrsRas keep = r;
  r.setColorSpace(cs);
  EXPECT_NE(r.buf(), keep.buf());
  EXPECT_EQ(r.colorSpace().get(), cs.get());
  EXPECT_EQ(keep.colorSpace().get(), nullptr);
  EXPECT_EQ(r.rect(), keep.rect());
  EXPECT_EQ(pixelAt(r, IgcPos(1, 6)), IgcXY(1, 6));
}

TEST(IrsRasRetype, ReadOnlySolidTakesAColorSpaceOnAFreshSolidCopy) {
  IgcSmartPointer<CvxColorSpace> cs(new CvxColorSpace(1));
  IrsRas v = IrsCreateRasSolidReadOnly(IrsColorRed, IgcRect(4, 4, 20, 12), 1.0);
  IrsRas keep = v;
  v.setColorSpace(cs);
  EXPECT_NE(v.buf(), keep.buf());
  EXPECT_TRUE(v.isSolid());
  EXPECT_EQ(v.colorSpace().get(), cs.get());
  EXPECT_EQ(v.rect(), keep.rect());
  EXPECT_EQ(v.pixelAt(IgcPos(19, 11)), IrsColorRed);
  EXPECT_FALSE(keep.colorSpace());
}

TEST(IrsRasRetype, QuarterTurnKeepsTheTopLeft) {
  // A 3 x 2 view at (10, 20), turned by each symmetry; the pixel at view
  // (x, y) is found where the symmetry sends it, the view still at (10, 20).
  RefusingRaster::Options byAlias;
  byAlias.reorient = false;
  // Codes 1 to 7 in place, 9 to 15 the same symmetries by alias.
  for (int code = 1; code < 16; ++code) {
    if (code == 8) continue;
    SCOPED_TRACE(code);
    IrsRas v = code < 8 ? IrsCreateRasRaster(IrsRasSpec(RGB, IgcRect(10, 20, 13, 22)))
                        : IrsRas(new RefusingRaster(IrsRasSpec(RGB, IgcRect(0, 0, 3, 2)), byAlias));
    if (code >= 8) v.translate(IgcXY(10, 20));
    paint(v);
    IrsBuf* before = v.buf();
    v.reorient(IgcSymmetry(code & 7));
    EXPECT_EQ(v.buf() != before, code >= 8);  // re-rooted on an alias
    const int c = code & 7;
    const bool swaps = c == 1 || c == 3 || c == 4 || c == 6;
    EXPECT_EQ(v.rect(), swaps ? IgcRect(10, 20, 12, 23) : IgcRect(10, 20, 13, 22));
    EXPECT_EQ(v.buf()->dim(), swaps ? IgcXY(2, 3) : IgcXY(3, 2));
    // Where the old pixel (x, y) of the 3 x 2 grid lands, by the codes'
    // images of the point: 1 (-y, x), 2 (-x, -y), 3 (y, -x), 4 (y, x),
    // 5 (x, -y), 6 (-y, -x), 7 (-x, y), moved back to start at 0.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        IgcXY n;
        switch (c) {
          case 1: n = IgcXY(1 - y, x); break;
          case 2: n = IgcXY(2 - x, 1 - y); break;
          case 3: n = IgcXY(y, 2 - x); break;
          case 4: n = IgcXY(y, x); break;
          case 5: n = IgcXY(x, 1 - y); break;
          case 6: n = IgcXY(1 - y, 2 - x); break;
          default: n = IgcXY(2 - x, y); break;
        }
        EXPECT_EQ(pixelAt(v, IgcPos(10 + n.x, 20 + n.y)), IgcXY(10 + x, 20 + y)) << x << "," << y;
      }
  }
  // A sub-view of a larger buffer keeps its top-left and turned size.
  IrsRas big = IrsCreateRasRaster(IrsRasSpec(RGB, IgcRect(0, 0, 8, 6)));
  paint(big);
  IrsRas sub(big, IgcRect(2, 1, 5, 3));
  sub.reorient(IgcSymmetry(1));
  EXPECT_EQ(sub.rect(), IgcRect(2, 1, 4, 4));
  EXPECT_EQ(pixelAt(sub, IgcPos(2, 1)), IgcXY(2, 2));  // the old bottom-left
  sub.reorient(IgcSymmetry(0));
  EXPECT_EQ(sub.rect(), IgcRect(2, 1, 4, 4));
}

TEST(IrsRasRetype, BuffersThatCannotChangeAreReRootedOnAnAlias) {
  // A retype the buffer cannot make: the view presents the samples, unchanged,
  // under the new type through an alias, at the same rectangle.
  RefusingRaster::Options o;
  o.retype = false;
  IgcSmartPointer<CvxColorSpace> cs(new CvxColorSpace(2));
  IrsRas r(new RefusingRaster(IrsRasSpec(RGB, IgcRect(0, 0, 3, 2)), o));
  r.translate(IgcXY(-1, 5));
  paint(r);
  r.setColorSpace(cs);
  IrsRas keep = r;
  r.setPixelType(RGBU);
  EXPECT_NE(r.buf(), keep.buf());
  EXPECT_EQ(r.pixelType(), RGBU);
  EXPECT_EQ(keep.pixelType(), RGB);
  EXPECT_EQ(r.rect(), keep.rect());
  EXPECT_EQ(r.offset(), keep.offset());
  EXPECT_EQ(pixelAt(r, IgcPos(1, 6)), IgcXY(1, 6));
  EXPECT_EQ(r.colorSpace().get(), cs.get());  // the colour space stays with the pixels

  // A read-only solid: RGB to RGBU by alias, the value unchanged.
  IrsRas solid = IrsCreateRasSolidReadOnly(IrsPixelValue(RGB, 10, 20, 30, 0, 0), IgcRect(0, 0, 4, 4), 1.0);
  solid.setPixelType(RGBU);
  EXPECT_EQ(solid.pixelType(), RGBU);
  IrsSamples out;
  solid.getPixel(IgcPos(3, 3), out);
  EXPECT_EQ(out.bytes()[0], 10);
  EXPECT_EQ(out.bytes()[2], 30);

  // A matte that cannot invert in place: every sample reads complemented.
  RefusingRaster::Options noInvert;
  noInvert.invert = false;
  IrsRas m(new RefusingRaster(IrsRasSpec(Matte, IgcRect(0, 0, 2, 1)), noInvert));
  IrsSamples s;
  s.set(IgcDtBit8Id, 200, 0, 0, 0, 0);
  m.buf()->writePixelValue(IgcPos(1, 0), s);
  IrsRas before = m;
  m.invertMatte();
  EXPECT_NE(m.buf(), before.buf());
  EXPECT_EQ(m.pixelType(), MatteInv);
  m.getPixel(IgcPos(1, 0), out);
  EXPECT_EQ(out.bytes()[0], 55);
  m.getPixel(IgcPos(0, 0), out);
  EXPECT_EQ(out.bytes()[0], 255);

  // An alias refuses a rectangle outside its target: the view is left alone.
  RefusingRaster::Options noTurn;
  noTurn.reorient = false;
  IrsRas t(new RefusingRaster(IrsRasSpec(RGB, IgcRect(0, 0, 3, 2)), noTurn));
  IrsRas wider(t, IgcRect(-2, 0, 3, 2));
  IrsBuf* was = wider.buf();
  EXPECT_TRUE(IrsCatchRaise([&] { wider.reorient(IgcSymmetry(1)); }).raised);
  EXPECT_EQ(wider.buf(), was);
  EXPECT_EQ(wider.rect(), IgcRect(-2, 0, 3, 2));
}

TEST(IrsRasRetype, PlaneViewsAndContiguity) {
  IrsRas v = IrsCreateRasStandard(IrsRasSpec(RGB, IgcRect(3, 4, 7, 8), 0.5));
  v.buf()->changeHasAlpha(true);
  IrsRas a = v.alpha();
  EXPECT_EQ(a.rect(), v.rect());
  EXPECT_EQ(a.offset(), v.offset());
  EXPECT_EQ(a.scale(), 1.0);
  IrsRas raster = IrsCreateRasRaster(IrsRasSpec(RGB, IgcRect(0, 0, 4, 4)));
  EXPECT_TRUE(raster.alpha().isEmpty());
  EXPECT_TRUE(raster.colormap().isEmpty());
  EXPECT_TRUE(IrsRasConst().colormap().isEmpty());
  EXPECT_EQ(IrsCatchRaise([&] { raster.setAlphaBuffer(a.getBuffer()); }).description,
            IrsUnsupportedText("IrsBuf: Illegal call or undefined virtual"));

  EXPECT_TRUE(raster.isContiguous());
  EXPECT_FALSE(IrsRasConst(raster, IgcRect(0, 0, 3, 4)).isContiguous());  // narrower than its buffer
  IrsRas padded = IrsCreateRasRaster(IrsRasSpec(RGB, IgcRect(0, 0, 4, 4)), {}, IgcXY(3, 15));
  EXPECT_FALSE(padded.isContiguous());
  IrsRas wide = IrsCreateRasRaster(IrsRasSpec(RGB, IgcRect(0, 0, 4, 4)), {}, IgcXY(4, 16));
  EXPECT_FALSE(wide.isContiguous());
}
