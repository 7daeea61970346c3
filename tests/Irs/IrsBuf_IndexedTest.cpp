// Indexed buffers: colour map rules, index reads and writes, colours through
// the colour map, fills, reorientation, duplicates and dumps.

#include "Irs/IrsBuf_Indexed.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Irs/IrsBufAccess.h"
#include "Irs/IrsBuf_Raster.h"
#include "Irs/IrsRas.h"
#include "Support/IrsRaise.h"

using namespace Irs;

namespace {

// Creation, the guarded map change and duplication into a narrower index type all refuse with this
// text. The tests compare it whole, through IrsUnsupportedText.
const char* kCmap = "Colormap buffer with wrong rect, pixeltype, or other";

// Makes a colour map whose colours reveal their entry: entry 3 reads (3, 6, 252). Only row 0 and
// at most 256 entries are written, so the large maps serve the size rules alone. The tests look up
// colours only at low indices, where 2i still fits a byte.
IgcSmartPointer<IrsBuf> cmap(int n, int rows = 1, PixelTypeId t = RGB) {
  IgcSmartPointer<IrsBuf> b;
  IrsBuf_Raster::createWithAllocator(b, IrsRasSpec(t, IgcRect(0, 0, n, rows)), {}, IgcXY());
  // Entry i: (i, 2i, 255 - i).
  for (int i = 0; i < n && i < 256; ++i) {
    IrsSamples s;
    s.set(IgcDtBit8Id, i, 2 * i, 255 - i, 0, 0);
    b->writePixelValue(IgcPos(i, 0), s);
  }
  return b;
}

// Raises when the map breaks the size rules for t, so a test that wants a working buffer must pass
// a map that fits.
IgcSmartPointer<IrsBuf> indexed(PixelTypeId t, int w, int h, IrsBuf* map) {
  IgcSmartPointer<IrsBuf> b;
  IrsBuf_Indexed::create(b, IrsRasSpec(t, IgcRect(0, 0, w, h)), map);
  return b;
}

// The cast is unchecked: pass only buffers known to come from IrsBuf_Indexed::create.
IrsBuf_Indexed* asIndexed(const IgcSmartPointer<IrsBuf>& b) { return static_cast<IrsBuf_Indexed*>(b.get()); }

// An index in the layout of a sample block (packed: the top bits of byte 0).
IrsSamples indexBlock(PixelTypeId t, int i) {
  // The data type comes from component 0 of the index type, so the value is packed as the buffer
  // expects it: 5 as Index4 gives 0x50 in byte 0.
  IrsSamples s;
  s.set(IrsMapDataType(IrsPixelType(t).componentMap(0)), i, 0, 0, 0, 0);
  return s;
}

// Undoes the packing of indexBlock. The shift also drops the low bits, which a read leaves as they
// were: 0x5C >> 4 is 5. The position must lie inside the buffer, since a read outside writes
// nothing into s.
int indexAt(const IrsBuf* b, int x, int y) {
  IrsSamples s;
  b->readPixelValue(IgcPos(x, y), s);
  switch (b->pixelType().id()) {
    case Index1:
      return s.bytes()[0] >> 7;
    case Index2:
      return s.bytes()[0] >> 6;
    case Index4:
      return s.bytes()[0] >> 4;
    // A 16-bit index fills two bytes in the machine's own order; memcpy reads them without asking
    // for alignment.
    case Index16: {
      uint16_t v;
      std::memcpy(&v, s.bytes(), 2);
      return v;
    }
    default:
      return s.bytes()[0];
  }
}

// The block is filled with 0xEE first, so a lookup that writes nothing comes back as three 0xEE
// values and cannot pass for a colour.
std::vector<int> colorAt(const IrsBuf* b, int x, int y) {
  IrsSamples s;
  std::memset(s.bytes(), 0xEE, IrsSamples::kBytes);
  b->readPixelValueIndexed(IgcPos(x, y), s);
  return {s.bytes()[0], s.bytes()[1], s.bytes()[2]};
}

}  // namespace

// A map needs one row and between 1 and 2^bits entries, so Index2 takes up to 4 and Index up to
// 256. A shorter map is allowed; an empty one or a second row is not.
TEST(IrsBuf_Indexed, ColormapSizeRules) {
  struct Case {
    PixelTypeId type;
    int entries, rows;
    bool ok;
  } cases[] = {
      {Index1, 2, 1, true},  {Index1, 3, 1, false},     {Index1, 1, 1, true},       {Index1, 2, 2, false},
      {Index2, 4, 1, true},  {Index2, 5, 1, false},     {Index4, 16, 1, true},      {Index4, 17, 1, false},
      {Index, 1, 1, true},   {Index, 256, 1, true},     {Index, 257, 1, false},     {Index, 0, 1, false},
      {Index, 16, 2, false}, {Index16, 65536, 1, true}, {Index16, 65537, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(IrsPixelType(c.type).name()) + " " + std::to_string(c.entries) + "x" +
                 std::to_string(c.rows));
    IgcSmartPointer<IrsBuf> map = cmap(c.entries, c.rows);
    // Taken before creation, so that a refused create can be shown to leave no reference to the
    // map behind.
    const int count = map->refCount();
    IgcSmartPointer<IrsBuf> out;
    const IrsRaised e =
        IrsCatchRaise([&] { IrsBuf_Indexed::create(out, IrsRasSpec(c.type, IgcRect(0, 0, 4, 4)), map.get()); });
    if (c.ok) {
      EXPECT_FALSE(e.raised) << e.description;
      ASSERT_TRUE(out);
      EXPECT_EQ(out->colormap().get(), map.get());
      EXPECT_FALSE(out->hasContents());
    } else {
      EXPECT_TRUE(e.unsupported);
      EXPECT_EQ(e.description, IrsUnsupportedText(kCmap));
      EXPECT_FALSE(out);
      EXPECT_EQ(map->refCount(), count);
    }
  }
  IgcSmartPointer<IrsBuf> out;
  // A null map is refused with the same text as a map of the wrong size.
  EXPECT_EQ(
      IrsCatchRaise([&] { IrsBuf_Indexed::create(out, IrsRasSpec(Index, IgcRect(0, 0, 4, 4)), nullptr); }).description,
      IrsUnsupportedText(kCmap));
  IgcSmartPointer<IrsBuf> map = cmap(4);
  // Four entries would suit an index type; here the buffer's own type is at fault, hence the other
  // text.
  EXPECT_EQ(
      IrsCatchRaise([&] { IrsBuf_Indexed::create(out, IrsRasSpec(RGB, IgcRect(0, 0, 4, 4)), map.get()); }).description,
      IrsUnsupportedText("Unexpected IrsPixeltype"));
  // The guarded change checks the same rules; the plain one does not.
  IgcSmartPointer<IrsBuf> two = cmap(2);
  IgcSmartPointer<IrsBuf> b = indexed(Index1, 3, 3, two.get());
  IgcSmartPointer<IrsBuf> wide = cmap(3);
  // Three entries are one too many for 1-bit indices. The refusal must leave the old map in place.
  EXPECT_EQ(IrsCatchRaise([&] { b->changeColormap(wide.get()); }).description, IrsUnsupportedText(kCmap));
  EXPECT_EQ(b->colormap().get(), two.get());
  b->setColormap(wide.get());
  EXPECT_EQ(b->colormap().get(), wide.get());
}

TEST(IrsBuf_Indexed, IndicesInTheirPackedPlaces) {
  // 4-bit indices, width 10: index 5 at (3, 2) is sample 23, the low nibble
  // of byte 11; the high nibble keeps its value.
  IgcSmartPointer<IrsBuf> map = cmap(16);
  IgcSmartPointer<IrsBuf> b = indexed(Index4, 10, 3, map.get());
  // Increments count samples, not bytes, and rows are not padded: (3, 2) is 2 * 10 + 3 = 23.
  EXPECT_EQ(b->increments(), IgcXY(1, 10));
  uint8_t* mem = asIndexed(b)->firstSample().bytePtr();
  // Byte 11 holds samples 22 and 23. Seeding the high nibble shows that the write changes its own
  // four bits only.
  mem[11] = 0xA0;
  b->writePixelValue(IgcPos(3, 2), indexBlock(Index4, 5));
  EXPECT_EQ(mem[11], 0xA5);
  EXPECT_TRUE(b->hasContents());
  IrsSamples s;
  s.bytes()[0] = 0x0C;  // the low bits of the caller's byte are kept
  s.bytes()[1] = 0x77;
  b->readPixelValue(IgcPos(3, 2), s);
  EXPECT_EQ(s.bytes()[0], 0x5C);
  EXPECT_EQ(s.bytes()[1], 0x77);
  IrsSample one;
  // Sample 22 is the high nibble seeded above, so 0xA must come back although component 2 does not
  // exist in an index type.
  b->readSample(IgcPos(2, 2), one, 2);  // the component is not used
  EXPECT_EQ(one.bytes()[0] >> 4, 0xA);
  // The other widths.
  for (PixelTypeId t : {Index1, Index2, Index, Index16}) {
    SCOPED_TRACE(IrsPixelType(t).name());
    const int maxIndex = t == Index1 ? 1 : t == Index2 ? 3 : t == Index ? 255 : 65535;
    // For Index16 the map has 300 entries while index 65535 is written: index writes are not
    // checked against the map.
    IgcSmartPointer<IrsBuf> m = cmap(t == Index16 ? 300 : maxIndex + 1);
    IgcSmartPointer<IrsBuf> x = indexed(t, 7, 2, m.get());
    // In width 7, (5, 1) is sample 12. Its neighbours 11 and 13 are read back below, because with
    // 1-bit indices all three share a byte.
    x->writePixelValue(IgcPos(5, 1), indexBlock(t, maxIndex));
    x->writeSample(IgcPos(6, 1), IrsSample(), 0);
    EXPECT_EQ(indexAt(x.get(), 5, 1), maxIndex);
    EXPECT_EQ(indexAt(x.get(), 4, 1), 0);
    EXPECT_EQ(indexAt(x.get(), 6, 1), 0);
  }
}

TEST(IrsBuf_Indexed, OutsideTheBufferNothingHappens) {
  IgcSmartPointer<IrsBuf> map = cmap(4);
  IgcSmartPointer<IrsBuf> b = indexed(Index2, 5, 2, map.get());
  // One position just past each of the four edges.
  for (IgcPos p : {IgcPos(-1, 0), IgcPos(5, 0), IgcPos(0, 2), IgcPos(0, -1)}) {
    b->writePixelValue(p, indexBlock(Index2, 3));
    IrsSamples s;
    std::memset(s.bytes(), 0xEE, IrsSamples::kBytes);
    b->readPixelValue(p, s);
    EXPECT_EQ(s.bytes()[0], 0xEE);
  }
  // An ignored write must not mark the buffer as written either.
  EXPECT_FALSE(b->hasContents());
  const uint8_t* mem = asIndexed(b)->firstSample().bytePtr();
  // The whole plane is searched because a missed range check could hit another pixel: (5, 0) in
  // width 5 would be sample 5, which is (0, 1).
  for (int i = 0; i < b->colorByteSize(); ++i) EXPECT_EQ(mem[i], 0);
}

TEST(IrsBuf_Indexed, ColoursComeThroughTheColormap) {
  IgcSmartPointer<IrsBuf> map = cmap(10);
  IgcSmartPointer<IrsBuf> b = indexed(Index, 4, 1, map.get());
  b->writePixelValue(IgcPos(1, 0), indexBlock(Index, 3));
  b->writePixelValue(IgcPos(2, 0), indexBlock(Index, 200));  // beyond the map
  // Index 3 gives entry 3. The unwritten pixel below holds index 0 and so shows entry 0, not
  // black; index 200 has no entry in a map of 10, and the caller's block stays as it was.
  EXPECT_EQ(colorAt(b.get(), 1, 0), (std::vector<int>{3, 6, 252}));
  EXPECT_EQ(colorAt(b.get(), 0, 0), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(colorAt(b.get(), 2, 0), (std::vector<int>{0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(b->colorPixelType(), IrsPixelType(RGB));
  EXPECT_EQ(b->mattePixelType(), IrsPixelType(Matte));
  EXPECT_FALSE(b->usesAlpha());
  EXPECT_FALSE(b->hasAlpha());
  IgcSmartPointer<CvxColorSpace> cs = new CvxColorSpace(1);
  // Changed on the map and read through the index buffer, which shows that the buffer answers with
  // the map's colour space.
  map->changeColorSpace(cs);
  EXPECT_EQ(b->colorSpace().get(), cs.get());
  // Alpha belongs to the colour map: the index plane has none.
  IrsBufAlphaReadAccess<unsigned char> acc;
  EXPECT_EQ(IrsCatchRaise([&] { acc.open(IrsRasConst(b), IgcRect(0, 0, 1, 1)); }).description,
            IrsUnsupportedText("IrsBuf: Illegal call or undefined virtual"));
  IrsSample a;
  // Writing alpha raises, but reading it does not: the sample comes back as 255, opaque.
  EXPECT_EQ(IrsCatchRaise([&] { b->writeAlphaSample(IgcPos(0, 0), a); }).description,
            IrsUnsupportedText("Illegal operation on indexed buffer"));
  b->readAlphaSample(IgcPos(0, 0), a);
  EXPECT_EQ(a.bytes()[0], 255);
  EXPECT_EQ(b->valueCase(), Raster);
}

TEST(IrsBuf_Indexed, Fill) {
  IgcSmartPointer<IrsBuf> map = cmap(4);
  IgcSmartPointer<IrsBuf> b = indexed(Index2, 9, 3, map.get());
  // Right and bottom edges are exclusive, so x 3 to 5 of row 1 change. These are samples 12 to 14;
  // sample 15 shares their byte and must stay 0.
  b->fill(IgcRect(3, 1, 6, 2), indexBlock(Index2, 2));
  EXPECT_TRUE(b->hasContents());
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(indexAt(b.get(), x, y), (y == 1 && x >= 3 && x < 6) ? 2 : 0) << x << "," << y;
  // A rectangle reaching outside is cut to the buffer.
  b->fill(IgcRect(7, -5, 20, 1), indexBlock(Index2, 3));
  EXPECT_EQ(indexAt(b.get(), 8, 0), 3);
  EXPECT_EQ(indexAt(b.get(), 6, 0), 0);
  b->fill(IgcRect(2, 2, 2, 3), indexBlock(Index2, 1));  // empty
  EXPECT_EQ(indexAt(b.get(), 2, 2), 0);
}

TEST(IrsBuf_Indexed, Reorientation) {
  // 3 x 2 8-bit indices, increments (1, 3), turned by (x, y) -> (-y, x).
  IgcSmartPointer<IrsBuf> map = cmap(10);
  IgcSmartPointer<IrsBuf> b = indexed(Index, 3, 2, map.get());
  // Each pixel holds its own sample number, so an index read later tells which old pixel is there.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) b->writePixelValue(IgcPos(x, y), indexBlock(Index, y * 3 + x));
  const IrsSamplePtr first = asIndexed(b)->firstSample();
  b->changeOrientation(IgcSymmetry(1));
  EXPECT_EQ(b->dim(), IgcXY(2, 3));
  // A step in the new x goes back one old row (-3), a step in the new y goes one old pixel on
  // (+1). The first sample therefore moves to old (0, 1).
  EXPECT_EQ(b->increments(), IgcXY(-3, 1));
  EXPECT_EQ(indexAt(b.get(), 0, 0), 3);  // old (0, 1)
  EXPECT_EQ(indexAt(b.get(), 1, 0), 0);  // old (0, 0)
  EXPECT_EQ(indexAt(b.get(), 0, 2), 5);  // old (2, 1)
  // Symmetry 3 undoes symmetry 1, so increments and first sample must return exactly, down to the
  // bit offset.
  b->changeOrientation(IgcSymmetry(3));
  EXPECT_EQ(b->dim(), IgcXY(3, 2));
  EXPECT_EQ(b->increments(), IgcXY(1, 3));
  EXPECT_EQ(asIndexed(b)->firstSample().bytePtr(), first.bytePtr());
  EXPECT_EQ(asIndexed(b)->firstSample().bitOffset(), first.bitOffset());
  // Packed indices: a mirror of a 1-bit row.
  IgcSmartPointer<IrsBuf> m2 = cmap(2);
  IgcSmartPointer<IrsBuf> bits = indexed(Index1, 5, 1, m2.get());
  bits->writePixelValue(IgcPos(0, 0), indexBlock(Index1, 1));
  // Symmetry 7 mirrors x: the set bit moves from pixel 0 to pixel 4.
  bits->changeOrientation(IgcSymmetry(7));
  EXPECT_EQ(indexAt(bits.get(), 4, 0), 1);
  EXPECT_EQ(indexAt(bits.get(), 0, 0), 0);
}

TEST(IrsBuf_Indexed, Duplicate) {
  IgcSmartPointer<IrsBuf> map = cmap(8);
  IgcSmartPointer<IrsBuf> b = indexed(Index, 4, 2, map.get());
  IgcSmartPointer<IrsBuf> d;
  // The duplicate shares the map rather than copying it.
  b->duplicate(d, IrsRasSpec(Index, IgcRect(0, 0, 4, 2)));
  EXPECT_EQ(d->colormap().get(), map.get());
  EXPECT_FALSE(d->hasContents());  // nothing copied without contents
  b->writePixelValue(IgcPos(3, 1), indexBlock(Index, 7));
  b->duplicate(d, IrsRasSpec(Index, IgcRect(0, 0, 4, 2)));
  EXPECT_NE(d.get(), b.get());
  EXPECT_EQ(indexAt(d.get(), 3, 1), 7);
  // To the colour map's type: a raster of the colours.
  b->duplicate(d, IrsRasSpec(RGB, IgcRect(0, 0, 4, 2)));
  EXPECT_EQ(dynamic_cast<IrsBuf_Indexed*>(d.get()), nullptr);
  EXPECT_EQ(d->pixelType(), IrsPixelType(RGB));
  IrsSamples s;
  d->readPixelValue(IgcPos(3, 1), s);
  EXPECT_EQ((std::vector<int>{s.bytes()[0], s.bytes()[1], s.bytes()[2]}), (std::vector<int>{7, 14, 248}));
  d->readPixelValue(IgcPos(0, 0), s);
  EXPECT_EQ((std::vector<int>{s.bytes()[0], s.bytes()[1], s.bytes()[2]}), (std::vector<int>{0, 0, 255}));
  // A narrower index type must suit the shared colour map.
  EXPECT_EQ(IrsCatchRaise([&] { b->duplicate(d, IrsRasSpec(Index2, IgcRect(0, 0, 4, 2))); }).description,
            IrsUnsupportedText(kCmap));
}

TEST(IrsBuf_Indexed, Dumps) {
  IgcSmartPointer<IrsBuf> map = cmap(256);
  IgcSmartPointer<IrsBuf> b = indexed(Index, 2, 1, map.get());
  b->writePixelValue(IgcPos(0, 0), indexBlock(Index, 7));
  b->writePixelValue(IgcPos(1, 0), indexBlock(Index, 200));
  std::ostringstream os;
  b->dumpContents(os);
  EXPECT_EQ(os.str(), "### IrsBuf_Indexed dump:\nAll pixels:\n|  7|200|\n");
  std::ostringstream ascii;
  b->dumpAscii(ascii, "L");
  const std::string s = ascii.str();
  // rfind with position 0 matches at the start only, so this tests the prefix.
  EXPECT_EQ(s.rfind("\n\nASCII DUMP OF IrsBuf_Indexed: L\npixelTypeD:  Index\ndimD:  ", 0), 0u) << s;
  EXPECT_NE(s.find("\nhasContentsFlag():  1\nPixel values:\ny0: 7 200 \n\nCmap follows as complete separate dump\n"
                   "\n\nASCII DUMP OF IrsBuf_Raster: L\n"),
            std::string::npos)
      << s;
  // Two 8-bit indices; the map's bytes are not counted.
  EXPECT_EQ(b->byteSize(), 2);
}

TEST(IrsBuf_Indexed, DuplicatesKeepTheirIndices) {
  // Repeated colours (entries 2 and 5 alike, entry 6 as 1) and a map that is
  // not RGB: the indices are copied, not found again by colour.
  IgcSmartPointer<IrsBuf> repeated = cmap(8);
  IrsSamples s;
  // Entry 5 now has the colour of entry 2, and entry 6 that of entry 1. A search by colour could
  // not tell them apart, so index 5 might come back as 2.
  s.set(IgcDtBit8Id, 2, 4, 253, 0, 0);
  repeated->writePixelValue(IgcPos(5, 0), s);
  s.set(IgcDtBit8Id, 1, 2, 254, 0, 0);
  repeated->writePixelValue(IgcPos(6, 0), s);
  for (PixelTypeId mapType : {RGB, BGR, CMYK}) {
    IgcSmartPointer<IrsBuf> map = mapType == RGB ? repeated : cmap(8, 1, mapType);
    IgcSmartPointer<IrsBuf> b = indexed(Index, 4, 2, map.get());
    // Uses all eight entries, in falling order from 7 at (0, 0).
    for (int i = 0; i < 8; ++i) b->writePixelValue(IgcPos(i % 4, i / 4), indexBlock(Index, 7 - i));
    // Mode 1 lets duplicate make the target; mode 2 converts into a ready buffer that shares the
    // same map.
    for (int mode : {1, 2}) {
      IgcSmartPointer<IrsBuf> d;
      if (mode == 1) {
        b->duplicate(d, IrsRasSpec(Index, IgcRect(0, 0, 4, 2)));
      } else {
        d = indexed(Index, 4, 2, map.get());
        IrsRas(d).convert(IrsRasConst(b), 2);
      }
      for (int i = 0; i < 8; ++i)
        EXPECT_EQ(indexAt(d.get(), i % 4, i / 4), 7 - i) << IrsPixelTypeName(mapType) << " mode " << mode;
    }
  }
}
