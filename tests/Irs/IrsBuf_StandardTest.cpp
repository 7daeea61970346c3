// The standard buffer: lazy storage, accesses and value cases, in-place
// changes, fills, and work on several threads (TSan).

#include "Irs/IrsBuf_Standard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "Irs/IrsBufAccess.h"
#include "Irs/IrsBuf_Raster.h"
#include "Irs/IrsRas.h"
#include "Support/IrsRaise.h"
#include "Support/IrsTestAllocator.h"

using namespace Irs;

namespace {

using CountingAllocator = IrsTestCountingAllocator;

// With increments (0, 0) the buffer starts collapsed, meaning one stored pixel stands for the
// whole plane. Other increments lay the plane out at creation. The null last argument means that
// no caller memory is wrapped.
IgcSmartPointer<IrsBuf_Standard> make(PixelTypeId t, int w, int h, IgcSmartPointer<IgcAllocator> a = {},
                                      IgcXY incs = IgcXY()) {
  IgcSmartPointer<IrsBuf_Standard> b;
  IrsBuf_Standard::createWithAllocator(b, IrsRasSpec(t, IgcRect(0, 0, w, h)), a, incs, nullptr);
  return b;
}

// The buffer is passed for its data type alone: the samples are encoded in the type of its
// component 0.
IrsSamples samples(const IrsBuf* b, int v0, int v1 = 0, int v2 = 0, int v3 = 0, int v4 = 0) {
  IrsSamples s;
  s.set(IrsMapDataType(b->pixelType().componentMap(0)), v0, v1, v2, v3, v4);
  return s;
}

std::vector<int> pixel(const IrsBuf* b, int x, int y) {
  IrsSamples s;
  b->readPixelValue(IgcPos(x, y), s);
  const int n = b->pixelType().numComponents();
  std::vector<int> out;
  // 16-bit samples are decoded to numbers. For the remaining types the result is raw bytes, one
  // per component, which are the values for 8-bit types only. Tests of other widths compare
  // IrsSamples or look just for zero.
  const IgcDataTypeId dt = IrsMapDataType(b->pixelType().componentMap(0));
  for (int k = 0; k < n; ++k) {
    if (dt == IgcDtBit16Id) {
      uint16_t v;
      std::memcpy(&v, s.bytes() + 2 * k, 2);
      out.push_back(v);
    } else {
      out.push_back(s.bytes()[k]);
    }
  }
  return out;
}

// Sets each component of r to v in an 8-bit buffer. The access may change the buffer's form, so a
// collapsed plane is laid out before the pointer is handed out.
void writeThroughAccess(IrsBuf* b, const IgcRect& r, uint8_t v) {
  IrsBufWriteAccess<unsigned char> acc;
  // The third argument is the position the pointer refers to. Passing the corner of r lets the
  // loops count from zero.
  acc.begin(b, r, r.minXY());
  const int n = b->pixelType().numComponents();
  for (int y = 0; y < r.y1 - r.y0; ++y)
    for (int x = 0; x < r.x1 - r.x0; ++x)
      for (int k = 0; k < n; ++k) acc.ptr()[std::ptrdiff_t{y} * acc.rowInc() + x * acc.pixelInc() + k] = v;
  // Ends the hold on the plane. Layout changes and reorientations wait as long as it lasts.
  acc.end();
}

// A standard buffer that runs a step of "another thread" at a chosen point
// of an opening access: after the plane or the alpha plane was prepared
// for a write, or after the size was read for the bounds check. Each step runs once.
struct HookedBuffer : IrsBuf_Standard {
  // No increments and no caller memory, so it starts collapsed like the buffers from make.
  HookedBuffer(PixelTypeId t, int w, int h) : IrsBuf_Standard(IrsRasSpec(t, IgcRect(0, 0, w, h)), IgcXY(), nullptr) {}
  // Mutable because dim is const and still has to clear its hook after running it.
  mutable std::function<void()> afterPrepare, afterAlphaPrepare, afterSizeRead;
  void materializeColor() override {
    IrsBuf_Standard::materializeColor();
    // Runs after the base call has returned, so the step may call the buffer again, as another
    // thread could at this point.
    runOnce(afterPrepare);
  }
  void materializeAlpha() override {
    IrsBuf_Standard::materializeAlpha();
    runOnce(afterAlphaPrepare);
  }
  IgcXY dim() const override {
    // The size is read first and the step runs second. The caller therefore carries on with the
    // old size although the buffer may have changed, which is the situation the bounds check has
    // to survive.
    const IgcXY d = IrsBuf_Standard::dim();
    runOnce(afterSizeRead);
    return d;
  }
  static void runOnce(std::function<void()>& f) {
    if (!f) return;
    // Taken out and cleared before the call, because the step may reach the same override and
    // would otherwise start itself again. The explicit null is needed since a moved-from function
    // is unspecified, and the tests read the empty hook as proof that the step ran.
    const std::function<void()> step = std::move(f);
    f = nullptr;
    step();
  }
};

}  // namespace

TEST(IrsBuf_Standard, NewBufferCostsOnePixel) {
  IgcSmartPointer<CountingAllocator> a = new CountingAllocator;
  IgcSmartPointer<IrsBuf_Standard> b = make(RGB, 1000, 1000, a.get());
  EXPECT_EQ(b->increments(), IgcXY(0, 0));
  // 3 bytes is the one stored pixel, while storedByteSize answers for the laid-out plane: 1000 *
  // 1000 * 3.
  EXPECT_EQ(b->colorByteSize(), 3);
  EXPECT_EQ(b->byteSize(), 0);
  EXPECT_EQ(b->storedByteSize(), 3000000);
  EXPECT_FALSE(b->physicalBuffer());
  EXPECT_FALSE(b->hasContents());
  EXPECT_EQ(a->allocations.load(), 0);
  EXPECT_EQ(b->valueCase(), Zero);  // the one pixel starts at zero
  EXPECT_EQ(b->alphaValueCase(), One);
  EXPECT_FALSE(b->usesAlpha());

  // More than 8 bytes a pixel: one heap block, not from the allocator.
  IgcSmartPointer<IrsBuf_Standard> six = make(GenericSixD, 1000, 1000, a.get());
  EXPECT_TRUE(six->physicalBuffer());
  // Six doubles make 48 bytes for the one pixel.
  EXPECT_EQ(six->colorByteSize(), 48);
  EXPECT_EQ(six->valueCase(), Zero);  // not whatever the heap held
  EXPECT_EQ(a->allocations.load(), 0);
}

TEST(IrsBuf_Standard, FirstWriteLaysOutNaturalIncrementsWithTheValueReplicated) {
  IgcSmartPointer<CountingAllocator> a = new CountingAllocator;
  IgcSmartPointer<IrsBuf_Standard> b = make(RGB, 7, 5, a.get());
  // A fill of the whole rect replaces the one pixel and keeps the plane collapsed, so the
  // increments stay (0, 0).
  b->fill(b->rect(), samples(b.get(), 10, 20, 30));
  EXPECT_EQ(b->increments(), IgcXY(0, 0));
  EXPECT_EQ(b->valueCase(), Solid);
  writeThroughAccess(b.get(), IgcRect(2, 1, 3, 2), 99);
  // Natural layout for width 7: 3 per pixel and 7 * 3 = 21 per row. The 34 pixels not written must
  // carry the value the plane held before.
  EXPECT_EQ(b->increments(), IgcXY(3, 21));
  EXPECT_EQ(a->allocations.load(), 1);
  EXPECT_EQ(b->valueCase(), Raster);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      const std::vector<int> want = (x == 2 && y == 1) ? std::vector<int>{99, 99, 99} : std::vector<int>{10, 20, 30};
      EXPECT_EQ(pixel(b.get(), x, y), want) << x << "," << y;
    }
  // Already laid out: a second write does not lay out again.
  writeThroughAccess(b.get(), IgcRect(0, 0, 1, 1), 1);
  EXPECT_EQ(a->allocations.load(), 1);
}

TEST(IrsBuf_Standard, ReplicationOfPackedAndWideTypes) {
  // Pixel widths that do not divide a byte, and the wider samples.
  const PixelTypeId types[] = {BW1, RGB1, RGB2, RGB4, CMYK4, RGB16, GenericSix, BWD};
  for (PixelTypeId t : types) {
    // At width 13 a BW1 row is 13 bits and an RGB1 row 39 bits. Pixels start inside bytes there,
    // so the value cannot be replicated by repeating whole bytes of the first pixel.
    IgcSmartPointer<IrsBuf_Standard> b = make(t, 13, 3);
    IrsSamples v;
    const IgcDataTypeId dt = IrsMapDataType(IrsPixelType(t).componentMap(0));
    // Components differ from each other, so a replication that shifts by one sample is caught.
    v.set(dt, 1, 0, 1, 1, 0);
    b->fill(b->rect(), v);
    b->materializeColor();
    // A laid-out plane reports Raster even when its pixels are all alike.
    EXPECT_EQ(b->valueCase(), Raster) << IrsPixelType(t).name();
    IrsSamples first;
    b->readPixelValue(IgcPos(0, 0), first);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 13; ++x) {
        IrsSamples s;
        b->readPixelValue(IgcPos(x, y), s);
        EXPECT_TRUE(s.equals(v, dt, IrsPixelType(t).numComponents())) << IrsPixelType(t).name() << " " << x << "," << y;
      }
  }
}

TEST(IrsBuf_Standard, InvertedMatteKeepsItsValueThroughLayout) {
  IgcSmartPointer<IrsBuf_Standard> b = make(MatteInv, 4, 4);
  EXPECT_EQ(b->valueCase(), One);  // stored 0 reads full scale
  b->fill(b->rect(), samples(b.get(), 64));
  // The stored byte, 255 - 64 = 191, is what gets replicated. Complementing it once more on the
  // way would make the pixels read 191.
  b->materializeColor();
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(pixel(b.get(), x, y)[0], 64);
  b->fill(b->rect(), samples(b.get(), 255));
  EXPECT_EQ(b->valueCase(), One);
  EXPECT_EQ(pixel(b.get(), 3, 3)[0], 255);
  // firstSample exposes stored form, where full scale of an inverted type is 0.
  EXPECT_EQ(b->firstSample().bytePtr()[0], 0);
}

TEST(IrsBuf_Standard, ValueCases) {
  IgcSmartPointer<IrsBuf_Standard> ds = make(CMYK228, 3, 3);
  // The ends of the scale for this type are 228 and 28, not 255 and 0.
  ds->fill(ds->rect(), samples(ds.get(), 228, 228, 228, 228));
  EXPECT_EQ(ds->valueCase(), One);
  ds->fill(ds->rect(), samples(ds.get(), 28, 28, 28, 28));
  EXPECT_EQ(ds->valueCase(), Zero);
  IgcSmartPointer<IrsBuf_Standard> ind = make(Index, 3, 3);
  // Index samples have no zero or full scale, so even the untouched one-pixel plane is Solid.
  EXPECT_EQ(ind->valueCase(), Solid);
  EXPECT_EQ(ind->alphaValueCase(), One);
  IgcSmartPointer<IrsBuf_Standard> d = make(BWD, 2, 2);
  IrsSamples one;
  // One in a type of doubles, set through the map because the samples helper takes integers.
  one.setOne(MapDouble);
  d->fill(d->rect(), one);
  EXPECT_EQ(d->valueCase(), One);
}

TEST(IrsBuf_Standard, NegativeIncrementsAndPackedRows) {
  IgcSmartPointer<IrsBuf_Standard> b = make(RGB, 5, 4, {}, IgcXY(-3, -15));
  // Increments handed in at creation count as the client's, and the plane is laid out at once.
  EXPECT_TRUE(b->hasClientIncsFlag());
  const uint8_t* block = b->physicalBuffer()->rwData();
  // Pixel (0, 0) lies 4 pixels and 3 rows above the lowest address, 4 * 3 + 3 * 15 = 57 bytes in.
  // The opposite corner (4, 3) is then at offset 0.
  EXPECT_EQ(b->firstSample().bytePtr() - block, 4 * 3 + 3 * 15);
  IrsSamples v = samples(b.get(), 1, 2, 3);
  b->writePixelValue(IgcPos(4, 3), v);
  EXPECT_EQ(block[0], 1);
  EXPECT_EQ(block[2], 3);

  IgcSmartPointer<IrsBuf_Standard> bits = make(BW1, 3, 2);
  IrsSamples one;
  one.set(IgcDtBit1Id, 1, 0, 0, 0, 0);
  bits->writePixelValue(IgcPos(0, 1), one);
  // Increments of packed types count samples. A row of three 1-bit pixels is followed directly by
  // the next one, without padding.
  EXPECT_EQ(bits->increments(), IgcXY(1, 3));
  // Bits are counted from the high end of the byte, so bit 3 is 0x10.
  EXPECT_EQ(bits->firstSample().bytePtr()[0], 0x10);  // row 1 starts at bit 3
}

TEST(IrsBuf_Standard, AlphaAccessWithoutAlphaBufferReadsTheSingleValue) {
  IgcSmartPointer<IrsBuf_Standard> b = make(RGBU, 10, 10);
  IrsBufAlphaReadAccess<unsigned char> acc;
  // No alpha buffer exists, so the request for pixel (5, 5) is answered with the single alpha
  // value and zero increments.
  acc.begin(b.get(), IgcRect(5, 5, 6, 6), IgcXY(5, 5));
  EXPECT_EQ(acc.pixelInc(), 0);
  EXPECT_EQ(acc.rowInc(), 0);
  EXPECT_EQ(acc.ptr()[0], 255);
  acc.end();
  IrsSamples a;
  b->readAlphaValue(IgcPos(9, 9), a);
  EXPECT_EQ(a.bytes()[0], 255);
}

TEST(IrsBuf_Standard, ConstructionRefusalsAndOverflow) {
  IrsRaised r = IrsCatchRaise([] { make(RGBF, 4, 4); });
  EXPECT_TRUE(r.unsupported);
  EXPECT_EQ(r.description, IrsUnsupportedText("Unsupported IgcDataTypeId"));
  // A huge buffer costs one pixel; its layout would pass 2^31 - 1 bytes and is
  // refused without changing the buffer.
  IgcSmartPointer<IrsBuf_Standard> big = make(RGB, 100000, 100000);
  big->fill(big->rect(), samples(big.get(), 1, 2, 3));
  // 100000 * 100000 * 3 is 30 billion bytes, so even asking for the laid-out size raises, though
  // the collapsed buffer works.
  EXPECT_TRUE(IrsCatchRaise([&] { big->storedByteSize(); }).raised);
  r = IrsCatchRaise([&] { big->materializeColor(); });
  EXPECT_TRUE(r.raised);
  EXPECT_EQ(big->increments(), IgcXY(0, 0));
  // The far corner still reads the one pixel, so the refused layout has not touched the contents.
  EXPECT_EQ(pixel(big.get(), 99999, 99999), (std::vector<int>{1, 2, 3}));
  // Caller memory whose layout passes the limit is refused before it is
  // wrapped: its pixels would lie outside any memory a caller can size.
  uint8_t mem[16] = {};
  const IrsSamplePtr first(mem, 0);
  struct Case {
    IgcRect rect;
    IgcXY incs;
  };
  for (const Case& c :
       {Case{IgcRect(0, 0, 50000, 50000), IgcXY(3, 150000)}, Case{IgcRect(0, 0, 2, 3), IgcXY(3, 0x40000000)}}) {
    IgcSmartPointer<IrsBuf_Standard> wrapped;
    // In the first case rows of 150000 over 50000 lines pass the limit. In the second the rect is
    // tiny, but two rows of 2^30 already reach 2^31, one more than the limit allows.
    r = IrsCatchRaise([&] { IrsBuf_Standard::create(wrapped, IrsRasSpec(RGB, c.rect), c.incs, &first); });
    EXPECT_EQ(r.description, "Computation overflowed") << c.rect;
    EXPECT_FALSE(wrapped);
  }
}

TEST(IrsBuf_Standard, FailedLayoutLeavesTheBufferAsItWas) {
  IgcSmartPointer<CountingAllocator> a = new CountingAllocator;
  IgcSmartPointer<IrsBuf_Standard> b = make(RGB, 64, 64, a.get());
  b->fill(b->rect(), samples(b.get(), 4, 5, 6));
  // From here on the allocator refuses, so both ways into a layout fail: the natural one and the
  // one with chosen increments.
  a->fail = true;
  EXPECT_TRUE(IrsCatchRaise([&] { b->materializeColor(); }).raised);
  EXPECT_TRUE(IrsCatchRaise([&] { b->setIncrements(IgcXY(4, 256)); }).raised);
  EXPECT_EQ(b->increments(), IgcXY(0, 0));
  EXPECT_FALSE(b->physicalBuffer());
  // Increments can still be chosen because the failed setIncrements did not count as a choice.
  EXPECT_TRUE(b->canSetIncrements());
  EXPECT_EQ(b->valueCase(), Solid);
  EXPECT_EQ(pixel(b.get(), 63, 63), (std::vector<int>{4, 5, 6}));
  a->fail = false;
  // Once memory is available again the same call succeeds and replicates the value kept since the
  // fill.
  b->materializeColor();
  EXPECT_EQ(pixel(b.get(), 63, 63), (std::vector<int>{4, 5, 6}));
}

TEST(IrsBuf_Standard, ClientMemoryIsNeverFreedNorWrittenOutsideTheRequest) {
  // 48 bytes for 4 by 4 RGB pixels, with 16 guard bytes on either side to show writes outside the
  // plane.
  std::vector<uint8_t> mem(3 * 4 * 4 + 32, 0xAB);
  {
    IrsSamplePtr first(mem.data() + 16, 0);
    IgcSmartPointer<IrsBuf_Standard> b;
    IrsBuf_Standard::create(b, IrsRasSpec(RGB, IgcRect(0, 0, 4, 4)), IgcXY(3, 12), &first);
    EXPECT_TRUE(b->hasContents());
    EXPECT_TRUE(b->hasClientIncsFlag());
    // The increments describe memory the buffer does not own, so they cannot be chosen again.
    EXPECT_FALSE(b->canSetIncrements());
    EXPECT_FALSE(b->physicalBuffer());
    b->fill(IgcRect(1, 1, 3, 2), samples(b.get(), 1, 2, 3));
    // The whole rectangle of client memory is filled pixel by pixel and keeps
    // its increments.
    b->fill(IgcRect(-5, -5, 100, 100), samples(b.get(), 7, 7, 7));
    // On its own memory the buffer would collapse after such a fill and give the block up. Caller
    // memory has to receive the value in each pixel, because the caller looks at it directly.
    EXPECT_EQ(b->increments(), IgcXY(3, 12));
    EXPECT_TRUE(IrsCatchRaise([&] { b->changeIncrements(IgcXY(4, 16)); }).unsupported);
  }
  // Checked after the buffer has been destroyed, so its destructor is covered too.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(mem[i], 0xAB);
  for (int i = 16; i < 16 + 48; ++i) EXPECT_EQ(mem[i], 7);
  for (int i = 16 + 48; i < static_cast<int>(mem.size()); ++i) EXPECT_EQ(mem[i], 0xAB);
}

TEST(IrsBuf_Standard, SetIncrements) {
  IgcSmartPointer<IrsBuf_Standard> keep = make(RGB, 9, 9);
  // Asking for (0, 0) explicitly pins the plane to its one pixel. materializeColor then leaves it
  // collapsed, and the choice cannot be made a second time.
  keep->setIncrements(IgcXY(0, 0));
  keep->materializeColor();
  EXPECT_EQ(keep->increments(), IgcXY(0, 0));
  EXPECT_FALSE(keep->canSetIncrements());

  IgcSmartPointer<IrsBuf_Standard> b = make(RGB, 6, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) b->writePixelValue(IgcPos(x, y), samples(b.get(), x, y, x + y));
  // 4 per pixel leaves one spare byte behind each RGB triple. The pixels written above are copied
  // to their new places.
  b->changeIncrements(IgcXY(4, 24));
  EXPECT_EQ(b->increments(), IgcXY(4, 24));
  EXPECT_FALSE(b->canSetIncrements());
  EXPECT_EQ(b->colorByteSize(), 3 * 24);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(pixel(b.get(), x, y), (std::vector<int>{x, y, x + y}));
  // The spare bytes read as zero, not as whatever the heap held.
  const uint8_t* block = b->physicalBuffer()->rwData();
  // Offsets 3, 7, 11 and so on are the spare bytes of the 72-byte block.
  for (int i = 3; i < 3 * 24; i += 4) EXPECT_EQ(block[i], 0) << i;
  // Row order reversed, then a collapsed buffer with contents laid out.
  IgcSmartPointer<IrsBuf_Standard> c = make(RGB, 6, 3);
  c->fill(c->rect(), samples(c.get(), 8, 9, 10));
  // A negative row step puts row 0 at the high end of the block. The plane was still collapsed, so
  // its one value is replicated into the new layout.
  c->setIncrements(IgcXY(3, -18));
  EXPECT_EQ(pixel(c.get(), 5, 2), (std::vector<int>{8, 9, 10}));
}

TEST(IrsBuf_Standard, Premultiplication) {
  IgcSmartPointer<IrsBuf_Standard> b = make(RGBU, 4, 4);
  b->fill(b->rect(), samples(b.get(), 200, 100, 50));
  b->changePremultiplied(true);  // alpha One: only the type changes
  EXPECT_EQ(b->pixelType(), IrsPixelType(RGB));
  EXPECT_EQ(pixel(b.get(), 1, 1), (std::vector<int>{200, 100, 50}));
  b->changePremultiplied(false);
  // Alpha zero everywhere, so premultiplying turns the colour to zero whatever it was.
  b->fillAlpha(b->rect(), samples(b.get(), 0));
  b->changePremultiplied(true);
  EXPECT_EQ(b->valueCase(), Zero);

  struct Case {
    bool premultiply;
    int colour, alpha, want;
  };
  // 65535 * 32768 / 65535 is 32768. Dividing 100 by alpha 50 would pass full scale and is clamped
  // to 65535. 20000 * 65535 / 40000 = 32767.5 rounds up to 32768.
  const Case cases[] = {{true, 65535, 32768, 32768}, {false, 100, 50, 65535}, {false, 20000, 40000, 32768}};
  for (const Case& c : cases) {
    // The buffer starts in the opposite state, so the change really has to convert the samples.
    IgcSmartPointer<IrsBuf_Standard> w = make(c.premultiply ? RGB16U : RGB16, 5, 5);
    w->fill(w->rect(), samples(w.get(), c.colour, c.colour, c.colour));
    IrsSamples a;
    a.set(IgcDtBit16Id, c.alpha, 0, 0, 0, 0);
    w->fillAlpha(w->rect(), a);
    w->changePremultiplied(c.premultiply);
    EXPECT_EQ(w->increments(), IgcXY(0, 0));  // one pixel changed in place
    EXPECT_EQ(pixel(w.get(), 4, 4)[2], c.want) << c.colour << " " << c.alpha;
    // Stored colour with a non-uniform alpha goes through the pixel loop.
    IgcSmartPointer<IrsBuf_Standard> s = make(c.premultiply ? RGB16U : RGB16, 5, 5);
    s->fill(s->rect(), samples(s.get(), c.colour, c.colour, c.colour));
    s->fillAlpha(s->rect(), a);
    IrsSamples full;
    full.setOne(Normal16);
    // One alpha pixel at full scale makes the alpha plane non-uniform, so multiplying a single
    // stored colour pixel is no longer enough.
    s->writeAlphaValue(IgcPos(0, 0), full);
    s->changePremultiplied(c.premultiply);
    EXPECT_EQ(pixel(s.get(), 4, 4)[0], c.want);
    // Under full alpha the conversion must give back the colour unchanged.
    EXPECT_EQ(pixel(s.get(), 0, 0)[0], c.colour);
  }
}

TEST(IrsBuf_Standard, PremultiplyWithoutAlphaPlaneSwitchesTheType) {
  IgcSmartPointer<IrsBuf_Standard> b = make(RGBU, 2, 2);
  b->fill(b->rect(), samples(b.get(), 9, 8, 7));
  // Without an alpha plane there is nothing to multiply by, so the samples keep their values under
  // the new type.
  b->changeHasAlpha(false);
  b->changePremultiplied(true);
  EXPECT_EQ(b->pixelType(), IrsPixelType(RGB));
  EXPECT_EQ(pixel(b.get(), 0, 0), (std::vector<int>{9, 8, 7}));
}

TEST(IrsBuf_Standard, ReorientReaddressesTheSameMemory) {
  IgcSmartPointer<IrsBuf_Standard> b = make(RGB, 4, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) b->writePixelValue(IgcPos(x, y), samples(b.get(), x, y, 0));
  const uint8_t* block = b->physicalBuffer()->rwData();
  b->changeOrientation(IgcSymmetry(7));  // (-x, y)
  // The mirrored x runs backwards in memory while rows still step by 12. The new pixel (0, 0) is
  // old (3, 0), 3 * 3 = 9 bytes into the same block.
  EXPECT_EQ(b->increments(), IgcXY(-3, 12));
  EXPECT_EQ(b->firstSample().bytePtr() - block, 9);
  EXPECT_EQ(pixel(b.get(), 0, 0), (std::vector<int>{3, 0, 0}));
  IgcSmartPointer<IrsBuf_Standard> q = make(RGB, 4, 2);
  // A collapsed plane has no addresses to recompute: only width and height swap.
  q->changeOrientation(IgcSymmetry(1));
  EXPECT_EQ(q->dim(), IgcXY(2, 4));
  EXPECT_EQ(q->increments(), IgcXY(0, 0));
}

TEST(IrsBuf_Standard, DescriptionChangesAndTheirRefusals) {
  IgcSmartPointer<IrsBuf_Standard> b = make(RGB, 3, 3);
  IgcSmartPointer<CountingAllocator> a = new CountingAllocator;
  // Allowed, also repeatedly, as long as nothing has been allocated. The first layout then draws
  // on this allocator.
  b->setAllocator(a.get());
  b->setAllocator(a.get());
  writeThroughAccess(b.get(), IgcRect(0, 0, 1, 1), 5);
  EXPECT_EQ(a->allocations.load(), 1);
  IrsRaised r = IrsCatchRaise([&] { b->setAllocator({}); });
  EXPECT_EQ(r.description, IrsUnsupportedText("Attempt to set allocator after allocation"));
  // The refused call must leave the old allocator in place.
  EXPECT_EQ(b->allocator().get(), a.get());

  // RGB and BGR have the same shape, so the samples can simply be read under the other type. CMYK
  // has a fourth component, and the refusal keeps BGR.
  b->changePixelType(BGR);
  EXPECT_EQ(b->pixelType(), IrsPixelType(BGR));
  r = IrsCatchRaise([&] { b->setPixelType(CMYK); });
  EXPECT_EQ(r.description, IrsUnsupportedText("pun attempted with differently shaped pixeltypes"));
  EXPECT_EQ(b->pixelType(), IrsPixelType(BGR));

  IgcSmartPointer<IrsBuf_Standard> m = make(RGBU, 3, 3);
  IrsSamples half = samples(m.get(), 128);
  m->writeAlphaValue(IgcPos(1, 1), half);
  EXPECT_TRUE(m->usesAlpha());
  // Switching alpha off discards its values. Switched on again, it starts at One and does not show
  // the 128 written before.
  m->changeHasAlpha(false);
  m->changeHasAlpha(true);
  EXPECT_EQ(m->alphaValueCase(), One);
  EXPECT_FALSE(m->usesAlpha());
}

TEST(IrsBuf_Standard, AlphaBufferOfTheWrongShapeIsRefused) {
  IgcSmartPointer<IrsBuf_Standard> b = make(RGBU, 8, 8);
  IgcSmartPointer<IrsBuf_Standard> small = make(Matte, 4, 8);
  IgcSmartPointer<IrsBuf_Standard> wide = make(Matte16, 8, 8);
  IgcSmartPointer<IrsBuf_Standard> good = make(Matte, 8, 8);
  // Wrong width, wrong sample type, and the buffer as its own alpha.
  for (IrsBuf* bad :
       {static_cast<IrsBuf*>(small.get()), static_cast<IrsBuf*>(wide.get()), static_cast<IrsBuf*>(b.get())}) {
    IrsRaised r = IrsCatchRaise([&] { b->setAlphaBuffer(bad); });
    EXPECT_EQ(r.description, IrsUnsupportedText("IrsBuf can't mutate"));
    // Zero alpha increments show that the refused plane was not attached.
    EXPECT_FALSE(b->getAlphaIncrements() != IgcXY());
  }
  // The alpha plane is attached as it is, still collapsed, and its one value serves position (7,
  // 7).
  good->fill(good->rect(), samples(good.get(), 7));
  b->setAlphaBuffer(good.get());
  IrsSamples a;
  b->readAlphaValue(IgcPos(7, 7), a);
  EXPECT_EQ(a.bytes()[0], 7);
}

// Buffers set as each other's alpha, directly or along a longer chain, are
// refused: a reorientation walks the chain and would never end.
TEST(IrsBuf_Standard, AlphaChainThatComesBackIsRefused) {
  IgcSmartPointer<IrsBuf_Standard> a = make(RGB, 4, 4), b = make(RGB, 4, 4), c = make(RGB, 4, 4);
  a->setAlphaBuffer(b.get());
  // Asserted: a chain accepted here would hang the reorientation below.
  ASSERT_EQ(IrsCatchRaise([&] { b->setAlphaBuffer(a.get()); }).description, IrsUnsupportedText("IrsBuf can't mutate"));
  b->setAlphaBuffer(c.get());
  ASSERT_EQ(IrsCatchRaise([&] { c->setAlphaBuffer(a.get()); }).description, IrsUnsupportedText("IrsBuf can't mutate"));
  // The chain a, b, c ends: a reorientation walks it and returns.
  a->changeOrientation(IgcSymmetry(1));
  EXPECT_EQ(c->dim(), IgcXY(4, 4));
  // With the link from a dropped, c may take a.
  a->setAlphaBuffer(nullptr);
  // The identical call was refused above: the test follows the links as they stand now, not as
  // they once were.
  c->setAlphaBuffer(a.get());
  EXPECT_EQ(c->alphaBuffer().get(), static_cast<IrsBuf*>(a.get()));
}

TEST(IrsBuf_Standard, BuffersLinkedToEachOtherOnTwoThreadsNeverBothTakeTheLink) {
  for (int round = 0; round < 300; ++round) {
    IgcSmartPointer<IrsBuf_Standard> a = make(RGB, 2, 2), b = make(RGB, 2, 2);
    std::atomic<int> ready{0};
    auto link = [&](IrsBuf_Standard* from, IrsBuf_Standard* to) {
      // Both threads wait until the other has arrived, so that the two calls overlap as closely as
      // possible.
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      IrsCatchRaise([&] { from->setAlphaBuffer(to); });
    };
    std::thread t1(link, a.get(), b.get()), t2(link, b.get(), a.get());
    t1.join();
    t2.join();
    // Exactly one link has to win. Both together would close a loop, and neither would mean that
    // each thread gave way to an attempt that failed as well.
    const bool ab = a->alphaBuffer().get() == static_cast<IrsBuf*>(b.get());
    const bool ba = b->alphaBuffer().get() == static_cast<IrsBuf*>(a.get());
    ASSERT_FALSE(ab && ba) << "round " << round;
    ASSERT_TRUE(ab || ba) << "round " << round;
    // Unlinked, so that the buffers can go.
    a->setAlphaBuffer(nullptr);
    b->setAlphaBuffer(nullptr);
  }
}

namespace {
// An alpha plane whose accesses fail.
struct FailingAlpha : IrsBuf_Raster {
  // Type and size match the 8 by 8 buffer below, so the plane is accepted as alpha and the failure
  // comes only when an access is opened.
  FailingAlpha() : IrsBuf_Raster(IrsRasSpec(Matte, IgcRect(0, 0, 8, 8)), IgcXY(), nullptr) {}
  void beginAccess(IrsBufAccess&, const IgcRect&, IgcXY, IrsSamplePtr&, IgcXY&) override {
    IgcThrowUnsupported(IgcNewWhere("test", 1), "no alpha today");
  }
  // This pair hides any operators of the base class, so the object is taken from and returned to
  // the plain heap.
  static void* operator new(std::size_t n) { return ::operator new(n); }
  static void operator delete(void* p) noexcept { ::operator delete(p); }
};
}  // namespace

TEST(IrsBuf_Standard, FailedAlphaOpenReleasesItsHold) {
  IgcSmartPointer<IrsBuf_Standard> b = make(RGBU, 8, 8);
  IgcSmartPointer<IrsBuf> alpha = new FailingAlpha;
  b->setAlphaBuffer(alpha.get());
  // The raise comes from the alpha plane while the outer buffer is opening its own access, so the
  // hold already taken has to be released on the way out.
  IrsRaised r = IrsCatchRaise([&] {
    IrsBufAlphaReadAccess<unsigned char> acc;
    acc.begin(b.get(), IgcRect(0, 0, 2, 2), IgcXY());
  });
  EXPECT_EQ(r.description, IrsUnsupportedText("no alpha today"));
  // Exclusive alpha changes still run (they waited forever on the lost hold).
  std::atomic<bool> done{false};
  // Run on its own thread because a lost hold would block it for good. The main thread polls for
  // at most 500 * 10 ms, about five seconds, and can then still report the failure.
  std::thread t([&] {
    b->fillAlphaOne();
    b->changeHasAlpha(false);
    done = true;
  });
  for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!done.load()) {
    t.detach();  // blocked for good on the lost hold
    FAIL() << "an exclusive alpha change waits on a hold nobody owns";
  }
  t.join();
}

TEST(IrsBuf_Standard, Fills) {
  IgcSmartPointer<IrsBuf_Standard> b = make(RGB, 1000, 1000);
  // One written pixel lays out the whole 3 MB plane, so the fills below have a block to give up.
  writeThroughAccess(b.get(), IgcRect(0, 0, 1, 1), 3);
  EXPECT_TRUE(b->physicalBuffer());
  struct Case {
    int v;
    ValueCase want;
  };
  for (const Case& c : {Case{0, Zero}, Case{255, One}, Case{17, Solid}}) {
    writeThroughAccess(b.get(), IgcRect(0, 0, 1, 1), 3);
    b->fill(b->rect(), samples(b.get(), c.v, c.v, c.v));
    // A fill of the whole rect needs one pixel only: the block is dropped and the plane collapses,
    // whatever was stored before.
    EXPECT_EQ(b->increments(), IgcXY(0, 0));
    EXPECT_EQ(b->byteSize(), 0);
    EXPECT_FALSE(b->physicalBuffer());
    EXPECT_EQ(b->valueCase(), c.want);
  }
  // The value it holds: nothing changes; another: stored, only the square.
  b->fill(IgcRect(0, 0, 10, 10), samples(b.get(), 17, 17, 17));
  EXPECT_EQ(b->increments(), IgcXY(0, 0));
  b->fill(IgcRect(0, 0, 10, 10), samples(b.get(), 1, 2, 3));
  // A different value for part of the plane forces the natural layout, 1000 * 3 = 3000 per row,
  // with the old 17 replicated outside the square.
  EXPECT_EQ(b->increments(), IgcXY(3, 3000));
  EXPECT_EQ(pixel(b.get(), 9, 9), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(pixel(b.get(), 10, 9), (std::vector<int>{17, 17, 17}));
  EXPECT_EQ(pixel(b.get(), 999, 999), (std::vector<int>{17, 17, 17}));

  IgcSmartPointer<IrsBuf_Standard> noAlpha = make(Matte, 4, 4);  // takes no matte
  noAlpha->fillAlpha(noAlpha->rect(), samples(noAlpha.get(), 0));
  EXPECT_EQ(noAlpha->alphaValueCase(), One);
  IgcSmartPointer<IrsBuf_Standard> withAlpha = make(RGBU, 4, 4);
  // Filling part of the alpha plane needs a real alpha buffer. The whole fill after it takes alpha
  // back to a single value.
  withAlpha->fillAlpha(IgcRect(0, 0, 2, 2), samples(withAlpha.get(), 9));
  EXPECT_TRUE(withAlpha->getAlphaBuffer());
  withAlpha->fillAlpha(withAlpha->rect(), samples(withAlpha.get(), 9));
  EXPECT_EQ(withAlpha->alphaIncrements(), IgcXY(0, 0));
  EXPECT_EQ(withAlpha->byteSize(), 0);
}

TEST(IrsBuf_Standard, OutsidePositionsAndRectsChangeNothing) {
  IgcSmartPointer<IrsBuf_Standard> b = make(RGB, 5, 5);
  b->writePixelValue(IgcPos(-1, 0), samples(b.get(), 1, 1, 1));
  b->writePixelValue(IgcPos(5, 0), samples(b.get(), 1, 1, 1));
  // Single writes outside the rect are ignored before the plane is laid out, so the buffer stays
  // collapsed and without contents.
  EXPECT_EQ(b->increments(), IgcXY(0, 0));
  EXPECT_FALSE(b->hasContents());
  // A rect that reaches outside is an error for an access, not something to clip. The check comes
  // before the layout, which is why the increments are still zero afterwards.
  IrsRaised r = IrsCatchRaise([&] { writeThroughAccess(b.get(), IgcRect(3, 3, 6, 6), 1); });
  EXPECT_TRUE(r.logicError);
  EXPECT_EQ(b->increments(), IgcXY(0, 0));
  EXPECT_EQ(b->valueCase(), Zero);
  // The colour lock was not left held: a change still runs.
  b->setIncrements(IgcXY(3, 15));
}

TEST(IrsBuf_Standard, DuplicateAndCreation) {
  IgcSmartPointer<IrsBuf_Standard> b = make(RGB, 30, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) b->writePixelValue(IgcPos(x, y), samples(b.get(), x, y, 1));
  IgcSmartPointer<IrsBuf> d;
  b->duplicate(d, IrsRasSpec(RGB, IgcRect(10, 10, 20, 20)));
  EXPECT_EQ(d->dim(), IgcXY(10, 10));
  // The copy counts from its own corner, so its pixel (0, 0) is source pixel (10, 10).
  EXPECT_EQ(pixel(d.get(), 0, 0), (std::vector<int>{10, 10, 1}));
  EXPECT_EQ(pixel(d.get(), 9, 9), (std::vector<int>{19, 19, 1}));
  IgcSmartPointer<IrsBuf> empty;
  // A source without contents has no pixels worth copying, so the duplicate is a fresh collapsed
  // buffer.
  make(RGB, 4, 4)->duplicate(empty, IrsRasSpec(RGB, IgcRect(0, 0, 4, 4)));
  EXPECT_FALSE(empty->hasContents());
  EXPECT_EQ(empty->increments(), IgcXY(0, 0));

  // Origin and scale belong to the view. The buffer behind it is new and still collapsed, as the
  // zero increments show.
  IrsRas v = IrsCreateRasStandard(IrsRasSpec(RGB, IgcRect(5, 5, 105, 55), 0.5));
  EXPECT_TRUE(v.buffer()->isStandard());
  EXPECT_EQ(v.rect(), IgcRect(5, 5, 105, 55));
  EXPECT_EQ(v.scale(), 0.5);
  EXPECT_EQ(v.increments(), IgcXY(0, 0));
}

// A buffer for a caller that writes every sample: only layouts with bytes
// the caller cannot reach (packed samples, rows padded to a byte) are cleared.
TEST(IrsBuf_Standard, BuffersForOverwriteAreClearedOnlyWhereGapsRemain) {
  struct PoisoningAllocator : IgcAllocator {
    void* allocate(std::size_t n) override {
      void* p = ::operator new(n);
      std::memset(p, 0xAB, n);
      return p;
    }
    void free(void* p, std::size_t) override { ::operator delete(p); }
    // zeroFills is not overridden here, so this allocator makes no claim of its own about its
    // blocks.
    bool isPagePool() const override { return false; }
  };
  const IgcSmartPointer<IgcAllocator> a(new PoisoningAllocator);
  const struct {
    PixelTypeId type;
    int width;
    bool cleared;
  } cases[] = {{RGB, 5, false}, {BW, 3, false}, {BW16, 3, false}, {BW1, 5, true}, {BW4, 3, true}};
  for (const auto& c : cases) {
    IgcSmartPointer<IrsBuf_Standard> b;
    IrsBuf_Standard::createForOverwrite(b, IrsRasSpec(c.type, IgcRect(0, 0, c.width, 2)), a);
    // A buffer for overwriting is laid out at creation, with no collapsed stage that the first
    // write would have to replicate.
    EXPECT_EQ(b->increments(), IrsNaturalIncs(IrsPixelType(c.type), c.width)) << IrsPixelType(c.type).name();
    // Component 0 of the last pixel stands for the block: zero where it was cleared, and a value
    // from the 0xAB pattern where it was not.
    EXPECT_EQ(pixel(b.get(), c.width - 1, 1)[0] == 0, c.cleared) << IrsPixelType(c.type).name();
  }
}

// A new buffer reads as zero: cleared unless the allocator hands the block
// out zero-filled, which is trusted (nothing is cleared twice).
TEST(IrsBuf_Standard, NewBuffersAreClearedOnlyWhenTheAllocatorDidNot) {
  struct PoisoningAllocator : IgcAllocator {
    explicit PoisoningAllocator(bool claims) : claimsZero(claims) {}
    void* allocate(std::size_t n) override {
      void* p = ::operator new(n);
      std::memset(p, 0xAB, n);
      return p;
    }
    void free(void* p, std::size_t) override { ::operator delete(p); }
    bool isPagePool() const override { return false; }
    bool zeroFills(std::size_t) const override { return claimsZero; }
    bool claimsZero;
  };
  // The increments are passed explicitly to get the block allocated at creation. A collapsed
  // buffer would not ask the allocator at all.
  for (bool claims : {false, true}) {
    IgcSmartPointer<IrsBuf_Standard> b =
        make(RGB, 5, 2, new PoisoningAllocator(claims), IrsNaturalIncs(IrsPixelType(RGB), 5));
    EXPECT_EQ(pixel(b.get(), 4, 1)[0], claims ? 0xAB : 0) << claims;
  }
}

TEST(IrsBuf_Standard, DumpOfANewBuffer) {
  IgcSmartPointer<IrsBuf_Standard> b = make(RGBU, 2, 3);
  std::ostringstream os;
  b->dumpAscii(os, "lbl");
  const std::string s = os.str();
  EXPECT_NE(s.find("ASCII DUMP OF IrsBuf_Standard: lbl\n"), std::string::npos);
  EXPECT_NE(s.find("hasClientIncsFlag():  0\nhasContentsFlag():  0\nalphaEnabledFlag():  1\n"), std::string::npos);
  // The dump lists rows y0 to y2 although just one pixel is stored.
  EXPECT_NE(s.find("y2: "), std::string::npos);
  std::ostringstream c;
  b->dumpContents(c);
  EXPECT_EQ(c.str().rfind("### IrsBuf_Standard dump:\nAll pixels:\n", 0), 0u);
}

// Threads.

TEST(IrsBuf_Standard, ConcurrentWritersOfDisjointRectsLayOutOnce) {
  for (int round = 0; round < 20; ++round) {
    IgcSmartPointer<CountingAllocator> a = new CountingAllocator;
    // Eight strips of 32 columns, one for each thread, so no two threads write the same sample.
    IgcSmartPointer<IrsBuf_Standard> b = make(RGB, 256, 64, a.get());
    b->fill(b->rect(), samples(b.get(), 1, 2, 3));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        // Holds the threads until all eight are running, so that they meet the collapsed plane
        // together.
        ++ready;
        while (ready.load() < 8) std::this_thread::yield();
        writeThroughAccess(b.get(), IgcRect(t * 32, 0, t * 32 + 32, 64), static_cast<uint8_t>(10 + t));
      });
    for (std::thread& t : threads) t.join();
    // A second allocation would mean that two writers laid the plane out, and samples written into
    // the first block could be lost.
    ASSERT_EQ(a->allocations.load(), 1);
    // Lost samples would show as 2, the replicated second component, where 10 + t is expected.
    for (int t = 0; t < 8; ++t)
      for (int y = 0; y < 64; y += 9)
        for (int x = t * 32; x < t * 32 + 32; x += 5) ASSERT_EQ(pixel(b.get(), x, y)[1], 10 + t);
  }
}

TEST(IrsBuf_Standard, ReadersNeverSeeUndefinedSamplesDuringLayoutChanges) {
  IgcSmartPointer<IrsBuf_Standard> b = make(RGB, 512, 256);
  b->fill(b->rect(), samples(b.get(), 7, 8, 9));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t)
    readers.emplace_back([&, t] {
      int i = t;
      while (!stop.load()) {
        IrsBufReadAccess<unsigned char> acc;
        // 37 and 11 are odd and the sizes powers of two, so the positions wander over all columns
        // and rows as i grows.
        const int x = (i * 37) % 512, y = (i * 11) % 256;
        acc.begin(b.get(), IgcRect(x, y, x + 1, y + 1), IgcXY(x, y));
        // The three samples are the same in each layout the plane passes through, so a different
        // value means that the reader saw a block before it was filled or after it was given up.
        if (acc.ptr()[0] != 7 || acc.ptr()[1] != 8 || acc.ptr()[2] != 9) ++bad;
        acc.end();
        ++i;
      }
    });
  // Two changes under the readers: from one pixel to natural increments, then to 4 per pixel with
  // a full copy.
  b->materializeColor();
  b->setIncrements(IgcXY(4, 4 * 512));
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(b->increments(), IgcXY(4, 2048));
}

// A whole fill between the write preparation and the hold collapses the
// plane again; the write must still reach only its own pixel.
TEST(IrsBuf_Standard, WholeFillBetweenPrepareAndHoldDoesNotSpreadAWrite) {
  IgcSmartPointer<HookedBuffer> b = new HookedBuffer(RGB, 4, 4);
  b->fill(b->rect(), samples(b.get(), 5, 5, 5));
  // The step collapses the plane right after it was laid out for the write. Had the access then
  // handed out increments (0, 0), the 9 would be the value of all sixteen pixels.
  b->afterPrepare = [&] { b->fill(b->rect(), samples(b.get(), 7, 7, 7)); };
  writeThroughAccess(b.get(), IgcRect(0, 0, 1, 1), 9);
  // An empty hook shows that the step really ran inside the opening.
  EXPECT_FALSE(b->afterPrepare);
  EXPECT_EQ(pixel(b.get(), 0, 0), (std::vector<int>{9, 9, 9}));
  // The pixels not written carry 7 and not 5, so the fill counts as well as the write.
  EXPECT_EQ(pixel(b.get(), 3, 3), (std::vector<int>{7, 7, 7}));
  EXPECT_EQ(pixel(b.get(), 1, 0), (std::vector<int>{7, 7, 7}));
}

// The same for the alpha plane: a whole alpha fill drops the alpha buffer
// between the preparation and the hold.
TEST(IrsBuf_Standard, WholeAlphaFillBetweenPrepareAndHoldDoesNotSpreadAWrite) {
  IgcSmartPointer<HookedBuffer> b = new HookedBuffer(RGB, 4, 4);
  b->fillAlpha(b->rect(), samples(b.get(), 100));
  // The alpha plane is prepared from 100, then replaced by a single 50. The access has to notice
  // that and prepare again before it hands out a pointer.
  b->afterAlphaPrepare = [&] { b->fillAlpha(b->rect(), samples(b.get(), 50)); };
  IrsBufAlphaWriteAccess<unsigned char> acc;
  acc.begin(b.get(), IgcRect(0, 0, 1, 1), IgcXY());
  acc.ptr()[0] = 9;
  acc.end();
  EXPECT_FALSE(b->afterAlphaPrepare);
  IrsSamples a;
  b->readAlphaValue(IgcPos(0, 0), a);
  EXPECT_EQ(a.bytes()[0], 9);
  b->readAlphaValue(IgcPos(3, 3), a);
  EXPECT_EQ(a.bytes()[0], 50);
}

// A reorientation between the bounds check and the hold: the rectangle no
// longer fits and the access is refused instead of reaching past the plane.
TEST(IrsBuf_Standard, ReorientationAfterTheBoundsCheckRefusesTheAccess) {
  IgcSmartPointer<HookedBuffer> b = new HookedBuffer(RGB, 8, 2);
  b->materializeColor();
  // The access reads the size as 8 by 2, then the plane turns to 2 by 8. A second check, made once
  // the plane can no longer change, is what catches the mismatch.
  b->afterSizeRead = [&] { b->changeOrientation(IgcSymmetry(1)); };
  IrsBufReadAccess<unsigned char> acc;
  const IrsRaised r = IrsCatchRaise([&] { acc.begin(b.get(), IgcRect(0, 0, 8, 2), IgcXY()); });
  // Ending an access that never opened is allowed and does nothing here.
  acc.end();
  EXPECT_FALSE(b->afterSizeRead);
  EXPECT_TRUE(r.logicError);
  EXPECT_EQ(r.description, IrsLogicErrorText("IrsBuf access outside the buffer"));
  EXPECT_EQ(b->dim(), IgcXY(2, 8));
  // The refusal left no hold behind: the plane can be written and turned.
  writeThroughAccess(b.get(), IgcRect(0, 0, 2, 8), 3);
  b->changeOrientation(IgcSymmetry(1));
  EXPECT_EQ(b->dim(), IgcXY(8, 2));
}

TEST(IrsBuf_Standard, WritersRacingWholeFillsChangeOnlyTheirPixel) {
  IgcSmartPointer<IrsBuf_Standard> b = make(RGB, 16, 16);
  std::atomic<bool> stop{false};
  std::atomic<int> spread{0};
  // The filler collapses the plane over and over while the main thread needs it laid out, so the
  // writer keeps meeting the gap between preparation and hold.
  std::thread filler([&] {
    while (!stop.load()) b->fill(b->rect(), samples(b.get(), 7, 7, 7));
  });
  for (int i = 0; i < 3000; ++i) {
    writeThroughAccess(b.get(), IgcRect(0, 0, 1, 1), 9);
    // Nobody writes 9 at (15, 15). It could get there only through a write into a collapsed pixel.
    if (pixel(b.get(), 15, 15)[0] == 9) ++spread;
  }
  stop = true;
  filler.join();
  EXPECT_EQ(spread.load(), 0);
}

TEST(IrsBuf_Standard, ReadersOfTheWholePlaneDuringReorientationsStayInside) {
  IgcSmartPointer<IrsBuf_Standard> b = make(RGB, 64, 2);
  // All pixels are equal, so what a reader expects does not depend on the orientation it happens
  // to meet.
  b->fill(b->rect(), samples(b.get(), 1, 2, 3));
  b->materializeColor();
  std::atomic<bool> stop{false};
  std::atomic<int> opened{0}, bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!stop.load()) {
        IrsBufReadAccess<unsigned char> acc;
        // The rect fits just while the plane is 64 by 2. When a reader meets the turned plane the
        // open raises, and the loop tries again.
        const IrsRaised r = IrsCatchRaise([&] { acc.begin(b.get(), IgcRect(0, 0, 64, 2), IgcXY()); });
        if (r.raised) continue;
        ++opened;
        // Address of pixel (63, 1) from the increments handed out with this access. A pointer and
        // increments taken from different orientations would lead outside the block.
        const uint8_t* last = acc.ptr() + 63 * acc.pixelInc() + acc.rowInc();
        if (last[0] != 1 || last[2] != 3) ++bad;
        acc.end();
      }
    });
  // Turns in pairs, until the readers have been inside a few hundred times.
  for (int i = 0; i < 1000000 && (i < 1000 || opened.load() < 300); ++i) {
    // Two quarter turns bring the size back to 64 by 2, so the plane ends each round in a shape
    // the readers can open.
    b->changeOrientation(IgcSymmetry(1));
    b->changeOrientation(IgcSymmetry(1));
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  // Guards against a run in which no reader ever got in and the check above proved nothing.
  EXPECT_GT(opened.load(), 0);
  EXPECT_EQ(b->dim(), IgcXY(64, 2));
}

// New increments wait for an access in progress and copy what it wrote:
// a writer that still holds its access when the change begins loses nothing.
TEST(IrsBuf_Standard, NewIncrementsWaitForAWriterAndKeepItsSamples) {
  IgcSmartPointer<IrsBuf_Standard> b = make(RGB, 64, 32);
  b->fill(b->rect(), samples(b.get(), 1, 2, 3));
  b->materializeColor();
  IrsBufWriteAccess<unsigned char> acc;
  acc.begin(b.get(), IgcRect(5, 5, 6, 6), IgcXY(5, 5));
  std::atomic<bool> done{false};
  std::thread change([&] {
    // Blocks until the access on the main thread has ended, since the samples are copied to
    // another block.
    b->setIncrements(IgcXY(4, 256));
    done = true;
  });
  // Gives the change time to reach its wait. On a slow machine it may not have started yet, but
  // then the check below still passes.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());
  // Written while the change is pending. A copy made before the access ended would have missed
  // this sample.
  acc.ptr()[0] = 77;
  acc.end();
  change.join();
  EXPECT_EQ(b->increments(), IgcXY(4, 256));
  EXPECT_EQ(pixel(b.get(), 5, 5), (std::vector<int>{77, 2, 3}));
  EXPECT_EQ(pixel(b.get(), 6, 5), (std::vector<int>{1, 2, 3}));
}

TEST(IrsBuf_Standard, AlphaPlaneLayoutFollowsTheColourPlane) {
  IgcSmartPointer<IrsBuf_Standard> b = make(RGBU, 4, 2);
  IrsSamples half = samples(b.get(), 128);
  // Collapsed alpha: the fill of the whole rect leaves one value and no layout.
  b->fillAlpha(b->rect(), half);
  b->materializeAlpha();
  // Only the alpha plane was asked for, yet the colour plane is laid out as well. Both are natural
  // for width 4: 3 and 12 for colour, 1 and 4 for alpha.
  EXPECT_EQ(b->increments(), IgcXY(3, 12));
  EXPECT_EQ(b->alphaIncrements(), IgcXY(1, 4));
  b->writeAlphaValue(IgcPos(3, 0), samples(b.get(), 9));
  b->changeOrientation(IgcSymmetry(7));  // both planes flip
  // Alpha turns together with colour, or values would end up at the wrong pixels. The 9 written at
  // (3, 0) is found at (0, 0).
  EXPECT_EQ(b->alphaIncrements(), IgcXY(-1, 4));
  IrsSamples a;
  b->readAlphaValue(IgcPos(0, 0), a);
  EXPECT_EQ(a.bytes()[0], 9);
  b->readAlphaValue(IgcPos(3, 1), a);
  EXPECT_EQ(a.bytes()[0], 128);

  IgcSmartPointer<IrsBuf_Standard> c = make(RGBU, 4, 2);
  // Sets both planes in one call. The colour increments count as chosen afterwards.
  c->changeIncrementsBoth(IgcXY(4, 16), IgcXY(2, 8));
  EXPECT_EQ(c->increments(), IgcXY(4, 16));
  EXPECT_EQ(c->alphaIncrements(), IgcXY(2, 8));
  EXPECT_FALSE(c->canSetIncrements());
}

TEST(IrsBuf_Standard, TwoThreadsAskingForTheAlphaBufferGetTheSameOne) {
  for (int round = 0; round < 50; ++round) {
    IgcSmartPointer<IrsBuf_Standard> b = make(RGBU, 16, 16);
    IgcSmartPointer<IrsBuf> got[4];
    std::vector<std::thread> threads;
    // The first call creates the alpha buffer. Each thread stores its answer in its own slot, so
    // only the creation itself is contested.
    for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { got[t] = b->alphaBuffer(); });
    for (std::thread& t : threads) t.join();
    for (int t = 1; t < 4; ++t) ASSERT_EQ(got[t].get(), got[0].get());
    ASSERT_TRUE(got[0]);
  }
}

TEST(IrsBuf_Standard, PartialFillsOfStoredPlanesTouchOnlyTheirRect) {
  struct Case {
    PixelTypeId type;
    IgcXY incs;  // (0, 0): laid out by the first write
  };
  // Natural layouts of several sample widths, rows or pixels running backwards, and RGB16 with a
  // spare sample behind each pixel.
  const Case cases[] = {{RGB, {}},       {RGB16, {}},      {BWD, {}}, {GenericSix, {}}, {RGB, {3, -30}},
                        {RGB, {-3, 30}}, {RGB16, {4, 40}}, {BW4, {}}, {CMYK, {}}};
  for (const Case& c : cases) {
    IgcSmartPointer<IrsBuf_Standard> b = make(c.type, 10, 6, {}, c.incs);
    const IgcDataTypeId dt = IrsMapDataType(IrsPixelType(c.type).componentMap(0));
    const int n = IrsPixelType(c.type).numComponents();
    IrsSamples base, v;
    // The values fit four bits, the narrowest type in the table, so that no case truncates them.
    // Neighbouring components of v differ, which exposes a fill that starts at the wrong
    // component.
    base.set(dt, 1, 1, 1, 1, 1);
    v.set(dt, 3, 2, 3, 2, 3);
    b->fill(IgcRect(0, 0, 10, 6), base);
    // The whole fill left these planes collapsed. Laying them out first sends the partial fill
    // over stored rows.
    if (c.incs == IgcXY()) b->materializeColor();
    b->fill(IgcRect(2, 1, 7, 5), v);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 10; ++x) {
        IrsSamples s;
        b->readPixelValue(IgcPos(x, y), s);
        // Rects are half open: columns 2 to 6 and rows 1 to 4 belong to (2, 1, 7, 5).
        const bool inside = x >= 2 && x < 7 && y >= 1 && y < 5;
        EXPECT_TRUE(s.equals(inside ? v : base, dt, n)) << IrsPixelType(c.type).name() << " " << x << "," << y;
      }
  }
}

// A partial fill of a one-pixel plane compares the stored forms: for an
// inverted type a value equal to the stored pixel in the other sense still
// writes, and the same value leaves the plane collapsed.
TEST(IrsBuf_Standard, PartialFillOfAnInvertedOnePixelPlaneComparesStoredForms) {
  IgcSmartPointer<IrsBuf_Standard> b = make(MatteInv, 6, 6);
  b->fill(b->rect(), samples(b.get(), 200));  // stored 55
  b->fill(IgcRect(1, 1, 3, 3), samples(b.get(), 200));
  EXPECT_EQ(b->increments(), IgcXY());
  // Plain 55 is stored as 200 and differs from the stored 55, so the plane has to be laid out.
  // Comparing the plain value with the stored byte would find 55 equal to 55 and skip the write.
  b->fill(IgcRect(1, 1, 3, 3), samples(b.get(), 55));
  EXPECT_NE(b->increments(), IgcXY());
  EXPECT_EQ(pixel(b.get(), 2, 2), std::vector<int>{55});
  EXPECT_EQ(pixel(b.get(), 4, 4), std::vector<int>{200});
}

// Single pixels go straight to their sample address: a collapsed plane is
// laid out by the first write, and only the written pixel changes.
TEST(IrsBuf_Standard, SinglePixelTransferByDataType) {
  struct Case {
    PixelTypeId type;
    int value[3];
  };
  const Case cases[] = {
      {RGB, {10, 20, 30}}, {RGB16, {1000, 40000, 65535}}, {RGB1, {1, 0, 1}},
      {RGB4, {15, 3, 9}},  {BW2, {2, 0, 0}},              {CMYK, {5, 6, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(IrsPixelTypeName(c.type));
    IgcSmartPointer<IrsBuf_Standard> b = make(c.type, 5, 3);
    const IgcDataTypeId dt = IrsMapDataType(b->pixelType().componentMap(0));
    IrsSamples v;
    v.set(dt, c.value[0], c.value[1], c.value[2], 0, 0);
    b->writePixelValue(IgcPos(3, 2), v);
    EXPECT_TRUE(b->hasContents());
    // One pixel written into the collapsed plane brings the natural layout for width 5.
    EXPECT_EQ(b->increments(), IrsNaturalIncs(b->pixelType(), 5));
    IrsSamples back;
    b->readPixelValue(IgcPos(3, 2), back);
    const int n = b->pixelType().numComponents();
    // Only three components were given a value of their own, so at most three are compared. The
    // fourth of CMYK was written as zero.
    EXPECT_TRUE(back.equals(v, dt, n < 3 ? n : 3));
    // Its neighbours, also the packed ones sharing its bytes, keep zero.
    IrsSamples zero;
    for (IgcPos q : {IgcPos(2, 2), IgcPos(4, 2), IgcPos(3, 1)}) {
      b->readPixelValue(q, back);
      EXPECT_TRUE(back.equals(zero, dt, n));
    }
    // One component of another pixel.
    IrsSample s = v.sample(0, dt);
    // Writes the last component alone. The first one must stay zero, except in a one-component
    // type, where the two are the same sample.
    b->writeSample(IgcPos(0, 0), s, n - 1);
    IrsSample out;
    b->readSample(IgcPos(0, 0), out, n - 1);
    EXPECT_TRUE(out.equals(s, dt));
    b->readSample(IgcPos(0, 0), out, 0);
    EXPECT_TRUE(out.equals(IrsSample(), dt) || n == 1);
  }
}

TEST(IrsBuf_Standard, SinglePixelOutsideOrBadComponentChangesNothing) {
  IgcSmartPointer<IrsBuf_Standard> b = make(RGB, 4, 3);
  IrsSamples v = samples(b.get(), 1, 2, 3);
  IrsSample s;
  s.setInteger(IgcDtBit8Id, 9);
  // One step beyond the left, right, bottom and top edge. Writes are dropped, and reads leave the
  // caller's block as it was.
  for (IgcPos p : {IgcPos(-1, 0), IgcPos(4, 0), IgcPos(0, 3), IgcPos(0, -1)}) {
    b->writePixelValue(p, v);
    b->writeSample(p, s, 0);
    b->writeAlphaValue(p, v);
    b->writeAlphaSample(p, s);
    IrsSamples out = v;
    b->readPixelValue(p, out);
    b->readAlphaValue(p, out);
    EXPECT_TRUE(out.equals(v, IgcDtBit8Id, 6));
  }
  // RGB has components 0 to 2, so 3 and -1 are ignored, although the position is valid.
  b->writeSample(IgcPos(0, 0), s, 3);
  b->writeSample(IgcPos(0, 0), s, -1);
  // The ignored writes must not have laid out the plane either, since layout is the costly part of
  // a first write.
  EXPECT_EQ(b->increments(), IgcXY());
  EXPECT_FALSE(b->hasContents());
  // alphaBuffer may create the plane on request, but its zero increments show that no alpha write
  // got through.
  EXPECT_EQ(b->alphaBuffer()->increments(), IgcXY());
  EXPECT_EQ(b->alphaValueCase(), One);
}

TEST(IrsBuf_Standard, SinglePixelValuesOfAnInvertedTypeArePlain) {
  IgcSmartPointer<IrsBuf_Standard> b = make(MatteInv, 3, 1);
  IrsSamples v = samples(b.get(), 200);
  // Single-pixel calls work with plain values and convert on the way: 200 goes in and 255 - 200 =
  // 55 is stored, as the access below sees it.
  b->writePixelValue(IgcPos(1, 0), v);
  IrsBufReadAccess<unsigned char> acc;
  acc.begin(b.get(), IgcRect(0, 0, 3, 1), IgcXY());
  EXPECT_EQ(acc.ptr()[acc.pixelInc()], 55);  // stored form
  acc.end();
  IrsSamples out;
  b->readPixelValue(IgcPos(1, 0), out);
  EXPECT_EQ(out.bytes()[0], 200);
  IrsSample s;
  s.setInteger(IgcDtBit8Id, 10);
  // One-sample calls convert in the same way as whole pixels, so 10 comes back as 10.
  b->writeSample(IgcPos(2, 0), s, 0);
  b->readSample(IgcPos(2, 0), s, 0);
  EXPECT_EQ(s.bytes()[0], 10);
  b->readSample(IgcPos(0, 0), s, 0);
  EXPECT_EQ(s.bytes()[0], 255);  // a new MatteInv buffer stores 0
}

TEST(IrsBuf_Standard, SingleAlphaValues) {
  // Without an alpha buffer every position reads the single value.
  IgcSmartPointer<IrsBuf_Standard> b = make(RGB, 4, 2);
  IrsSamples a;
  b->readAlphaValue(IgcPos(3, 1), a);
  EXPECT_EQ(a.bytes()[0], 255);
  IrsSample s;
  b->readAlphaSample(IgcPos(0, 0), s);
  EXPECT_EQ(s.bytes()[0], 255);
  // The first alpha write makes the alpha buffer and touches one pixel.
  s.setInteger(IgcDtBit8Id, 70);
  b->writeAlphaSample(IgcPos(1, 1), s);
  // Asserted because the reads below would otherwise only repeat the default value.
  ASSERT_TRUE(b->alphaBuffer());
  b->readAlphaSample(IgcPos(1, 1), s);
  EXPECT_EQ(s.bytes()[0], 70);
  b->readAlphaSample(IgcPos(1, 0), s);
  EXPECT_EQ(s.bytes()[0], 255);
  // A single alpha pixel was enough to lay the alpha plane out, so its value case is Raster.
  EXPECT_EQ(b->alphaValueCase(), Raster);

  // With an alpha buffer in place, an alpha write leaves the colour plane collapsed.
  IgcSmartPointer<IrsBuf_Standard> c = make(RGB, 4, 2);
  c->fill(c->rect(), samples(c.get(), 1, 2, 3));
  // Filling one pixel of alpha creates the alpha buffer without touching the colour plane.
  c->fillAlpha(IgcRect(0, 0, 1, 1), samples(c.get(), 9));
  c->writeAlphaValue(IgcPos(3, 1), samples(c.get(), 40));
  EXPECT_EQ(c->increments(), IgcXY());
  c->readAlphaValue(IgcPos(3, 1), a);
  EXPECT_EQ(a.bytes()[0], 40);

  // Three alpha components: one sample stands for all of them.
  IgcSmartPointer<IrsBuf_Standard> d = make(RGB3A, 2, 2);
  s.setInteger(IgcDtBit8Id, 33);
  d->writeAlphaSample(IgcPos(1, 0), s);
  d->readAlphaValue(IgcPos(1, 0), a);
  // All three alpha components of the pixel received the 33.
  EXPECT_EQ(std::vector<int>(a.bytes(), a.bytes() + 3), (std::vector<int>{33, 33, 33}));

  // A type without alpha: nothing is written.
  IgcSmartPointer<IrsBuf_Standard> m = make(Matte, 2, 2);
  m->writeAlphaValue(IgcPos(0, 0), samples(m.get(), 5));
  // For a matte type even the request for the alpha buffer returns none.
  EXPECT_FALSE(m->alphaBuffer());
}

// Single-pixel writers on eight threads into one collapsed buffer: it is laid
// out once, before any of their samples is stored, and none is lost.
TEST(IrsBuf_Standard, SinglePixelWritersOnEightThreadsLayItOutOnce) {
  IgcSmartPointer<CountingAllocator> a = new CountingAllocator;
  IgcSmartPointer<IrsBuf_Standard> b = make(RGB, 32, 8, a.get());
  // Collapses to a known value, so a sample lost to a second layout would read 1.
  b->fill(b->rect(), samples(b.get(), 1, 1, 1));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Thread t owns row t, so the threads share the layout step but no pixel.
      for (int x = 0; x < 32; ++x) b->writePixelValue(IgcPos(x, t), samples(b.get(), t, x, 9));
    });
  for (std::thread& th : threads) th.join();
  // The whole fill needed no block, so the one allocation is the layout made by whichever writer
  // came first.
  EXPECT_EQ(a->allocations.load(), 1);
  for (int t = 0; t < 8; ++t)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(pixel(b.get(), x, t), (std::vector<int>{t, x, 9}));
}
