// Three-alpha compositing: each colour component through its own alpha
// sample of srcB; the routing between IrsMatte and IrsMatteAAA; operands of
// other shapes refused before anything is read.

#include "IrsMatte/IrsMatte.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "Irs/Support/IrsRaise.h"
#include "IrsMatte/Support/IrsMatteViews.h"

using namespace Irs;

namespace {

// The right and bottom edges are exclusive: x runs over 0 to 4 and y over 0 to 3.
const IgcRect kRect(0, 0, 5, 4);

// A pure function of position and seed, so any pixel can be computed again in any order with the
// same result. The unsigned arithmetic wraps by design.
uint32_t hash(int x, int y, int seed) {
  uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u ^ uint32_t(seed) * 97u;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  return h ^ (h >> 12);
}

// Uses seeds seed to seed + 3. Colour and alpha are independent, so the colour is not
// premultiplied and may exceed the alpha, which lets composites reach the clamp at 255.
IrsMattePixel any(int x, int y, int seed) {
  return IrsMattePixel{{hash(x, y, seed) % 256, hash(x, y, seed + 1) % 256, hash(x, y, seed + 2) % 256},
                       hash(x, y, seed + 3) % 256};
}

// RGB3A with three different alphas per pixel.
IrsRas threeAlphas(int seed, const IgcRect& r = kRect) {
  // IrsMatteRaster takes just one alpha per pixel, so the alpha plane made here is overwritten
  // below. Those values use seed + 4 to seed + 6, hence callers wanting unrelated rasters keep
  // seeds at least 7 apart, as 10, 20 and 30 are.
  IrsRas v = IrsMatteRaster(
      RGB3A, r, [=](int x, int y) { return any(x, y, seed); }, true);
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x) {
      IrsSamples a;
      a.set(IgcDtBit8Id, int(hash(x, y, seed + 4) % 256), int(hash(x, y, seed + 5) % 256),
            int(hash(x, y, seed + 6) % 256), 0, 0);
      // Called on the buffer rather than the view, so the view's offset has to be added.
      v.buffer()->writeAlphaValue(IgcPos(x, y) + v.offset(), a);
    }
  return v;
}

// k is 1/255. B is added unweighted, as a premultiplied colour, and only A is scaled by the
// complement of the alpha. For A = 200, B = 100, a = 128 the sum is 99.6 + 100 = 199.6, which
// rounds to 200.
uint8_t expected(int A, int B, int a) {
  const double k = 0.00392156862745098;
  const double x = ((1 - a * k) * A + B) * k;
  return x <= 0 ? 0 : x >= 1 ? 255 : uint8_t(int(x * 255 + 0.5));
}

// a is a snapshot of srcA over exactly the work rectangle, row by row as pixels() returns it. A
// live view would not do, since compositing in place overwrites srcA.
void expectComposite(const IrsRasConst& dst, const std::vector<IrsMattePixel>& a, const IrsRasConst& b,
                     const IgcRect& work) {
  for (int y = work.y0; y < work.y1; ++y)
    for (int x = work.x0; x < work.x1; ++x) {
      IrsSamples alpha, colour;
      b.readAlphaValue(IgcPos(x, y), alpha);
      b.buffer()->readPixelValue(IgcPos(x, y) + b.offset(), colour);
      const IrsMattePixel got = IrsMatteRead(dst, IgcPos(x, y));
      const IrsMattePixel& A = a[size_t((y - work.y0) * (work.x1 - work.x0) + (x - work.x0))];
      for (int i = 0; i < 3; ++i)
        EXPECT_EQ(got.colour[size_t(i)], expected(int(A.colour[size_t(i)]), colour.bytes()[i], alpha.bytes()[i]))
            << x << "," << y << " component " << i;
      IrsSamples da;
      dst.readAlphaValue(IgcPos(x, y), da);
      // The result must be opaque in every alpha sample of dst, whatever the alphas of srcB were.
      for (int i = 0; i < dst.matteType().numComponents(); ++i) EXPECT_EQ(da.bytes()[i], 255);
    }
}

std::vector<IrsMattePixel> pixels(const IrsRasConst& v, const IgcRect& r) {
  std::vector<IrsMattePixel> out;
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x) out.push_back(IrsMatteRead(v, IgcPos(x, y)));
  return out;
}

TEST(IrsMatteAAA, ChannelByChannelThroughIrsMatte) {
  struct Case {
    const char* what;
    bool inPlace;
    bool oneMatte;
  };
  const Case cases[] = {
      {"separate dst", false, false}, {"in place", true, false}, {"a One matte has no effect", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IrsRas a = threeAlphas(10);
    IrsRas dst = c.inPlace ? a : threeAlphas(20);
    IrsRas b = threeAlphas(30);
    // Has to be taken before the call, because in the in-place case dst and a are the same raster.
    const std::vector<IrsMattePixel> before = pixels(a, kRect);
    IrsRasConst m;
    // In the other cases m stays empty. The expected values take no account of m, so a matte that
    // held back any of srcB would fail the comparison.
    if (c.oneMatte) m = IrsMatteConstant(Matte, kRect, IrsMattePixel{{255}, 0}, false);
    IrsMatte(dst, a, m, {}, b);
    expectComposite(dst, before, b, kRect);
  }
}

TEST(IrsMatteAAA, SingleAlphaOperandsGoToIrsMatte) {
  IrsRas d1 = IrsMatteRaster(
      RGB, kRect, [](int x, int y) { return any(x, y, 1); }, true);
  // Same seed as d1, so the two destinations start equal and can differ afterwards only through
  // the function called.
  IrsRas d2 = IrsMatteRaster(
      RGB, kRect, [](int x, int y) { return any(x, y, 1); }, true);
  IrsRas a = IrsMatteRaster(
      RGB, kRect, [](int x, int y) { return any(x, y, 2); }, true);
  IrsRas b = IrsMatteRaster(
      RGB, kRect,
      [](int x, int y) {
        IrsMattePixel p = any(x, y, 3);
        // Premultiplies srcB in integers, which keeps each colour at or below its alpha: 200 at
        // alpha 128 becomes 25600 / 255 = 100.
        for (auto& v : p.colour) v = v * p.alpha / 255;
        return p;
      },
      true);
  IrsMatte(d1, a, {}, {}, b);
  IrsMatteAAA(d2, a, {}, {}, b);
  EXPECT_EQ(pixels(d1, kRect), pixels(d2, kRect));
}

TEST(IrsMatteAAA, DisjointRectanglesWriteNothing) {
  IrsRas dst = IrsMatteConstant(RGB3A, kRect, IrsMattePixel{{1, 2, 3}, 4}, true);
  // srcB starts at x = 5, the exclusive right edge of kRect, so the rectangles touch but share no
  // pixel.
  IrsMatte(dst, threeAlphas(1), {}, {}, threeAlphas(2, IgcRect(5, 0, 8, 4)));
  // Besides its values, the constant dst must keep its collapsed form.
  EXPECT_TRUE(IrsMatteCollapsed(dst));
  EXPECT_EQ(IrsMatteRead(dst, IgcPos(2, 2)), (IrsMattePixel{{1, 2, 3}, 4}));
}

TEST(IrsMatteAAA, OtherShapesAreRefused) {
  struct Case {
    const char* what;
    // Factories rather than rasters, so each case composites into a fresh dst that no earlier case
    // has touched.
    std::function<IrsRas()> dst, a, b;
  };
  auto rgb = [] {
    return IrsMatteRaster(
        RGB, kRect, [](int x, int y) { return any(x, y, 5); }, true);
  };
  auto aaa = [] { return threeAlphas(6); };
  // Each row departs from a valid three-alpha call in a single operand, so the refusal can be
  // traced to that operand.
  const Case cases[] = {
      {"srcB of one alpha sample under a three-alpha dst", aaa, aaa, rgb},
      {"srcB without alpha plane", aaa, aaa,
       [] {
         return IrsMatteRaster(
             RGB3A, kRect, [](int x, int y) { return any(x, y, 7); }, false);
       }},
      {"16-bit dst",
       [] {
         return IrsMatteRaster(
             RGB16, kRect,
             [](int, int) {
               return IrsMattePixel{{1, 2, 3}, 4};
             },
             true);
       },
       aaa, aaa},
      {"four-component srcA", aaa,
       [] {
         return IrsMatteRaster(
             CMYK, kRect,
             [](int, int) {
               return IrsMattePixel{{1, 2, 3, 4}, 4};
             },
             true);
       },
       aaa},
  };
  for (const Case& c : cases) {
    IrsRas d = c.dst(), a = c.a(), b = c.b();
    // Compared after the raise to show that the refusal comes before any pixel is written.
    const std::vector<IrsMattePixel> before = pixels(d, kRect);
    const IrsRaised r = IrsCatchRaise([&] { IrsMatte(d, a, {}, {}, b); });
    EXPECT_TRUE(r.unsupported) << c.what;
    EXPECT_EQ(r.description, IrsUnsupportedText("Specific datatype matte")) << c.what;
    EXPECT_EQ(pixels(d, kRect), before) << c.what;
  }
}

}  // namespace
