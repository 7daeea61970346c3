// The compositing dispatcher, one table of cases: every early exit and every
// step (raster, constant and per-pixel operands, inverted matte types,
// operands sharing dst's buffer, the alpha plane), each checked pixel by
// pixel against the compositing rule on values; and the refusals.

#include "IrsMatte/IrsMatte.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Irs/IrsBufAccess.h"
#include "Irs/IrsBuf_Solid.h"
#include "Irs/IrsBuf_Standard.h"
#include "Irs/Support/IrsRaise.h"
#include "IrsMatte/Support/IrsMatteViews.h"

using namespace Irs;

namespace {

using PixelFn = std::function<IrsMattePixel(int, int)>;

// Mixes the coordinates and the seed into repeatable noise: the same x, y and seed give the same
// number on each call, so a raster can be rebuilt at will and two rasters with different seeds are
// unrelated. The arithmetic is unsigned, so overflow wraps and negative coordinates are well
// defined.
uint32_t hash(int x, int y, int seed) {
  uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(seed) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  return h ^ (h >> 15);
}

// Premultiplied pixels of n components of full scale f: alpha anywhere,
// colours up to the alpha (DS228: codes 28 up to 28 + alpha * 200 / 255).
PixelFn premultiplied(int n, int64_t f, int seed, bool ds228 = false) {
  // Captures by value, because the returned function is used after the parameters of this call are
  // gone.
  return [=](int x, int y) {
    IrsMattePixel p;
    p.alpha = int64_t(hash(x, y, seed) % uint32_t(f + 1));
    for (int i = 0; i < n; ++i) {
      // The highest colour code above the base of 28: alpha 255 gives 200, so codes run up to 228,
      // while alpha 0 gives 0 and leaves 28 as the one possible code.
      const int64_t top = ds228 ? p.alpha * 200 / 255 : p.alpha;
      // Each component takes its own hash seed, so colours follow neither the alpha nor each
      // other: for seed 2 the alpha uses 2 and three components use 15, 16 and 17. The + 1 makes
      // top itself reachable and keeps the modulus at 1 or more when top is 0.
      const int64_t v = int64_t(hash(x, y, seed * 7 + i + 1) % uint32_t(top + 1));
      p.colour.push_back(ds228 ? 28 + v : v);
    }
    return p;
  };
}

// One-component pixels from 0 up to f inclusive. The alpha is left at 0, since a matte pixel's
// value sits in its single colour component.
PixelFn matteValues(int64_t f, int seed) {
  return [=](int x, int y) { return IrsMattePixel{{int64_t(hash(x, y, seed) % uint32_t(f + 1))}, 0}; };
}

IrsMattePixel px(std::vector<int64_t> c, int64_t a = 0) { return IrsMattePixel{std::move(c), a}; }

// Must start at 0,0: StandInBuf takes x1 and y1 as its size, and the loop that stores raw matte
// samples starts at 0 instead of x0 and y0.
const IgcRect kRect(0, 0, 6, 5);

// The seed picks the picture: the cases below give dst, srcA and srcB the seeds 1, 2 and 3 and the
// mattes 4 and 5, so an operand taken for another shows up as wrong pixels.
IrsRas rgba(int seed, const IgcRect& r = kRect) { return IrsMatteRaster(RGB, r, premultiplied(3, 255, seed), true); }
// The values run up to 255 whatever t is, so t has to be an 8-bit type. Wider and packed mattes
// are built directly with matteValues and their own full scale.
IrsRas matte(int seed, PixelTypeId t = Matte, const IgcRect& r = kRect) {
  return IrsMatteRaster(t, r, matteValues(255, seed), false);
}

// Colour per pixel, alpha plane one stored value.
IrsRas withConstantAlpha(IrsRas v, int64_t alpha) {
  // The view comes by value but the change is made in its buffer. The fill covers the buffer's
  // whole rectangle, so the alpha plane ends up with one value throughout while the colours stay
  // per pixel.
  v.buffer()->changeHasAlpha(true);
  IrsSamples s;
  // The alpha is encoded in the map of the type's matte type, which can differ from the colour
  // map: CMYK228 has DS228 colours and Normal8 alpha.
  s.set(IrsMapDataType(v.matteType().componentMap(0)), int(alpha), 0, 0, 0, 0);
  v.buffer()->fillAlpha(v.buffer()->rect(), s);
  return v;
}

// A buffer that holds nothing yet.
IrsRas blank(PixelTypeId t, const IgcRect& r = kRect) {
  // Nothing is filled or written after the creation, so the buffer has a type and a size but no
  // contents.
  IgcSmartPointer<IrsBuf_Standard> b;
  IrsBuf_Standard::create(b, IrsRasSpec(t, r), IgcXY(), nullptr);
  return IrsRas(b.get());
}

// A solid buffer: one value for every pixel of the rectangle.
IrsRas solid(PixelTypeId t, const IgcRect& r, const IrsMattePixel& v) {
  // Takes integer codes, so it serves integer maps only. The buffer itself starts at 0,0 and the
  // view is moved to the rectangle's corner afterwards: for a rectangle 1,1 to 5,4 the buffer is 4
  // by 3 and the view is translated by 1,1.
  const IrsPixelType type(t);
  IrsSamples colour, alpha;
  for (size_t i = 0; i < v.colour.size(); ++i) {
    IrsSample x;
    x.setInteger(IrsMapDataType(type.componentMap(0)), int(v.colour[i]));
    colour.setSample(int(i), IrsMapDataType(type.componentMap(0)), x);
  }
  // For a matte the alpha in v is the default 0 of px; the value that counts is the single colour
  // component set in the loop above.
  alpha.set(IrsMapDataType(type.matteType().componentMap(0)), int(v.alpha), 0, 0, 0, 0);
  IgcSmartPointer<IrsBuf> b;
  IrsBuf_Solid::create(b, IrsRasSpec(t, IgcRect(0, 0, r.x1 - r.x0, r.y1 - r.y0)), &colour, &alpha);
  IrsRas view(b.get());
  view.translate(r.minXY());
  return view;
}

// A matte given as {} is a view without a buffer and means that no matte takes part. The views may
// share one buffer, which is how the in-place and overlapping cases are made.
struct Operands {
  IrsRas dst;
  IrsRasConst a, m1, m2, b;
};

struct Case {
  const char* what;
  // A function rather than ready operands, so that each case builds fresh buffers inside check,
  // where a raise during the building is told apart from one raised by the compositing.
  std::function<Operands()> make;
  const char* error = nullptr;  // the IgcEx_Unsupported text, or none
  int collapsedAfter = -1;      // 1: dst still holds one stored pixel; 0: laid out per pixel
};

// The rectangle the call may write: what dst, both sources and the mattes that exist have in
// common. With dst 0,0 to 6,5 and one operand limited to 1,1 to 5,4, 12 of the 30 pixels may
// change.
IgcRect workOf(const Operands& o) {
  IgcRect w = o.dst.rect();
  w &= o.a.rect();
  w &= o.b.rect();
  if (o.m1.buffer()) w &= o.m1.rect();
  if (o.m2.buffer()) w &= o.m2.rect();
  return w;
}

// Puts a pixel into a failure message, for example "(46 42 38 a 222)".
std::string text(const IrsMattePixel& p) {
  std::string s = "(";
  for (int64_t v : p.colour) s += std::to_string(v) + " ";
  return s + "a " + std::to_string(p.alpha) + ")";
}

// Runs one case in three steps: build the operands, work out the wanted value of each dst pixel
// while all operands are untouched, then call IrsMatte and compare. A failed ASSERT leaves only
// this function, so the loop over the cases goes on with the next one.
void check(const Case& c) {
  SCOPED_TRACE(c.what);
  Operands o;
  const IrsRaised made = IrsCatchRaise([&] { o = c.make(); });
  ASSERT_FALSE(made.raised) << "making the operands: " << made.description;
  const IgcRect work = workOf(o);
  const IgcRect whole = o.dst.rect();
  // Everything read before the call (operands may be dst itself).
  std::vector<IrsMattePixel> before, want;
  // Walks dst's whole rectangle and not just the working one, so that a write outside the common
  // area is caught too.
  for (int y = whole.y0; y < whole.y1; ++y)
    for (int x = whole.x0; x < whole.x1; ++x) {
      const IgcPos p(x, y);
      const IrsMattePixel d = IrsMatteRead(o.dst, p);
      before.push_back(d);
      // When a refusal is expected, only dst is read: the other operands may be indexed buffers
      // without contents, and the wanted result is dst as it was.
      if (c.error || !work.containsPoint(x, y)) {
        want.push_back(d);
        continue;
      }
      int64_t v1 = 0, v2 = 0;
      if (o.m1.buffer()) v1 = IrsMatteRead(o.m1, p).colour[0];
      if (o.m2.buffer()) v2 = IrsMatteRead(o.m2, p).colour[0];
      // A null pointer tells the reference that the matte is absent, which differs from a matte of
      // value 0 only in how the pixel is worked out. Both mattes are passed in the order the case
      // gives them, so a swap inside IrsMatte must not alter the result.
      want.push_back(IrsMatteExpected(o.dst, IrsMatteRead(o.a, p), IrsMatteRead(o.b, p), o.m1.buffer() ? &v1 : nullptr,
                                      o.m2.buffer() ? &v2 : nullptr));
    }
  const IrsRaised r = IrsCatchRaise([&] { IrsMatte(o.dst, o.a, o.m1, o.m2, o.b); });
  if (c.error) {
    EXPECT_TRUE(r.unsupported);
    EXPECT_EQ(r.description, IrsUnsupportedText(c.error));
    want = before;  // nothing written
  } else {
    // Stops here on an unexpected raise, since dst may then be partly written and a list of
    // differing pixels would only hide the cause.
    ASSERT_FALSE(r.raised) << r.description;
    // Holds after the early exits as well: a call that finds nothing to write still has to leave
    // dst marked as having contents.
    EXPECT_TRUE(o.dst.buffer()->hasContents());
  }
  // Runs in step with the loop that filled before and want: row by row over the same rectangle,
  // counting each pixel whether or not it was in the working area.
  size_t i = 0;
  for (int y = whole.y0; y < whole.y1; ++y)
    for (int x = whole.x0; x < whole.x1; ++x, ++i) {
      const IrsMattePixel got = IrsMatteRead(o.dst, IgcPos(x, y));
      EXPECT_EQ(got, want[i]) << "at " << x << "," << y << ": " << text(got) << " want " << text(want[i]);
    }
  // The pixel values can't show whether dst still keeps one stored pixel or was laid out, so cases
  // that care about it say so; -1 leaves it unchecked.
  if (c.collapsedAfter >= 0) {
    EXPECT_EQ(IrsMatteCollapsed(o.dst), c.collapsedAfter == 1);
  }
}

TEST(IrsMatte, EveryStepAndEarlyExit) {
  // Leaves a border one pixel wide inside kRect on all four sides, so an overrun in any direction
  // lands on a pixel that must keep its value.
  const IgcRect inner(1, 1, 5, 4);
  const Case cases[] = {
      // Kernel passes, all operands per pixel: table B (colour and alpha).
      {"no matte",
       [] {
         return Operands{rgba(1), rgba(2), {}, {}, rgba(3)};
       }},
      {"one plain matte",
       [] {
         return Operands{rgba(1), rgba(2), matte(4), {}, rgba(3)};
       }},
      {"one inverted matte",
       [] {
         return Operands{rgba(1), rgba(2), matte(4, MatteInv), {}, rgba(3)};
       }},
      {"two plain mattes",
       [] {
         return Operands{rgba(1), rgba(2), matte(4), matte(5), rgba(3)};
       }},
      {"plain and inverted",
       [] {
         return Operands{rgba(1), rgba(2), matte(4), matte(5, MatteInv), rgba(3)};
       }},
      {"inverted then plain: swapped",
       [] {
         // The wanted values are computed without swapping, so this holds the exchanged pair to
         // the result of the order given here.
         return Operands{rgba(1), rgba(2), matte(4, MatteInv), matte(5), rgba(3)};
       }},
      {"two inverted",
       [] {
         return Operands{rgba(1), rgba(2), matte(4, MatteInv), matte(5, MatteInv), rgba(3)};
       }},
      {"matte2 alone moves into matte1",
       [] {
         // matte1 has no buffer, so the reference gets a null pointer for it and the value of
         // matte2 alone.
         return Operands{rgba(1), rgba(2), {}, matte(5), rgba(3)};
       }},
      {"inverted matte2 alone",
       [] {
         return Operands{rgba(1), rgba(2), {}, matte(5, MatteInv), rgba(3)};
       }},
      {"a Zero matte only limits the rectangle",
       [=] {
         // Matte value 0 lets srcB through in full, so the 12 inner pixels come out as without a
         // matte and the border keeps dst's old pixels. Dropping the matte before taking its
         // rectangle would overwrite that border.
         return Operands{rgba(1), rgba(2), IrsMatteConstant(Matte, inner, px({0}), false), {}, rgba(3)};
       }},
      {"a Solid matte is a plain matte",
       [] {
         return Operands{rgba(1), rgba(2), IrsMatteConstant(Matte, kRect, px({100}), false), {}, rgba(3)};
       }},
      {"a Solid inverted matte",
       [] {
         return Operands{rgba(1), rgba(2), IrsMatteConstant(MatteInv, kRect, px({100}), false), matte(5), rgba(3)};
       }},
      {"sources smaller than dst",
       [=] {
         return Operands{rgba(1), rgba(2, inner), {}, {}, rgba(3)};
       }},
      {"a small matte2 limits the rectangle",
       [=] {
         return Operands{rgba(1), rgba(2), matte(4), matte(5, Matte, inner), rgba(3)};
       }},
      {"a small matte2 alone limits the rectangle",
       [=] {
         return Operands{rgba(1), rgba(2), {}, matte(5, MatteInv, inner), rgba(3)};
       }},
      // Held out and opaque: copies.
      {"a One matte: copy of srcA",
       [] {
         // Matte value 255 leaves a coverage of 255 - 255 = 0 for srcB, so what remains is srcA,
         // in colour and alpha alike.
         return Operands{rgba(1), rgba(2), IrsMatteConstant(Matte, kRect, px({255}), false), {}, rgba(3)};
       }},
      {"an inverted matte of stored zeros is One",
       [] {
         // The value given is 255, which an inverted type stores as 255 - 255 = 0. Judging the
         // matte by its stored sample alone would take it for Zero and composite where srcA should
         // be copied.
         return Operands{rgba(1), rgba(2), matte(4), IrsMatteConstant(MatteInv, kRect, px({255}), false), rgba(3)};
       }},
      {"weight Zero: copy of srcA",
       [] {
         // With srcB's colour and alpha both 0 the rule a + b - alphaB * a leaves a.
         return Operands{rgba(1), rgba(2), {}, {}, IrsMatteConstant(RGB, kRect, px({0, 0, 0}, 0), true)};
       }},
      {"no alpha plane, no matte: copy of srcB",
       [] {
         // Without an alpha plane srcB counts as opaque, and a + b - a leaves b.
         return Operands{rgba(1), rgba(2), {}, {}, IrsMattePlain(RGB, kRect, premultiplied(3, 255, 3))};
       }},
      {"held out in place: nothing written",
       [=] {
         // dst and srcA are the same view, so copying srcA would store what is already there.
         // Pixel values can't reveal such a copy; the expected collapsed state does, because a
         // write to the inner part alone could split the one stored pixel.
         IrsRas d = IrsMatteConstant(RGB, kRect, px({9, 8, 7}, 60), true);
         return Operands{d, d, IrsMatteConstant(Matte, inner, px({255}), false), {}, rgba(3)};
       },
       nullptr, 1},
      {"opaque srcB in place: nothing written",
       [=] {
         // srcB is dst itself, cut down to the inner rectangle, with alpha 255. The result there
         // is dst's own pixel, and again it is the collapsed state that shows nothing was laid
         // out.
         IrsRas d = IrsMatteConstant(RGB, kRect, px({9, 8, 7}, 255), true);
         return Operands{d, rgba(2), {}, {}, IrsRasConst(d, inner)};
       },
       nullptr, 1},
      // Sharing dst's buffer.
      {"srcA is dst",
       [] {
         IrsRas d = rgba(1);
         return Operands{d, d, matte(4), {}, rgba(3)};
       }},
      {"srcB is dst",
       [] {
         IrsRas d = rgba(1);
         return Operands{d, rgba(2), matte(4), {}, d};
       }},
      {"srcA another region of dst's buffer",
       [] {
         // One buffer 12 pixels wide split in halves that don't touch: after the move, srcA's
         // pixel x is the buffer's column x + 6 while dst's is column x.
         IrsRas whole = rgba(1, IgcRect(0, 0, 12, 5));
         IrsRas d(whole, kRect);
         IrsRasConst a(whole, IgcRect(6, 0, 12, 5));
         a.moveTo(IgcXY(0, 0));
         return Operands{d, a, {}, {}, rgba(3)};
       }},
      {"srcA a region of dst's buffer just left of dst's: read from a copy",
       [] {
         // dst's pixel x is the buffer's column x + 2, which is also srcA's pixel x + 2. Going
         // left to right in place, writing dst's pixel 0 would change srcA's pixel 2 before it is
         // read.
         IrsRas whole = rgba(1, IgcRect(0, 0, 8, 5));
         IrsRas d(whole, IgcRect(2, 0, 8, 5));
         d.moveTo(IgcXY(0, 0));
         return Operands{d, IrsRasConst(whole, IgcRect(0, 0, 6, 5)), matte(4), {}, rgba(3)};
       }},
      {"srcB overlapping dst's region",
       [] {
         // The opposite shift: srcB's pixel x is dst's pixel x + 2, so a walk from left to right
         // reads each shared pixel before it is overwritten.
         IrsRas whole = rgba(1, IgcRect(0, 0, 8, 5));
         IrsRas d(whole, kRect);
         IrsRasConst b(whole, IgcRect(2, 0, 8, 5));
         b.moveTo(IgcXY(0, 0));
         return Operands{d, rgba(2), matte(4), {}, b};
       }},
      {"srcB a region of dst's buffer just left of dst's: read from a copy",
       [] {
         // The same geometry as for srcA above, with srcB on columns 0 to 5 and dst on columns 2
         // to 7 of one buffer.
         IrsRas whole = rgba(1, IgcRect(0, 0, 8, 5));
         IrsRas d(whole, IgcRect(2, 0, 8, 5));
         d.moveTo(IgcXY(0, 0));
         return Operands{d, rgba(2, IgcRect(0, 0, 6, 5)), {}, {}, IrsRasConst(whole, IgcRect(0, 0, 6, 5))};
       }},
      // dst's row y lands on the matte's row y + 4: read in place, the
      // matte's lower rows would already hold results.
      {"matte1 another region of dst's buffer: read from a copy",
       [] {
         // Eight rows, so that the shift of four rows leaves an overlap: dst's rows 0 to 3 are the
         // matte's rows 4 to 7. The operands are all of type Matte because dst and the matte have
         // to be regions of one buffer.
         const IgcRect r(0, 0, 6, 8);
         IrsRas whole = matte(1, Matte, IgcRect(0, 0, 8, 12));
         IrsRas d(whole, IgcRect(0, 4, 6, 12));
         d.moveTo(IgcXY(0, 0));
         return Operands{d, matte(2, Matte, r), IrsRasConst(whole, r), {}, matte(3, Matte, r)};
       }},
      {"matte2 another region of dst's buffer: read from a copy",
       [] {
         const IgcRect r(0, 0, 6, 8);
         IrsRas whole = matte(1, Matte, IgcRect(0, 0, 8, 12));
         IrsRas d(whole, IgcRect(0, 4, 6, 12));
         d.moveTo(IgcXY(0, 0));
         return Operands{d, matte(2, Matte, r), matte(4, Matte, r), IrsRasConst(whole, r), matte(3, Matte, r)};
       }},
      {"a one-pixel dst laid out for a raster srcB",
       [] {
         // srcB differs from pixel to pixel, so the single stored pixel can't hold the result and
         // dst has to be laid out first.
         return Operands{IrsMatteConstant(RGB, kRect, px({9, 8, 7}, 30), true), rgba(2), {}, {}, rgba(3)};
       },
       nullptr, 0},
      // Constant operands.
      {"Solid srcA read as a raster",
       [] {
         return Operands{rgba(1), IrsMatteConstant(RGB, kRect, px({10, 20, 30}, 200), true), {}, {}, rgba(3)};
       }},
      {"Solid srcB read as a raster",
       [] {
         return Operands{rgba(1), rgba(2), matte(4), {}, IrsMatteConstant(RGB, kRect, px({40, 30, 20}, 100), true)};
       }},
      {"Zero srcA of a colour dst read as a raster",
       [] {
         // The matte rules out a plain copy of srcB: over a zero srcA the result is srcB scaled by
         // the matte's coverage.
         return Operands{rgba(1), IrsMatteConstant(RGB, kRect, px({0, 0, 0}, 0), true), matte(4), {}, rgba(3)};
       }},
      {"srcB colour per pixel, alpha constant",
       [] {
         // Drawing the colours with a full scale of 90 keeps them at or below the constant alpha
         // of 90, so srcB stays premultiplied.
         return Operands{rgba(1),
                         rgba(2),
                         matte(4),
                         {},
                         withConstantAlpha(IrsMatteRaster(RGB, kRect, premultiplied(3, 90, 3), false), 90)};
       }},
      {"colour per pixel, alpha constant",
       [] {
         // The two planes take different routes: srcA's colours vary, but both alphas are
         // constant, so dst's alpha is one value for the whole rectangle, 40 + 100 - 16 = 124,
         // where 16 is 40 * 100 / 255 rounded.
         return Operands{rgba(1),
                         withConstantAlpha(IrsMatteRaster(RGB, kRect, premultiplied(3, 40, 2), false), 40),
                         {},
                         {},
                         IrsMatteConstant(RGB, kRect, px({40, 30, 20}, 100), true)};
       }},
      {"all constant: one fill of each plane",
       [=] {
         // srcA alone is smaller than dst, so both fills have to stop at the inner rectangle
         // although each of them writes a single value.
         return Operands{rgba(1),
                         IrsMatteConstant(RGB, inner, px({10, 20, 30}, 200), true),
                         IrsMatteConstant(Matte, kRect, px({128}), false),
                         {},
                         IrsMatteConstant(RGB, kRect, px({40, 30, 20}, 100), true)};
       }},
      {"all constant, inverted matte",
       [=] {
         return Operands{rgba(1),
                         IrsMatteConstant(RGB, kRect, px({10, 20, 30}, 200), true),
                         IrsMatteConstant(MatteInv, kRect, px({128}), false),
                         {},
                         IrsMatteConstant(RGB, kRect, px({40, 30, 20}, 100), true)};
       }},
      {"all constant into a part of a one-pixel dst",
       [=] {
         // The inner pixels get a new value while the border keeps 1, 2, 3 of alpha 4, so one
         // stored pixel is no longer enough and dst must end up laid out.
         return Operands{IrsMatteConstant(RGB, kRect, px({1, 2, 3}, 4), true),
                         IrsMatteConstant(RGB, inner, px({10, 20, 30}, 200), true),
                         {},
                         {},
                         IrsMatteConstant(RGB, kRect, px({40, 30, 20}, 100), true)};
       },
       nullptr, 0},
      // 10 + T8[100][30]... the value the dst already holds: not written.
      {"all constant, dst already holds the result",
       [=] {
         const IrsMattePixel a = px({10, 20, 30}, 200), b = px({40, 30, 20}, 100);
         // A product of two 8-bit values rounded to the nearest integer: 100 * 10 gives 1127 / 255
         // = 4 and 200 * 100 gives 20127 / 255 = 78.
         auto mul = [](int64_t x, int64_t y) { return (x * y + 127) / 255; };
         IrsMattePixel r;
         for (int i = 0; i < 3; ++i) r.colour.push_back(a.colour[i] + b.colour[i] - mul(100, a.colour[i]));
         r.alpha = 200 + 100 - mul(200, 100);
         // r comes to 46, 42, 38 with alpha 222. srcA covers only the inner rectangle, so writing
         // the unchanged value there could still lay dst out; the collapsed state expected below
         // rules that out.
         return Operands{IrsMatteConstant(RGB, kRect, r, true),
                         IrsMatteConstant(RGB, inner, a, true),
                         {},
                         {},
                         IrsMatteConstant(RGB, kRect, b, true)};
       },
       nullptr, 1},
      {"constant colour into a per-pixel dst that holds it at the corner only",
       [] {
         // 10 + 40 - T8[100][10] = 46, 20 + 30 - T8[100][20] = 42, 30 + 20 - T8[100][30] = 38.
         IrsRas d = IrsMatteRaster(
             RGB, kRect,
             [](int x, int y) {
               // Only 0,0 has x + y equal to 0. Elsewhere red or blue is off by the coordinate,
               // for example 49, 42, 38 at 3,0. A check of the first pixel alone would conclude
               // that dst already holds the result and leave the others wrong.
               return x + y == 0 ? px({46, 42, 38}, 222) : px({46 + x, 42, 38 - y}, 222);
             },
             true);
         return Operands{d,
                         IrsMatteConstant(RGB, kRect, px({10, 20, 30}, 200), true),
                         {},
                         {},
                         IrsMatteConstant(RGB, kRect, px({40, 30, 20}, 100), true)};
       }},
      {"constant alpha into a per-pixel alpha that holds it at the corner only",
       [] {
         // 200 + 100 - T8[200][100] = 222 at (0, 0), other values elsewhere.
         IrsRas d = IrsMatteRaster(
             RGB, kRect,
             [](int x, int y) {
               // Away from the corner the alpha is at most 17 * 5 + 4 = 89, so 222 occurs at 0,0
               // only and the fill can't be skipped on the strength of that pixel.
               return px({1, 2, 3}, x + y == 0 ? 222 : 17 * x + y);
             },
             true);
         return Operands{d,
                         withConstantAlpha(IrsMatteRaster(RGB, kRect, premultiplied(3, 200, 2), false), 200),
                         {},
                         {},
                         IrsMatteConstant(RGB, kRect, px({40, 30, 20}, 100), true)};
       }},
      // dst without alpha plane; matte and inverted dst types.
      {"dst without alpha plane",
       [] {
         return Operands{IrsMattePlain(RGB, kRect, premultiplied(3, 255, 1)), rgba(2), matte(4), {}, rgba(3)};
       }},
      {"srcA of alpha Zero, no matte: dst's alpha is srcB's",
       [] {
         // srcA's alpha 0 turns the alpha rule into 0 + alphaB - 0, so the alpha plane becomes a
         // copy of srcB's while the colours still need compositing.
         return Operands{rgba(1),
                         withConstantAlpha(IrsMatteRaster(RGB, kRect, premultiplied(3, 255, 2), false), 0),
                         {},
                         {},
                         rgba(3)};
       }},
      {"srcA without alpha plane",
       [] {
         return Operands{rgba(1), IrsMattePlain(RGB, kRect, premultiplied(3, 255, 2)), {}, {}, rgba(3)};
       }},
      {"matte dst over a Zero srcA: copy of srcB",
       [] {
         // With srcA at 0 the term taken away from it is 0 as well, so srcB remains whatever its
         // weight.
         return Operands{matte(1), IrsMatteConstant(Matte, kRect, px({0}), false), {}, {}, matte(3)};
       }},
      {"matte dst over a Zero srcA through mattes (table A)",
       [] {
         // The mattes scale srcB, so the shortcut of copying it no longer applies, although srcA
         // is still 0.
         return Operands{matte(1), IrsMatteConstant(Matte, kRect, px({0}), false), matte(4), matte(5, MatteInv),
                         matte(3)};
       }},
      {"matte dst, all rasters (table B)",
       [] {
         return Operands{matte(1), matte(2), matte(4), {}, matte(3)};
       }},
      {"inverted matte dst (table A)",
       [] {
         return Operands{matte(1, MatteInv), matte(2), matte(4), {}, matte(3)};
       }},
      {"Solid inverted srcA under a matte dst (table A)",
       [] {
         return Operands{matte(1), IrsMatteConstant(MatteInv, kRect, px({100}), false), matte(4), {}, matte(3)};
       }},
      {"Solid inverted srcB under a matte dst (table A)",
       [] {
         return Operands{matte(1), matte(2), matte(4), {}, IrsMatteConstant(MatteInv, kRect, px({100}), false)};
       }},
      {"inverted matte srcA (table A)",
       [] {
         return Operands{matte(1), matte(2, MatteInv), matte(4), {}, matte(3)};
       }},
      // Other maps.
      {"DS228 colour, Normal8 alpha",
       [] {
         // The matte is a Normal8 one although the colours are DS228: it has to fit the alpha's
         // map, not the colour's.
         auto cmyk = [](int seed) { return IrsMatteRaster(CMYK228, kRect, premultiplied(4, 255, seed, true), true); };
         return Operands{cmyk(1), cmyk(2), matte(4), {}, cmyk(3)};
       }},
      {"Normal16",
       [] {
         auto rgb16 = [](int seed) { return IrsMatteRaster(RGB16, kRect, premultiplied(3, 65535, seed), true); };
         // The matte has to be as wide as the type being composited, hence Matte16 here; the
         // refusals further down include a mismatched pair.
         return Operands{
             rgb16(1), rgb16(2), IrsMatteRaster(Matte16, kRect, matteValues(65535, 4), false), {}, rgb16(3)};
       }},
      {"Normal4 packed samples",
       [] {
         // A pixel is three samples of 4 bits, 12 bits in all, so it doesn't fill whole bytes and
         // neighbouring samples have to survive each write.
         auto rgb4 = [](int seed) { return IrsMatteRaster(RGB4, kRect, premultiplied(3, 15, seed), true); };
         return Operands{rgb4(1), rgb4(2), IrsMatteRaster(Matte4, kRect, matteValues(15, 4), false), {}, rgb4(3)};
       }},
      {"Normal1 packed samples",
       [] {
         auto rgb1 = [](int seed) { return IrsMatteRaster(RGB1, kRect, premultiplied(3, 1, seed), true); };
         return Operands{rgb1(1), rgb1(2), IrsMatteRaster(Matte1, kRect, matteValues(1, 4), false), {}, rgb1(3)};
       }},
      {"Normal4, a working rectangle starting inside a byte",
       [=] {
         auto rgb4 = [](int seed, const IgcRect& r) {
           return IrsMatteRaster(RGB4, r, premultiplied(3, 15, seed), true);
         };
         // The working rectangle starts at x = 1, after one pixel of three 4-bit samples, so dst
         // and both sources begin 12 bits into their rows, in the middle of a byte. The matte
         // begins at its own first sample, so its bit offset differs from theirs.
         return Operands{rgb4(1, kRect),
                         rgb4(2, kRect),
                         IrsMatteRaster(Matte4Inv, inner, matteValues(15, 4), false),
                         {},
                         rgb4(3, kRect)};
       }},
      {"Normal2 packed samples",
       [] {
         auto rgb2 = [](int seed) { return IrsMatteRaster(RGB2, kRect, premultiplied(3, 3, seed), true); };
         // The matte is given as matte2 only, so packed samples also go through the move into
         // matte1.
         return Operands{rgb2(1), rgb2(2), {}, IrsMatteRaster(Matte2, kRect, matteValues(3, 4), false), rgb2(3)};
       }},
      // Solid buffers.
      {"solid srcB over a raster",
       [] {
         // Unlike a one-pixel standard buffer, a solid buffer can't be laid out per pixel. As a
         // source it has to be read through its single value.
         return Operands{rgba(1), rgba(2), matte(4), {}, solid(RGB, kRect, px({50, 40, 30}, 90))};
       }},
      {"solid srcA under a raster",
       [] {
         return Operands{rgba(1), solid(RGB, kRect, px({5, 250, 130}, 250)), {}, {}, rgba(3)};
       }},
      {"solid mattes",
       [] {
         return Operands{rgba(1), rgba(2), solid(Matte, kRect, px({60})), solid(MatteInv, kRect, px({30})), rgba(3)};
       }},
      {"all solid into a solid dst: one fill of each plane",
       [] {
         // The result is constant and the working rectangle is all of dst, the case in which a
         // solid buffer can take new values.
         return Operands{solid(RGB, kRect, px({1, 2, 3}, 4)),
                         solid(RGB, kRect, px({200, 100, 50}, 255)),
                         solid(Matte, kRect, px({64})),
                         {},
                         solid(RGB, kRect, px({100, 50, 0}, 128))};
       }},
      {"all solid into a solid dst that holds the result",
       [] {
         // A 200 of alpha 100 under B 100 of alpha 128: colour 200, alpha 178.
         return Operands{solid(RGB, kRect, px({200, 200, 200}, 178)),
                         solid(RGB, kRect, px({200, 200, 200}, 100)),
                         {},
                         {},
                         solid(RGB, kRect, px({100, 100, 100}, 128))};
       }},
      {"all solid into a part of a solid dst",
       [=] {
         // srcA limits the work to the inner rectangle, and a solid dst can't hold two values, so
         // the fill is refused. The check also demands that dst still reads 1, 2, 3 of alpha 4.
         return Operands{solid(RGB, kRect, px({1, 2, 3}, 4)),
                         solid(RGB, inner, px({200, 100, 50}, 255)),
                         {},
                         {},
                         solid(RGB, kRect, px({100, 50, 0}, 128))};
       },
       "Unsupported operation on solid buffer"},
      {"a raster srcB into a solid dst",
       [] {
         // The result differs from pixel to pixel, which would need dst laid out, and a solid
         // buffer can't be.
         return Operands{solid(RGB, kRect, px({1, 2, 3}, 4)), rgba(2), {}, {}, rgba(3)};
       },
       "IrsBuf can't mutate"},
      // Nothing to do.
      {"disjoint rectangles",
       [] {
         // x1 is exclusive: dst ends before column 6, where srcB begins, so the rectangles touch
         // without sharing a pixel. The working rectangle is empty, and dst must stay as it is
         // without an error.
         return Operands{rgba(1), rgba(2), {}, {}, rgba(3, IgcRect(6, 0, 9, 5))};
       }},
      // Refusals: nothing is read or written.
      {"narrower srcB",
       [] {
         // All operands have three components and only srcB's sample width differs, so it is the
         // width that causes the refusal.
         return Operands{IrsMatteRaster(RGB16, kRect, premultiplied(3, 65535, 1), true),
                         IrsMatteRaster(RGB16, kRect, premultiplied(3, 65535, 2), true),
                         {},
                         {},
                         rgba(3)};
       },
       "Specific datatype matte"},
      {"srcA with fewer components",
       [] {
         // The widths agree at 8 bits here and the component count is what differs, one against
         // three.
         return Operands{rgba(1), IrsMatteRaster(BW, kRect, premultiplied(1, 255, 2), true), {}, {}, rgba(3)};
       },
       "Specific datatype matte"},
      {"matte of a wider type",
       [] {
         return Operands{rgba(1), rgba(2), IrsMatteRaster(Matte16, kRect, matteValues(65535, 4), false), {}, rgba(3)};
       },
       "Specific datatype matte"},
      {"matte2 of a wider type",
       [] {
         // matte1 fits dst, so the refusal shows that matte2 is checked on its own account.
         return Operands{rgba(1), rgba(2), matte(4), IrsMatteRaster(Matte16, kRect, matteValues(65535, 5), false),
                         rgba(3)};
       },
       "Specific datatype matte"},
      {"indexed srcB",
       [] {
         // The indexed buffer has no contents, so it has to be refused by its type before a pixel
         // of it is needed.
         return Operands{rgba(1), rgba(2), {}, {}, blank(Index)};
       },
       "Illegal operation on indexed buffer"},
      {"indexed matte",
       [] {
         return Operands{rgba(1), rgba(2), blank(Index), {}, rgba(3)};
       },
       "Illegal operation on indexed buffer"},
      {"indexed matte2",
       [] {
         return Operands{rgba(1), rgba(2), matte(4), blank(Index), rgba(3)};
       },
       "Illegal operation on indexed buffer"},
  };
  for (const Case& c : cases) check(c);
}

TEST(IrsMatte, EmptyWorkingRectangleStillMarksContents) {
  IrsRas d = blank(RGB);
  EXPECT_FALSE(d.buffer()->hasContents());
  // srcB lies wholly outside kRect, so no pixel is composited. dst must still count as having
  // contents afterwards, and must not have been laid out for it.
  IrsMatte(d, rgba(2), {}, {}, rgba(3, IgcRect(10, 10, 12, 12)));
  EXPECT_TRUE(d.buffer()->hasContents());
  EXPECT_TRUE(IrsMatteCollapsed(d));
}

TEST(IrsMatte, GivenValues) {
  // Normal8, every operand a raster, matte1 128 (coverage 127): srcA 200,
  // srcB 100 of alpha 255 give 150; srcA 200 of alpha 100 and srcB 100 of
  // alpha 128 give 200 and alpha 139.
  struct G {
    int64_t a, aA, b, aB, m, colour, alpha;
  };
  // With products rounded as (x * y + 127) / 255 and coverage 127, the second row goes: srcB's
  // weight is 127 * 128 -> 64 and its colour 127 * 100 -> 50; the colour is 200 + 50 - (64 * 200
  // -> 50) = 200 and the alpha 100 + 64 - (64 * 100 -> 25) = 139. The results are written as
  // literals, so they don't depend on IrsMatteExpected.
  const G cases[] = {{200, 255, 100, 255, 128, 150, 255}, {200, 100, 100, 128, 128, 200, 139}};
  for (const G& g : cases) {
    IrsRas d = IrsMatteRaster(
        RGB, kRect,
        [](int, int) {
          return px({0, 0, 0}, 0);
        },
        true);
    IrsRas a = IrsMatteRaster(
        RGB, kRect,
        [&](int, int) {
          return px({g.a, g.a, g.a}, g.aA);
        },
        true);
    IrsRas b = IrsMatteRaster(
        RGB, kRect,
        [&](int, int) {
          return px({g.b, g.b, g.b}, g.aB);
        },
        true);
    IrsRas m = IrsMatteRaster(
        Matte, kRect, [&](int, int) { return px({g.m}); }, false);
    IrsMatte(d, a, m, {}, b);
    // All pixels of each operand are equal, so one pixel away from the edges stands for the rest.
    EXPECT_EQ(IrsMatteRead(d, IgcPos(2, 3)), px({g.colour, g.colour, g.colour}, g.alpha));
  }
}

}  // namespace

namespace {

// Every pixel of the view set to the same values (colour, then alpha when
// the view has an alpha plane), given as reals: per pixel (laid out) or as
// one stored pixel (constant).
IrsRas withValues(PixelTypeId t, bool laidOut, std::vector<double> colour, double alpha, bool withAlpha) {
  const IrsPixelType type(t);
  // The alpha goes through the matte type's map, since it need not be the colour's map: CMYK228
  // stores DS228 colours beside Normal8 alpha.
  const Map map = type.componentMap(0), alphaMap = type.matteType().componentMap(0);
  IrsSamples c, a;
  for (size_t i = 0; i < colour.size(); ++i) c.setReal(int(i), map, colour[i]);
  a.setReal(0, alphaMap, alpha);
  IgcSmartPointer<IrsBuf_Standard> b;
  IrsBuf_Standard::create(b, IrsRasSpec(t, kRect), IgcXY(), nullptr);
  // Only a type that takes a matte can have an alpha plane to drop; for the matte types the
  // request is passed over.
  if (!withAlpha && type.takesMatte()) b->changeHasAlpha(false);
  if (laidOut) {
    // The planes have to be laid out before the loop writes to them: as long as a plane keeps one
    // stored pixel, it has no separate place for each position.
    b->materializeColor();
    if (withAlpha) b->materializeAlpha();
    for (int y = kRect.y0; y < kRect.y1; ++y)
      for (int x = kRect.x0; x < kRect.x1; ++x) {
        b->writePixelValue(IgcPos(x, y), c);
        if (withAlpha) b->writeAlphaValue(IgcPos(x, y), a);
      }
  } else {
    // Filling the whole rectangle of a buffer that was not laid out keeps each plane at one stored
    // pixel, which is what sends IrsMatte down the constant path.
    b->fill(b->rect(), c);
    if (withAlpha) b->fillAlpha(b->rect(), a);
  }
  return IrsRas(b.get());
}

// The stored bytes of every pixel (colour, then alpha).
std::vector<uint8_t> storedBytes(const IrsRasConst& v) {
  std::vector<uint8_t> out;
  for (int y = kRect.y0; y < kRect.y1; ++y)
    for (int x = kRect.x0; x < kRect.x1; ++x) {
      IrsSamples s, a;
      // The colour is read through the buffer and the alpha through the view. Both use the same
      // coordinates only because the views passed in have not been moved.
      v.buffer()->readPixelValue(IgcPos(x, y), s);
      v.readAlphaValue(IgcPos(x, y), a);
      // Each pixel adds a fixed 48 + 8 = 56 bytes whatever its type, so the 30 pixels of kRect
      // give 1680 bytes, and a difference at byte i belongs to pixel i / 56 in row order.
      out.insert(out.end(), s.bytes(), s.bytes() + 48);
      out.insert(out.end(), a.bytes(), a.bytes() + 8);
    }
  return out;
}

// Constant operands take the one-fill path, the same values laid out per
// pixel the kernels: both give the same bits, for plain and inverted mattes
// and destinations, in the integer maps and in MapDouble.
TEST(IrsMatte, ConstantAndKernelPathsAgree) {
  struct Case {
    const char* what;
    // NoPixelTypeId for matte2 means there is no second matte, and m2 is then not used.
    PixelTypeId colour, matte1, matte2;
    std::vector<double> a, b;
    // The alphas count only for types that take a matte. The rows with a matte dst give 1, which
    // is not stored.
    double aA, aB, m1, m2;
    // Needed because a value given to an inverted type is stored as 1 minus that value, and in
    // doubles that round trip can miss 0.1 by a rounding error. Writing the sample directly fixes
    // its bits.
    double storedM1 = -1;  // >= 0: matte1's stored double samples, written as they are
  };
  const Case cases[] = {
      {"RGB, plain matte", RGB, Matte, NoPixelTypeId, {0.8, 0.3, 0.1}, {0.2, 0.25, 0.05}, 0.4, 0.5, 0.3, 0},
      {"RGB, inverted matte", RGB, MatteInv, NoPixelTypeId, {0.8, 0.3, 0.1}, {0.2, 0.25, 0.05}, 0.4, 0.5, 0.3, 0},
      {"RGB, two plain mattes", RGB, Matte, Matte, {0.8, 0.3, 0.1}, {0.2, 0.25, 0.05}, 0.4, 0.5, 0.3, 0.6},
      {"RGB, both", RGB, Matte, MatteInv, {0.8, 0.3, 0.1}, {0.2, 0.25, 0.05}, 0.4, 0.5, 0.3, 0.6},
      {"RGB16, two inverted", RGB16, Matte16Inv, Matte16Inv, {0.8, 0.3, 0.1}, {0.2, 0.25, 0.05}, 0.9, 0.5, 0.3, 0.6},
      {"DS228", CMYK228, Matte, NoPixelTypeId, {0.8, 0.3, 0.1, 0.5}, {0.2, 0.25, 0.05, 0.1}, 0.4, 0.5, 0.3, 0},
      {"MapDouble, plain matte", RGBD, MatteD, NoPixelTypeId, {0.8, 0.3, 0.1}, {0.2, 0.25, 0.05}, 0.4, 0.5, 0.3, 0},
      {"MapDouble, inverted matte",
       RGBD,
       MatteDInv,
       NoPixelTypeId,
       {0.8, 0.3, 0.1},
       {0.2, 0.25, 0.05},
       0.4,
       0.5,
       0.3,
       0},
      {"MapDouble, both", RGBD, MatteD, MatteDInv, {0.81, 0.33, 0.17}, {0.2, 0.25, 0.05}, 0.45, 0.55, 0.35, 0.65},
      {"matte dst", Matte, Matte, NoPixelTypeId, {0.8}, {0.2}, 1, 1, 0.3, 0},
      {"inverted matte dst", MatteInv, Matte, MatteInv, {0.8}, {0.2}, 1, 1, 0.3, 0.6},
      {"Normal4 inverted matte dst", Matte4Inv, Matte4Inv, NoPixelTypeId, {0.8}, {0.2}, 1, 1, 0.3, 0},
      {"MapDouble inverted matte dst", MatteDInv, MatteD, MatteDInv, {0.81}, {0.23}, 1, 1, 0.37, 0.61},
      // 1 - (1 - 0.1) is not 0.1: the factor of an inverted matte is its stored sample on both paths.
      {"MapDouble, inverted matte stored 0.1",
       RGBD,
       MatteDInv,
       NoPixelTypeId,
       {0.8, 0.3, 0.1},
       {0.2, 0.25, 0.05},
       0.4,
       0.5,
       0,
       0,
       0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool alpha = IrsPixelType(c.colour).takesMatte();
    std::vector<uint8_t> results[2];
    // Pass 0 gives the operands as constants and pass 1 gives the same values per pixel; the flag
    // also picks the slot in results.
    for (int laidOut = 0; laidOut < 2; ++laidOut) {
      // dst is laid out in both passes, so finding it collapsed after pass 0 proves that the
      // constant path replaced its contents with one stored pixel.
      IrsRas dst = withValues(c.colour, true, std::vector<double>(c.a.size(), 0.0), 0.0, alpha);
      const IrsRas a = withValues(c.colour, laidOut, c.a, c.aA, alpha),
                   b = withValues(c.colour, laidOut, c.b, c.aB, alpha);
      // m2 starts as a view without a buffer and stays so when the case has no second matte.
      IrsRasConst m1 = withValues(c.matte1, laidOut, {c.m1}, 1, false), m2;
      if (c.storedM1 >= 0) {
        IrsBufUpdateAccess<double> w;
        w.openWhole(m1);
        // The steps come from the opened access, so the same loop serves both layouts of the
        // matte. The access goes out of scope before IrsMatte reads the matte.
        for (int y = 0; y < kRect.y1; ++y)
          for (int x = 0; x < kRect.x1; ++x) w.ptr()[y * w.rowInc() + x * w.pixelInc()] = c.storedM1;
      }
      if (c.matte2 != NoPixelTypeId) m2 = withValues(c.matte2, laidOut, {c.m2}, 1, false);
      IrsMatte(dst, a, m1, m2, b);
      results[laidOut] = storedBytes(dst);
      EXPECT_EQ(IrsMatteCollapsed(dst), laidOut == 0);
    }
    // Compares bits, not values within a tolerance, so in MapDouble both paths must do their
    // arithmetic in the same order.
    EXPECT_EQ(results[0], results[1]);
  }
}

// The same on random 8-bit values (RGB over RGB through a plain matte and
// an inverted one; srcB premultiplied): the one-fill path's products round
// as the kernels'.
TEST(IrsMatte, ConstantAndKernelPathsAgreeOnRandomValues) {
  // The fixed seed makes a failing trial come back with the same number and values.
  std::mt19937 rng(14101);
  // Picks one of the codes 0 to top and gives it as a fraction of 255. The + 1 includes top and
  // keeps the modulus valid when top is 0, in which case the result is always 0.
  auto v = [&](unsigned top) { return double(rng() % (top + 1)) / 255.0; };
  for (int trial = 0; trial < 300; ++trial) {
    const unsigned alphaB = rng() % 256;
    // srcB's colours are drawn up to its alpha, which keeps a + b - alphaB * a in range: with a at
    // 255 and alpha 100, a colour of 100 gives 255 + 100 - 100 = 255, while 150 would give 305.
    // srcA needs no such limit, so its colours use the full scale.
    const std::vector<double> ca = {v(255), v(255), v(255)}, cb = {v(alphaB), v(alphaB), v(alphaB)};
    const double aA = v(255), aB = alphaB / 255.0, m1 = v(255), m2 = v(255);
    std::vector<uint8_t> results[2];
    for (int laidOut = 0; laidOut < 2; ++laidOut) {
      IrsRas dst = withValues(RGB, true, {0.0, 0.0, 0.0}, 0.0, true);
      const IrsRas a = withValues(RGB, laidOut, ca, aA, true), b = withValues(RGB, laidOut, cb, aB, true);
      const IrsRas mp = withValues(Matte, laidOut, {m1}, 1, false), mi = withValues(MatteInv, laidOut, {m2}, 1, false);
      IrsMatte(dst, a, mp, mi, b);
      results[laidOut] = storedBytes(dst);
    }
    // Ends the test at the first trial that differs, so the trial number in the message is the one
    // to look into.
    ASSERT_EQ(results[0], results[1]) << "trial " << trial;
  }
}

}  // namespace

namespace {

// A buffer that only describes itself: a pixel type, a size and the value
// cases it reports; "materializing" it changes nothing. It serves no access,
// so a refusal must come before any access is opened.
class StandInBuf : public IrsBuf {
 public:
  StandInBuf(PixelTypeId t, ValueCase v) : type_(t), case_(v) {}
  const IrsPixelType& pixelType() const override { return type_; }
  // The far corner of kRect serves as the size, which is right only while kRect starts at 0,0.
  IgcXY dim() const override { return IgcXY(kRect.x1, kRect.y1); }
  ValueCase valueCase() const override { return case_; }
  // The alpha is reported as One whatever case the colour has, so these buffers count as opaque.
  ValueCase alphaValueCase() const override { return One; }
  bool canMaterializeColor() const override { return true; }
  // Does nothing although canMaterializeColor says yes, so a buffer built as Solid still reports
  // Solid afterwards. That is how the case of a dst that stays constant comes about.
  void materializeColor() override {}
  void markHasContents() override {}

 private:
  IrsPixelType type_;
  ValueCase case_;
};

// The local smart pointer lets go of the buffer on return, so the view is what keeps it alive from
// then on.
IrsRas standIn(PixelTypeId t, ValueCase v) {
  IgcSmartPointer<IrsBuf> b = new StandInBuf(t, v);
  return IrsRas(b);
}

TEST(IrsMatte, RefusalsBeforeAnyAccess) {
  struct Case {
    const char* what;
    std::function<Operands()> make;
    const char* error;
  };
  const Case cases[] = {
      {"an encoded srcB",
       [] {
         return Operands{rgba(1), rgba(2), {}, {}, standIn(RGB, Encoded)};
       },
       "Illegal operation attempted on encoded buffer"},
      {"an encoded matte",
       [] {
         return Operands{rgba(1), rgba(2), standIn(Matte, Encoded), {}, rgba(3)};
       },
       "Illegal operation attempted on encoded buffer"},
      {"a dst that stays constant",
       [] {
         // srcA and srcB are rasters, so dst has to be laid out. It agrees to that but still
         // reports Solid, and the call must notice this before opening dst for writing.
         return Operands{standIn(RGB, Solid), rgba(2), {}, {}, rgba(3)};
       },
       "Operation requires raster buffer"},
      {"a constant result in MapFloat",
       [] {
         // With all operands constant no kernel is looked up, so the refusal comes from the
         // constant path, which has no arithmetic for MapFloat.
         return Operands{standIn(RGBF, Solid), standIn(RGBF, Solid), standIn(MatteF, Solid), {}, standIn(RGBF, Solid)};
       },
       "Unexpected Irs::Map"},
      {"MapFloat rasters: no kernel",
       [] {
         // The same types as rasters go to the kernel lookup instead, where the MapFloat slots of
         // both tables are empty, hence the different error text.
         return Operands{
             standIn(RGBF, Raster), standIn(RGBF, Raster), standIn(MatteF, Raster), {}, standIn(RGBF, Raster)};
       },
       "Specific datatype matte"},
      {"a three-component matte dst over a Zero srcA: no single-component kernel",
       [] {
         auto m3 = [](int seed) {
           return IrsMatteRaster(
               Matte3A, kRect,
               [=](int x, int y) {
                 // Consecutive seeds give the three components values of their own.
                 return IrsMattePixel{{int64_t(hash(x, y, seed) % 256), int64_t(hash(x, y, seed + 1) % 256),
                                       int64_t(hash(x, y, seed + 2) % 256)},
                                      0};
               },
               false);
         };
         // Real buffers, unlike the cases above. The matte rules out a plain copy of srcB; table B
         // requires a raster srcA, and table A, which does have kernels for a Zero srcA, accepts
         // one component only. That leaves no kernel for three.
         return Operands{m3(1), IrsMatteConstant(Matte3A, kRect, px({0, 0, 0}), false), matte(4), {}, m3(3)};
       },
       "Specific datatype matte"},
  };
  for (const Case& c : cases) {
    Operands o = c.make();
    const IrsRaised r = IrsCatchRaise([&] { IrsMatte(o.dst, o.a, o.m1, o.m2, o.b); });
    // Only the error is checked. Unlike check, this loop reads no pixels back, because the buffers
    // that merely describe themselves can't serve a read.
    EXPECT_TRUE(r.unsupported) << c.what;
    EXPECT_EQ(r.description, IrsUnsupportedText(c.error)) << c.what;
  }
}

}  // namespace
