// Solid and read-only solid buffers.

#include "Irs/IrsBuf_Solid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Irs/IrsBufAccess.h"
#include "Irs/IrsBuf_Raster.h"
#include "Irs/IrsPixelValue.h"
#include "Irs/IrsRas.h"
#include "Support/IrsRaise.h"

using namespace Irs;

namespace {

// Expected where a call asks for more than one pixel can represent, such as a fill of part of the
// rect. The tests compare it through IrsUnsupportedText, which gives the full description.
const char* kSolidOp = "Unsupported operation on solid buffer";
// Expected from the read-only solid for each setter and fill it does not support.
const char* kIllegal = "IrsBuf: Illegal call or undefined virtual";

// An empty colour vector passes a null colour and a negative alpha a null alpha, which is how the
// defaults are reached. An explicit {0, 0, 0, 0} is a real colour, and for CMYK228 it is not the
// zero value.
IgcSmartPointer<IrsBuf> solid(PixelTypeId t, int w, int h, std::vector<int> color = {}, int alpha = -1) {
  IrsSamples c, a;
  const IgcDataTypeId dt = IrsMapDataType(IrsPixelType(t).componentMap(0));
  // Taken before the resize, because the vector is never empty afterwards. The resize pads to the
  // five values that set expects.
  const bool noColor = color.empty();
  color.resize(5, 0);
  c.set(dt, color[0], color[1], color[2], color[3], color[4]);
  a.set(dt, alpha, 0, 0, 0, 0);
  IgcSmartPointer<IrsBuf> b;
  IrsBuf_Solid::create(b, IrsRasSpec(t, IgcRect(0, 0, w, h)), noColor ? nullptr : &c, alpha < 0 ? nullptr : &a);
  return b;
}

// Unchecked downcast for buffers known to be solid. Where the class itself is in question, the
// tests use dynamic_cast.
IrsBuf_Solid* asSolid(const IgcSmartPointer<IrsBuf>& b) { return static_cast<IrsBuf_Solid*>(b.get()); }

std::vector<int> pixel(const IrsBuf* b, int x, int y, int n) {
  IrsSamples s;
  // The filler tells a read that delivered nothing (0xEE) from one that delivered zeros. The
  // result is the first n bytes, so for 8-bit types n is the number of components.
  std::memset(s.bytes(), 0xEE, IrsSamples::kBytes);
  b->readPixelValue(IgcPos(x, y), s);
  return std::vector<int>(s.bytes(), s.bytes() + n);
}

// Fixed to 8-bit samples, so it suits fills of 8-bit types and alpha only.
IrsSamples samples8(int v0, int v1 = 0, int v2 = 0, int v3 = 0) {
  IrsSamples s;
  s.set(IgcDtBit8Id, v0, v1, v2, v3, 0);
  return s;
}

}  // namespace

TEST(IrsBuf_Solid, DefaultValueAndValueCases) {
  // Without colour and alpha: zero colour, opaque alpha.
  for (PixelTypeId t : {RGB, MatteInv, RGB16, BW1, CMYK228, RGBD}) {
    SCOPED_TRACE(IrsPixelType(t).name());
    IgcSmartPointer<IrsBuf> b = solid(t, 5, 4);
    EXPECT_EQ(b->valueCase(), Zero);
    EXPECT_EQ(b->alphaValueCase(), One);
    EXPECT_FALSE(b->usesAlpha());
    EXPECT_TRUE(b->hasContents());
    EXPECT_TRUE(b->isSolid());
  }
  // An inverted type stores the zero value as full scale.
  EXPECT_EQ(asSolid(solid(MatteInv, 1, 1))->solidColor().bytes()[0], 255);
  struct Case {
    PixelTypeId type;
    std::vector<int> color;
    ValueCase want;
  } cases[] = {
      {RGB, {255, 255, 255}, One},
      {RGB, {255, 0, 255}, Solid},
      {RGB, {0, 0, 0}, Zero},
      {MatteInv, {255}, One},
      {MatteInv, {7}, Solid},
      {RGB16, {65535, 65535, 65535}, One},
      {CMYK228, {228, 228, 228, 228}, One},
      {CMYK228, {28, 28, 28, 28}, Zero},
      {CMYK228, {0, 0, 0, 0}, Solid},
      {RGB1, {1, 1, 1}, One},
      {RGB4, {15, 15, 14}, Solid},
  };
  // Colours in the table are plain values, so MatteInv 255 counts as One although it is stored as
  // 0. Zero and full scale depend on the type: 15 for four bits, 1 for one bit, and 28 to 228 for
  // CMYK228. Hence CMYK228 with all samples 0 is neither end and comes out as Solid, as does RGB4
  // with a single 14.
  for (const Case& c : cases) {
    SCOPED_TRACE(IrsPixelType(c.type).name());
    EXPECT_EQ(solid(c.type, 3, 3, c.color)->valueCase(), c.want);
  }
}

TEST(IrsBuf_Solid, AlphaValueCaseUsesTheMatteMap) {
  // A DS228 type's alpha is plain 8-bit: 255 is opaque, 228 is not.
  IgcSmartPointer<IrsBuf> ds = solid(CMYK228, 2, 2);
  EXPECT_EQ(ds->alphaValueCase(), One);
  EXPECT_EQ(asSolid(ds)->solidAlpha().bytes()[0], 255);
  ds->fillAlpha(ds->rect(), samples8(228));
  EXPECT_EQ(ds->alphaValueCase(), Solid);
  // Alpha counts as used as soon as its value is not One.
  EXPECT_TRUE(ds->usesAlpha());
  ds->fillAlpha(ds->rect(), samples8(0));
  EXPECT_EQ(ds->alphaValueCase(), Zero);
}

TEST(IrsBuf_Solid, FillsCoverTheWholeRectOnly) {
  IgcSmartPointer<IrsBuf> b = solid(RGB, 4, 3, {1, 2, 3}, 40);
  b->fill(IgcRect(0, 0, 4, 3), samples8(9, 8, 7));
  EXPECT_EQ(pixel(b.get(), 3, 2, 3), (std::vector<int>{9, 8, 7}));
  // One column short, shifted by one, one column too wide and empty. The rect has to equal the
  // buffer's rect: even (0, 0, 5, 3), which covers all of it, is refused and not clipped as a
  // raster fill would be.
  for (IgcRect r : {IgcRect(0, 0, 3, 3), IgcRect(1, 0, 4, 3), IgcRect(0, 0, 5, 3), IgcRect()}) {
    const IrsRaised e = IrsCatchRaise([&] { b->fill(r, samples8(1, 1, 1)); });
    EXPECT_TRUE(e.unsupported);
    EXPECT_EQ(e.description, IrsUnsupportedText(kSolidOp));
    const IrsRaised ea = IrsCatchRaise([&] { b->fillAlpha(r, samples8(1)); });
    EXPECT_EQ(ea.description, IrsUnsupportedText(kSolidOp));
    IrsSample s;
    const IrsRaised es = IrsCatchRaise([&] { b->fillAlphaSample(r, s); });
    EXPECT_EQ(es.description, IrsUnsupportedText(kSolidOp));
  }
  // The refused fills above must have left both colour and alpha as they were.
  EXPECT_EQ(pixel(b.get(), 0, 0, 3), (std::vector<int>{9, 8, 7}));
  EXPECT_EQ(asSolid(b)->solidAlpha().bytes()[0], 40);
  // Alpha fills of the whole rect; the one-sample form replaces sample 0.
  b->fillAlphaZero();
  EXPECT_EQ(b->alphaValueCase(), Zero);
  b->fillAlphaOne();
  EXPECT_EQ(b->alphaValueCase(), One);
  IrsSample s;
  s.setInteger(IgcDtBit8Id, 77);
  b->fillAlphaSample(b->rect(), s);
  IrsSample back;
  b->readAlphaSample(IgcPos(2, 2), back);
  EXPECT_EQ(back.bytes()[0], 77);
  // The colour of an inverted type is stored complemented.
  IgcSmartPointer<IrsBuf> inv = solid(MatteInv, 2, 2);
  // 255 - 200 = 55 is stored, and reading complements it again, so callers see 200.
  inv->fill(inv->rect(), samples8(200));
  EXPECT_EQ(asSolid(inv)->solidColor().bytes()[0], 55);
  EXPECT_EQ(pixel(inv.get(), 1, 1, 1)[0], 200);
}

TEST(IrsBuf_Solid, AlphaFillsDoNothingWithoutMatte) {
  // A matte type and a generic type take no matte: alpha stays opaque even
  // for a smaller rect.
  for (PixelTypeId t : {Matte, GenericThree}) {
    SCOPED_TRACE(IrsPixelType(t).name());
    // The alpha of 10 passed here is dropped at creation, because these types take no matte.
    IgcSmartPointer<IrsBuf> b = solid(t, 4, 4, {}, 10);
    EXPECT_EQ(b->alphaValueCase(), One);
    // For a type with matte this 1 by 1 rect would be refused. Here the call is ignored, just like
    // the whole-plane fill after it.
    b->fillAlpha(IgcRect(0, 0, 1, 1), samples8(0));
    b->fillAlphaZero();
    EXPECT_EQ(b->alphaValueCase(), One);
    EXPECT_FALSE(b->usesAlpha());
    EXPECT_FALSE(asSolid(b)->alphaEnabled());
  }
}

TEST(IrsBuf_Solid, AccessesHandOutTheOnePixel) {
  IgcSmartPointer<IrsBuf> b = solid(RGB, 50, 40, {10, 20, 30});
  IrsRas view(b);
  {
    IrsBufReadAccess<unsigned char> acc;
    acc.open(view, IgcRect(3, 5, 40, 30));
    // Zero increments make each address computed from them land on the same pixel, so loops
    // written for rasters run unchanged on a solid.
    EXPECT_EQ(acc.pixelInc(), 0);
    EXPECT_EQ(acc.rowInc(), 0);
    // The pointer is the buffer's own pixel and not a copy, which is what lets an update access
    // change the value in place.
    EXPECT_EQ(acc.ptr(), asSolid(b)->solidColor().bytes());
    EXPECT_EQ(acc.ptr()[2], 30);
  }
  // A loop over the view reads the value at every pixel: copied into a raster.
  IrsRas raster = IrsCreateRasRaster(IrsRasSpec(RGB, IgcRect(0, 0, 50, 40)));
  raster.copy(view);
  for (IgcPos p : {IgcPos(0, 0), IgcPos(49, 0), IgcPos(17, 39)})
    EXPECT_EQ(pixel(raster.buf(), p.x, p.y, 3), (std::vector<int>{10, 20, 30}));
  // A write with noMutate writes the one pixel: every pixel changes.
  {
    IrsBufUpdateAccess<unsigned char> acc;
    // The rect is only (7, 7) to (8, 8), yet the pixels at both far corners read 99 afterwards.
    acc.open(view, IgcRect(7, 7, 8, 8));
    acc.ptr()[0] = 99;
  }
  EXPECT_EQ(pixel(b.get(), 0, 0, 3), (std::vector<int>{99, 20, 30}));
  EXPECT_EQ(pixel(b.get(), 49, 39, 3), (std::vector<int>{99, 20, 30}));
  {
    IrsBufAlphaUpdateAccess<unsigned char> acc;
    acc.open(view, IgcRect(0, 0, 1, 1));
    EXPECT_EQ(acc.pixelInc(), 0);
    acc.ptr()[0] = 5;
  }
  EXPECT_EQ(asSolid(b)->solidAlpha().bytes()[0], 5);
  // A write that would change the buffer's form is refused before it opens.
  IrsBufWriteAccess<unsigned char> w;
  const IrsRaised e = IrsCatchRaise([&] { w.open(view, IgcRect(0, 0, 1, 1)); });
  EXPECT_EQ(e.description, IrsUnsupportedText("IrsBuf can't mutate"));
  // A refused open attaches no buffer, so the access has nothing to give back when it is
  // destroyed.
  EXPECT_EQ(w.buffer(), nullptr);
  // The buffer's own test, reached directly.
  IrsBufAccess rec(true, false, false);
  IrsSamplePtr first;
  IgcXY incs;
  EXPECT_EQ(IrsCatchRaise([&] { b->beginAccess(rec, b->rect(), IgcXY(), first, incs); }).description,
            IrsUnsupportedText(kSolidOp));
  EXPECT_EQ(IrsCatchRaise([&] { b->beginAlphaAccess(rec, b->rect(), IgcXY(), first, incs); }).description,
            IrsUnsupportedText(kSolidOp));
  // Packed samples: a bit pointer at offset 0.
  IgcSmartPointer<IrsBuf> bits = solid(RGB1, 9, 9, {1, 0, 1});
  // The colour 1, 0, 1 lies in consecutive bits, so the bit pointer reaches component k at index
  // k.
  IrsBufReadAccess<IrsBit1> ab;
  ab.open(IrsRasConst(bits), IgcRect(3, 3, 9, 9));
  EXPECT_EQ(static_cast<unsigned>(ab.ptr()[0]), 1u);
  EXPECT_EQ(static_cast<unsigned>(ab.ptr()[1]), 0u);
  EXPECT_EQ(static_cast<unsigned>(ab.ptr()[2]), 1u);
}

TEST(IrsBuf_Solid, SinglePixelReads) {
  IgcSmartPointer<IrsBuf> b = solid(RGB16, 3, 2, {1000, 2000, 3000}, 4000);
  EXPECT_EQ(b->pixelType(), IrsPixelType(RGB16));
  IrsSample s;
  b->readSample(IgcPos(2, 1), s, 1);
  uint16_t v;
  // bytes() is a byte block, so 16-bit values are copied out. Reading them through a cast pointer
  // would depend on alignment and break the aliasing rules.
  std::memcpy(&v, s.bytes(), 2);
  EXPECT_EQ(v, 2000);
  IrsSamples a;
  b->readAlphaValue(IgcPos(0, 0), a);
  std::memcpy(&v, a.bytes(), 2);
  EXPECT_EQ(v, 4000);
  // Outside the rect: the caller's block is left alone.
  for (IgcPos p : {IgcPos(-1, 0), IgcPos(3, 0), IgcPos(0, 2), IgcPos(0, -1)}) {
    IrsSamples blk;
    // The positions lie just beyond the left, right, bottom and top edges of the 3 by 2 rect. The
    // marker has to survive the colour read, the alpha read and both one-sample reads.
    std::memset(blk.bytes(), 0xEE, IrsSamples::kBytes);
    b->readPixelValue(p, blk);
    b->readAlphaValue(p, blk);
    IrsSample one;
    std::memset(one.bytes(), 0xEE, IrsSample::kBytes);
    b->readSample(p, one, 0);
    b->readAlphaSample(p, one);
    EXPECT_EQ(blk.bytes()[0], 0xEE);
    EXPECT_EQ(one.bytes()[0], 0xEE);
  }
  // Per-pixel writes go through write accesses that would change the form.
  IrsSamples w;
  EXPECT_EQ(IrsCatchRaise([&] { b->writePixelValue(IgcPos(0, 0), w); }).description,
            IrsUnsupportedText("IrsBuf can't mutate"));
}

TEST(IrsBuf_Solid, Premultiplication) {
  IgcSmartPointer<IrsBuf> b = solid(RGBU, 8, 8, {200, 100, 50}, 128);
  EXPECT_TRUE(b->canSetPremultiplied());
  // With alpha 128: 200 * 128 / 255 = 100.4, 100 * 128 / 255 = 50.2 and 50 * 128 / 255 = 25.1,
  // stored as 100, 50 and 25.
  b->changePremultiplied(true);
  EXPECT_EQ(b->pixelType(), IrsPixelType(RGB));
  EXPECT_EQ(pixel(b.get(), 0, 0, 3), (std::vector<int>{100, 50, 25}));
  // The way back divides and rounds: 100 * 255 / 128 = 199.2 gives 199, 50 gives 99.6 and so 100,
  // 25 gives 49.8 and so 50. A round trip may lose a step.
  b->changePremultiplied(false);
  EXPECT_EQ(b->pixelType(), IrsPixelType(RGBU));
  EXPECT_EQ(pixel(b.get(), 0, 0, 3), (std::vector<int>{199, 100, 50}));
  // 16-bit formula.
  IgcSmartPointer<IrsBuf> w = solid(RGB16U, 1, 1, {65535, 1000, 0}, 32768);
  w->setPremultiplied(true);
  IrsSamples s;
  w->readPixelValue(IgcPos(0, 0), s);
  uint16_t v[3];
  std::memcpy(v, s.bytes(), 6);
  EXPECT_EQ(v[0], 32768);
  // Adding 32767, half the divisor, before the division rounds to nearest. Here 32768 * 1000 /
  // 65535 is just above 500 and gives 500.
  EXPECT_EQ(v[1], (32768u * 1000u + 32767u) / 65535u);
  // A matte solid: nothing, and its query answers false.
  IgcSmartPointer<IrsBuf> m = solid(Matte, 2, 2, {100});
  EXPECT_FALSE(m->canSetPremultiplied());
  m->setPremultiplied(false);
  EXPECT_EQ(m->pixelType(), IrsPixelType(Matte));
  EXPECT_EQ(pixel(m.get(), 0, 0, 1)[0], 100);
}

TEST(IrsBuf_Solid, ChangesOfTheDescription) {
  IgcSmartPointer<IrsBuf> b = solid(RGB, 3, 2, {1, 2, 3});
  // Symmetry 1 swaps width and height, 5 keeps them as they are and 4 swaps them back. The one
  // pixel has nothing to rearrange, but (2, 1) is readable below only because the size is 3 by 2
  // again.
  b->changeOrientation(IgcSymmetry(1));
  EXPECT_EQ(b->dim(), IgcXY(2, 3));
  b->changeOrientation(IgcSymmetry(5));
  EXPECT_EQ(b->dim(), IgcXY(2, 3));
  b->changeOrientation(IgcSymmetry(4));
  EXPECT_EQ(b->dim(), IgcXY(3, 2));
  EXPECT_EQ(pixel(b.get(), 2, 1, 3), (std::vector<int>{1, 2, 3}));
  IgcSmartPointer<CvxColorSpace> cs = new CvxColorSpace(2);
  b->changeColorSpace(cs);
  EXPECT_EQ(b->colorSpace().get(), cs.get());
  b->changePixelType(IrsPixelType(BGR));
  EXPECT_EQ(b->pixelType(), IrsPixelType(BGR));
  // Inverting a matte type flips what the samples stand for.
  IgcSmartPointer<IrsBuf> m = solid(Matte, 2, 2, {200});
  // The stored byte stays 200 and reads as 255 - 200 = 55 under the inverted type.
  m->changeMatteInversion();
  EXPECT_EQ(m->pixelType(), IrsPixelType(MatteInv));
  EXPECT_EQ(pixel(m.get(), 0, 0, 1)[0], 55);
  // Memory does not grow with the rect.
  for (int n : {1, 10000}) {
    IgcSmartPointer<IrsBuf> s = solid(RGB, n, n);
    // The same 192 bytes stand for one pixel and for a hundred million. The stored size is no
    // product with the rect, as it is for a collapsed standard buffer.
    EXPECT_EQ(s->colorByteSize(), 192);
    EXPECT_EQ(s->byteSize(), 192);
    EXPECT_EQ(s->storedByteSize(), 192);
    EXPECT_EQ(s->increments(), IgcXY());
    EXPECT_FALSE(s->physicalBuffer());
  }
}

TEST(IrsBuf_Solid, ConstructionRefusals) {
  struct Case {
    PixelTypeId type;
    const char* message;
  } cases[] = {{RGBF, "Unsupported IgcDataTypeId"},
               {RGBC, "Unsupported IgcDataTypeId"},
               {Index, "Unexpected IrsPixeltype"},
               {Index1, "Unexpected IrsPixeltype"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(IrsPixelType(c.type).name());
    IgcSmartPointer<IrsBuf> out;
    const IrsRaised e = IrsCatchRaise([&] { IrsBuf_Solid::create(out, IrsRasSpec(c.type, IgcRect(0, 0, 2, 2))); });
    EXPECT_TRUE(e.unsupported);
    EXPECT_EQ(e.description, IrsUnsupportedText(c.message));
    // A raise during creation leaves the caller's pointer empty.
    EXPECT_FALSE(out);
  }
}

TEST(IrsBuf_Solid, FromPixelValuesAndViews) {
  // Inverted types: the value keeps stored form, the buffer is given plain.
  const IrsPixelValue v(MatteInv, 200, 0, 0, 0, 0);
  // The buffer keeps only the size of the rect: (5, 5) to (9, 8) gives 4 by 3, addressed from (0,
  // 0).
  IgcSmartPointer<IrsBuf> b = new IrsBuf_Solid(v, IgcRect(5, 5, 9, 8));
  EXPECT_EQ(b->dim(), IgcXY(4, 3));
  EXPECT_EQ(asSolid(b)->solidColor().bytes()[0], 55);
  EXPECT_EQ(pixel(b.get(), 0, 0, 1)[0], 200);
  // The view creators: rect and origin as given, the value read back.
  IrsPixelValue t(RGB, 1, 2, 3, 0, 0);
  t.setMatte(100);
  // The view carries origin and scale, while the buffer behind it knows just the size, 20 by 5.
  const IrsRas r = IrsCreateRasSolid(t, IgcRect(10, 20, 30, 25), 0.5);
  EXPECT_EQ(r.rect(), IgcRect(10, 20, 30, 25));
  EXPECT_EQ(r.scale(), 0.5);
  EXPECT_EQ(r.buffer()->dim(), IgcXY(20, 5));
  // The matte of 100 is part of the value, so equality needs the alpha to have reached the buffer
  // as well as the colour.
  EXPECT_TRUE(r.topLeftPixel() == t);
  EXPECT_TRUE(r.usesAlpha());
  const IrsRas ro = IrsCreateRasSolidReadOnly(t, IgcRect(0, 0, 3, 3), 1.0);
  EXPECT_NE(dynamic_cast<IrsBuf_SolidReadOnly*>(ro.buffer()), nullptr);
  EXPECT_TRUE(ro.topLeftPixel() == t);
  // The raster views' solid branch: zero and opaque.
  const IrsRas z = IrsCreateRas(IrsRasSpec(CMYK, IgcRect(0, 0, 7, 7)), true, true);
  EXPECT_NE(dynamic_cast<IrsBuf_Solid*>(z.buffer()), nullptr);
  EXPECT_EQ(z.buffer()->valueCase(), Zero);
  EXPECT_EQ(z.buffer()->alphaValueCase(), One);
}

TEST(IrsBuf_Solid, Duplicate) {
  IgcSmartPointer<IrsBuf> b = solid(MatteInv, 3, 3, {200});
  b->changeColorSpace(new CvxColorSpace(1));
  IgcSmartPointer<IrsBuf> d;
  // The spec's rect decides the size and need not lie inside the source. (4, 4) to (104, 54) is
  // outside the 3 by 3 buffer and still gives 100 by 50 pixels of the one value.
  b->duplicate(d, IrsRasSpec(MatteInv, IgcRect(4, 4, 104, 54)));
  ASSERT_TRUE(d);
  EXPECT_NE(d.get(), b.get());
  EXPECT_EQ(d->dim(), IgcXY(100, 50));
  EXPECT_EQ(pixel(d.get(), 99, 49, 1)[0], 200);
  // A plain solid must not turn into a read-only one by being duplicated.
  EXPECT_EQ(dynamic_cast<IrsBuf_SolidReadOnly*>(d.get()), nullptr);
  // The alpha comes along.
  IgcSmartPointer<IrsBuf> a = solid(RGB, 2, 2, {10, 20, 30}, 70);
  a->duplicate(d, IrsRasSpec(RGB, IgcRect(0, 0, 1, 1)));
  EXPECT_EQ(asSolid(d)->solidAlpha().bytes()[0], 70);
  // A read-only solid gives a read-only solid.
  IgcSmartPointer<IrsBuf> r;
  IrsBuf_SolidReadOnly::createFromValue(r, IrsPixelValue(RGB, 5, 6, 7, 0, 0), IgcRect(0, 0, 2, 2));
  r->duplicate(d, IrsRasSpec(RGB, IgcRect(0, 0, 8, 8)));
  EXPECT_NE(dynamic_cast<IrsBuf_SolidReadOnly*>(d.get()), nullptr);
  EXPECT_EQ(pixel(d.get(), 7, 7, 3), (std::vector<int>{5, 6, 7}));
}

TEST(IrsBuf_Solid, DuplicateConvertsTheValue) {
  IgcSmartPointer<IrsBuf> b = solid(RGB, 3, 3, {10, 20, 30});
  IgcSmartPointer<IrsBuf> d;
  // A spec of another type converts the value and does not relabel the bytes: red 10 moves from
  // the first place to the last.
  b->duplicate(d, IrsRasSpec(BGR, IgcRect(0, 0, 3, 3)));
  EXPECT_EQ(d->pixelType(), IrsPixelType(BGR));
  EXPECT_EQ(pixel(d.get(), 0, 0, 3), (std::vector<int>{30, 20, 10}));
}

TEST(IrsBuf_Solid, ReadOnlyRefusesEveryChange) {
  IgcSmartPointer<IrsBuf> r;
  IrsBuf_SolidReadOnly::createFromValue(r, IrsPixelValue(RGBU, 5, 6, 7, 0, 0), IgcRect(0, 0, 4, 4));
  EXPECT_FALSE(r->canMaterializeColor() || r->canMaterializeAlpha() || r->canSetIncrements() ||
               r->canSetPremultiplied() || r->canSetHasAlpha() || r->canSetColorSpace() || r->canInvertMatte() ||
               r->canRetype() || r->canReorient());
  // Setters and fills, wrapped so that one loop can check them alike. The fills cover the whole
  // rect, which an ordinary solid accepts.
  const std::vector<std::function<void()>> changes = {
      [&] { r->setPremultiplied(true); },
      [&] { r->setColorSpace(new CvxColorSpace(1)); },
      [&] { r->invertMatte(); },
      [&] { r->setPixelType(IrsPixelType(BGR)); },
      [&] { r->reorient(IgcSymmetry(1)); },
      [&] { r->fillAlpha(r->rect(), samples8(0)); },
      [&] { r->fillAlphaSample(r->rect(), IrsSample()); },
      [&] { r->fill(r->rect(), samples8(1, 2, 3)); },
      [&] { r->fillAlphaOne(); },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    const IrsRaised e = IrsCatchRaise(changes[i]);
    EXPECT_TRUE(e.unsupported);
    EXPECT_EQ(e.description, IrsUnsupportedText(kIllegal));
  }
  // None of the nine attempts may have taken effect before it raised.
  EXPECT_EQ(r->pixelType(), IrsPixelType(RGBU));
  EXPECT_EQ(r->dim(), IgcXY(4, 4));
  EXPECT_EQ(pixel(r.get(), 3, 3, 3), (std::vector<int>{5, 6, 7}));
  // Even a write that keeps the form is refused; reads are served.
  IrsRas view(r);
  IrsBufUpdateAccess<unsigned char> u;
  // An update access works on an ordinary solid, so this refusal is particular to the read-only
  // class. It carries the message for solids, not the one the setters raise.
  EXPECT_EQ(IrsCatchRaise([&] { u.open(view, IgcRect(0, 0, 1, 1)); }).description, IrsUnsupportedText(kSolidOp));
  IrsBufAlphaUpdateAccess<unsigned char> ua;
  EXPECT_EQ(IrsCatchRaise([&] { ua.open(view, IgcRect(0, 0, 1, 1)); }).description, IrsUnsupportedText(kSolidOp));
  IrsBufReadAccess<unsigned char> rd;
  rd.open(view, IgcRect(1, 1, 2, 2));
  EXPECT_EQ(rd.ptr()[1], 6);
}

TEST(IrsBuf_Solid, ReadOnlySharedByThreads) {
  IgcSmartPointer<IrsBuf> r;
  IrsBuf_SolidReadOnly::createFromValue(r, IrsPixelValue(RGB, 5, 6, 7, 0, 0), IgcRect(0, 0, 64, 64));
  std::vector<std::thread> threads;
  // Sized before the threads start. Each thread adds to its own element and the vector is never
  // resized, so the sums need no lock.
  std::vector<int> sums(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const IrsRasConst view(r);
      for (int i = 0; i < 200; ++i) {
        IrsBufReadAccess<unsigned char> acc;
        acc.open(view, IgcRect(t, i % 64, t + 1, i % 64 + 1));
        sums[t] += acc.ptr()[0] + acc.ptr()[1] + acc.ptr()[2];
        IrsSamples s;
        r->readPixelValue(IgcPos(i % 64, t), s);
        // Adds 0 when the third component reads 7. A correct thread therefore collects 5 + 6 + 7 =
        // 18 per round, and a single wrong read usually moves the sum away from 200 * 18.
        sums[t] += s.bytes()[2] - 7;
      }
    });
  }
  // The sums may be read only after the joins, which order the threads' writes before the loop
  // below.
  for (std::thread& th : threads) th.join();
  for (int s : sums) EXPECT_EQ(s, 200 * 18);
}

TEST(IrsBuf_Solid, Dumps) {
  IgcSmartPointer<IrsBuf> b = solid(RGB, 100, 100, {5, 200, 17});
  std::ostringstream os;
  b->dumpContents(os);
  // One pixel is printed under "All pixels" although the buffer is 100 by 100.
  EXPECT_EQ(os.str(), "### IrsBuf_Solid dump:\nAll pixels:\n|  5 200  17|\n");
  std::ostringstream ascii;
  b->dumpAscii(ascii, "lbl");
  const std::string s = ascii.str();
  EXPECT_EQ(s.rfind("\n\nASCII DUMP OF IrsBuf_Solid: lbl\npixelTypeD:  RGB\ndimD:  ", 0), 0u) << s;
  // The byte dump shows the stored colour block beyond the three components in use, with a wider
  // gap after four bytes.
  EXPECT_NE(s.find("\nsolidBufD (as bytes): 5 200 17 0   0 "), std::string::npos) << s;
  EXPECT_NE(s.find("\nsolidAlphaD (as bytes): 255 255 255 255   "), std::string::npos) << s;
  EXPECT_NE(s.find("\nalphaEnabledFlag():  1\n"), std::string::npos) << s;
  IgcSmartPointer<IrsBuf> r;
  IrsBuf_SolidReadOnly::createFromValue(r, IrsPixelValue(MatteInv, 200, 0, 0, 0, 0), IgcRect(0, 0, 3, 3));
  std::ostringstream ro;
  r->dumpContents(ro);
  // The stored form of 200 is 55, and an inverted type is printed as "1.0 - " and the stored
  // sample.
  EXPECT_EQ(ro.str(), "### IrsBuf_SolidReadOnly dump:\nAll pixels:\n|1.0 - 55|\n");
  std::ostringstream roa;
  r->dumpAscii(roa, "x");
  EXPECT_NE(roa.str().find("ASCII DUMP OF IrsBuf_SolidReadOnly: x\n"), std::string::npos);
}
