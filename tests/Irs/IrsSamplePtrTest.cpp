/*
 * Checks a sample pointer made of a byte address and a bit offset, in its mutable and const forms.
 * Moves are counted in samples of a data type, so packed types carry between offset and byte while
 * types of whole bytes leave the offset alone. An unknown data type raises in both the move and
 * the constructor, and a failed move leaves the pointer as it was.
 */
#include "Irs/IrsSamplePtr.h"

#include <gtest/gtest.h>

#include "Irs/Support/IrsRaise.h"

namespace {

TEST(IrsSamplePtr, AdvanceMovesBySamplesOfTheDataType) {
  uint8_t buf[512] = {};
  uint8_t* const mid = buf + 256;
  const struct {
    IgcDataTypeId dataType;
    int offset;
    int n;
    int bytes;      // expected byte move
    int newOffset;  // expected offset
  } cases[] = {
      {IgcDtBit1Id, 1, -3, -1, 6},  {IgcDtBit1Id, 0, 8, 1, 0},     {IgcDtBit1Id, 7, 1, 1, 0},
      {IgcDtBit1Id, 0, -1, -1, 7},  {IgcDtBit2Id, 2, 5, 1, 4},     {IgcDtBit2Id, 0, -5, -2, 6},
      {IgcDtBit4Id, 4, 1, 1, 0},    {IgcDtBit4Id, 0, -3, -2, 4},   {IgcDtBit4Id, 4, 30, 15, 4},
      {IgcDtBit8Id, 5, 7, 7, 5},    {IgcDtBit8Id, 0, -9, -9, 0},   {IgcDtBit16Id, 0, 3, 6, 0},
      {IgcDtBit16Id, 3, -4, -8, 3}, {IgcDtFloatId, 0, 5, 20, 0},   {IgcDtDoubleId, 0, -2, -16, 0},
      {IgcDtDoubleId, 0, 3, 24, 0}, {IgcDtComplexId, 0, 3, 48, 0}, {IgcDtComplexId, 0, -1, -16, 0},
  };
  // Starting mid-buffer leaves room for negative moves. One-bit samples from offset 1 by -3 land
  // at bit -2, which is byte -1, offset 6: the byte move rounds down, not toward zero, so the
  // offset stays in 0..7.
  for (const auto& c : cases) {
    IrsSamplePtr p(mid, c.offset);
    p.advance(c.dataType, c.n);
    EXPECT_EQ(p.bytePtr() - mid, c.bytes) << IgcDataTypeIdName(c.dataType) << " " << c.n;
    EXPECT_EQ(p.bitOffset(), c.newOffset) << IgcDataTypeIdName(c.dataType) << " " << c.n;
    IrsSamplePtrConst q(mid, c.offset);
    q.advance(c.dataType, c.n);
    EXPECT_EQ(q.bytePtr() - mid, c.bytes);
    EXPECT_EQ(q.bitOffset(), c.newOffset);
  }
}

TEST(IrsSamplePtr, UnknownDataTypeRaisesAndLeavesThePointer) {
  uint8_t buf[4] = {};
  IrsSamplePtr p(buf + 2, 3);
  IrsRaised r = IrsCatchRaise([&] { p.advance(IgcDataTypeId(8), 1); });
  EXPECT_TRUE(r.unsupported);
  EXPECT_EQ(r.description, IrsUnsupportedText("Unexpected IgcDataTypeId"));
  EXPECT_EQ(p.bytePtr(), buf + 2);
  EXPECT_EQ(p.bitOffset(), 3);
}

TEST(IrsSamplePtr, BitPtrAddressesTheSameSample) {
  uint8_t buf[2] = {0x00, 0x20};
  IrsSamplePtr p(buf, 0);
  // Ten one-bit samples reach byte 1, bit 2. There 0x20 reads as 1 in one bit and as binary 10, or
  // 2, in two bits.
  p.advance(IgcDtBit1Id, 10);
  EXPECT_EQ(*p.bitPtr<1>(), 1u);
  EXPECT_EQ(IrsSamplePtrConst(p).bitPtr<2>()[0], 2u);
}

TEST(IrsSamplePtr, BuiltFromADataTypeStartsAtBitZero) {
  uint8_t buf[4] = {};
  for (int d = 0; d < kIgcDataTypeCount; ++d) {
    IrsSamplePtr p(buf + 1, IgcDataTypeId(d));
    EXPECT_EQ(p.bytePtr(), buf + 1) << d;
    EXPECT_EQ(p.bitOffset(), 0) << d;
    IrsSamplePtrConst q(buf + 2, IgcDataTypeId(d));
    EXPECT_EQ(q.bytePtr(), buf + 2) << d;
    EXPECT_EQ(q.bitOffset(), 0) << d;
  }
  for (int bad : {-1, 8}) {
    IrsRaised r = IrsCatchRaise([&] { IrsSamplePtr p(buf, IgcDataTypeId(bad)); });
    EXPECT_TRUE(r.unsupported) << bad;
    EXPECT_EQ(r.description, IrsUnsupportedText("Unexpected IgcDataTypeId")) << bad;
    r = IrsCatchRaise([&] { IrsSamplePtrConst q(buf, IgcDataTypeId(bad)); });
    EXPECT_EQ(r.description, IrsUnsupportedText("Unexpected IgcDataTypeId")) << bad;
  }
}

}  // namespace
