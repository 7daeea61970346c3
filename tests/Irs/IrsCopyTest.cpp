// The raster copy: alpha settlement, plane copies, overlap, colormaps.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "Irs/IrsBufAccess.h"
#include "Irs/IrsBuf_Raster.h"
#include "Irs/IrsBuf_Standard.h"
#include "Irs/IrsRas.h"
#include "Support/IrsTestRetyped.h"
#include "Support/IrsRaise.h"
#include "Support/IrsTestAlphaBuf.h"

using namespace Irs;

namespace {


// The tests lean on a fresh raster reading as zero and reporting no contents, so that a later
// nonzero pixel or a true hasContents() proves that something was written.
IrsRas raster(PixelTypeId t, IgcRect r) { return IrsCreateRasRaster(IrsRasSpec(t, r)); }

// Takes view coordinates and adds the view's offset, because the buffer is addressed in its own
// coordinates. The component map's data type decides how wide the samples are. At most three
// samples can be given; the last two are set to zero.
void put(const IrsRasConst& v, int x, int y, int a, int b = 0, int c = 0) {
  IrsSamples s;
  s.set(IrsMapDataType(v.pixelType().componentMap(0)), a, b, c, 0, 0);
  v.buffer()->writePixelValue(IgcPos(x, y) + v.offset(), s);
}

// Counterpart of put() with the same shift from view to buffer coordinates. It goes through
// readPixelValue, so inverted types give their plain value and not the stored bits.
IrsSamples at(const IrsRasConst& v, int x, int y) {
  IrsSamples s;
  v.buffer()->readPixelValue(IgcPos(x, y) + v.offset(), s);
  return s;
}

// Reads n bits starting at an absolute bit number, counting from the most significant bit of each
// byte. The field must not cross a byte boundary. For bit 10 and n = 1 it takes byte 1 and shifts
// right by 8 - 1 - 2 = 5.
unsigned field(const uint8_t* b, int64_t bit, int n) { return (b[bit >> 3] >> (8 - n - (bit & 7))) & ((1u << n) - 1); }

}  // namespace

TEST(IrsCopy, SameTypeCopyOverTheIntersection) {
  // The samples hold x, y and x + y, so a pixel taken from the wrong place shows up. The
  // rectangles share x and y from 4 to 7: (5, 6) must carry 6 in its second sample and (7, 7) must
  // carry 14 in its third.
  IrsRas src = raster(RGB, IgcRect(0, 0, 8, 8));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) put(src, x, y, x, y, x + y);
  IrsRas dst = raster(RGB, IgcRect(4, 4, 12, 12));
  dst.copy(src);
  EXPECT_EQ(at(dst, 5, 6).bytes()[1], 6);
  EXPECT_EQ(at(dst, 7, 7).bytes()[2], 14);
  EXPECT_EQ(at(dst, 8, 8).bytes()[0], 0);  // outside the source
  EXPECT_TRUE(dst.buf()->hasContents());
}

TEST(IrsCopy, DisjointOrTouchingRectsWriteNothing) {
  IrsRas src = raster(RGB, IgcRect(0, 0, 4, 4));
  // Right and bottom edges are exclusive: a source ending at x = 4 and a destination starting at x
  // = 4 share no pixel. Checking hasContents() rather than pixels also catches an empty copy that
  // marks the buffer as written.
  for (IgcRect r : {IgcRect(4, 0, 8, 4), IgcRect(10, 10, 12, 12)}) {
    IrsRas dst = raster(RGB, r);
    dst.copy(src);
    EXPECT_FALSE(dst.buf()->hasContents());
  }
}

TEST(IrsCopy, ViewsReachingOutsideTheirBuffersTouchOnlyTheBuffers) {
  IrsRas src = raster(BW, IgcRect(0, 0, 4, 4));
  for (int i = 0; i < 16; ++i) put(src, i % 4, i / 4, 100 + i);
  IrsRas dst = raster(BW, IgcRect(0, 0, 4, 4));
  // Both views claim far more than the 4 by 4 pixels behind them, so the copy has to clip to both
  // buffers as well as to both views. The last real pixel is number 15 and must arrive as 100 + 15
  // = 115.
  IrsRas big(dst, IgcRect(-10, -10, 20, 20));
  big.copy(IrsRasConst(src, IgcRect(-3, -3, 30, 30)));
  EXPECT_EQ(at(dst, 3, 3).bytes()[0], 115);
}

TEST(IrsCopy, RowRunsAndBlocksOfEveryWidth) {
  for (PixelTypeId t : {BW1, BW2, BW4, BW, BW16, BWD, RGB, CMYK16}) {
    IrsRas src = raster(t, IgcRect(0, 0, 13, 5));
    // Seeding with the type id gives each type its own data and makes a failure repeatable.
    std::mt19937 rng(t);
    auto* mem = src.buf()->physicalBuffer()->rwData();
    // Clearing the top two bits of every byte keeps the doubles of BWD finite: with a leading byte
    // of at most 0x3f the exponent cannot be all ones, so no NaN or infinity upsets the
    // comparison.
    for (int i = 0; i < src.buf()->colorByteSize(); ++i) mem[i] = static_cast<uint8_t>(rng() & 0x3f);
    // Whole block, a sub-rect (row runs) and a destination of other width.
    for (IgcRect r : {IgcRect(0, 0, 13, 5), IgcRect(3, 1, 10, 4)}) {
      IrsRas dst = raster(t, IgcRect(0, 0, 13, 5));
      IrsRas wide = raster(t, IgcRect(0, 0, 17, 5));
      // The view on the destination limits the copy to r; the source is passed whole.
      IrsRas(dst, r).copy(src);
      IrsRas(wide, r).copy(src);
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x) {
          const bool inside = r.containsPoint(x, y);
          // Pixels outside r must still hold the zero of a fresh raster, which shows that a run
          // did not spill past its ends.
          IrsSamples zero;
          const IrsSamples want = inside ? at(src, x, y) : zero;
          const int n = IrsPixelType(t).numComponents();
          ASSERT_TRUE(at(dst, x, y).equals(want, IrsPixelType(t).dataType(), n)) << t << " " << x << " " << y;
          ASSERT_TRUE(at(wide, x, y).equals(want, IrsPixelType(t).dataType(), n)) << t << " " << x << " " << y;
        }
    }
  }
}

TEST(IrsCopy, OneBitAtDifferentOffsetsKeepsTheBitsAround) {
  // The pattern 0xA5 mixes ones and zeros, so a stray write of either value outside the copied
  // runs can be noticed.
  std::vector<uint8_t> s(16), d(16, 0xA5);
  std::mt19937 rng(3);
  for (auto& b : s) b = static_cast<uint8_t>(rng());
  const std::vector<uint8_t> before = d;
  // The second argument is a starting bit within the first byte. Source rows begin at bits 3 and
  // 43, destination rows at bits 6 and 51, so the two sides sit differently within their bytes and
  // the data has to be shifted.
  IrsSamplePtr sp(s.data(), 3), dp(d.data(), 6);
  IrsRas src = IrsCreateRasOnMemory(IrsRasSpec(BW1, IgcRect(0, 0, 20, 2)), IgcXY(1, 40), &sp);
  IrsRas dst = IrsCreateRasOnMemory(IrsRasSpec(BW1, IgcRect(0, 0, 20, 2)), IgcXY(1, 45), &dp);
  dst.copy(src);
  for (int64_t bit = 0; bit < 128; ++bit) {
    const int64_t rel = bit - 6;
    // Bits before the first row are sent to -1 explicitly, since integer division rounds toward
    // zero and would otherwise put them in row 0. Bit 51 gives rel = 45, so row 1 and x = 0, and
    // is compared with source bit 3 + 40 = 43.
    const int64_t row = rel >= 0 ? rel / 45 : -1, x = rel >= 0 ? rel % 45 : -1;
    if (row >= 0 && row < 2 && x < 20)
      ASSERT_EQ(field(d.data(), bit, 1), field(s.data(), 3 + row * 40 + x, 1)) << bit;
    else
      ASSERT_EQ(field(d.data(), bit, 1), field(before.data(), bit, 1)) << bit;
  }
  // Equal offsets: the run copy, starting and ending inside bytes.
  std::vector<uint8_t> e(16, 0x5A);
  const std::vector<uint8_t> eBefore = e;
  IrsSamplePtr ep(e.data(), 3);
  IrsRas same = IrsCreateRasOnMemory(IrsRasSpec(BW1, IgcRect(0, 0, 20, 2)), IgcXY(1, 40), &ep);
  same.copy(src);
  for (int64_t bit = 0; bit < 128; ++bit) {
    const int64_t rel = bit - 3;
    // Source and destination now share start and row step, so a copied bit has the same number on
    // both sides. The runs are bits 3 to 22 and 43 to 62; the others must keep the 0x5A pattern.
    const bool inside = rel >= 0 && rel / 40 < 2 && rel % 40 < 20;
    ASSERT_EQ(field(e.data(), bit, 1), field(inside ? s.data() : eBefore.data(), bit, 1)) << bit;
  }
}

TEST(IrsCopy, OverlapInOneBufferInEveryDirection) {
  // The shifts cover both signs on both axes, since an overlapping copy must walk away from the
  // pixels it has yet to read. Applied to the block (3, 2) to (7, 5), they all stay inside the 10
  // by 8 buffer.
  for (IgcXY d : {IgcXY(-1, -1), IgcXY(1, 1), IgcXY(-1, 1), IgcXY(1, -1), IgcXY(-3, 0), IgcXY(2, 0), IgcXY(0, -2)}) {
    for (PixelTypeId t : {RGB, BW2}) {
      IrsRas whole = raster(t, IgcRect(0, 0, 10, 8));
      // The mask keeps the first sample within 0 to 3, which fits the two bits of BW2.
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) put(whole, x, y, (x * 7 + y * 3) & 3, 1 + x, 2 + y);
      // A snapshot in a separate buffer is needed because the copy overwrites part of its own
      // source.
      IrsRas before = raster(t, IgcRect(0, 0, 10, 8));
      before.copy(whole);
      // The destination view addresses the block moved by d: view p is buffer p - d.
      IrsRas moved(whole);
      moved.translate(IgcXY() - d);
      IrsRas dst(moved, IgcRect(3, 2, 8, 6));
      IrsRasConst src(whole, IgcRect(3, 2, 8, 6));
      dst.copy(src);
      for (int y = 2; y < 6; ++y)
        for (int x = 3; x < 8; ++x) {
          // Source pixel (x, y) has to land at (x, y) + d with its old value. For d = (1, 1),
          // pixel (3, 2) lands on (4, 3), which is itself a source pixel and must have been read
          // before that.
          const IrsSamples want = at(before, x, y);
          ASSERT_TRUE(at(whole, x + d.x, y + d.y).equals(want, IrsPixelType(t).dataType(), 3))
              << d << " " << t << " " << x << " " << y;
        }
    }
  }
}

TEST(IrsCopy, InvertingCopies) {
  struct Case {
    PixelTypeId src, dst;
    int in, out;
  };
  const Case cases[] = {{Matte2, Matte2Inv, 0, 3},
                        {Matte2, Matte2Inv, 1, 2},
                        {Matte4, Matte4Inv, 0, 15},
                        {Matte4, Matte4Inv, 6, 9},
                        {Matte, MatteInv, 200, 55}};
  for (const Case& c : cases) {
    IrsRas s = raster(c.src, IgcRect(0, 0, 3, 1));
    IrsRas d = raster(c.dst, IgcRect(0, 0, 3, 1));
    put(s, 1, 0, c.in);
    d.copy(s);
    // Meaning survives: the plain value reads back; the stored one is the complement.
    const int bits = 1 << IrsPixelType(c.src).dataType();
    const int top = bits < 8 ? 8 - bits : 0;
    EXPECT_EQ(at(d, 1, 0).bytes()[0] >> top, at(s, 1, 0).bytes()[0] >> top) << c.src;
    IrsRas stored = raster(c.src, IgcRect(0, 0, 3, 1));
    // copyAsStored moves the bits without regard to inversion, so reading the result through the
    // plain type reveals what the inverted raster really holds: 6 in Matte4 becomes 15 - 6 = 9.
    stored.copyAsStored(d);
    EXPECT_EQ(at(stored, 1, 0).bytes()[0] >> top, c.out) << c.src;
  }
  // DS228 and doubles through copyPlane with the invert flag.
  IrsRas s = raster(CMYK228, IgcRect(0, 0, 1, 1)), d = raster(CMYK228, IgcRect(0, 0, 1, 1));
  // The expected complement here is 256 - v, capped at 255: 28 and 228 trade places, while 0 would
  // give 256 and ends at 255.
  put(s, 0, 0, 28, 228, 0);
  d.copyPlane(s, true);
  EXPECT_EQ(at(d, 0, 0).bytes()[0], 228);
  EXPECT_EQ(at(d, 0, 0).bytes()[1], 28);
  EXPECT_EQ(at(d, 0, 0).bytes()[2], 255);
  IrsRas sd = raster(BWD, IgcRect(0, 0, 1, 1)), dd = raster(BWD, IgcRect(0, 0, 1, 1));
  // put() takes integers only, so the double is placed in the samples byte by byte. Both 0.25 and
  // 0.75 are exact in binary, which allows the test for equality.
  IrsSamples q;
  const double quarter = 0.25;
  std::memcpy(q.bytes(), &quarter, 8);
  sd.buf()->writePixelValue(IgcPos(0, 0), q);
  dd.copyPlane(sd, true);
  double out;
  std::memcpy(&out, at(dd, 0, 0).bytes(), 8);
  EXPECT_EQ(out, 0.75);
}

TEST(IrsCopy, AlphaIsSettledFirst) {
  // A source without alpha gives an opaque destination alpha over the intersection only.
  IgcSmartPointer<IrsTestAlphaBuf> ab = new IrsTestAlphaBuf(RGB, IgcXY(4, 4));
  // Each pixel of this buffer takes four bytes: three colours, then alpha. Hence index 4 * i + 3
  // below, with x = i % 4 and y = i / 4.
  IrsRas dst(ab.get());
  IrsRas src = raster(RGB, IgcRect(0, 0, 2, 2));
  dst.copy(src);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(ab->memory()[4 * i + 3], (i % 4 < 2 && i / 4 < 2) ? 255 : 0) << i;
  // The constant is read inside the buffer even when the view's corner lies outside it.
  IgcSmartPointer<IrsTestAlphaBuf> cb = new IrsTestAlphaBuf(RGB, IgcXY(4, 4));
  // The source view starts at (-5, -5), where its buffer has no pixel. Pixels 0 and 5, that is (0,
  // 0) and (1, 1), lie in the overlap and must still become opaque.
  IrsRas(cb.get()).copy(IrsRasConst(src, IgcRect(-5, -5, 2, 2)));
  EXPECT_EQ(cb->memory()[3], 255);
  EXPECT_EQ(cb->memory()[4 * 5 + 3], 255);
  // A raster alpha is copied plane to plane.
  IgcSmartPointer<IrsTestAlphaBuf> sb = new IrsTestAlphaBuf(RGB, IgcXY(4, 4));
  for (int i = 0; i < 16; ++i) {
    sb->memory()[4 * i] = static_cast<uint8_t>(i);
    sb->memory()[4 * i + 3] = static_cast<uint8_t>(10 * i);
  }
  IgcSmartPointer<IrsTestAlphaBuf> db = new IrsTestAlphaBuf(RGB, IgcXY(4, 4));
  IrsRas(db.get()).copy(IrsRasConst(sb.get()));
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(db->memory()[4 * i], i);
    EXPECT_EQ(db->memory()[4 * i + 3], 10 * i);
  }
  // A destination without alpha ignores the source alpha.
  IrsRas plain = raster(RGB, IgcRect(0, 0, 4, 4));
  plain.copy(IrsRasConst(sb.get()));
  EXPECT_EQ(at(plain, 3, 3).bytes()[0], 15);
}

TEST(IrsCopy, IndexedSourcesGoThroughTheColormap) {
  IgcSmartPointer<IrsTestRetyped> idx = new IrsTestRetyped(GenericOne, Index, 4, 2);
  IgcSmartPointer<IrsTestAlphaBuf> map = new IrsTestAlphaBuf(RGB, IgcXY(256, 1));
  // Entry i is (i, 255 - i, 7) with alpha i / 2, so the result tells which entry was looked up and
  // whether its alpha came along. Index 210 gives 210, 45, 7 and alpha 105.
  for (int i = 0; i < 256; ++i) {
    map->memory()[4 * i] = static_cast<uint8_t>(i);
    map->memory()[4 * i + 1] = static_cast<uint8_t>(255 - i);
    map->memory()[4 * i + 2] = 7;
    map->memory()[4 * i + 3] = static_cast<uint8_t>(i / 2);
  }
  idx->map_ = map.get();
  IrsRas src(idx.get());
  for (int i = 0; i < 8; ++i) put(src, i % 4, i / 4, 30 * i);
  IgcSmartPointer<IrsTestAlphaBuf> db = new IrsTestAlphaBuf(RGB, IgcXY(4, 2));
  IrsRas(db.get()).copy(src);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(db->memory()[4 * i], 30 * i);
    EXPECT_EQ(db->memory()[4 * i + 1], 255 - 30 * i);
    EXPECT_EQ(db->memory()[4 * i + 2], 7);
    EXPECT_EQ(db->memory()[4 * i + 3], 15 * i);  // the entry's alpha
  }
  // Index into index copies the indices.
  IgcSmartPointer<IrsTestRetyped> idx2 = new IrsTestRetyped(GenericOne, Index, 4, 2);
  // idx2 has no colormap, and none is needed as long as both sides hold indices.
  IrsRas(idx2.get()).copy(src);
  EXPECT_EQ(at(IrsRasConst(idx2.get()), 3, 1).bytes()[0], 210);
}

TEST(IrsCopy, IndexBeyondTheColormapIsClamped) {
  IgcSmartPointer<IrsTestRetyped> idx = new IrsTestRetyped(GenericOne, Index, 2, 1);
  IrsRas map = raster(RGB, IgcRect(0, 0, 4, 1));
  put(map, 3, 0, 9, 8, 7);
  idx->map_ = map.buf();
  IrsRas src(idx.get());
  // Index 200 lies beyond a map of four entries and must fall back to the last one, entry 3, whose
  // first sample is 9.
  put(src, 0, 0, 200);
  put(src, 1, 0, 1);
  IrsRas dst = raster(RGB, IgcRect(0, 0, 2, 1));
  dst.copy(src);
  EXPECT_EQ(at(dst, 0, 0).bytes()[0], 9);
  // Without a colormap there is nothing to turn an index into a colour, so the copy into RGB has
  // to raise.
  IgcSmartPointer<IrsTestRetyped> bare = new IrsTestRetyped(GenericOne, Index, 2, 1);
  EXPECT_TRUE(IrsCatchRaise([&] { dst.copy(IrsRasConst(bare.get())); }).unsupported);
}

TEST(IrsCopy, FourBitIndexIntoAnInvertedOneBitMatte) {
  IgcSmartPointer<IrsTestRetyped> idx = new IrsTestRetyped(GenericOne4, Index4, 8, 1);
  IrsRas map = raster(Matte1, IgcRect(0, 0, 16, 1));
  // Entries alternate 0 and 1, so indices 0 to 7 look up 0,1,0,1,... which is 0x55 with the first
  // pixel in the top bit. The raw byte is read below because at() would undo the inversion.
  for (int i = 0; i < 16; ++i) put(map, i, 0, i & 1);
  idx->map_ = map.buf();
  IrsRas src(idx.get());
  for (int i = 0; i < 8; ++i) put(src, i, 0, i);
  IrsRas dst = raster(Matte1Inv, IgcRect(0, 0, 8, 1));
  dst.copy(src);
  const uint8_t stored = dst.buf()->physicalBuffer()->data()[0];
  EXPECT_EQ(stored, 0xAA);  // complement of entries 0,1,0,1,...
}

TEST(IrsCopy, UnbuiltAndMismatchedLayoutsAreRefused) {
  IgcSmartPointer<IrsTestRetyped> f1 = new IrsTestRetyped(GenericOne, MatteF, 2, 2), f2 = new IrsTestRetyped(GenericOne, MatteF, 2, 2);
  IrsRas d(f1.get());
  // The two calls differ only in the invert flag, yet each has its own error text, since the
  // inverting path fails on its map.
  EXPECT_EQ(IrsCatchRaise([&] { d.copyPlane(IrsRasConst(f2.get()), false); }).description,
            IrsUnsupportedText("Unexpected IgcDataTypeId"));
  EXPECT_EQ(IrsCatchRaise([&] { d.copyPlane(IrsRasConst(f2.get()), true); }).description,
            IrsUnsupportedText("Unexpected Irs::Map"));
  IrsRas rgb = raster(RGB, IgcRect(0, 0, 2, 2));
  // CMYK differs in component count and RGB16 in sample width. Both must be refused before the
  // first write, which the final hasContents() check confirms.
  const IrsRaised r = IrsCatchRaise([&] { rgb.copy(raster(CMYK, IgcRect(0, 0, 2, 2))); });
  EXPECT_TRUE(r.logicError);
  EXPECT_TRUE(IrsCatchRaise([&] { rgb.copy(raster(RGB16, IgcRect(0, 0, 2, 2))); }).logicError);
  EXPECT_FALSE(rgb.buf()->hasContents());
}

TEST(IrsCopy, CopyAreaCopiesEachRectangleOnce) {
  IrsRas src = raster(BW, IgcRect(0, 0, 10, 10));
  // Values start at 1 so that zero can stand for "not written" in the count below.
  for (int i = 0; i < 100; ++i) put(src, i % 10, i / 10, 1 + i);
  IrsRas dst = raster(BW, IgcRect(0, 0, 10, 10));
  IgcRectArea area(IgcRect(0, 0, 2, 2));
  area |= IgcRectArea(IgcRect(5, 5, 7, 6));
  area |= IgcRectArea(IgcRect(8, 0, 20, 1));
  dst.copyArea(area, src);
  int written = 0;
  for (int i = 0; i < 100; ++i) written += at(dst, i % 10, i / 10).bytes()[0] != 0;
  // The last rectangle runs to x = 20 but is cut at the raster's edge, leaving x = 8 and 9. The
  // areas therefore add 4, 2 and 2 pixels.
  EXPECT_EQ(written, 4 + 2 + 2);
  EXPECT_EQ(at(dst, 9, 0).bytes()[0], 10);
}

TEST(IrsCopy, SixSamplesPerPixel) {
  IrsRas src = raster(GenericSix16, IgcRect(0, 0, 3, 2));
  IrsSamples v;
  // IrsSamples::set takes five values at most, so the six 16-bit samples are laid down directly,
  // two bytes apart.
  for (int k = 0; k < 6; ++k) {
    const uint16_t w = static_cast<uint16_t>(1000 + k);
    std::memcpy(v.bytes() + 2 * k, &w, 2);
  }
  src.buf()->fill(src.buf()->rect(), v);
  IrsRas dst = raster(GenericSix16, IgcRect(0, 0, 3, 2));
  IrsRas(dst, IgcRect(1, 0, 3, 2)).copy(src);  // the general loop: rows shorter than the buffer's
  EXPECT_TRUE(at(dst, 2, 1).equals(v, IgcDtBit16Id, 6));
  IrsSamples zero;
  EXPECT_TRUE(at(dst, 0, 1).equals(zero, IgcDtBit16Id, 6));
}

namespace {

// A raster with a constant alpha plane that records alpha fills.
class ConstAlpha : public IrsBuf_Raster {
 public:
  ConstAlpha(int alpha, int w, int h) : IrsBuf_Raster(IrsRasSpec(RGB, IgcRect(0, 0, w, h)), {}, IgcXY()) {
    value_.set(IgcDtBit8Id, alpha, 0, 0, 0, 0);
  }
  bool hasAlpha() const override { return true; }
  // The qualified call goes straight to IrsBuf and passes over whatever IrsBuf_Raster would
  // answer.
  bool usesAlpha() const override { return IrsBuf::usesAlpha(); }
  // Tells the copy that one alpha value stands for the whole plane, which opens the path that
  // compares constants.
  ValueCase alphaValueCase() const override { return Solid; }
  // Leaves the samples untouched for a position outside the buffer, so a caller must pick a point
  // inside.
  void readAlphaValue(IgcPos p, IrsSamples& a) const override {
    if (rect().containsPoint(p.x, p.y)) a = value_;
  }
  // The constant is replaced for the whole buffer whatever r covers; the extent asked for is seen
  // only in filled, which keeps just the last call.
  void fillAlpha(const IgcRect& r, const IrsSamples& a) override {
    ++fills;
    filled = r;
    value_ = a;
  }
  int fills = 0;
  IgcRect filled;

 private:
  IrsSamples value_;
};

}  // namespace

TEST(IrsCopy, ConstantAlphas) {
  IgcSmartPointer<ConstAlpha> src = new ConstAlpha(128, 8, 8);
  IgcSmartPointer<ConstAlpha> same = new ConstAlpha(128, 8, 8);
  IrsRas(same.get()).copy(IrsRasConst(src.get()));
  EXPECT_EQ(same->fills, 0);  // equal constants: a solid alpha stays solid
  IgcSmartPointer<ConstAlpha> other = new ConstAlpha(7, 8, 8);
  // This view reaches past its 8 by 8 buffer on purpose; what it shares with the source is (4, 4)
  // to (8, 8).
  IrsRas dst(IrsRas(other.get()), IgcRect(4, 4, 20, 20));
  dst.copy(IrsRasConst(src.get()));
  EXPECT_EQ(other->fills, 1);
  EXPECT_EQ(other->filled, IgcRect(4, 4, 8, 8));  // the intersection only
  IrsSamples a;
  other->readAlphaValue(IgcPos(5, 5), a);
  EXPECT_EQ(a.bytes()[0], 128);
}

// A constant source takes the same result as a stored one through every
// combination of inverted types and the invert flag.
TEST(IrsCopy, ConstantSourcePlaneCopyAgreesWithAStoredOne) {
  for (PixelTypeId st : {Matte, MatteInv})
    for (PixelTypeId dt : {Matte, MatteInv})
      for (bool invert : {false, true}) {
        IrsRas stored = raster(st, IgcRect(0, 0, 3, 3));
        for (int y = 0; y < 3; ++y)
          for (int x = 0; x < 3; ++x) put(stored, x, y, 60);
        IrsRas constant = IrsCreateRasStandard(IrsRasSpec(st, IgcRect(0, 0, 3, 3)));
        IrsSamples v;
        v.set(IgcDtBit8Id, 60, 0, 0, 0, 0);
        constant.buf()->fill(constant.buf()->rect(), v);
        // Guards the test itself: unless the filled raster is held as one value, both copies would
        // take the stored path and agree for no good reason.
        ASSERT_EQ(constant.buf()->valueCase(), Solid);
        IrsRas fromStored = raster(dt, IgcRect(0, 0, 3, 3)), fromConstant = raster(dt, IgcRect(0, 0, 3, 3));
        fromStored.copyPlane(stored, invert);
        fromConstant.copyPlane(constant, invert);
        // The flag acts on stored values. From Matte to MatteInv without it, the stored 60 is
        // carried over unchanged and reads back as 255 - 60 = 195; with it, the stored value is
        // complemented and 60 reads back. Between equal types the flag alone decides.
        const bool flips = invert != ((st == MatteInv) != (dt == MatteInv));
        const int plain = flips ? 195 : 60;
        EXPECT_EQ(at(fromStored, 2, 1).bytes()[0], plain) << st << " " << dt << " " << invert;
        EXPECT_EQ(at(fromConstant, 2, 1).bytes()[0], plain) << st << " " << dt << " " << invert;
      }
}
