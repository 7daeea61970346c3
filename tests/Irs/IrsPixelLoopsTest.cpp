// Two-raster and single-raster loops with their per-pixel operations.

#include "Irs/IrsPixelLoops.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <vector>

#include "Irs/IrsBuf_Raster.h"
#include "Support/IrsRaise.h"
#include "Support/IrsTestAlphaBuf.h"

using namespace Irs;

namespace {

// Counts how often pixels are opened and otherwise behaves as its base, since the override
// forwards its arguments unchanged. A test can then tell a loop that returned early from one that
// opened the buffer and found nothing to do.
class CountingRaster : public IrsBuf_Raster {
 public:
  explicit CountingRaster(PixelTypeId t, int w, int h)
      : IrsBuf_Raster(IrsRasSpec(t, IgcRect(0, 0, w, h)), {}, IgcXY()) {}
  int begins = 0;
  void beginAccess(IrsBufAccess& r, const IgcRect& rect, IgcXY p, IrsSamplePtr& f, IgcXY& i) override {
    ++begins;
    IrsBuf_Raster::beginAccess(r, rect, p, f, i);
  }
};

// Reads n bits at an absolute bit offset, counting from the most significant bit of each byte. The
// field must lie within one byte: bit 6 with n = 2 shifts by 0 and takes the two lowest bits,
// while bit 7 would make the shift negative.
unsigned field(const std::vector<uint8_t>& b, int64_t bit, int n) {
  return (b[bit >> 3] >> (8 - n - (bit & 7))) & ((1u << n) - 1);
}

// Runs the premultiply loop over random packed samples and recomputes each pixel from copies of
// the input bits, so the expectation doesn't depend on the cursors under test.
template <Map M>
void checkPackedPremultiply() {
  constexpr int N = IrsMapTraits<M>::bits;
  // Holds only while the single-component pixel types follow BW1 in the same order as the data
  // types.
  const PixelTypeId colourType = static_cast<PixelTypeId>(int{BW1} + int{IrsMapTraits<M>::dataType});
  const int w = 11, h = 4, rowInc = w + 5;  // rows end inside a byte
  std::mt19937 rng(7);
  std::vector<uint8_t> colour(64);
  for (auto& b : colour) b = static_cast<uint8_t>(rng());
  // The loop writes the colours in place, so the expected values need this copy of the input.
  const std::vector<uint8_t> before = colour;
  // A first sample inside its byte (at a multiple of the sample width).
  const int start = N == 1 ? 3 : N == 2 ? 6 : 4;
  IrsSamplePtr first(colour.data(), start);
  IrsRas c = IrsCreateRasOnMemory(IrsRasSpec(colourType, IgcRect(0, 0, w, h)), IgcXY(1, rowInc), &first);
  IgcSmartPointer<IrsTestAlphaBuf> ab = new IrsTestAlphaBuf(colourType, IgcXY(w, h));
  for (size_t i = 0; i < ab->memorySize(); ++i) ab->memory()[i] = static_cast<uint8_t>(rng());
  std::vector<uint8_t> alphaBytes(ab->memory(), ab->memory() + ab->memorySize());
  IrsRasConst a(ab.get());
  IrsPremultiplyOp<M> op(1, false);
  IrsForEachPixelWithAlpha<M>(c, a, op);
  IrsAlphaDetail::Tables<M> t;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int64_t bit = start + int64_t{N} * (y * rowInc + x);
      const unsigned cv = field(before, bit, N);
      // Colour and alpha alternate with alpha second, and rows have no padding. With 1-bit samples
      // a row takes 22 bits, so the second one starts inside a byte.
      const unsigned av = field(alphaBytes, int64_t{N} * (2 * (y * w + x) + 1), N);
      // The table is indexed by alpha, then colour: for 2-bit samples, alpha 2 and colour 3 read
      // entry 2 * 4 + 3 = 11. Alpha 0 gives 0 without a lookup, and for one bit the product is a
      // plain AND.
      const unsigned expect = M == Normal1 ? (cv & av) : av == 0 ? 0 : t.mul[av * (1 << N) + cv];
      ASSERT_EQ(field(colour, bit, N), expect) << x << " " << y;
    }
  // Bits outside the pixels keep their values: the leading bits and the
  // gaps at the row ends.
  EXPECT_EQ(colour[0] >> (8 - start), before[0] >> (8 - start));
  for (int y = 0; y < h; ++y)
    for (int k = w; k < rowInc; ++k) {
      const int64_t bit = start + int64_t{N} * (y * rowInc + k);
      EXPECT_EQ(field(colour, bit, N), field(before, bit, N));
    }
}

}  // namespace

TEST(IrsPixelLoops, DisjointViewsOpenNothing) {
  IgcSmartPointer<CountingRaster> b = new CountingRaster(RGB, 4, 4);
  {
    // Right and bottom edges are exclusive, so these two views touch at (2, 2) without sharing a
    // pixel. The enclosing block releases the views before the reference count is checked.
    IrsRas v1(IrsRas(b.get()), IgcRect(0, 0, 2, 2));
    IrsRasConst v2(IrsRasConst(b.get()), IgcRect(2, 2, 4, 4));
    IrsPremultiplyOp<Normal8> op(3, false);
    IrsForEachPixelWithAlpha<Normal8>(v1, v2, op);
    IrsInvertOp<Normal8> inv{3};
    // This view lies wholly outside the 4 x 4 buffer, so the single-raster loop has nothing to
    // visit either.
    IrsForEachPixel<IrsMapTag<Normal8>>(IrsRas(IrsRas(b.get()), IgcRect(9, 9, 12, 12)), inv);
  }
  EXPECT_EQ(b->begins, 0);
  EXPECT_EQ(b->refCount(), 1);
}

TEST(IrsPixelLoops, DifferentIncrementsAndOnlyTheCommonPixels) {
  const int w = 5, h = 3;
  IrsRas c = IrsCreateRasRaster(IrsRasSpec(RGB, IgcRect(0, 0, w, h)));
  IgcSmartPointer<IrsTestAlphaBuf> ab = new IrsTestAlphaBuf(RGB, IgcXY(w, h));
  IrsSamples v;
  v.set(IgcDtBit8Id, 200, 100, 50, 0, 0);
  c.buf()->fill(c.buf()->rect(), v);
  // Alpha is the fourth byte of each pixel here, so this cursor steps by four bytes while the
  // colour cursor steps by its own increment.
  for (int i = 0; i < w * h; ++i) ab->memory()[4 * i + 3] = 128;
  IrsRasConst a(IrsRasConst(ab.get()), IgcRect(1, 0, 2, 3));  // one pixel wide
  IrsPremultiplyOp<Normal8> op(3, false);
  IrsForEachPixelWithAlpha<Normal8>(c, a, op);
  IrsSamples out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      c.getPixel(IgcPos(x, y), out);
      // Only column 1 is in both views. There 200 * 128 / 255 gives 100 and 50 * 128 / 255 gives
      // 25; the other columns keep their fill.
      EXPECT_EQ(out.bytes()[0], x == 1 ? 100 : 200) << x << " " << y;
      EXPECT_EQ(out.bytes()[2], x == 1 ? 25 : 50);
    }
}

TEST(IrsPixelLoops, PackedCursorsAtOddBitOffsets) {
  checkPackedPremultiply<Normal1>();
  checkPackedPremultiply<Normal2>();
  checkPackedPremultiply<Normal4>();
}

TEST(IrsPixelLoops, InvertOps) {
  IrsRas v = IrsCreateRasRaster(IrsRasSpec(CMYK228, IgcRect(0, 0, 1, 1)));
  IrsSamples s;
  s.set(IgcDtBit8Id, 28, 228, 0, 255, 0);
  v.buf()->writePixelValue(IgcPos(0, 0), s);
  IrsInvertOp<DS228> inv{4};
  IrsForEachPixel<IrsMapTag<DS228>>(v, inv);
  v.getPixel(IgcPos(0, 0), s);
  // The DS228 inversion is 256 - v, capped at 255: 28 and 228 swap, 0 becomes 255 and 255 becomes
  // 1.
  EXPECT_EQ(s.bytes()[0], 228);
  EXPECT_EQ(s.bytes()[1], 28);
  EXPECT_EQ(s.bytes()[2], 255);
  EXPECT_EQ(s.bytes()[3], 1);
  IrsRas x = IrsCreateRasRaster(IrsRasSpec(xRGB, IgcRect(0, 0, 1, 1)));
  IrsInvertOp<Normal8> inv4{4};
  IrsForEachPixel<IrsMapTag<Normal8>>(x, inv4);
  x.getPixel(IgcPos(0, 0), s);
  EXPECT_EQ(s.bytes()[0], 255);  // the x sample too
  IrsRas d = IrsCreateRasRaster(IrsRasSpec(BWD, IgcRect(0, 0, 1, 1)));
  IrsInvertOp<MapDouble> invd{1};
  IrsForEachPixel<IrsMapTag<MapDouble>>(d, invd);
  double out;
  d.getPixel(IgcPos(0, 0), s);
  // The sample is stored as raw bytes, so it is copied out rather than read through a cast
  // pointer. The unwritten sample was 0, and inverting gives 1 - 0.
  std::memcpy(&out, s.bytes(), 8);
  EXPECT_EQ(out, 1.0);
}

TEST(IrsPixelLoops, FillNibblesAndFiveComponents) {
  std::vector<uint8_t> mem(8, 0xff);
  IrsSamplePtr first(mem.data(), 0);
  IrsRas v = IrsCreateRasOnMemory(IrsRasSpec(BW4, IgcRect(0, 0, 8, 2)), IgcXY(1, 8), &first);
  IrsSamples s;
  // The fill value for a 4-bit sample sits in the high nibble.
  s.bytes()[0] = 0x50;
  IrsFillOp<IrsBit4> op{1, s.bytes()};
  IrsForEachPixel<IrsBit4>(IrsRas(v, IgcRect(1, 0, 4, 1)), op);
  // Pixels 1 to 3 are the low nibble of byte 0 and both nibbles of byte 1, so the high nibble of
  // byte 0 must survive.
  EXPECT_EQ(mem[0], 0xf5);
  EXPECT_EQ(mem[1], 0x55);
  EXPECT_EQ(mem[2], 0xff);
  IrsRas five = IrsCreateRasRaster(IrsRasSpec(GenericFive, IgcRect(0, 0, 2, 2)));
  s.set(IgcDtBit8Id, 1, 2, 3, 4, 5);
  IrsFillOp<unsigned char> op5{5, s.bytes()};
  IrsForEachPixel<unsigned char>(five, op5);
  IrsSamples out;
  // The last pixel is reached only by stepping both along a row and down to the next one.
  five.getPixel(IgcPos(1, 1), out);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(out.bytes()[k], k + 1);
}

TEST(IrsPixelLoops, DumpOps) {
  IrsRas v = IrsCreateRasRaster(IrsRasSpec(RGB, IgcRect(0, 0, 2, 1)));
  IrsSamples s;
  s.set(IgcDtBit8Id, 12, 34, 56, 0, 0);
  v.buf()->writePixelValue(IgcPos(1, 0), s);
  std::ostringstream os;
  IrsDumpSummaryOp<unsigned char> op{3, &os};
  IrsForEachPixelConst<unsigned char>(v, op);
  // A pixel at x = 0 first writes a newline and the row header, and a space follows each pixel,
  // including the last. The first pixel was never written and dumps as zeros.
  EXPECT_EQ(os.str(), "\ny0: 0:0:0 12:34:56 ");
  std::ostringstream sub;
  IrsDumpSummaryOp<unsigned char> op2{3, &sub};
  IrsForEachPixelConst<unsigned char>(IrsRasConst(v, IgcRect(1, 0, 2, 1)), op2);
  EXPECT_EQ(sub.str(), "12:34:56 ");  // no row header when x0 is not 0
}
