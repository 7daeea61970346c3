// Raster views: coordinates, creation, derived copies, write guards.

#include "Irs/IrsRas.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <vector>

#include "Irs/IrsBuf_Raster.h"
#include "Irs/IrsBuf_Solid.h"
#include "Irs/IrsBuf_Standard.h"
#include "Irs/IrsPixelValue.h"
#include "Support/IrsRaise.h"
#include "Support/IrsTestAllocator.h"
#include "Support/IrsTestAlphaBuf.h"

using namespace Irs;

// Places rectangles of reference-counted pixel buffers in view coordinates and checks which buffer
// the creation and copy functions hand back. Pixels are mostly written through buf(), in buffer
// coordinates, and read back through the view, in view coordinates, so a wrong offset shows up as
// a wrong pixel. Buffer identity and reference counts tell a shared buffer from a copied one. The
// later tests run tables of lambdas, each of which makes a view or provokes an exception, and rely
// on the helpers in the unnamed namespace to paint pixels, read them as integers and recognise
// overflows.
TEST(IrsRas, CreatedViewSitsAtTheSpecRect) {
  IrsRas v = IrsCreateRas(IrsRasSpec(RGB, IgcRect(10, 20, 110, 70), 0.5));
  EXPECT_EQ(v.rect(), IgcRect(10, 20, 110, 70));
  // The offset is what is added to a view position to reach the buffer: (10, 20) + (-10, -20) =
  // (0, 0). It is therefore the negated upper left corner of the rectangle.
  EXPECT_EQ(v.offset(), IgcXY(-10, -20));
  EXPECT_EQ(v.scale(), 0.5);
  EXPECT_EQ(v.buf()->dim(), IgcXY(100, 50));
  EXPECT_EQ(v.bufferRect(), IgcRect(0, 0, 100, 50));
  IrsSamples s;
  s.set(IgcDtBit8Id, 1, 2, 3, 0, 0);
  // Written at buffer position (0, 0), then read at view position (10, 20); both name the same
  // pixel only if getPixel applies the offset.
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
  // Still one owner: moving changed the rectangle and offset of this view and left no second
  // reference to the buffer behind.
  EXPECT_EQ(v.buf()->refCount(), 1);
}

// A view made from another view holds its own reference to the same buffer, which it gives up on
// destruction. The inner block exists to end the life of the second view, so that the count can be
// seen going from 2 back to 1.
TEST(IrsRas, ViewsShareTheBuffer) {
  IrsRas v = IrsCreateRas(IrsRasSpec(RGB, IgcRect(0, 0, 4, 4)));
  {
    IrsRas sub(v, IgcRect(-5, -5, 2, 2));  // rectangles are not clipped
    EXPECT_EQ(sub.rect(), IgcRect(-5, -5, 2, 2));
    // The rectangle keeps the part outside the buffer, and accessibleRect cuts it to the stored
    // pixels: (-5, -5, 2, 2) against (0, 0, 4, 4) leaves (0, 0, 2, 2).
    EXPECT_EQ(sub.accessibleRect(), IgcRect(0, 0, 2, 2));
    EXPECT_EQ(v.buf()->refCount(), 2);
  }
  EXPECT_EQ(v.buf()->refCount(), 1);
  // A default-constructed view has no buffer, yet asking for its rectangle is allowed and gives
  // the default rectangle. Calls that need pixels raise instead, as the test of empty views shows.
  IrsRasConst empty;
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_EQ(empty.rect(), IgcRect());
}

// IrsCreateRas picks the kind of buffer from the pixel type and two flags, first the wish for
// alpha, then the wish for a solid. Index is refused here because an indexed raster needs a colour
// map, which this function does not take.
TEST(IrsRas, CreationChoosesTheBuffer) {
  EXPECT_EQ(IrsCatchRaise([] { IrsCreateRas(IrsRasSpec(Index, IgcRect(0, 0, 2, 2))); }).description,
            IrsUnsupportedText("Unexpected IrsPixeltype"));
  // No alpha plane for types that take no matte.
  for (PixelTypeId t : {Matte, GenericThree}) {
    IrsRas v = IrsCreateRas(IrsRasSpec(t, IgcRect(0, 0, 2, 2)), true, false);
    EXPECT_FALSE(v.hasAlpha());
  }
  // BW takes one byte per pixel, and so does its alpha plane: a step of 1 to the next pixel and,
  // with a width of 2, a step of 2 to the next row.
  EXPECT_EQ(IrsCreateRas(IrsRasSpec(BW, IgcRect(0, 0, 2, 2)), true, false).alphaIncrements(), IgcXY(1, 2));
  // A solid ignores the alpha wish and the allocator.
  const IgcSmartPointer<IrsTestCountingAllocator> a(new IrsTestCountingAllocator);
  const IrsRas solid = IrsCreateRas(IrsRasSpec(RGB, IgcRect(0, 0, 2, 2)), true, true, a);
  EXPECT_TRUE(solid.isSolid());
  EXPECT_FALSE(solid.usesAlpha());
  EXPECT_EQ(a->allocations.load(), 0);
  // Only the local smart pointer holds the allocator, so the solid has not kept a reference to it
  // either.
  EXPECT_EQ(a->refCount(), 1);
  // The rectangle is 4 pixels wide, so a pixel step of 4 fills 16 bytes of a row and the row step
  // of 20 leaves 4 bytes of padding. The requested steps must come back unchanged.
  IrsRas r = IrsCreateRasRaster(IrsRasSpec(RGB, IgcRect(5, 5, 9, 7)), {}, IgcXY(4, 20));
  EXPECT_EQ(r.increments(), IgcXY(4, 20));
  EXPECT_EQ(r.rect(), IgcRect(5, 5, 9, 7));
}

// The functions that copy when needed return a view of the same buffer if it already meets the
// request; otherwise they make a new buffer. Callers must therefore expect that writing to the
// result can change the source.
TEST(IrsRas, CopyWhenNeededSharesTheBuffer) {
  IrsRas v = IrsCreateRas(IrsRasSpec(RGB, IgcRect(0, 0, 3, 3)));
  EXPECT_EQ(IrsRasInPixelType(v, RGB).buf(), v.buf());
  EXPECT_EQ(IrsRasDecoded(v).buf(), v.buf());
  // Three RGB pixels of 3 bytes make a row of 9, so (3, 9) is the layout the buffer already has
  // and nothing is copied.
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
  // The copy holds only the 2 x 2 part but stays at (1, 1), so view position (2, 2) still finds
  // the pixel written above, now at (1, 1) of the smaller buffer.
  IrsRas d = IrsRasDecodedCopy(IrsRasConst(v, IgcRect(1, 1, 3, 3)));
  EXPECT_EQ(d.rect(), IgcRect(1, 1, 3, 3));
  d.getPixel(IgcPos(2, 2), out);
  EXPECT_EQ(out.bytes()[2], 7);
}

// A duplicate of a partial view allocates only the part that is seen, and its offset is adjusted
// so that view positions keep their meaning.
TEST(IrsRas, DuplicateKeepsCoordinates) {
  IrsRas v = IrsCreateRas(IrsRasSpec(BW, IgcRect(10, 10, 20, 20), 0.25));
  IrsSamples s;
  s.bytes()[0] = 42;
  // Buffer position (3, 4) is view position (13, 14), because the view starts at (10, 10). It lies
  // inside the partial view made next, whose size is 16 - 12 = 4 by 16 - 13 = 3.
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

// Runs both write guards on one view of each kind, colour first and alpha second, and compares
// which of them raise. The order matters for the standard buffer, whose alpha guard is called
// after the colour guard has already switched it to per-pixel storage.
TEST(IrsRas, WriteGuards) {
  // Buffers that store every pixel need nothing; a standard buffer holding
  // one value for all its pixels stores them per pixel; solids cannot.
  struct Case {
    const char* name;
    std::function<IrsRas()> make;
    // The two guards are independent: a raster without an alpha plane accepts colour writes but
    // raises for alpha.
    bool colourRaises, alphaRaises;
  };
  const IgcRect r(0, 0, 2, 2);
  const Case cases[] = {
      {"raster", [&] { return IrsCreateRas(IrsRasSpec(RGB, r)); }, false, true},
      {"raster with alpha plane", [&] { return IrsCreateRasAlpha(IrsRasSpec(RGB, r)); }, false, false},
      {"interleaved alpha", [] { return IrsRas(new IrsTestAlphaBuf(RGB, IgcXY(2, 2))); }, false, false},
      {"standard, one value", [&] { return IrsCreateRasStandard(IrsRasSpec(RGB, r)); }, false, false},
      {"solid", [&] { return IrsCreateRasSolidSpec(IrsRasSpec(RGB, r)); }, true, true},
      {"read-only solid", [&] { return IrsCreateRasSolidReadOnly(IrsPixelValue(IrsPixelType(RGB)), r, 1.0); }, true,
       true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    IrsRas v = k.make();
    const IrsRaised colour = IrsCatchRaise([&] { v.makeWritable(); });
    EXPECT_EQ(colour.raised, k.colourRaises);
    if (k.colourRaises) {
      EXPECT_EQ(colour.description, IrsUnsupportedText("IrsBuf can't mutate"));
    } else {
      // When the guard returns normally the buffer must report per-pixel storage, including the
      // standard buffer that began with a single value.
      EXPECT_EQ(v.buf()->valueCase(), Raster);
    }
    const IrsRaised alpha = IrsCatchRaise([&] { v.makeAlphaWritable(); });
    EXPECT_EQ(alpha.raised, k.alphaRaises);
    if (k.alphaRaises) {
      EXPECT_EQ(alpha.description, IrsUnsupportedText("IrsBuf can't mutate"));
    }
  }
}

// The alpha of a buffer can be viewed as an image of its own, of type Matte and with the same
// rectangle. Without alpha the result is an empty view and no exception, so callers have to test
// isEmpty() before using it.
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
  // The rectangle and offset are printed with their own stream operators, so the expected text
  // follows their format and pins down only the layout of the dump itself. The single BW pixel is
  // 0, padded to three characters.
  std::ostringstream rect, offset;
  rect << v.rect();
  offset << v.offset();
  EXPECT_EQ(os.str(), "### IrsRas dump:\nrect: " + rect.str() + "  offset:" + offset.str() +
                          "\n### IrsBuf_Raster dump:\nAll pixels:\n|  0|\n");
}

// Calls that need a buffer must raise a logic error on an empty view. The free copy functions are
// covered as well as the methods, and copy() is tried with the empty view on either side.
TEST(IrsRas, AnEmptyViewRaisesInsteadOfDereferencing) {
  IrsRas empty;
  IrsSamples s;
  EXPECT_EQ(IrsCatchRaise([&] { empty.pixelType(); }).description, IrsLogicErrorText("IrsRas without buffer"));
  EXPECT_TRUE(IrsCatchRaise([&] { empty.getPixel(IgcPos(0, 0), s); }).logicError);
  EXPECT_TRUE(IrsCatchRaise([&] { empty.makeWritable(); }).logicError);
  EXPECT_TRUE(IrsCatchRaise([&] { empty.duplicate(); }).logicError);
  EXPECT_TRUE(IrsCatchRaise([&] { IrsRasDecoded(empty); }).logicError);
  EXPECT_TRUE(IrsCatchRaise([&] { IrsRasCopyWithIncs(empty, IgcXY()); }).logicError);
  EXPECT_TRUE(IrsCatchRaise([&] { IrsRasCopyWithAlphaIncs(empty, IgcXY(), IgcXY()); }).logicError);
  EXPECT_TRUE(IrsCatchRaise([&] { IrsRasInPremultiplied(empty, true); }).logicError);
  IrsRas v = IrsCreateRas(IrsRasSpec(BW, IgcRect(0, 0, 2, 2)));
  EXPECT_TRUE(IrsCatchRaise([&] { v.copy(empty); }).logicError);
  EXPECT_TRUE(IrsCatchRaise([&] { empty.copy(v); }).logicError);
}

// Contrasts the two conversions: IrsRasInPixelType shares the buffer when the type already
// matches, even for a partial view, while IrsRasConvertedCopy makes a new buffer regardless.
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
  // WB reverses the grey scale of BW, so the stored 77 becomes 255 - 77 = 178. A change of type
  // cannot share the buffer, since the bytes themselves differ.
  IrsRas inverted = IrsRasInPixelType(v, WB);
  EXPECT_NE(inverted.buf(), v.buf());
  inverted.getPixel(IgcPos(3, 3), out);
  EXPECT_EQ(out.bytes()[0], 255 - 77);
}

// Feeds layouts whose byte count does not fit in a signed 32-bit number, once through the
// dimensions, once through the row step and once through the width alone. Each must end in an
// overflow exception and leave the target view untouched.
TEST(IrsRas, CallerMemoryLayoutPastTheSizeLimitIsRefused) {
  // Dimensions from a file header: a layout of more than 2^31 - 1 bytes
  // cannot be what the caller allocated, and is refused before it is wrapped.
  uint8_t memory[64] = {};
  const IrsSamplePtr first(memory, 0);
  struct Case {
    IgcRect rect;
    // Increments of (0, 0) ask for the natural layout, which for RGB is 3 bytes per pixel and
    // width x 3 per row.
    IgcXY incs;
  };
  const Case cases[] = {
      {IgcRect(0, 0, 50000, 50000), IgcXY()},         // natural: 7.5e9 bytes
      {IgcRect(0, 0, 2, 2), IgcXY(3, 0x40000000)},     // a row step past the limit
      {IgcRect(0, 0, 0x7fffffff, 1), IgcXY(3, 3)},     // width x 3 saturates
  };
  for (const Case& k : cases) {
    // Declared outside the try block so that it can be inspected afterwards: the assignment does
    // not happen when creation throws, and the view has to be still empty.
    IrsRas v;
    bool overflow = false;
    try {
      v = IrsCreateRasOnMemory(IrsRasSpec(RGB, k.rect), k.incs, &first);
    } catch (IgcException* e) {
      // The exception arrives as a pointer, so a holder takes charge of it before its type is
      // examined and keeps it alive for the rest of the handler.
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

namespace {

// Colour and alpha of a view pixel as 8-bit numbers {c0, c1, c2, alpha}.
std::vector<int> rgba(const IrsRasConst& v, IgcPos p) {
  IrsSamples c, a;
  v.getPixelColor(p, c);
  v.getPixelAlpha(p, a);
  return {c.bytes()[0], c.bytes()[1], c.bytes()[2], a.bytes()[0]};
}

// Writes a distinct colour and alpha into every pixel of an 8-bit view with alpha.
void paint(const IrsRas& v) {
  const IgcRect r = v.bufferRect();
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x) {
      IrsSamples c, a;
      c.set(IgcDtBit8Id, 10 * x + y, x + 7 * y, 200 - x, 0, 0);
      a.set(IgcDtBit8Id, 40 * x + 5 * y + 10, 0, 0, 0, 0);
      v.buf()->writePixelValue(IgcPos(x, y), c);
      v.buf()->writeAlphaValue(IgcPos(x, y), a);
    }
}

const char* kColormapText = "Colormap buffer with wrong rect, pixeltype, or other";

// A one-row RGB colour map: entry i is (i, 2i, 255 - i).
IrsRas colormapOf(int entries, int rows = 1) {
  IrsRas m = IrsCreateRasRaster(IrsRasSpec(RGB, IgcRect(0, 0, entries, rows)));
  for (int i = 0; i < entries; ++i) {
    IrsSamples s;
    s.set(IgcDtBit8Id, i & 255, (2 * i) & 255, 255 - (i & 255), 0, 0);
    m.buf()->writePixelValue(IgcPos(i, 0), s);
  }
  return m;
}

// Returns true for an overflow and false both for another IgcException and for no exception, so a
// case that fails for the wrong reason is not counted as passed. The holder is destroyed only
// after the result has been computed.
bool raisesOverflow(const std::function<void()>& f) {
  try {
    f();
  } catch (IgcException* e) {
    IgcExceptionPtr hold(e);
    return dynamic_cast<IgcEx_Overflow*>(e) != nullptr;
  }
  return false;
}

}  // namespace

// Compares the layout and two corner pixels of each new view with a table. The rectangle is 4 x 3
// and off the origin, so mixed-up coordinates or swapped dimensions show.
TEST(IrsRas, CreatorsMakeTheirBufferAtTheSpecRect) {
  const IgcRect rect(10, 20, 14, 23);
  const IrsRasSpec spec(RGB, rect, 0.5);
  uint8_t colour[36], alpha[12];
  // Bytes count upwards, which lets a pixel value reveal its address. Pixel (3, 2) starts at 2 *
  // 12 + 3 * 3 = 33 and so reads 34, 35, 36; its alpha is at 2 * 4 + 3 = 11 and reads 111.
  for (int i = 0; i < 36; ++i) colour[i] = static_cast<uint8_t>(i + 1);
  for (int i = 0; i < 12; ++i) alpha[i] = static_cast<uint8_t>(100 + i);
  const IrsSamplePtr colourAt(colour, 0), alphaAt(alpha, 0);
  const IrsRas map = colormapOf(4);
  // What the new view shows: its layout, then rgba at (10, 20) and (13, 22).
  struct Want {
    PixelTypeId type;
    IgcXY incs, alphaIncs;  // alphaIncs (0, 0): no alpha plane (solids: increments (0, 0) and alpha)
    bool solid, contents;
    std::vector<int> first, last;
  };
  const std::vector<int> black = {0, 0, 0, 255};
  // A new raster is read as opaque black although hasContents() is false: reading is allowed
  // before the first write.
  const Want fresh{RGB, IgcXY(3, 12), IgcXY(1, 4), false, false, black, black};
  const Want wrapped{RGB, IgcXY(3, 12), IgcXY(1, 4), false, true, {1, 2, 3, 255}, {34, 35, 36, 255}};
  // Same colours as the wrapped case; only the two alpha values now come from the caller's array
  // instead of being opaque.
  Want bothWrapped = wrapped;
  bothWrapped.first[3] = 100;
  bothWrapped.last[3] = 111;
  struct Case {
    const char* name;
    std::function<IrsRas()> make;
    Want want;
  };
  const Case cases[] = {
      {"alpha, natural increments", [&] { return IrsCreateRasAlpha(spec); }, fresh},
      {"alpha, interleaved increments",
       [&] { return IrsCreateRasAlpha(spec, {}, IgcXY(4, 16), IgcXY(2, 8)); },
       {RGB, IgcXY(4, 16), IgcXY(2, 8), false, false, black, black}},
      {"alpha over caller memory",
       [&] { return IrsCreateRasAlphaOnMemory(spec, IgcXY(), &colourAt, IgcXY(), &alphaAt); }, bothWrapped},
      {"alpha, colour over caller memory",
       [&] { return IrsCreateRasAlphaOnMemory(spec, IgcXY(), &colourAt, IgcXY(), nullptr); }, wrapped},
      {"alpha, no caller memory", [&] { return IrsCreateRasAlphaOnMemory(spec, IgcXY(), nullptr, IgcXY(), nullptr); },
       fresh},
      {"solid", [&] { return IrsCreateRasSolidSpec(spec); }, {RGB, IgcXY(), IgcXY(), true, true, black, black}},
      {"indexed",
       [&] {
         // Index 3 goes into the last pixel and the first stays at index 0, so the corners show
         // palette entries 3, (3, 6, 252), and 0, (0, 0, 255).
         IrsRas v = IrsCreateRasIndexed(IrsRasSpec(Index, rect, 0.5), map);
         IrsSamples i;
         i.bytes()[0] = 3;
         v.buf()->writePixelValue(IgcPos(3, 2), i);
         return v;
       },
       {Index, IgcXY(1, 4), IgcXY(), false, true, {0, 0, 255, 255}, {3, 6, 252, 255}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const IrsRas v = k.make();
    const Want& w = k.want;
    EXPECT_EQ(v.rect(), rect);
    EXPECT_EQ(v.offset(), IgcXY(-10, -20));
    EXPECT_EQ(v.scale(), 0.5);
    EXPECT_EQ(v.buf()->dim(), IgcXY(4, 3));
    EXPECT_EQ(v.buf()->refCount(), 1);
    EXPECT_EQ(v.pixelType(), IrsPixelType(w.type));
    EXPECT_EQ(v.increments(), w.incs);
    // A solid reports alpha although its alpha increments are (0, 0), so the increments alone do
    // not tell whether a view has alpha.
    EXPECT_EQ(v.hasAlpha(), w.solid || w.alphaIncs != IgcXY());
    EXPECT_EQ(v.alphaIncrements(), w.alphaIncs);
    EXPECT_EQ(v.isSolid(), w.solid);
    EXPECT_EQ(v.buf()->hasContents(), w.contents);
    EXPECT_EQ(rgba(v, IgcPos(10, 20)), w.first);
    EXPECT_EQ(rgba(v, IgcPos(13, 22)), w.last);
  }
  // The index raster's palette is the colour map's own buffer.
  EXPECT_EQ(IrsCreateRasIndexed(IrsRasSpec(Index, rect), map).buf()->colormap().get(), map.buf());
}

// Lists what the alpha and indexed creators refuse, each with its message, next to neighbours that
// are just accepted. For a colour map the limits are 256 entries for Index and 2 for Index1, and
// the view given must cover one row and the whole of its buffer.
TEST(IrsRas, CreatorsRefuseWhatTheirBufferCannotHold) {
  const IgcRect rect(0, 0, 3, 2);
  const IrsRas map4 = colormapOf(4);
  // Shares the buffer of map4 but sits elsewhere. Acceptance depends on which buffer pixels a view
  // covers, not on its position, so this one passes while a view of equal size shifted by one
  // entry does not.
  IrsRas moved = map4;
  moved.moveTo(IgcXY(7, 9));  // still the whole buffer
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* text;  // null: accepted
  };
  const Case cases[] = {
      {"alpha for Matte", [&] { IrsCreateRasAlpha(IrsRasSpec(Matte, rect)); }, "Unexpected IrsPixeltype"},
      {"alpha for a generic type", [&] { IrsCreateRasAlpha(IrsRasSpec(GenericThree, rect)); },
       "Unexpected IrsPixeltype"},
      {"alpha for Index", [&] { IrsCreateRasAlpha(IrsRasSpec(Index, rect)); }, "Unexpected IrsPixeltype"},
      {"alpha for RGBF", [&] { IrsCreateRasAlpha(IrsRasSpec(RGBF, rect)); }, "Unsupported IgcDataTypeId"},
      {"alpha on memory for Matte",
       [&] { IrsCreateRasAlphaOnMemory(IrsRasSpec(Matte, rect), IgcXY(), nullptr, IgcXY(), nullptr); },
       "Unexpected IrsPixeltype"},
      {"alpha for BW16", [&] { IrsCreateRasAlpha(IrsRasSpec(BW16, rect)); }, nullptr},
      {"257 entries for Index", [&] { IrsCreateRasIndexed(IrsRasSpec(Index, rect), colormapOf(257)); }, kColormapText},
      {"256 entries for Index", [&] { IrsCreateRasIndexed(IrsRasSpec(Index, rect), colormapOf(256)); }, nullptr},
      {"3 entries for Index1", [&] { IrsCreateRasIndexed(IrsRasSpec(Index1, rect), colormapOf(3)); }, kColormapText},
      {"2 entries for Index1", [&] { IrsCreateRasIndexed(IrsRasSpec(Index1, rect), colormapOf(2)); }, nullptr},
      {"65536 entries for Index16", [&] { IrsCreateRasIndexed(IrsRasSpec(Index16, rect), colormapOf(65536)); },
       nullptr},
      {"a two-row colour map", [&] { IrsCreateRasIndexed(IrsRasSpec(Index, rect), colormapOf(4, 2)); }, kColormapText},
      {"part of a colour map",
       [&] { IrsCreateRasIndexed(IrsRasSpec(Index, rect), IrsRasConst(map4, IgcRect(0, 0, 2, 1))); }, kColormapText},
      {"a view past the colour map",
       [&] { IrsCreateRasIndexed(IrsRasSpec(Index, rect), IrsRasConst(map4, IgcRect(0, 0, 5, 1))); }, kColormapText},
      {"a view at another place of the colour map",
       [&] { IrsCreateRasIndexed(IrsRasSpec(Index, rect), IrsRasConst(map4, IgcRect(1, 0, 5, 1))); }, kColormapText},
      {"a whole colour map moved", [&] { IrsCreateRasIndexed(IrsRasSpec(Index, rect), moved); }, nullptr},
      {"no colour map", [&] { IrsCreateRasIndexed(IrsRasSpec(Index, rect), IrsRasConst()); }, kColormapText},
      {"indexed raster of RGB", [&] { IrsCreateRasIndexed(IrsRasSpec(RGB, rect), map4); }, "Unexpected IrsPixeltype"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const IrsRaised r = IrsCatchRaise(k.make);
    if (k.text) {
      EXPECT_TRUE(r.unsupported);
      EXPECT_EQ(r.description, IrsUnsupportedText(k.text));
    } else {
      EXPECT_FALSE(r.raised) << r.description;
    }
  }
  EXPECT_EQ(map4.buf()->refCount(), 2);  // map4 and moved: no failed creation kept a reference
}

// Applies the size limit to colour planes, alpha planes and copies alike. Two rows with a step of
// 0x40000000 already make 2^31 bytes, one more than the limit, although the images themselves are
// tiny.
TEST(IrsRas, LayoutsPastTheSizeLimitOverflow) {
  uint8_t memory[64] = {};
  const IrsSamplePtr first(memory, 0);
  IrsRas small = IrsCreateRasAlpha(IrsRasSpec(RGB, IgcRect(0, 0, 4, 4)));
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"alpha raster of 50000 x 50000", [] { IrsCreateRasAlpha(IrsRasSpec(RGB, IgcRect(0, 0, 50000, 50000))); }},
      {"colour row step", [] { IrsCreateRasAlpha(IrsRasSpec(RGB, IgcRect(0, 0, 2, 2)), {}, IgcXY(3, 0x40000000)); }},
      {"alpha row step",
       [] { IrsCreateRasAlpha(IrsRasSpec(RGB, IgcRect(0, 0, 2, 2)), {}, IgcXY(), IgcXY(1, 0x7fffffff)); }},
      {"caller colour memory",
       [&] {
         IrsCreateRasAlphaOnMemory(IrsRasSpec(RGB, IgcRect(0, 0, 2, 2)), IgcXY(3, 0x40000000), &first, IgcXY(),
                                   nullptr);
       }},
      {"caller alpha memory",
       [&] {
         IrsCreateRasAlphaOnMemory(IrsRasSpec(RGB, IgcRect(0, 0, 2, 2)), IgcXY(), nullptr, IgcXY(1, 0x7fffffff),
                                   &first);
       }},
      {"index raster of 50000 x 50000",
       [] { IrsCreateRasIndexed(IrsRasSpec(Index, IgcRect(0, 0, 50000, 50000)), colormapOf(2)); }},
      {"copy with a row step", [&] { IrsRasCopyWithIncs(small, IgcXY(3, 0x40000000)); }},
      {"copy with an alpha row step", [&] { IrsRasCopyWithAlphaIncs(small, IgcXY(), IgcXY(1, 0x7fffffff)); }},
  };
  for (const Case& k : cases) EXPECT_TRUE(raisesOverflow(k.make)) << k.name;
}

// Makes copies with new increments from several kinds of source and compares colour and alpha
// pixel by pixel. Position and scale must survive, and the copy needs a real alpha plane even
// where the source keeps its alpha another way.
TEST(IrsRas, CopiesWithIncrementsKeepTheAlpha) {
  // Sources whose alpha counts, at (10, 20)-(14, 23) with scale 0.5.
  const IgcRect rect(10, 20, 14, 23);
  // A view built directly on a buffer is not yet at the test rectangle, so it is moved there and
  // given the common scale before use.
  auto placedAt = [&](IrsRas v) {
    v.moveTo(rect.minXY());
    v.setScale(0.5);
    return v;
  };
  auto rasterAlpha = [&] {
    IrsRas v = IrsCreateRasAlpha(IrsRasSpec(RGB, rect, 0.5));
    paint(v);
    return v;
  };
  auto standard = [&] {
    IrsRas v = IrsCreateRasStandard(IrsRasSpec(RGB, rect, 0.5));
    // Alpha is switched on before painting, because paint() writes alpha as well as colour.
    v.buf()->setHasAlpha(true);
    paint(v);
    return v;
  };
  struct Source {
    const char* name;
    std::function<IrsRas()> make;
  };
  const Source sources[] = {
      {"raster with alpha plane", rasterAlpha},
      {"part of one", [&] { return IrsRas(rasterAlpha(), IgcRect(11, 21, 13, 23)); }},
      {"interleaved alpha",
       [&] {
         IrsRas v = placedAt(IrsRas(new IrsTestAlphaBuf(RGB, IgcXY(4, 3))));
         paint(v);
         return v;
       }},
      {"standard buffer", standard},
      {"inverted alpha plane",
       [&] {
         IrsRas v = standard();
         // The alpha view shares the matte with v, so inverting it changes what v reports as its
         // matte type. The copies must still read the same alpha as this source.
         IrsRas(v.alpha()).invertMatte();
         EXPECT_EQ(v.matteType(), IrsPixelType(MatteInv));
         return v;
       }},
      {"solid",
       [&] {
         IrsRas v = IrsCreateRasSolidSpec(IrsRasSpec(RGB, rect, 0.5));
         v.fillColor(50, 60, 70, 0, 0);
         v.fillAlpha(rect, 128);
         return v;
       }},
  };
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    const IrsRas src = s.make();
    ASSERT_TRUE(src.usesAlpha());
    const IgcRect r = src.rect();
    // Row steps are derived from the width of the source, which is 2 for the partial view and 4
    // for the others.
    const int w = r.x1 - r.x0;
    struct Copy {
      IrsRas view;
      IgcXY incs, alphaIncs;
    };
    // Covers a wider pixel step, a negative one that stores each row from right to left, the
    // natural default for (0, 0) and a separately chosen alpha layout. Where no alpha increments
    // are given, the plane gets (1, w), for example (1, 4) for a width of 4.
    const Copy copies[] = {
        {IrsRasCopyWithIncs(src, IgcXY(4, 4 * w)), IgcXY(4, 4 * w), IgcXY(1, w)},
        {IrsRasCopyWithIncs(src, IgcXY(-3, 3 * w)), IgcXY(-3, 3 * w), IgcXY(1, w)},
        {IrsRasCopyWithIncs(src, IgcXY()), IgcXY(3, 3 * w), IgcXY(1, w)},
        {IrsRasWithIncs(src, IgcXY(5, 5 * w)), IgcXY(5, 5 * w), IgcXY(1, w)},
        {IrsRasCopyWithAlphaIncs(src, IgcXY(4, 4 * w), IgcXY(2, 2 * w)), IgcXY(4, 4 * w), IgcXY(2, 2 * w)},
    };
    for (const Copy& c : copies) {
      SCOPED_TRACE(testing::Message() << c.incs << " " << c.alphaIncs);
      EXPECT_NE(c.view.buf(), src.buf());
      EXPECT_EQ(c.view.rect(), r);
      EXPECT_EQ(c.view.scale(), 0.5);
      EXPECT_EQ(c.view.increments(), c.incs);
      // Stops here if the plane is missing, since the comparisons that follow would have nothing
      // to read.
      ASSERT_TRUE(c.view.hasAlpha());
      EXPECT_EQ(c.view.alphaIncrements(), c.alphaIncs);
      for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x)
          EXPECT_EQ(rgba(c.view, IgcPos(x, y)), rgba(src, IgcPos(x, y))) << x << "," << y;
    }
  }
}

// RGB and CMYK are the premultiplied types, RGBU and CMYKU their unpremultiplied partners. The
// copy function makes a new buffer regardless, the other shares the source if its type already
// fits, and without alpha only the type changes.
TEST(IrsRas, PremultipliedCopies) {
  // Two pixels: (200, 100, 50) under alpha 128, (90, 200, 0) under alpha 100.
  auto make = [](PixelTypeId t, bool alpha) {
    IrsRas v = alpha ? IrsCreateRasAlpha(IrsRasSpec(t, IgcRect(5, 5, 7, 6), 0.25))
                     : IrsCreateRasRaster(IrsRasSpec(t, IgcRect(5, 5, 7, 6), 0.25));
    IrsSamples c0, c1, a0, a1;
    c0.set(IgcDtBit8Id, 200, 100, 50, 0, 0);
    c1.set(IgcDtBit8Id, 90, 200, 0, 0, 0);
    a0.set(IgcDtBit8Id, 128, 0, 0, 0, 0);
    a1.set(IgcDtBit8Id, 100, 0, 0, 0, 0);
    v.buf()->writePixelValue(IgcPos(0, 0), c0);
    v.buf()->writePixelValue(IgcPos(1, 0), c1);
    if (alpha) {
      v.buf()->writeAlphaValue(IgcPos(0, 0), a0);
      v.buf()->writeAlphaValue(IgcPos(1, 0), a1);
    }
    return v;
  };
  struct Case {
    const char* name;
    PixelTypeId source;
    bool alpha;
    bool premultiplied;
    PixelTypeId result;
    bool shared;  // IrsRasInPremultiplied returns the source
    // Premultiplying gives 200 * 128 / 255 = 100.4, rounded to 100. The way back gives 50 * 255 /
    // 128 = 99.6, rounded to 100, and 200 * 255 / 128 = 398, limited to 255, so a round trip does
    // not restore such colours.
    std::vector<int> first, second;
  };
  const Case cases[] = {
      {"premultiply", RGBU, true, true, RGB, false, {100, 50, 25, 128}, {35, 78, 0, 100}},
      {"unpremultiply", RGB, true, false, RGBU, false, {255, 199, 100, 128}, {230, 255, 0, 100}},
      {"already premultiplied", RGB, true, true, RGB, true, {200, 100, 50, 128}, {90, 200, 0, 100}},
      {"already unpremultiplied", RGBU, true, false, RGBU, true, {200, 100, 50, 128}, {90, 200, 0, 100}},
      {"no alpha: the partner type only", RGBU, false, true, RGB, false, {200, 100, 50, 255}, {90, 200, 0, 255}},
      {"no alpha, CMYK", CMYK, false, false, CMYKU, false, {200, 100, 50, 255}, {90, 200, 0, 255}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const IrsRas src = make(k.source, k.alpha);
    const std::vector<int> before = rgba(src, IgcPos(5, 5));
    const IrsRas copy = IrsRasPremultipliedCopy(src, k.premultiplied);
    const IrsRas when = IrsRasInPremultiplied(src, k.premultiplied);
    EXPECT_NE(copy.buf(), src.buf());
    EXPECT_EQ(when.buf() == src.buf(), k.shared);
    for (const IrsRas& v : {copy, when}) {
      EXPECT_EQ(v.pixelType(), IrsPixelType(k.result));
      EXPECT_EQ(v.rect(), src.rect());
      EXPECT_EQ(v.scale(), 0.25);
      EXPECT_EQ(v.usesAlpha(), k.alpha);
      EXPECT_EQ(rgba(v, IgcPos(5, 5)), k.first);
      EXPECT_EQ(rgba(v, IgcPos(6, 5)), k.second);
    }
    EXPECT_EQ(rgba(src, IgcPos(5, 5)), before);  // the source is left alone
  }
  // A matte has no colour to multiply; a type without partner raises.
  IrsRas matte = IrsCreateRasRaster(IrsRasSpec(Matte, IgcRect(0, 0, 2, 1)));
  matte.fillColor(77, 0, 0, 0, 0);
  const IrsRas m = IrsRasPremultipliedCopy(matte, true);
  EXPECT_EQ(m.pixelType(), IrsPixelType(Matte));
  EXPECT_EQ(rgba(m, IgcPos(1, 0))[0], 77);
  const IrsRas generic = IrsCreateRasRaster(IrsRasSpec(GenericThree, IgcRect(0, 0, 2, 1)));
  // A type without a partner raises only when the unpremultiplied form is wanted. Asked for the
  // premultiplied form it counts as fitting already, and its own buffer is returned.
  EXPECT_EQ(IrsCatchRaise([&] { IrsRasInPremultiplied(generic, false); }).description,
            IrsUnsupportedText("There is no (un)premultiplied type for GenericThree."));
  EXPECT_EQ(IrsRasInPremultiplied(generic, true).buf(), generic.buf());
}

// An allocator passed to a creator or copy function must serve the alpha plane as well as the
// colour plane, and the new buffer must keep it for later. Block counts reveal a plane that came
// from elsewhere.
TEST(IrsRas, AllocatorsReachEveryPlaneOfTheNewBuffer) {
  IrsRas withAlpha = IrsCreateRasAlpha(IrsRasSpec(RGB, IgcRect(0, 0, 40, 30)));
  IrsRas rgbu = IrsCreateRasAlpha(IrsRasSpec(RGBU, IgcRect(0, 0, 40, 30)));
  const IrsRas map = colormapOf(4);
  struct Case {
    const char* name;
    std::function<IrsRas(IgcSmartPointer<IgcAllocator>)> make;
    // The indexed raster expects one block: it has no alpha plane, and its palette is the existing
    // buffer of the map.
    int blocks;  // colour plane and alpha plane
  };
  const Case cases[] = {
      {"raster with alpha", [](auto a) { return IrsCreateRasAlpha(IrsRasSpec(RGB, IgcRect(0, 0, 40, 30)), a); }, 2},
      {"indexed", [&](auto a) { return IrsCreateRasIndexed(IrsRasSpec(Index, IgcRect(0, 0, 40, 30)), map, a); }, 1},
      {"copy with increments", [&](auto a) { return IrsRasCopyWithIncs(withAlpha, IgcXY(4, 160), a); }, 2},
      {"copy with both increments",
       [&](auto a) { return IrsRasCopyWithAlphaIncs(withAlpha, IgcXY(4, 160), IgcXY(2, 80), a); }, 2},
      {"premultiplied copy", [&](auto a) { return IrsRasPremultipliedCopy(rgbu, true, a); }, 2},
      {"premultiplied when needed", [&](auto a) { return IrsRasInPremultiplied(rgbu, true, a); }, 2},
  };
  for (const Case& k : cases) {
    // A new allocator for each case starts the count afresh. The raw pointer is kept only to read
    // the counter, while the smart pointer holds the object.
    auto* counting = new IrsTestCountingAllocator;
    const IgcSmartPointer<IgcAllocator> a(counting);
    const IrsRas v = k.make(a);
    EXPECT_EQ(counting->allocations.load(), k.blocks) << k.name;
    EXPECT_EQ(v.buf()->allocator().get(), counting) << k.name;
  }
}
