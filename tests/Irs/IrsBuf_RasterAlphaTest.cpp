// The raster buffer with an alpha plane: construction and its refusals,
// caller memory, premultiplication, reorient, duplication, alpha operations
// passed to the inner buffer, sizes and dumps.

#include "Irs/IrsBuf_RasterAlpha.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "Igc/IgcException.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsBuf_Standard.h"
#include "Irs/IrsRas.h"
#include "Support/IrsRaise.h"
#include "Support/IrsTestAllocator.h"

using namespace Irs;

namespace {

// Zero increments, the default, ask for the natural layout; both planes get memory of their own.
IgcSmartPointer<IrsBuf> make(PixelTypeId t, int w, int h, IgcXY incs = IgcXY(), IgcXY alphaIncs = IgcXY()) {
  IgcSmartPointer<IrsBuf> b;
  IrsBuf_RasterAlpha::createWithAllocator(b, IrsRasSpec(t, IgcRect(0, 0, w, h)), {}, incs, alphaIncs);
  return b;
}

// Also used for alpha values, where v0 to v2 are up to three alpha samples. Components not given
// are 0.
IrsSamples bytes(int v0, int v1 = 0, int v2 = 0, int v3 = 0) {
  IrsSamples s;
  s.set(IgcDtBit8Id, v0, v1, v2, v3, 0);
  return s;
}

// Takes one byte per component, so it suits 8-bit types only; the length of the result follows the
// buffer's type.
std::vector<int> colour(const IrsBuf* b, int x, int y) {
  IrsSamples s;
  b->readPixelValue(IgcPos(x, y), s);
  return std::vector<int>(s.bytes(), s.bytes() + b->pixelType().numComponents());
}

// Returns the first alpha sample only, also for types with three.
int alpha(const IrsBuf* b, int x, int y) {
  IrsSample s;
  b->readAlphaSample(IgcPos(x, y), s);
  return s.bytes()[0];
}

}  // namespace

TEST(IrsBuf_RasterAlpha, NewBufferHasNaturalIncrementsAndAnOpaqueAlphaPlane) {
  IgcSmartPointer<IrsBuf> b = make(RGB, 3, 2);
  // An RGB pixel takes 3 bytes, so a row of 3 takes 9; the alpha plane has one byte per pixel and
  // rows of 3.
  EXPECT_EQ(b->increments(), IgcXY(3, 9));
  EXPECT_EQ(b->mattePixelType(), IrsPixelType(Matte));
  EXPECT_EQ(b->alphaIncrements(), IgcXY(1, 3));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(alpha(b.get(), x, y), 255);
  // Making the alpha plane opaque counts as alpha contents but not as colour contents. The two
  // flags are kept apart, and duplication depends on that.
  EXPECT_FALSE(b->hasContents());
  EXPECT_TRUE(b->alphaHasContents());
  EXPECT_TRUE(b->usesAlpha());
  EXPECT_TRUE(b->hasAlpha());
  EXPECT_EQ(b->valueCase(), Raster);
  EXPECT_EQ(b->alphaValueCase(), Raster);
  EXPECT_TRUE(b->physicalBuffer());
  // A zero in either increment replaces the pair as a whole.
  EXPECT_EQ(make(RGB, 10, 2, IgcXY(3, 0))->increments(), IgcXY(3, 30));
  EXPECT_EQ(make(RGB, 10, 2, IgcXY(0, 40))->increments(), IgcXY(3, 30));
  // Pairs without a zero are taken as given, and the alpha pair is independent of the colour pair.
  EXPECT_EQ(make(RGB, 10, 2, IgcXY(4, 40), IgcXY(2, 20))->alphaIncrements(), IgcXY(2, 20));
  // Matte types of the colour types.
  EXPECT_EQ(make(RGB3A, 2, 2)->mattePixelType(), IrsPixelType(Matte3A));
  EXPECT_EQ(make(RGB16, 2, 2)->mattePixelType(), IrsPixelType(Matte16));
  EXPECT_EQ(make(CMYK228, 2, 2)->mattePixelType(), IrsPixelType(Matte));
  EXPECT_EQ(alpha(make(CMYK228, 2, 2).get(), 1, 1), 255);
  // 300 bytes of colour plus 100 of alpha; colorByteSize leaves the alpha out.
  EXPECT_EQ(make(RGB, 10, 10)->byteSize(), 400);
  EXPECT_EQ(make(RGB, 10, 10)->storedByteSize(), 400);
  EXPECT_EQ(make(RGB, 10, 10)->colorByteSize(), 300);
}

TEST(IrsBuf_RasterAlpha, ConstructionRefusals) {
  struct Case {
    PixelTypeId type;
    const char* text;
  };
  // Matte, index and generic types are refused by pixel type. RGBF and MatteF fail on their data
  // type instead, hence the other text.
  const Case cases[] = {
      {Matte, "Unexpected IrsPixeltype"},        {Index, "Unexpected IrsPixeltype"},
      {GenericThree, "Unexpected IrsPixeltype"}, {Matte3A, "Unexpected IrsPixeltype"},
      {RGBF, "Unsupported IgcDataTypeId"},       {MatteF, "Unsupported IgcDataTypeId"},
  };
  for (const Case& c : cases) {
    IrsRaised r = IrsCatchRaise([&] { make(c.type, 2, 2); });
    EXPECT_TRUE(r.unsupported) << IrsPixelTypeName(c.type);
    EXPECT_EQ(r.description, IrsUnsupportedText(c.text)) << IrsPixelTypeName(c.type);
  }
  // A colour plane above 2^31 - 1 bytes is refused before anything is allocated.
  IrsRaised r = IrsCatchRaise([] { make(RGB, 30000, 30000); });
  EXPECT_TRUE(r.raised);
  EXPECT_TRUE(r.description.find("overflow") != std::string::npos) << r.description;
  // So is a colour plane in caller memory whose layout passes the limit.
  uint8_t mem[16] = {};
  const IrsSamplePtr first(mem, 0);
  IgcSmartPointer<IrsBuf> wrapped;
  // The row increment is 2^30, so the third row would start 2^31 bytes in. The refusal has to come
  // from the arithmetic alone, since mem has just 16 bytes, and wrapped must stay empty.
  r = IrsCatchRaise([&] {
    IrsBuf_RasterAlpha::createOnMemory(wrapped, IrsRasSpec(RGB, IgcRect(0, 0, 2, 3)), IgcXY(3, 0x40000000), &first,
                                       IgcXY(), nullptr);
  });
  EXPECT_EQ(r.description, "Computation overflowed");
  EXPECT_FALSE(wrapped);
}

TEST(IrsBuf_RasterAlpha, NegativeIncrementsKeepEveryPixelInsideTheBlock) {
  // With a pixel step of -3, pixel 0 lies last in memory, 3 * 3 = 9 bytes into the block, and
  // pixel 3 falls on its first byte.
  IgcSmartPointer<IrsBuf> b = make(RGB, 4, 1, IgcXY(-3, 12));
  IrsBuf_RasterAlpha* ra = static_cast<IrsBuf_RasterAlpha*>(b.get());
  const uint8_t* start = b->physicalBuffer()->rwData();
  EXPECT_EQ(ra->firstSample().bytePtr(), start + 9);
  b->writePixelValue(IgcPos(3, 0), bytes(1, 2, 3));
  EXPECT_EQ(std::vector<int>(start, start + 3), (std::vector<int>{1, 2, 3}));
  // With both steps negative, (0, 0) lies 9 + 12 = 21 bytes in, at the last pixel of the 24-byte
  // block.
  b = make(RGB, 4, 2, IgcXY(-3, -12));
  EXPECT_EQ(static_cast<IrsBuf_RasterAlpha*>(b.get())->firstSample().bytePtr(), b->physicalBuffer()->rwData() + 21);
}

TEST(IrsBuf_RasterAlpha, CallerMemoryIsKeptAndNeverFreed) {
  // Guards around both planes show nothing is written outside them.
  std::vector<uint8_t> colourMem(4 + 3 * 4 * 2 + 4, 7);
  std::vector<uint8_t> alphaMem(4 + 4 * 2 + 4, 9);
  {
    // Both planes start after their 4 guard bytes.
    IrsSamplePtr c(colourMem.data() + 4, 0), a(alphaMem.data() + 4, 0);
    IgcSmartPointer<IrsBuf> b;
    IrsBuf_RasterAlpha::createOnMemory(b, IrsRasSpec(RGB, IgcRect(0, 0, 4, 2)), IgcXY(), &c, IgcXY(), &a);
    // Memory handed in counts as written, so its old values are read as pixels. There is no
    // physicalBuffer, as the planes belong to the caller.
    EXPECT_TRUE(b->hasContents());
    EXPECT_FALSE(b->physicalBuffer());
    EXPECT_EQ(colour(b.get(), 3, 1), (std::vector<int>{7, 7, 7}));
    EXPECT_EQ(alpha(b.get(), 3, 1), 9);  // the caller's alpha is not overwritten
    b->writePixelValue(IgcPos(3, 1), bytes(1, 2, 3));
    IrsSample s;
    s.setInteger(IgcDtBit8Id, 5);
    b->writeAlphaSample(IgcPos(0, 0), s);
    // Also overwrites the pixel written at (3, 1), but leaves the alpha plane alone.
    b->fill(IgcRect(-2, -2, 9, 9), bytes(4, 4, 4));  // reaches outside: cut to the buffer
  }
  // Read after the buffer is gone: the caller's vectors must still hold what was written through
  // it.
  EXPECT_EQ(std::vector<uint8_t>(colourMem.begin(), colourMem.begin() + 4), std::vector<uint8_t>(4, 7));
  EXPECT_EQ(std::vector<uint8_t>(colourMem.end() - 4, colourMem.end()), std::vector<uint8_t>(4, 7));
  // Byte 23 is the last component of pixel (3, 1): 12 + 3 * 3 + 2. It holds the fill value, so the
  // cut fill did reach the corner.
  EXPECT_EQ(colourMem[4 + 23], 4);
  EXPECT_EQ(alphaMem[4], 5);
  EXPECT_EQ(alphaMem[5], 9);
  EXPECT_EQ(std::vector<uint8_t>(alphaMem.end() - 4, alphaMem.end()), std::vector<uint8_t>(4, 9));
  // Colour memory of the caller with an alpha plane of its own: opaque.
  IrsSamplePtr c(colourMem.data(), 0);
  IgcSmartPointer<IrsBuf> b;
  IrsBuf_RasterAlpha::createOnMemory(b, IrsRasSpec(RGB, IgcRect(0, 0, 2, 2)), IgcXY(), &c, IgcXY(), nullptr);
  EXPECT_EQ(alpha(b.get(), 1, 1), 255);
  // Without colour memory from the caller nothing counts as written yet.
  IrsBuf_RasterAlpha::createOnMemory(b, IrsRasSpec(RGB, IgcRect(0, 0, 2, 2)), IgcXY(), nullptr, IgcXY(), nullptr);
  EXPECT_FALSE(b->hasContents());
}

TEST(IrsBuf_RasterAlpha, Premultiplication) {
  struct Case {
    PixelTypeId from;
    bool premultiply;
    int colour[3];
    int alpha[3];
    PixelTypeId to;
    int expected[3];
  };
  // Premultiplying gives colour * alpha / 255, rounded: 200 * 128 / 255 is 100.4, so 100. The way
  // back gives colour * 255 / alpha, cut at 255: 100 * 255 / 128 is 199.2, so 199, while 200 at
  // alpha 100 would be 510 and becomes 255. Zero alpha turns the colour black. A buffer already in
  // the wanted state keeps its colours.
  const Case cases[] = {
      {RGBU, true, {200, 100, 50}, {128, 128, 128}, RGB, {100, 50, 25}},
      {RGBU, true, {200, 100, 50}, {0, 0, 0}, RGB, {0, 0, 0}},
      {RGB, false, {100, 50, 25}, {128, 128, 128}, RGBU, {199, 100, 50}},
      {RGB, false, {200, 100, 50}, {100, 100, 100}, RGBU, {255, 255, 128}},
      {RGB, true, {200, 100, 50}, {128, 128, 128}, RGB, {200, 100, 50}},  // already premultiplied
      // Three alpha samples: one for each colour sample.
      {RGB3AU, true, {200, 100, 50}, {128, 255, 0}, RGB3A, {100, 100, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(IrsPixelTypeName(c.from));
    IgcSmartPointer<IrsBuf> b = make(c.from, 2, 1);
    b->writePixelValue(IgcPos(1, 0), bytes(c.colour[0], c.colour[1], c.colour[2]));
    // Types with a single alpha sample take the first value; RGB3AU takes all three.
    b->writeAlphaValue(IgcPos(1, 0), bytes(c.alpha[0], c.alpha[1], c.alpha[2]));
    b->changePremultiplied(c.premultiply);
    EXPECT_EQ(b->pixelType(), IrsPixelType(c.to));
    EXPECT_EQ(colour(b.get(), 1, 0), std::vector<int>(c.expected, c.expected + 3));
    EXPECT_EQ(alpha(b.get(), 1, 0), c.alpha[0]);  // alpha is only read
  }
  // Either direction marks the colour plane as written.
  IgcSmartPointer<IrsBuf> b = make(RGBU, 2, 1);
  // No pixel was written before, yet the flag must be set afterwards.
  b->changePremultiplied(true);
  EXPECT_TRUE(b->hasContents());
}

TEST(IrsBuf_RasterAlpha, DescriptionChangesAndRefusals) {
  IgcSmartPointer<IrsBuf> b = make(RGB, 2, 2);
  b->setPixelType(IrsPixelType(BGR));
  EXPECT_EQ(b->pixelType(), IrsPixelType(BGR));
  // The guarded entry tests the new type first.
  EXPECT_TRUE(IrsCatchRaise([&] { b->changePixelType(IrsPixelType(RGB16)); }).raised);
  // The refused change must leave the type as it was.
  EXPECT_EQ(b->pixelType(), IrsPixelType(BGR));
  // BW passes the test that RGB16 failed, so the guarded entry does let suitable types through.
  b->changePixelType(IrsPixelType(BW));
  EXPECT_EQ(b->pixelType(), IrsPixelType(BW));
  b->setPixelType(IrsPixelType(BGR));
  // The call is accepted without a raise but has no effect: allocator() stays empty.
  b->setAllocator(new IrsTestCountingAllocator);
  EXPECT_FALSE(b->allocator());
  EXPECT_FALSE(b->canSetIncrements());
  EXPECT_FALSE(b->canSetHasAlpha());
  EXPECT_FALSE(b->canInvertMatte());
  EXPECT_TRUE(b->canReorient());
  // Every operation in this list must raise the same text. The first three match the can...
  // queries above, which answer false.
  for (auto f : std::vector<void (*)(IrsBuf*)>{
           [](IrsBuf* x) { x->setIncrements(IgcXY(3, 6)); },
           [](IrsBuf* x) { x->setHasAlpha(false); },
           [](IrsBuf* x) { x->invertMatte(); },
           [](IrsBuf* x) { x->setAlphaBuffer(nullptr); },
           [](IrsBuf* x) { x->setColormap(nullptr); },
       }) {
    EXPECT_EQ(IrsCatchRaise([&] { f(b.get()); }).description,
              IrsUnsupportedText("IrsBuf: Illegal call or undefined virtual"));
  }
  // The natural layout of a 2-pixel BGR row; the refused setIncrements changed nothing.
  EXPECT_EQ(b->increments(), IgcXY(3, 6));
}

TEST(IrsBuf_RasterAlpha, ReorientFlipsBothPlanesInPlace) {
  IgcSmartPointer<IrsBuf> b = make(RGB, 4, 2, IgcXY(3, 12));
  // Colour and alpha both encode x, so after the flip each plane shows where its pixels came from.
  for (int x = 0; x < 4; ++x) {
    b->writePixelValue(IgcPos(x, 0), bytes(x, 10 + x, 20 + x));
    IrsSample s;
    s.setInteger(IgcDtBit8Id, 100 + x);
    b->writeAlphaSample(IgcPos(x, 0), s);
  }
  const uint8_t* first = static_cast<IrsBuf_RasterAlpha*>(b.get())->firstSample().bytePtr();
  b->changeOrientation(IgcSymmetry(7));  // (x, y) -> (-x, y)
  EXPECT_EQ(b->increments(), IgcXY(-3, 12));
  EXPECT_EQ(b->dim(), IgcXY(4, 2));
  // The first sample moves to the old last pixel of the row, 3 * 3 = 9 bytes on, and the pixel
  // step turns negative. The row step stays.
  EXPECT_EQ(static_cast<IrsBuf_RasterAlpha*>(b.get())->firstSample().bytePtr(), first + 9);
  EXPECT_EQ(colour(b.get(), 0, 0), (std::vector<int>{3, 13, 23}));
  EXPECT_EQ(alpha(b.get(), 0, 0), 103);
  EXPECT_EQ(alpha(b.get(), 3, 0), 100);
  // The alpha plane is mirrored through its own increments, from (1, 4) to (-1, 4), so alpha 103
  // stays with the colour of old pixel 3.
  EXPECT_EQ(b->alphaIncrements(), IgcXY(-1, 4));
}

TEST(IrsBuf_RasterAlpha, DuplicateCopiesWhatWasWritten) {
  IgcSmartPointer<IrsBuf> b = make(RGB, 30, 30);
  b->writePixelValue(IgcPos(10, 10), bytes(1, 2, 3));
  IrsSample s;
  s.setInteger(IgcDtBit8Id, 77);
  b->writeAlphaSample(IgcPos(10, 10), s);
  IgcSmartPointer<IrsBuf> d;
  // The rect picks a part of the source, so source pixel (10, 10) becomes (0, 0) of the duplicate.
  b->duplicate(d, IrsRasSpec(RGB, IgcRect(10, 10, 20, 20)));
  EXPECT_EQ(d->dim(), IgcXY(10, 10));
  EXPECT_EQ(colour(d.get(), 0, 0), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(alpha(d.get(), 0, 0), 77);
  EXPECT_TRUE(d->hasAlpha());

  // Alpha written on its own is not lost.
  IgcSmartPointer<IrsBuf> a = make(RGB, 4, 4);
  // Leaves the colour plane unwritten. A duplicate that looked at the colour flag alone would skip
  // the copy and lose the 77.
  a->writeAlphaSample(IgcPos(2, 2), s);
  a->duplicate(d, IrsRasSpec(RGB, IgcRect(0, 0, 4, 4)));
  EXPECT_EQ(alpha(d.get(), 2, 2), 77);
  EXPECT_EQ(alpha(d.get(), 1, 2), 255);

  // Nothing written: an opaque duplicate; outside positions write nothing.
  IgcSmartPointer<IrsBuf> n = make(RGB, 4, 4);
  // x = 4 is just past a row of 4. Both writes are ignored, so the duplicate below is fully new:
  // no colour contents and opaque alpha.
  n->writeAlphaSample(IgcPos(4, 0), s);
  n->writeAlphaValue(IgcPos(-1, 0), bytes(1));
  n->duplicate(d, IrsRasSpec(RGB, IgcRect(0, 0, 4, 4)));
  EXPECT_FALSE(d->hasContents());
  EXPECT_EQ(alpha(d.get(), 0, 0), 255);

  // Another pixel type: the colour converts and the alpha comes along; an
  // alpha plane written alone cannot change its type.
  b->duplicate(d, IrsRasSpec(BGR, IgcRect(10, 10, 20, 20)));
  EXPECT_EQ(d->pixelType(), IrsPixelType(BGR));
  // The same colour with its components in reverse order.
  EXPECT_EQ(colour(d.get(), 0, 0), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(alpha(d.get(), 0, 0), 77);
  EXPECT_EQ(IrsCatchRaise([&] { a->duplicate(d, IrsRasSpec(CMYK, IgcRect(0, 0, 4, 4))); }).description,
            IrsLogicErrorText("No Conversion Definition"));
}

TEST(IrsBuf_RasterAlpha, AlphaOperationsReachTheInnerBuffer) {
  IgcSmartPointer<IrsBuf> b = make(RGB, 4, 3);
  // Covers x 1 and 2 of row 1; pixel (0, 1) beside it stays opaque.
  b->fillAlpha(IgcRect(1, 1, 3, 2), bytes(40));
  EXPECT_EQ(alpha(b.get(), 1, 1), 40);
  EXPECT_EQ(alpha(b.get(), 0, 1), 255);
  // Alpha accesses open the inner buffer and end on this one.
  {
    IrsBufAlphaWriteAccess<unsigned char> acc;
    // The last argument is the pixel that ptr() points at, here (0, 2), so three pixel steps reach
    // (3, 2).
    acc.begin(b.get(), IgcRect(0, 2, 4, 3), IgcXY(0, 2));
    // The access reports the buffer it was begun on, not the inner one that holds the alpha.
    EXPECT_EQ(acc.buffer(), b.get());
    acc.ptr()[3 * acc.pixelInc()] = 9;
    acc.end();
  }
  EXPECT_EQ(alpha(b.get(), 3, 2), 9);
  IrsSamples v;
  b->readAlphaValue(IgcPos(3, 2), v);
  EXPECT_EQ(v.bytes()[0], 9);
  // Three alpha samples: a fill with one sample sets all of them.
  IgcSmartPointer<IrsBuf> t = make(RGB3A, 2, 2);
  IrsSample s;
  s.setInteger(IgcDtBit8Id, 60);
  // A single sample is given while the type has three; all three are read back below.
  t->fillAlphaSample(IgcRect(0, 0, 2, 2), s);
  t->readAlphaValue(IgcPos(1, 1), v);
  EXPECT_EQ(std::vector<int>(v.bytes(), v.bytes() + 3), (std::vector<int>{60, 60, 60}));
  // The colour fill reaches only its rect.
  b->fill(IgcRect(0, 0, 2, 1), bytes(5, 6, 7));
  EXPECT_TRUE(b->hasContents());
  EXPECT_EQ(colour(b.get(), 1, 0), (std::vector<int>{5, 6, 7}));
  EXPECT_EQ(colour(b.get(), 2, 0), (std::vector<int>{0, 0, 0}));
}

TEST(IrsBuf_RasterAlpha, CreatorsMakeItForAlphaRequests) {
  IrsRas v = IrsCreateRas(IrsRasSpec(RGB, IgcRect(5, 5, 7, 7)), true, false);
  EXPECT_TRUE(v.hasAlpha());
  EXPECT_TRUE(v.usesAlpha());
  // The rect keeps its position at (5, 5) although the buffer itself counts from 0.
  EXPECT_EQ(v.rect(), IgcRect(5, 5, 7, 7));
  EXPECT_EQ(v.alpha().buffer()->pixelType(), IrsPixelType(Matte));
}

// A raster copy of a buffer whose alpha counts keeps the alpha in a buffer of this kind.
TEST(IrsBuf_RasterAlpha, RasterCopyOfABufferWithAlpha) {
  IgcSmartPointer<IrsBuf_Standard> s;
  // A buffer of another kind serves as the source, with one pixel written in colour and alpha.
  IrsBuf_Standard::create(s, IrsRasSpec(RGB, IgcRect(0, 0, 3, 2)), IgcXY(), nullptr);
  s->writePixelValue(IgcPos(2, 1), bytes(9, 8, 7));
  IrsSample a;
  a.setInteger(IgcDtBit8Id, 50);
  s->writeAlphaSample(IgcPos(2, 1), a);
  IgcSmartPointer<IrsBuf> copy;
  s->copyToRaster(copy, {});
  ASSERT_TRUE(copy);
  // The cast tells the kinds apart: a plain raster would have no place for the alpha.
  EXPECT_NE(dynamic_cast<IrsBuf_RasterAlpha*>(copy.get()), nullptr);
  EXPECT_EQ(colour(copy.get(), 2, 1), (std::vector<int>{9, 8, 7}));
  EXPECT_EQ(alpha(copy.get(), 2, 1), 50);
  // A pixel whose alpha was never written arrives opaque.
  EXPECT_EQ(alpha(copy.get(), 0, 0), 255);
}

TEST(IrsBuf_RasterAlpha, Dumps) {
  IgcSmartPointer<IrsBuf> b = make(RGB, 2, 1);
  b->writePixelValue(IgcPos(1, 0), bytes(5, 200, 7));
  std::ostringstream os;
  b->dumpAscii(os, "L");
  const std::string s = os.str();
  EXPECT_EQ(s.rfind("\n\nASCII DUMP OF IrsBuf_RasterAlpha: L\npixelTypeD:  RGB\n", 0), 0u) << s;
  // The alpha plane follows as a dump of its own under the same label, and its heading shows that
  // the inner buffer is an IrsBuf_Raster.
  EXPECT_NE(
      s.find("hasContentsFlag():  1\nPixel values:\ny0: 0:0:0 5:200:7 \n\nAlpha follows as complete separate dump\n"
             "\n\nASCII DUMP OF IrsBuf_Raster: L\n"),
      std::string::npos)
      << s;
  // The alpha row of the two pixels, both still opaque.
  EXPECT_NE(s.find("y0: 255 255 "), std::string::npos) << s;
  std::ostringstream c;
  b->dumpContents(c);
  // dumpContents shows colour only, each component padded to three places.
  EXPECT_EQ(c.str(), "### IrsBuf_RasterAlpha dump:\nAll pixels:\n|  0   0   0|  5 200   7|\n");
}

// Accesses of disjoint rects on several threads at once, colour and alpha.
TEST(IrsBuf_RasterAlpha, WritersOfDisjointRowsOnEightThreads) {
  // 64 rows give each of the 8 threads a band of 8.
  IgcSmartPointer<IrsBuf> b = make(RGB, 64, 64);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Half-open bands: thread 0 has rows 0 to 7, thread 1 rows 8 to 15, so no two threads write
      // the same pixel.
      const IgcRect rows(0, 8 * t, 64, 8 * t + 8);
      // Repeated so that begin and end of different threads have a chance to overlap.
      for (int round = 0; round < 20; ++round) {
        IrsBufWriteAccess<unsigned char> c;
        // With the band's corner as origin, ptr() is the band's first pixel and y below runs from
        // 0 to 7. Only the first component of each pixel is written, which is why the check at the
        // end looks at element 0.
        c.begin(b.get(), rows, rows.minXY());
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 64; ++x) c.ptr()[std::ptrdiff_t{y} * c.rowInc() + x * c.pixelInc()] = uint8_t(t);
        c.end();
        IrsBufAlphaWriteAccess<unsigned char> a;
        // The alpha access follows the same pattern, with values from 10 up so that the planes
        // cannot be confused.
        a.begin(b.get(), rows, rows.minXY());
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 64; ++x) a.ptr()[std::ptrdiff_t{y} * a.rowInc() + x * a.pixelInc()] = uint8_t(10 + t);
        a.end();
      }
    });
  // Must come before the checks: the threads hold b by reference and may still be writing.
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 8; ++t) {
    // Colour is checked at the last pixel of each band and alpha at the first, so a band that is
    // shifted or cut short would show.
    EXPECT_EQ(colour(b.get(), 63, 8 * t + 7)[0], t);
    EXPECT_EQ(alpha(b.get(), 0, 8 * t), 10 + t);
  }
  EXPECT_TRUE(b->hasContents());
}
