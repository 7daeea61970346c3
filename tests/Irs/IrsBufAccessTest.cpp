// Access records: begin/end pairing, addressing, packed stepping.

#include "Irs/IrsBufAccess.h"

#include <gtest/gtest.h>

#include "Irs/IrsBuf_Raster.h"
#include "Irs/IrsRas.h"
#include "Support/IrsRaise.h"

using namespace Irs;

namespace {

// A 4 by 4 RGB raster that counts how often an access is begun and ended. Begin still forwards to
// the raster, so the accessor gets a real address, while end only counts.
class CountingBuf : public IrsBuf_Raster {
 public:
  CountingBuf() : IrsBuf_Raster(IrsRasSpec(RGB, IgcRect(0, 0, 4, 4)), {}, IgcXY()) {}
  int begins = 0, ends = 0;
  void beginAccess(IrsBufAccess& r, const IgcRect& rect, IgcXY p, IrsSamplePtr& f, IgcXY& i) override {
    ++begins;
    IrsBuf_Raster::beginAccess(r, rect, p, f, i);
  }
  void endAccess(IrsBufAccess&) override { ++ends; }
};

}  // namespace

TEST(IrsBufAccess, EndWithoutBeginAndTwiceDoNothing) {
  IgcSmartPointer<CountingBuf> b = new CountingBuf;
  // Declared after the buffer, so it is destroyed first, while the buffer still exists.
  IrsBufReadAccess<unsigned char> acc;
  acc.end();
  EXPECT_EQ(b->ends, 0);
  acc.begin(b.get(), IgcRect(0, 0, 1, 1), IgcXY(0, 0));
  acc.end();
  acc.end();
  EXPECT_EQ(b->begins, 1);
  EXPECT_EQ(b->ends, 1);
  EXPECT_EQ(acc.ptr(), nullptr);
}

TEST(IrsBufAccess, BeginOnAnActiveAccessorEndsTheFirstAccess) {
  IgcSmartPointer<CountingBuf> b = new CountingBuf;
  {
    IrsBufReadAccess<unsigned char> acc;
    acc.begin(b.get(), IgcRect(0, 0, 1, 1), IgcXY(0, 0));
    acc.begin(b.get(), IgcRect(1, 1, 2, 2), IgcXY(1, 1));
    EXPECT_EQ(b->begins, 2);
    EXPECT_EQ(b->ends, 1);
  }
  EXPECT_EQ(b->ends, 2);  // the destructor ended the second
}

TEST(IrsBufAccess, OpenMovesTheRectByTheViewOffset) {
  IrsRas v = IrsCreateRasRaster(IrsRasSpec(RGB, IgcRect(10, 20, 14, 24)));
  IrsBufReadAccess<unsigned char> acc;
  acc.open(v, IgcRect(11, 22, 12, 23));
  // The view starts at (10, 20) and its buffer at (0, 0), so (11, 22) becomes (1, 2) in the
  // buffer.
  EXPECT_EQ(acc.rect(), IgcRect(1, 2, 2, 3));
  const auto* base = static_cast<IrsBuf_Raster*>(v.buf())->firstSample().bytePtr();
  // A row is 4 pixels of 3 bytes, so pixel (1, 2) lies 3 + 24 = 27 bytes in.
  EXPECT_EQ(acc.ptr() - base, 1 * 3 + 2 * 12);
  EXPECT_EQ(acc.increments(), IgcXY(3, 12));
}

TEST(IrsBufAccess, SampleAtOfPackedSamplesCarriesBits) {
  uint8_t bytes[16] = {};
  // 4-bit, offset 4, increments (1, 7), position (1, 1): 28 row bits then 4.
  const IrsBitPtr<4> p = IrsSampleAt<IrsBit4>(IgcXY(1, 1), IrsBitPtr<4>(bytes, 4), IgcXY(1, 7));
  // The starting offset adds 4 to those 32 bits: 36 bits are 4 whole bytes and 4 bits.
  EXPECT_EQ(p.bytePtr(), bytes + 4);
  EXPECT_EQ(p.bitOffset(), 4);
  // 2-bit one sample back from offset 0: previous byte, offset 6.
  IrsBitPtr<2> q(bytes + 2, 0);
  IrsStep(q, -1);
  EXPECT_EQ(q.bytePtr(), bytes + 1);
  EXPECT_EQ(q.bitOffset(), 6);
  const uint16_t words[8] = {};
  // Whole samples are stepped in samples, not bytes: 2 * 1 + 1 * 4 = 6 words.
  EXPECT_EQ(IrsSampleAtConst<unsigned short>(IgcXY(2, 1), words, IgcXY(1, 4)), words + 6);
  EXPECT_EQ(IrsBytePointer(IrsBitPtrConst<1>(bytes + 3, 5)), bytes + 3);
}

TEST(IrsBufAccess, RectIntersectionOfDisjointRectsIsEmpty) {
  IgcRect a(0, 0, 10, 10);
  a &= IgcRect(20, 0, 30, 10);
  EXPECT_EQ(a.x0, 20);
  // The smaller right edge is 10, left of x0, so x1 is raised to x0 and the width is 0, not
  // negative.
  EXPECT_EQ(a.x1, 20);
  EXPECT_EQ(a.y1, 10);
}

TEST(IrsBufAccess, OffsetsBeyondTwoToTheThirtyOneSamples) {
  // A 1-bit plane of 65536 x 65536 over caller memory: the address of row
  // 40000 lies 2.6e9 bits on. Only the address is computed, nothing is read.
  static uint8_t memory[16];
  IrsSamplePtr first(memory, 0);
  IrsRas v = IrsCreateRasOnMemory(IrsRasSpec(BW1, IgcRect(0, 0, 65536, 65536)), IgcXY(), &first);
  IrsBufReadAccess<IrsBit1> acc;
  acc.open(v, IgcRect(8, 40000, 9, 40001));
  // 40000 * 65536 is 2621440000, past the int range, so the product is formed in ptrdiff_t. It
  // gives 327680000 bytes, and the 8 pixels of x add one more.
  EXPECT_EQ(acc.ptr().bytePtr() - memory, std::ptrdiff_t{40000} * 65536 / 8 + 1);
  EXPECT_EQ(acc.ptr().bitOffset(), 0);
}
