// Trilinear scaling: the blend of two bilinear resamplings built here from
// the affine transform and the lerp, the checks, and the alpha plane.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "Igc/IgcAffine.h"
#include "Irs/IrsBuf_Raster.h"
#include "Irs/IrsBuf_Standard.h"
#include "Irs/IrsLerp.h"
#include "Irs/IrsOpAffine.h"
#include "Irs/IrsScaleTrilinear.h"
#include "Support/IrsRaise.h"
#include "Support/IrsTestAlphaBuf.h"
#include "Support/IrsTestPlane.h"

using namespace Irs;

namespace {

// The factor is destination scale over source scale: for a destination at 0.75 it is 0.75 from a
// level at 1 and 1.5 from a level at 0.5. There is no translation, so the origin stays fixed.
IgcAffine scaling(double s) { return IgcAffine(s, 0, 0, s, 0, 0); }

// Every sample of two views over the rectangle.
void expectSamePixels(const IrsRasConst &a, const IrsRasConst &b,
                      const char *what) {
  // The loop walks a's rectangle and reads b at the same positions, so the rectangles must agree
  // first. A failed ASSERT leaves this helper, not the test that called it.
  const IgcRect r = a.rect();
  ASSERT_EQ(r, b.rect()) << what;
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x) {
      IrsSamples sa, sb;
      // getPixel takes buffer coordinates. Adding each view's own offset lets two views placed
      // differently on their buffers be compared at the same picture point.
      a.buffer()->getPixel(IgcPos(x, y) + a.offset(), sa);
      b.buffer()->getPixel(IgcPos(x, y) + b.offset(), sb);
      ASSERT_TRUE(sa.equals(sb, a.pixelType().dataType(), a.numComponents()))
          << what << " at " << x << "," << y;
    }
}

struct Levels {
  // D at scale t over dRect; F and C cover exactly what the bilinear footprint
  // needs.
  Levels(PixelTypeId type, const IgcRect &dRect, double t, double f)
      : rf(IrsAffineNeededSourceRect(Bilinear, dRect, scaling(t / f))),
        rc(IrsAffineNeededSourceRect(Bilinear, dRect, scaling(2 * (t / f)))),
        fine(type, rf), coarse(type, rc), dst(type, dRect) {
    // Different seeds keep the two levels unrelated, so swapped levels or a wrong weight show up
    // in the blend.
    fine.randomize(21);
    coarse.randomize(22);
    // IrsScaleTrilinear receives no scale arguments, so the three views must carry them. The
    // coarse level has to be at half the fine one's scale.
    fine.view().setScale(f);
    coarse.view().setScale(f / 2);
    dst.view().setScale(t);
  }
  // Members are initialised in declaration order. The rectangles must stay ahead of the planes,
  // which are built from them.
  IgcRect rf, rc;
  IrsTestPlane fine, coarse, dst;
};

} // namespace

TEST(IrsScaleTrilinear, BlendsTheTwoBilinearResamplings) {
  // The weights cover both ends and points between: t = 0.6 gives (0.6 - 0.5) / 0.5 = 0.2, and t =
  // 0.9 gives 0.8.
  struct Case {
    PixelTypeId type;
    double t;
    double w; // (t - c) / (f - c) for f = 1, c = 0.5
  } const cases[] = {
      {RGB, 0.75, 0.5},  {RGB, 1.0, 1.0}, {RGB, 0.5, 0.0},
      {RGB16, 0.6, 0.2}, {BW, 0.9, 0.8},
  };
  // An origin away from (0, 0), with a negative y, makes an ignored view offset visible.
  const IgcRect dRect(3, -2, 40, 27);
  for (const Case &c : cases) {
    Levels lv(c.type, dRect, c.t, 1.0);
    IrsScaleTrilinear(lv.dst.view(), lv.fine.view(), lv.coarse.view());
    // The same from the parts: fine through t / f, coarse through 2 t / f.
    IrsRas tf = IrsCreateRasRaster(IrsRasSpec(c.type, dRect, c.t));
    IrsRas tc = IrsCreateRasRaster(IrsRasSpec(c.type, dRect, c.t));
    IrsAffineTransform(tf, Bilinear, scaling(c.t), lv.fine.view());
    IrsAffineTransform(tc, Bilinear, scaling(2 * c.t), lv.coarse.view());
    IrsRas want = IrsCreateRasRaster(IrsRasSpec(c.type, dRect, c.t));
    // The weight belongs to the last argument: w = 1 must give tf and w = 0 must give tc, as the
    // two checks below confirm.
    IrsLerp(want, tc, c.w, tf);
    expectSamePixels(lv.dst.view(), want, IrsPixelTypeName(c.type));
    // Comparing doubles with == works here because the weights are literals from the table, not
    // computed values.
    if (c.w == 1)
      expectSamePixels(lv.dst.view(), tf, "t = f gives the fine level");
    if (c.w == 0)
      expectSamePixels(lv.dst.view(), tc, "t = c gives the coarse level");
  }
}

namespace {

// Stores pixels as one type but reports another through pixelType(), which gives the refusal test
// an indexed raster on plain BW storage.
class Retyped : public IrsBuf_Raster {
public:
  Retyped(PixelTypeId storage, PixelTypeId shown, const IgcRect &r)
      : IrsBuf_Raster(IrsRasSpec(storage, IgcRect(IgcXY(), r.size())), {},
                      IgcXY()),
        shown_(shown) {}
  const IrsPixelType &pixelType() const override { return shown_; }

private:
  IrsPixelType shown_;
};

IrsRas retyped(PixelTypeId storage, PixelTypeId shown, const IgcRect &r,
               double scale) {
  // The buffer's rectangle starts at (0, 0) and has only r's size, so the view has to be moved to
  // r's corner before it stands for r.
  IrsRas v(new Retyped(storage, shown, r));
  v.translate(r.minXY());
  v.setScale(scale);
  return v;
}

} // namespace

TEST(IrsScaleTrilinear, RefusedLevelsAndSources) {
  const IgcRect dRect(0, 0, 16, 16);
  Levels lv(RGB, dRect, 0.75, 1.0);
  IrsTestPlane other(BGR, lv.rf);
  other.view().setScale(1.0);
  // The factor 3 is 0.75 / 0.25, the footprint for the usual destination scale. The case using
  // this level runs at t = 0.5 and expects the parameter text, so scales have to be checked before
  // source rectangles.
  IrsTestPlane quarter(RGB,
                       IrsAffineNeededSourceRect(Bilinear, dRect, scaling(3)));
  quarter.view().setScale(0.25);
  // These three agree in type and have the scales and rectangles of a valid call, which leaves the
  // Index type as the ground for refusal.
  IrsRas di = retyped(BW, Index, dRect, 0.75),
         fi = retyped(BW, Index, lv.rf, 1.0),
         ci = retyped(BW, Index, lv.rc, 0.5);
  // The fine level one column short of the footprint.
  IrsRasConst shortFine(lv.fine.view(),
                        IgcRect(lv.rf.x0, lv.rf.y0, lv.rf.x1 - 1, lv.rf.y1));
  // This one loses its first row, where the fine view loses its last column. Both are narrower
  // views of full planes, so the refusal has to go by the view's rectangle and not by what the
  // buffer holds.
  IrsRasConst shortCoarse(lv.coarse.view(),
                          IgcRect(lv.rc.x0, lv.rc.y0 + 1, lv.rc.x1, lv.rc.y1));
  // Changes the scale on a local view. The last two cases need lv.dst still at 0.75 to get past
  // the scale check and reach the rectangle check.
  auto at = [&](double t) {
    IrsRas d = lv.dst.view();
    d.setScale(t);
    return d;
  };
  struct Case {
    std::function<void()> call;
    const char *text;
    const char *what;
  } const cases[] = {
      {[&] {
         IrsScaleTrilinear(lv.dst.view(), other.view(), lv.coarse.view());
       },
       "IrsScaleTrilinear bad params", "fine of another type"},
      {[&] { IrsScaleTrilinear(lv.dst.view(), lv.fine.view(), other.view()); },
       "IrsScaleTrilinear bad params", "coarse of another type"},
      {[&] { IrsScaleTrilinear(di, fi, ci); }, "IrsScaleTrilinear bad params",
       "indexed"},
      {[&] { IrsScaleTrilinear(at(1.01), lv.fine.view(), lv.coarse.view()); },
       "IrsScaleTrilinear bad params", "t above f"},
      {[&] { IrsScaleTrilinear(at(0.49), lv.fine.view(), lv.coarse.view()); },
       "IrsScaleTrilinear bad params", "t below c"},
      {[&] { IrsScaleTrilinear(at(0.5), lv.fine.view(), quarter.view()); },
       "IrsScaleTrilinear bad params", "levels a factor of four apart"},
      {[&] { IrsScaleTrilinear(lv.dst.view(), shortFine, lv.coarse.view()); },
       "IrsScaleTrilinear bad source rects", "fine one pixel short"},
      {[&] { IrsScaleTrilinear(lv.dst.view(), lv.fine.view(), shortCoarse); },
       "IrsScaleTrilinear bad source rects", "coarse one pixel short"},
  };
  // Filled once before the loop: a refused call must raise before it writes, so the 9s have to
  // survive every case.
  lv.dst.fill(9);
  for (const Case &c : cases) {
    const IrsRaised r = IrsCatchRaise(c.call);
    ASSERT_TRUE(r.unsupported) << c.what;
    EXPECT_EQ(r.description, IrsUnsupportedText(c.text)) << c.what;
    EXPECT_EQ(r.file, "IrsScaleTrilinear") << c.what;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        ASSERT_EQ(lv.dst.get(x, y, 0), 9) << c.what;
  }
}

TEST(IrsScaleTrilinear, TheDestinationAlphaIsAlwaysWritten) {
  // Only the fine level has alpha: the coarse one counts as opaque, so D's
  // alpha is the blend of 255 and the fine alpha, never its old contents.
  const IgcRect dRect(0, 0, 12, 10);
  const double t = 0.75;
  const IgcRect rf = IrsAffineNeededSourceRect(Bilinear, dRect, scaling(t));
  const IgcRect rc = IrsAffineNeededSourceRect(Bilinear, dRect, scaling(2 * t));
  IrsTestAlphaBuf *fbuf = new IrsTestAlphaBuf(RGB, rf.size());
  // The bytes wrap modulo 256, giving varied alphas: byte 3 is 3 * 37 + 11 = 122 and byte 7 is 270
  // - 256 = 14.
  for (size_t i = 0; i < fbuf->memorySize(); ++i)
    fbuf->memory()[i] = static_cast<uint8_t>(i * 37 + 11);
  IrsRas fine(fbuf);
  // No scale is set on this view. The call relies on a new view being at 1, twice the coarse
  // level's 0.5.
  fine.translate(rf.minXY());
  IrsTestPlane coarse(RGB, rc);
  coarse.randomize(8);
  coarse.view().setScale(0.5);
  IrsTestAlphaBuf *dbuf = new IrsTestAlphaBuf(RGB, dRect.size());
  // The expected alphas lie between 127 and 255, so a leftover 3 cannot pass for a written value.
  for (size_t i = 0; i < dbuf->memorySize(); ++i)
    dbuf->memory()[i] = 3;
  IrsRas dst(dbuf);
  dst.setScale(t);
  IrsScaleTrilinear(dst, fine, coarse.view());
  // TF's alpha, then the blend with an opaque coarse alpha at w = 0.5.
  IrsTestAlphaBuf *tbuf = new IrsTestAlphaBuf(RGB, dRect.size());
  IrsRas tf(tbuf);
  IrsAffineTransform(tf, Bilinear, scaling(t), fine);
  // The rectangle starts at the origin, so x1 * y1 is the pixel count, 120. Pixels are four bytes
  // with alpha last and no padding between rows.
  for (int i = 0; i < dRect.x1 * dRect.y1; ++i) {
    const int a = tbuf->memory()[i * 4 + 3];
    // Rounds to nearest with halves going down: a = 122 gives 255 + ceil(-67) = 188 for an exact
    // mean of 188.5, and a = 123 gives 189.
    const int want = 255 + static_cast<int>(std::ceil(0.5 * (a - 255) - 0.5));
    ASSERT_EQ(dbuf->memory()[i * 4 + 3], want) << i;
  }
}

TEST(IrsScaleTrilinear, PackedLevelsKeepTheirAlpha) {
  // 4-bit levels with raster alphas, at the fine level's scale: D is the fine
  // level, alpha samples included.
  const IgcRect dRect(0, 0, 9, 7);
  const IgcRect rf = IrsAffineNeededSourceRect(Bilinear, dRect, scaling(1));
  const IgcRect rc = IrsAffineNeededSourceRect(Bilinear, dRect, scaling(2));
  auto level = [](const IgcRect &r, double scale, int seed) {
    IrsRas v = IrsCreateRas(IrsRasSpec(BW4, r, scale), true, false);
    for (int y = r.y0; y < r.y1; ++y)
      for (int x = r.x0; x < r.x1; ++x) {
        IrsSamples c, a;
        c.set(IgcDtBit4Id, (x + y + seed) % 16, 0, 0, 0, 0);
        // The alpha sample takes its data type from the buffer's matte type, not from the 4-bit
        // colour. With seed 1, pixel (0, 0) gets alpha 85 and pixel (0, 1) gets 0.
        a.set(IrsMapDataType(v.buffer()->mattePixelType().componentMap(0)),
              ((x * 5 + y * 3 + seed) % 4) * 85, 0, 0, 0, 0);
        v.buffer()->writePixelValue(IgcPos(x, y) + v.offset(), c);
        v.buffer()->writeAlphaValue(IgcPos(x, y) + v.offset(), a);
      }
    return v;
  };
  const IrsRas fine = level(rf, 1.0, 1), coarse = level(rc, 0.5, 2);
  IrsRas dst = IrsCreateRasStandard(IrsRasSpec(BW4, dRect, 1.0));
  // Alpha is switched on before the call so that the destination has somewhere to receive it.
  dst.buf()->changeHasAlpha(true);
  IrsScaleTrilinear(dst, fine, coarse);
  int bad = 0, clear = 0;
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) {
      IrsSamples a, b;
      dst.readAlphaValue(IgcPos(x, y), a);
      fine.readAlphaValue(IgcPos(x, y), b);
      bad += a.bytes()[0] != b.bytes()[0];
      clear += a.bytes()[0] == 0;
    }
  EXPECT_EQ(bad, 0);
  // Without some fully clear pixels, two opaque planes would also match and the check above would
  // prove nothing.
  EXPECT_GT(clear, 0);
}
