// The plain raster buffer.

#include "Irs/IrsBuf_Raster.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRas.h"
#include "Support/IrsRaise.h"
#include "Support/IrsTestAllocator.h"

using namespace Irs;

namespace {

// Increments left at (0, 0) ask for the natural layout, and an empty allocator leaves the choice
// of memory to the buffer. The rect starts at (0, 0), so buffer positions and rect positions agree
// in these tests.
IgcSmartPointer<IrsBuf> make(PixelTypeId t, int w, int h, IgcXY incs = IgcXY(), IgcSmartPointer<IgcAllocator> a = {}) {
  IgcSmartPointer<IrsBuf> b;
  IrsBuf_Raster::createWithAllocator(b, IrsRasSpec(t, IgcRect(0, 0, w, h)), a, incs);
  return b;
}

// Unchecked downcast: it holds only for buffers that came from a creator of IrsBuf_Raster, as make
// returns them.
IrsBuf_Raster* raster(const IgcSmartPointer<IrsBuf>& b) { return static_cast<IrsBuf_Raster*>(b.get()); }

// Takes the data type from component 0 of the buffer's type, so one helper serves 8-bit and packed
// types. The whole pixel is written: components left at their default become zero.
void put(IrsBuf* b, int x, int y, int v0, int v1 = 0, int v2 = 0) {
  IrsSamples s;
  s.set(IrsMapDataType(b->pixelType().componentMap(0)), v0, v1, v2, 0, 0);
  b->writePixelValue(IgcPos(x, y), s);
}

// Returns byte k of the value, which is component k only where a component fills one byte. A 4-bit
// sample sits in the high half of its byte, so such callers shift the result.
int get(const IrsBuf* b, int x, int y, int k = 0) {
  IrsSamples s;
  b->readPixelValue(IgcPos(x, y), s);
  return s.bytes()[k];
}

using CountingAllocator = IrsTestCountingAllocator;

// Hands out blocks full of 0xAB; says they come zero-filled when told to.
struct PoisoningAllocator : IgcAllocator {
  explicit PoisoningAllocator(bool claims) : claimsZero(claims) {}
  void* allocate(std::size_t n) override {
    void* p = ::operator new(n);
    // The pattern makes a skipped clear visible, since a sample nobody cleared reads 0xAB and not
    // 0.
    std::memset(p, 0xAB, n);
    return p;
  }
  void free(void* p, std::size_t) override { ::operator delete(p); }
  bool isPagePool() const override { return false; }
  // The answer is independent of what allocate really does. A buffer that believes a true claim
  // shows 0xAB, and one that clears anyway shows 0.
  bool zeroFills(std::size_t) const override { return claimsZero; }
  bool claimsZero;
};

}  // namespace

// New samples read as zero: cleared unless the allocator hands the block
// out zero-filled, which is trusted (nothing is cleared twice).
TEST(IrsBuf_Raster, NewSamplesReadAsZeroClearedOnlyWhenTheAllocatorDidNot) {
  const struct {
    const char* what;
    IgcSmartPointer<IgcAllocator> allocator;
    int sample;
  } cases[] = {
      {"the heap", {}, 0},
      {"dirty memory", new PoisoningAllocator(false), 0},
      {"memory said to be zero-filled", new PoisoningAllocator(true), 0xAB},
      {"the page pool", IgcAllocator_PagePool::instance(), 0},
  };
  // The page pool's next block of the size is likely this dirty one's memory.
  void* dirty = IgcAllocator_PagePool::instance()->allocate(40 * 30 * 3);
  // 40 * 30 * 3 = 3600 bytes is the block size of the RGB buffers made below. The block must go
  // back to the pool before the loop, or the last case could not receive it.
  std::memset(dirty, 0xAB, 40 * 30 * 3);
  IgcAllocator_PagePool::instance()->free(dirty, 40 * 30 * 3);
  for (const auto& c : cases) {
    IgcSmartPointer<IrsBuf> b = make(RGB, 40, 30, IgcXY(), c.allocator);
    // Pixel (0, 0) and the third component of (39, 29) are bytes 0 and 3599 of the block, so a
    // clear that starts late or stops short is noticed.
    EXPECT_EQ(get(b.get(), 0, 0), c.sample) << c.what;
    EXPECT_EQ(get(b.get(), 39, 29, 2), c.sample) << c.what;
  }
}

TEST(IrsBuf_Raster, CallerMemory) {
  std::vector<uint8_t> mem(3 * 4 * 2, 7);
  {
    IrsSamplePtr first(mem.data(), 0);
    IgcSmartPointer<IrsBuf> b;
    // With a first sample given, the buffer works on the caller's block. It counts as having
    // contents at once and reports neither a physical buffer nor an allocator.
    IrsBuf_Raster::createOnMemory(b, IrsRasSpec(RGB, IgcRect(0, 0, 4, 2)), IgcXY(), &first);
    EXPECT_TRUE(b->hasContents());
    EXPECT_FALSE(b->physicalBuffer());
    EXPECT_FALSE(b->allocator());
    EXPECT_EQ(get(b.get(), 3, 1), 7);
  }
  // The buffer was released with the scope above, so this also covers its destruction: the
  // caller's bytes were neither cleared nor changed.
  for (uint8_t v : mem) EXPECT_EQ(v, 7);
  IgcSmartPointer<IrsBuf> own;
  // A null first sample makes the same creator allocate its own block, and the buffer then starts
  // without contents.
  IrsBuf_Raster::createOnMemory(own, IrsRasSpec(RGB, IgcRect(0, 0, 4, 2)), IgcXY(), nullptr);
  EXPECT_FALSE(own->hasContents());
  EXPECT_TRUE(own->physicalBuffer());
}

TEST(IrsBuf_Raster, ZeroIncrementMemberMeansNatural) {
  // One zero member discards the pair, so (0, 7) loses its 7 too. Natural for RGB at width 10 is 3
  // per pixel and 10 * 3 = 30 per row.
  for (IgcXY incs : {IgcXY(0, 7), IgcXY(3, 0), IgcXY(0, 0)})
    EXPECT_EQ(make(RGB, 10, 2, incs)->increments(), IgcXY(3, 30));
}

TEST(IrsBuf_Raster, NegativeIncrementsStartAtTheEndOfTheBlock) {
  IgcSmartPointer<IrsBuf> b = make(RGB, 4, 2, IgcXY(-3, -12));
  EXPECT_EQ(b->colorByteSize(), 24);
  const uint8_t* block = b->physicalBuffer()->data();
  // With both steps negative, pixel (0, 0) is the highest in the block: 3 * 3 + 1 * 12 = 21 bytes
  // in. The last pixel (3, 1) therefore lands at offset 0, which the write below confirms.
  EXPECT_EQ(raster(b)->firstSample().bytePtr() - block, 21);
  put(b.get(), 3, 1, 1, 2, 3);
  EXPECT_EQ(block[0], 1);
  EXPECT_EQ(block[2], 3);
}

TEST(IrsBuf_Raster, ConstructionRefusals) {
  EXPECT_EQ(IrsCatchRaise([] { make(RGBF, 2, 2); }).description, IrsUnsupportedText("Unsupported IgcDataTypeId"));
  EXPECT_EQ(IrsCatchRaise([] { make(Index, 2, 2); }).description, IrsUnsupportedText("Unexpected IrsPixeltype"));
  // 50000 * 50000 * 3 is 7.5 billion bytes, more than 32 bits can count. The size computation
  // raises and does not wrap to a small block.
  EXPECT_EQ(IrsCatchRaise([] { make(RGB, 50000, 50000); }).description, "Computation overflowed");
}

TEST(IrsBuf_Raster, AllocatesFromItsAllocator) {
  IgcSmartPointer<CountingAllocator> a = new CountingAllocator;
  IgcSmartPointer<IrsBuf> b = make(RGB, 64, 64, IgcXY(), a);
  EXPECT_EQ(a->allocations.load(), 1);
  EXPECT_EQ(b->allocator().get(), a.get());
  // After allocation a new allocator is ignored without an error. The standard buffer raises for
  // the same call.
  b->setAllocator({});
  EXPECT_EQ(b->allocator().get(), a.get());
  IgcSmartPointer<IrsBuf> d;
  // The duplicate inherits the source's allocator, so its block is the second one counted.
  b->duplicate(d, IrsRasSpec(RGB, IgcRect(0, 0, 8, 8)));
  EXPECT_EQ(a->allocations.load(), 2);
  EXPECT_EQ(d->allocator().get(), a.get());
}

TEST(IrsBuf_Raster, ValueCasesAndAlpha) {
  EXPECT_EQ(make(RGB, 2, 2)->valueCase(), Raster);
  EXPECT_EQ(make(MatteInv, 2, 2)->valueCase(), RasterInv);
  IgcSmartPointer<IrsBuf> b = make(RGB, 2, 2);
  EXPECT_EQ(b->alphaValueCase(), One);
  EXPECT_FALSE(b->usesAlpha());
  // There is no alpha plane to store into. Setting alpha to one agrees with what the buffer
  // already reports and passes, while zero or a single sample is refused.
  b->fillAlphaOne();
  EXPECT_EQ(IrsCatchRaise([&] { b->fillAlphaZero(); }).description,
            IrsUnsupportedText("Unsupported operation on solid buffer"));
  IrsSample a;
  EXPECT_TRUE(IrsCatchRaise([&] { b->writeAlphaSample(IgcPos(0, 0), a); }).raised);
  b->readAlphaSample(IgcPos(1, 1), a);
  EXPECT_EQ(a.bytes()[0], 255);
  // An alpha read access hands out one full-scale sample with increments (0, 0).
  IrsRas v(b);
  IrsBufAlphaReadAccess<unsigned char> r;
  r.openWhole(v);
  EXPECT_EQ(r.increments(), IgcXY(0, 0));
  EXPECT_EQ(*r.ptr(), 255);
  r.end();
  IrsBufAlphaUpdateAccess<unsigned char> w;
  // An update access asks to write without changing the buffer's form, a write access allows such
  // a change. They are turned down by different checks, hence the two messages.
  EXPECT_EQ(IrsCatchRaise([&] { w.openWhole(v); }).description, IrsUnsupportedText("Unsupported operation on alpha"));
  IrsBufAlphaWriteAccess<unsigned char> w2;
  EXPECT_EQ(IrsCatchRaise([&] { w2.openWhole(v); }).description, IrsUnsupportedText("IrsBuf can't mutate"));
}

TEST(IrsBuf_Raster, DS228AlphaIsAPlainFullScaleByte) {
  IgcSmartPointer<IrsBuf> b = make(CMYK228, 2, 2);
  IrsRas v(b);
  IrsBufAlphaReadAccess<IrsMapTag<DS228>> r;
  r.openWhole(v);
  // Full scale for the colour samples of this type is 228, so 255 shows that alpha does not share
  // the colour's scale.
  EXPECT_EQ(*r.ptr(), 255);
}

TEST(IrsBuf_Raster, PremultiplyAndMatteInversionChangeOnlyTheType) {
  IgcSmartPointer<IrsBuf> b = make(RGB, 2, 2);
  put(b.get(), 0, 0, 200, 100, 50);
  b->changePremultiplied(false);
  EXPECT_EQ(b->pixelType(), IrsPixelType(RGBU));
  EXPECT_EQ(get(b.get(), 0, 0, 0), 200);
  IgcSmartPointer<IrsBuf> m = make(Matte, 1, 1);
  EXPECT_FALSE(m->canSetPremultiplied());
  put(m.get(), 0, 0, 200);
  // The stored byte stays 200 and is now read in the inverted sense: 255 - 200 = 55.
  m->changeMatteInversion();
  EXPECT_EQ(m->pixelType(), IrsPixelType(MatteInv));
  EXPECT_EQ(get(m.get(), 0, 0), 55);
}

TEST(IrsBuf_Raster, ReorientQuarterTurnReaddressesMemory) {
  IgcSmartPointer<IrsBuf> b = make(BW, 3, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) put(b.get(), x, y, 10 * y + x);
  const IrsSamplePtr first = raster(b)->firstSample();
  // One pixel to the right is now one old row up (-3), and one row down is one old pixel to the
  // right (+1). No sample moves.
  b->changeOrientation(IgcSymmetry(1));
  EXPECT_EQ(b->dim(), IgcXY(2, 3));
  EXPECT_EQ(b->increments(), IgcXY(-3, 1));
  EXPECT_EQ(get(b.get(), 0, 0), 10);  // old (0, 1)
  EXPECT_EQ(get(b.get(), 1, 0), 0);   // old (0, 0)
  EXPECT_EQ(get(b.get(), 0, 2), 12);  // old (2, 1)
  b->changeOrientation(IgcSymmetry(3));
  EXPECT_EQ(b->dim(), IgcXY(3, 2));
  EXPECT_EQ(b->increments(), IgcXY(1, 3));
  EXPECT_EQ(raster(b)->firstSample().bytePtr(), first.bytePtr());
}

TEST(IrsBuf_Raster, EveryReorientAndItsInverseRestoreTheBuffer) {
  for (int code = 0; code < 8; ++code) {
    // A pixel is 12 bits and a row 15 samples, so pixels and rows can start in the middle of a
    // byte. That is why the bit offset is compared as well as the byte address.
    IgcSmartPointer<IrsBuf> b = make(RGB4, 5, 3);
    const IrsSamplePtr first = raster(b)->firstSample();
    b->changeOrientation(IgcSymmetry(code));
    b->changeOrientation(IgcSymmetry(code).inverse());
    EXPECT_EQ(b->dim(), IgcXY(5, 3)) << code;
    EXPECT_EQ(b->increments(), IgcXY(3, 15)) << code;
    EXPECT_EQ(raster(b)->firstSample().bytePtr(), first.bytePtr()) << code;
    EXPECT_EQ(raster(b)->firstSample().bitOffset(), first.bitOffset()) << code;
  }
}

TEST(IrsBuf_Raster, FillKeepsPackedNeighboursAndClipsToTheBuffer) {
  IgcSmartPointer<IrsBuf> b = make(WB4, 5, 2);
  std::memset(b->physicalBuffer()->rwData(), 0xff, b->physicalBuffer()->count());
  IrsSamples v;
  v.bytes()[0] = 0x30;
  b->fill(IgcRect(1, 0, 2, 1), v);
  // The value 0x30 carries a 3 in its high half. Pixel (1, 0) is the low half of byte 0, so 0xff
  // becomes 0xf3 and pixel (0, 0) keeps its bits.
  EXPECT_EQ(b->physicalBuffer()->data()[0], 0xf3);
  b->fill(IgcRect(4, 1, 99, 99), v);  // reaches outside: only pixel (4, 1)
  EXPECT_EQ(get(b.get(), 4, 1) >> 4, 3);
  EXPECT_TRUE(b->hasContents());
}

TEST(IrsBuf_Raster, FillWritesSixComponents) {
  IgcSmartPointer<IrsBuf> b = make(GenericSix, 2, 1);
  IrsSamples v;
  // IrsSamples::set takes five values, so the six bytes are written directly.
  for (int k = 0; k < 6; ++k) v.bytes()[k] = static_cast<uint8_t>(k + 1);
  b->fill(b->rect(), v);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(get(b.get(), 1, 0, k), k + 1);
}

TEST(IrsBuf_Raster, DuplicateCopiesTheSpecRectWhenItHasContents) {
  IgcSmartPointer<IrsBuf> b = make(RGB, 30, 30);
  IgcSmartPointer<IrsBuf> d;
  // Nothing has been written to the source yet, so the copy gets the size of the rect but no
  // contents. After the put below, source pixel (10, 10) arrives as pixel (0, 0).
  b->duplicate(d, IrsRasSpec(RGB, IgcRect(10, 10, 20, 20)));
  EXPECT_EQ(d->dim(), IgcXY(10, 10));
  EXPECT_FALSE(d->hasContents());
  put(b.get(), 10, 10, 1, 2, 3);
  b->duplicate(d, IrsRasSpec(RGB, IgcRect(10, 10, 20, 20)));
  EXPECT_EQ(get(d.get(), 0, 0, 2), 3);
}

TEST(IrsBuf_Raster, Dumps) {
  IgcSmartPointer<IrsBuf> b = make(BW, 2, 2);
  put(b.get(), 0, 0, 5);
  put(b.get(), 1, 0, 200);
  std::ostringstream contents;
  contents << b;
  EXPECT_EQ(contents.str(), "### IrsBuf_Raster dump:\nAll pixels:\n|  5|200|\n|  0|  0|\n");
  IgcSmartPointer<IrsBuf> rgb = make(RGB, 1, 2);
  put(rgb.get(), 0, 1, 12, 34, 56);
  std::ostringstream ascii;
  rgb->dumpAscii(ascii, "L");
  const std::string s = ascii.str();
  // rfind with position 0 matches only at the start of the string, so the header has to come
  // first.
  EXPECT_EQ(s.rfind("\n\nASCII DUMP OF IrsBuf_Raster: L\npixelTypeD:  RGB\n", 0), 0u) << s;
  EXPECT_NE(s.find("hasContentsFlag():  1\nPixel values:\ny0: 0:0:0 \ny1: 12:34:56 \n"), std::string::npos) << s;
  IgcSmartPointer<IrsBuf> inv = make(MatteInv, 1, 1);
  std::ostringstream invDump;
  inv->dumpContents(invDump);
  // Inverted types are dumped as the stored sample behind "1.0 - "; here the new buffer stores 0.
  EXPECT_NE(invDump.str().find("|1.0 - 0|"), std::string::npos) << invDump.str();
}
