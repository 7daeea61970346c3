// Raster views: coordinates, creation, derived copies, write guards.

#include "Irs/IrsRas.h"

#include <gtest/gtest.h>

#include <sstream>

#include "Irs/IrsBuf_Raster.h"
#include "Support/IrsRaise.h"
#include "Support/IrsTestAlphaBuf.h"

using namespace Irs;

TEST(IrsRas, CreatedViewSitsAtTheSpecRect) {
  IrsRas v = IrsCreateRas(IrsRasSpec(RGB, IgcRect(10, 20, 110, 70), 0.5));
  EXPECT_EQ(v.rect(), IgcRect(10, 20, 110, 70));
  EXPECT_EQ(v.offset(), IgcXY(-10, -20));
  EXPECT_EQ(v.scale(), 0.5);
  EXPECT_EQ(v.buf()->dim(), IgcXY(100, 50));
  EXPECT_EQ(v.bufferRect(), IgcRect(0, 0, 100, 50));
  IrsSamples s;
  s.set(IgcDtBit8Id, 1, 2, 3, 0, 0);
  v.buf()->writePixelValue(IgcPos(0, 0), s);
  IrsSamples out;
  v.getPixel(IgcPos(10, 20), out);
  EXPECT_EQ(out.bytes()[2], 3);
  // Moving the origin keeps the pixels.
  v.moveTo(IgcXY(0, 0));
  EXPECT_EQ(v.rect(), IgcRect(0, 0, 100, 50));
  EXPECT_EQ(v.offset(), IgcXY(0, 0));
  v.getPixel(IgcPos(0, 0), out);
  EXPECT_EQ(out.bytes()[2], 3);
  EXPECT_EQ(v.buf()->refCount(), 1);
}

TEST(IrsRas, ViewsShareTheBuffer) {
  IrsRas v = IrsCreateRas(IrsRasSpec(RGB, IgcRect(0, 0, 4, 4)));
  {
    IrsRas sub(v, IgcRect(-5, -5, 2, 2));  // rectangles are not clipped
    EXPECT_EQ(sub.rect(), IgcRect(-5, -5, 2, 2));
    EXPECT_EQ(sub.accessibleRect(), IgcRect(0, 0, 2, 2));
    EXPECT_EQ(v.buf()->refCount(), 2);
  }
  EXPECT_EQ(v.buf()->refCount(), 1);
  IrsRasConst empty;
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_EQ(empty.rect(), IgcRect());
}

TEST(IrsRas, CreationChoosesTheBuffer) {
  EXPECT_EQ(IrsCatchRaise([] { IrsCreateRas(IrsRasSpec(Index, IgcRect(0, 0, 2, 2))); }).description,
            IrsUnsupportedText("Unexpected IrsPixeltype"));
  // No alpha plane for types that take no matte.
  for (PixelTypeId t : {Matte, GenericThree}) {
    IrsRas v = IrsCreateRas(IrsRasSpec(t, IgcRect(0, 0, 2, 2)), true, false);
    EXPECT_FALSE(v.hasAlpha());
  }
  IrsRas r = IrsCreateRasRaster(IrsRasSpec(RGB, IgcRect(5, 5, 9, 7)), {}, IgcXY(4, 20));
  EXPECT_EQ(r.increments(), IgcXY(4, 20));
  EXPECT_EQ(r.rect(), IgcRect(5, 5, 9, 7));
}

TEST(IrsRas, CopyWhenNeededSharesTheBuffer) {
  IrsRas v = IrsCreateRas(IrsRasSpec(RGB, IgcRect(0, 0, 3, 3)));
  EXPECT_EQ(IrsRasInPixelType(v, RGB).buf(), v.buf());
  EXPECT_EQ(IrsRasDecoded(v).buf(), v.buf());
  EXPECT_EQ(IrsRasWithIncs(v, IgcXY(3, 9)).buf(), v.buf());
  IrsSamples s;
  s.set(IgcDtBit8Id, 9, 8, 7, 0, 0);
  v.buf()->writePixelValue(IgcPos(2, 2), s);
  IrsRas w = IrsRasWithIncs(v, IgcXY(4, 16));
  EXPECT_NE(w.buf(), v.buf());
  EXPECT_EQ(w.increments(), IgcXY(4, 16));
  IrsSamples out;
  w.getPixel(IgcPos(2, 2), out);
  EXPECT_EQ(out.bytes()[0], 9);
  IrsRas d = IrsRasDecodedCopy(IrsRasConst(v, IgcRect(1, 1, 3, 3)));
  EXPECT_EQ(d.rect(), IgcRect(1, 1, 3, 3));
  d.getPixel(IgcPos(2, 2), out);
  EXPECT_EQ(out.bytes()[2], 7);
}

TEST(IrsRas, DuplicateKeepsCoordinates) {
  IrsRas v = IrsCreateRas(IrsRasSpec(BW, IgcRect(10, 10, 20, 20), 0.25));
  IrsSamples s;
  s.bytes()[0] = 42;
  v.buf()->writePixelValue(IgcPos(3, 4), s);
  IrsRas sub(v, IgcRect(12, 13, 16, 16));
  IrsRas d = sub.duplicate();
  EXPECT_EQ(d.rect(), sub.rect());
  EXPECT_EQ(d.scale(), 0.25);
  EXPECT_EQ(d.buf()->dim(), IgcXY(4, 3));
  IrsSamples out;
  d.getPixel(IgcPos(13, 14), out);
  EXPECT_EQ(out.bytes()[0], 42);
}

TEST(IrsRas, WriteGuards) {
  IrsRas v = IrsCreateRas(IrsRasSpec(RGB, IgcRect(0, 0, 2, 2)));
  v.makeWritable();  // a raster without alpha: nothing to do
  IrsRas alpha(new IrsTestAlphaBuf(RGB, IgcXY(2, 2)));
  alpha.makeWritable();
  alpha.makeAlphaWritable();
  // A raster's alpha plane cannot be made stored.
  EXPECT_EQ(IrsCatchRaise([&] { v.makeAlphaWritable(); }).description, IrsUnsupportedText("IrsBuf can't mutate"));
}

TEST(IrsRas, AlphaViewOfABufferWithAlpha) {
  IrsRas v(new IrsTestAlphaBuf(RGB, IgcXY(3, 2)));
  EXPECT_TRUE(v.usesAlpha());
  IrsRas a = v.alpha();
  EXPECT_EQ(a.pixelType(), IrsPixelType(Matte));
  EXPECT_EQ(a.rect(), v.rect());
  EXPECT_TRUE(IrsCreateRas(IrsRasSpec(RGB, IgcRect(0, 0, 1, 1))).alpha().isEmpty());
}

TEST(IrsRas, Dump) {
  IrsRas v = IrsCreateRas(IrsRasSpec(BW, IgcRect(1, 2, 2, 3)));
  std::ostringstream os;
  os << v;
  std::ostringstream rect, offset;
  rect << v.rect();
  offset << v.offset();
  EXPECT_EQ(os.str(), "### IrsRas dump:\nrect: " + rect.str() + "  offset:" + offset.str() +
                          "\n### IrsBuf_Raster dump:\nAll pixels:\n|  0|\n");
}

TEST(IrsRas, AnEmptyViewRaisesInsteadOfDereferencing) {
  IrsRas empty;
  IrsSamples s;
  EXPECT_EQ(IrsCatchRaise([&] { empty.pixelType(); }).description, IrsLogicErrorText("IrsRas without buffer"));
  EXPECT_TRUE(IrsCatchRaise([&] { empty.getPixel(IgcPos(0, 0), s); }).logicError);
  EXPECT_TRUE(IrsCatchRaise([&] { empty.makeWritable(); }).logicError);
  EXPECT_TRUE(IrsCatchRaise([&] { empty.duplicate(); }).logicError);
  EXPECT_TRUE(IrsCatchRaise([&] { IrsRasDecoded(empty); }).logicError);
  IrsRas v = IrsCreateRas(IrsRasSpec(BW, IgcRect(0, 0, 2, 2)));
  EXPECT_TRUE(IrsCatchRaise([&] { v.copy(empty); }).logicError);
  EXPECT_TRUE(IrsCatchRaise([&] { empty.copy(v); }).logicError);
}

TEST(IrsRas, ConvertedCopyOfTheSameTypeCopiesOtherTypesConvert) {
  IrsRas v = IrsCreateRas(IrsRasSpec(BW, IgcRect(2, 2, 4, 4), 0.5));
  IrsSamples s;
  s.bytes()[0] = 77;
  v.buf()->writePixelValue(IgcPos(1, 1), s);
  IrsRas c = IrsRasInPixelType(IrsRasConst(v, IgcRect(3, 3, 4, 4)), BW);
  EXPECT_EQ(c.buf(), v.buf());
  IrsRas copy = IrsRasConvertedCopy(v, BW);
  EXPECT_NE(copy.buf(), v.buf());
  EXPECT_EQ(copy.rect(), v.rect());
  EXPECT_EQ(copy.scale(), 0.5);
  IrsSamples out;
  copy.getPixel(IgcPos(3, 3), out);
  EXPECT_EQ(out.bytes()[0], 77);
  IrsRas inverted = IrsRasInPixelType(v, WB);
  EXPECT_NE(inverted.buf(), v.buf());
  inverted.getPixel(IgcPos(3, 3), out);
  EXPECT_EQ(out.bytes()[0], 255 - 77);
}

TEST(IrsRas, CallerMemoryLayoutPastTheSizeLimitIsRefused) {
  // Dimensions from a file header: a layout of more than 2^31 - 1 bytes
  // cannot be what the caller allocated, and is refused before it is wrapped.
  uint8_t memory[64] = {};
  const IrsSamplePtr first(memory, 0);
  struct Case {
    IgcRect rect;
    IgcXY incs;
  };
  const Case cases[] = {
      {IgcRect(0, 0, 50000, 50000), IgcXY()},         // natural: 7.5e9 bytes
      {IgcRect(0, 0, 2, 2), IgcXY(3, 0x40000000)},     // a row step past the limit
      {IgcRect(0, 0, 0x7fffffff, 1), IgcXY(3, 3)},     // width x 3 saturates
  };
  for (const Case& k : cases) {
    IrsRas v;
    bool overflow = false;
    try {
      v = IrsCreateRasOnMemory(IrsRasSpec(RGB, k.rect), k.incs, &first);
    } catch (IgcException* e) {
      IgcExceptionPtr hold(e);
      overflow = dynamic_cast<IgcEx_Overflow*>(e) != nullptr;
    }
    EXPECT_TRUE(overflow) << k.rect;
    EXPECT_TRUE(v.isEmpty());
  }
  // A layout that fits wraps the memory.
  IrsRas ok = IrsCreateRasOnMemory(IrsRasSpec(RGB, IgcRect(0, 0, 4, 5)), IgcXY(), &first);
  EXPECT_TRUE(ok.buf()->hasContents());
}
