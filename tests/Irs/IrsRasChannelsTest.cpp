// Channel copy between views and plane binding of standard buffers.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Irs/IrsBuf_Raster.h"
#include "Irs/IrsBuf_Solid.h"
#include "Irs/IrsBuf_Standard.h"
#include "Irs/IrsRas.h"
#include "Support/IrsRaise.h"

using namespace Irs;

namespace {

IrsRas standard(PixelTypeId t, const IgcRect& r) { return IrsCreateRasStandard(IrsRasSpec(t, r)); }
IrsRas raster(PixelTypeId t, const IgcRect& r) { return IrsCreateRasRaster(IrsRasSpec(t, r)); }

IgcDataTypeId dataType(const IrsRasConst& v) { return IrsMapDataType(v.pixelType().componentMap(0)); }

// Sample c of the pixel at a view position, as an integer (doubles scaled by 1000).
int sampleAt(const IrsRasConst& v, int x, int y, int c) {
  IrsSample s;
  v.getSample(IgcPos(x, y), s, c);
  switch (dataType(v)) {
    case IgcDtBit1Id:
      return s.bytes()[0] >> 7;
    case IgcDtBit2Id:
      return s.bytes()[0] >> 6;
    case IgcDtBit4Id:
      return s.bytes()[0] >> 4;
    case IgcDtBit16Id: {
      uint16_t u;
      std::memcpy(&u, s.bytes(), 2);
      return u;
    }
    case IgcDtDoubleId: {
      double d;
      std::memcpy(&d, s.bytes(), 8);
      return static_cast<int>(d * 1000 + 0.5);
    }
    default:
      return s.bytes()[0];
  }
}

void setSample(const IrsRas& v, int x, int y, int c, int value) {
  IrsSample s;
  if (dataType(v) == IgcDtDoubleId)
    s.setReal(v.pixelType().componentMap(0), value / 1000.0);
  else
    s.setInteger(dataType(v), value);
  v.buf()->writeSample(IgcPos(x, y) + v.offset(), s, c);
}

}  // namespace

TEST(IrsRasChannels, OneComponentOfEveryPixelByDataType) {
  struct Case {
    PixelTypeId from, to;
    int max;
  };
  const Case cases[] = {{RGB, BW, 255}, {RGB16, BW16, 65535}, {RGB1, BW1, 1},
                        {RGB2, BW2, 3}, {RGB4, BW4, 15},      {RGBD, BWD, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(IrsPixelTypeName(c.from));
    IrsRas src = standard(c.from, IgcRect(0, 0, 5, 3));
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x)
        for (int k = 0; k < 3; ++k) setSample(src, x, y, k, (x + 2 * y + 3 * k + 1) % (c.max + 1));
    // Component 2 of "RGB" into component 0 of a gray view: the blue plane.
    IrsRas dst = raster(c.to, IgcRect(0, 0, 5, 3));
    dst.copyChannel(0, src, 2);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(sampleAt(dst, x, y, 0), sampleAt(src, x, y, 2)) << x << "," << y;
    // Back into component 0 of the colour view over part of it.
    IrsRas part(src, IgcRect(1, 1, 4, 3));
    part.copyChannel(0, dst, 0);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        const bool inside = x >= 1 && x < 4 && y >= 1;
        const int expected = inside ? sampleAt(src, x, y, 2) : (x + 2 * y + 1) % (c.max + 1);
        EXPECT_EQ(sampleAt(src, x, y, 0), expected) << x << "," << y;
        EXPECT_EQ(sampleAt(src, x, y, 1), (x + 2 * y + 4) % (c.max + 1));
      }
  }
}

TEST(IrsRasChannels, PackedDestinationsKeepTheirNeighbouringBits) {
  // Bits of "BW1" rows in caller memory: every copied bit changes alone.
  std::vector<uint8_t> mem(2 * 2 + 2, 0xA5);
  IrsSamplePtr first(mem.data() + 1, 0);
  IrsRas dst = IrsCreateRasOnMemory(IrsRasSpec(BW1, IgcRect(0, 0, 16, 2)), IgcXY(1, 16), &first);
  IrsRas src = standard(BW1, IgcRect(0, 0, 16, 2));
  src.buf()->fill(src.buf()->rect(), [] {
    IrsSamples s;
    s.set(IgcDtBit1Id, 1, 0, 0, 0, 0);
    return s;
  }());
  IrsRas part(src, IgcRect(3, 0, 6, 1));  // bits 3..5 of the first row
  IrsRas(dst, IgcRect(3, 0, 6, 1)).copyChannel(0, part, 0);
  EXPECT_EQ(mem[0], 0xA5);
  EXPECT_EQ(mem[1], 0xA5 | 0x1C);  // 1010 0101 with bits 3..5 set: 1011 1101
  EXPECT_EQ(mem[2], 0xA5);
  EXPECT_EQ(mem[3], 0xA5);
  EXPECT_EQ(mem[4], 0xA5);
  EXPECT_EQ(mem[5], 0xA5);
}

TEST(IrsRasChannels, DisjointViewsTouchNothing) {
  IrsRas src = standard(RGB, IgcRect(0, 0, 4, 4));
  IrsRas dst = standard(BW, IgcRect(10, 10, 12, 12));
  dst.copyChannel(0, src, 1);
  EXPECT_EQ(dst.increments(), IgcXY());  // not even prepared
  EXPECT_FALSE(dst.buf()->hasContents());
  // A destination that cannot be written is not asked to.
  IgcSmartPointer<IrsBuf> fixed = new IrsBuf_SolidReadOnly(IrsRasSpec(BW, IgcRect(0, 0, 2, 2)), nullptr, nullptr);
  IrsRas readOnly(fixed);
  readOnly.translate(IgcXY(20, 20));
  readOnly.copyChannel(0, src, 0);
  EXPECT_TRUE(IrsCatchRaise([&] { IrsRas(fixed).copyChannel(0, src, 0); }).raised);
  // Views reaching outside their buffers copy the part inside both.
  IrsRas wide(src, IgcRect(-5, -5, 20, 20));
  IrsRas gray = raster(BW, IgcRect(2, 2, 8, 8));
  setSample(src, 3, 3, 1, 99);
  gray.copyChannel(0, wide, 1);
  EXPECT_EQ(sampleAt(gray, 3, 3, 0), 99);
  EXPECT_EQ(sampleAt(gray, 2, 2, 0), 0);
}

TEST(IrsRasChannels, CopyChannelsFillsComponentsInOrder) {
  IrsRas one = standard(BW, IgcRect(0, 0, 2, 2));
  IrsRas two = standard(GenericTwo, IgcRect(0, 0, 2, 2));
  setSample(one, 1, 1, 0, 11);
  setSample(two, 1, 1, 0, 22);
  setSample(two, 1, 1, 1, 33);
  IrsRas dst = raster(CMYK, IgcRect(0, 0, 2, 2));
  setSample(dst, 1, 1, 1, 77);
  dst.copyChannels(&one, nullptr, &two);
  EXPECT_EQ(sampleAt(dst, 1, 1, 0), 11);
  EXPECT_EQ(sampleAt(dst, 1, 1, 1), 77);  // the empty slot's component is left alone
  EXPECT_EQ(sampleAt(dst, 1, 1, 2), 22);
  EXPECT_EQ(sampleAt(dst, 1, 1, 3), 33);
  // Components beyond the destination's count are not copied.
  IrsRas small = raster(GenericTwo, IgcRect(0, 0, 2, 2));
  small.copyChannels(&one, &two);
  EXPECT_EQ(sampleAt(small, 1, 1, 0), 11);
  EXPECT_EQ(sampleAt(small, 1, 1, 1), 22);
}

TEST(IrsRasChannels, BadRequestsAreRefusedAndChangeNothing) {
  IrsRas rgb = standard(RGB, IgcRect(0, 0, 2, 2));
  IrsRas rgb16 = standard(RGB16, IgcRect(0, 0, 2, 2));
  IrsRas gray = standard(BW, IgcRect(0, 0, 2, 2));
  struct Case {
    int dst;
    const IrsRasConst* src;
    int srcComponent;
    const char* text;
  };
  const Case cases[] = {
      {0, &rgb16, 0, "Channel copy between different sample types"},
      {1, &rgb, 0, "Channel index out of range"},
      {-1, &rgb, 0, "Channel index out of range"},
      {0, &rgb, 3, "Channel index out of range"},
      {0, &rgb, -1, "Channel index out of range"},
  };
  for (const Case& c : cases) {
    IrsRaised r = IrsCatchRaise([&] { gray.copyChannel(c.dst, *c.src, c.srcComponent); });
    EXPECT_TRUE(r.unsupported);
    EXPECT_EQ(r.description, IrsUnsupportedText(c.text));
  }
  EXPECT_EQ(gray.increments(), IgcXY());
  EXPECT_FALSE(gray.buf()->hasContents());
  // A bad source among several: no component is copied.
  IrsRas four = standard(CMYK, IgcRect(0, 0, 2, 2));
  IrsRaised r = IrsCatchRaise([&] { four.copyChannels(&gray, &rgb16); });
  EXPECT_EQ(r.description, IrsUnsupportedText("Channel copy between different sample types"));
  EXPECT_EQ(four.increments(), IgcXY());
  EXPECT_FALSE(four.buf()->hasContents());
}

TEST(IrsRasChannels, BoundPlanesWriteIntoTheInterleavedBuffer) {
  IrsRas rgb = standard(RGB, IgcRect(0, 0, 4, 3));
  IrsRas r = standard(BW, IgcRect(0, 0, 1, 1)), g = standard(BW, IgcRect(0, 0, 1, 1)),
         b = standard(BW, IgcRect(0, 0, 1, 1));
  rgb.bindPlanes(&r, nullptr, &g, &b);
  EXPECT_EQ(r.buf()->dim(), IgcXY(4, 3));
  EXPECT_EQ(g.buf()->physicalBuffer().get(), rgb.buf()->physicalBuffer().get());
  setSample(r, 0, 0, 0, 10);
  setSample(g, 0, 0, 0, 20);
  setSample(b, 0, 0, 0, 30);
  EXPECT_EQ(sampleAt(rgb, 0, 0, 0), 10);
  EXPECT_EQ(sampleAt(rgb, 0, 0, 1), 20);
  EXPECT_EQ(sampleAt(rgb, 0, 0, 2), 30);
  // A whole fill of a plane stays in the shared memory and keeps the binding.
  IrsSamples v;
  v.set(IgcDtBit8Id, 7, 0, 0, 0, 0);
  g.buf()->fill(g.buf()->rect(), v);
  EXPECT_EQ(g.buf()->physicalBuffer().get(), rgb.buf()->physicalBuffer().get());
  EXPECT_FALSE(g.buf()->canSetIncrements());
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(sampleAt(rgb, x, y, 1), 7);
  EXPECT_EQ(sampleAt(rgb, 0, 0, 0), 10);
  EXPECT_EQ(sampleAt(rgb, 3, 2, 2), 0);
  // The memory lives as long as a plane does.
  IrsRas kept = b;
  rgb = IrsRas();
  r = g = b = IrsRas();
  setSample(kept, 3, 2, 0, 5);
  EXPECT_EQ(sampleAt(kept, 3, 2, 0), 5);
  // A plane of two components sees components 1 and 2 after a gray plane.
  IrsRas cmyk = standard(CMYK, IgcRect(0, 0, 2, 2));
  IrsRas k0 = standard(BW, IgcRect(0, 0, 2, 2)), k12 = standard(GenericTwo, IgcRect(0, 0, 2, 2));
  cmyk.bindPlanes(&k0, &k12);
  setSample(k12, 1, 1, 1, 44);
  EXPECT_EQ(sampleAt(cmyk, 1, 1, 2), 44);
}

TEST(IrsRasChannels, BadBindingsAreRefusedAndChangeNothing) {
  auto plane = [] { return standard(BW, IgcRect(0, 0, 3, 3)); };
  IrsRas rgb = standard(RGB, IgcRect(0, 0, 4, 4));
  IrsRas p1 = plane(), p2 = plane(), p3 = plane(), p4 = plane();
  IrsRas wide = standard(BW16, IgcRect(0, 0, 3, 3));
  IrsRas rasterPlane = raster(BW, IgcRect(0, 0, 3, 3));
  IrsRas rasterTarget = raster(RGB, IgcRect(0, 0, 4, 4));
  // A target whose one pixel lies inside the buffer object itself.
  IrsRas tiny = standard(RGB, IgcRect(0, 0, 4, 4));
  static_cast<IrsBuf_Standard*>(tiny.buf())->setIncrements(IgcXY(0, 0));
  ASSERT_FALSE(tiny.buf()->canSetIncrements());
  struct Case {
    IrsRas* target;
    const IrsRas* planes[4];
    const char* text;
  };
  const Case cases[] = {
      {&rgb, {&p1, &p2, &p3, &p4}, "Planes hold more components than the buffer"},
      {&rgb, {&p1, &wide}, "Plane binding needs planes of the buffer's sample type"},
      {&rgb, {&p1, &rasterPlane}, "Plane binding needs standard buffers"},
      {&rasterTarget, {&p1}, "Plane binding needs standard buffers"},
      {&rgb, {&rgb}, "A plane cannot be bound to its own buffer"},
      {&tiny, {&p1}, "Plane binding onto a buffer without stored samples"},
  };
  for (const Case& c : cases) {
    IrsRaised r = IrsCatchRaise([&] { c.target->bindPlanes(c.planes[0], c.planes[1], c.planes[2], c.planes[3]); });
    EXPECT_TRUE(r.unsupported) << c.text;
    EXPECT_EQ(r.description, IrsUnsupportedText(c.text));
  }
  for (IrsRas* p : {&p1, &p2, &p3, &p4}) {
    EXPECT_EQ(p->buf()->dim(), IgcXY(3, 3));
    EXPECT_EQ(p->increments(), IgcXY());
    EXPECT_TRUE(p->buf()->canSetIncrements());
  }
  EXPECT_EQ(rgb.increments(), IgcXY());  // refused before it was prepared
  // A plane bound to its own buffer.
  IrsRas self = standard(BW, IgcRect(0, 0, 3, 3));
  EXPECT_EQ(IrsCatchRaise([&] { self.bindPlanes(&self); }).description,
            IrsUnsupportedText("A plane cannot be bound to its own buffer"));
}

// Long rows of 3- and 4-byte pixels are read eight pixels at a time: every
// width and component, over caller memory of exactly the pixels' size (the
// address sanitizer sees any read past the last pixel).
TEST(IrsRasChannels, WideRowsOfWholeBytePixels) {
  for (PixelTypeId t : {RGB, CMYK}) {
    const int n = IrsPixelType(t).numComponents();
    for (int w : {1, 8, 9, 16, 17, 37}) {
      const int h = 3;
      std::vector<uint8_t> mem(static_cast<std::size_t>(n) * w * h);
      for (std::size_t i = 0; i < mem.size(); ++i) mem[i] = static_cast<uint8_t>(i * 7 + 3);
      IrsSamplePtr first(mem.data(), 0);
      IrsRas src = IrsCreateRasOnMemory(IrsRasSpec(t, IgcRect(0, 0, w, h)), IgcXY(), &first);
      for (int c = 0; c < n; ++c) {
        IrsRas dst = raster(BW, IgcRect(0, 0, w, h));
        dst.copyChannel(0, src, c);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            ASSERT_EQ(sampleAt(dst, x, y, 0), mem[static_cast<std::size_t>((y * w + x) * n + c)])
                << IrsPixelTypeName(t) << " w " << w << " c " << c << " at " << x << "," << y;
      }
    }
  }
}

// A collapsed destination is laid out first: the pixels outside the copied
// rect keep the one value it held, and so do the other components inside.
TEST(IrsRasChannels, CollapsedDestinationKeepsItsValueOutsideTheCopy) {
  IrsRas dst = standard(RGB, IgcRect(0, 0, 4, 4));
  IrsSamples v;
  v.set(IgcDtBit8Id, 5, 6, 7, 0, 0);
  dst.buf()->fill(dst.buf()->rect(), v);
  IrsRas gray = raster(BW, IgcRect(1, 1, 3, 3));
  setSample(gray, 2, 2, 0, 200);
  dst.copyChannel(1, gray, 0);
  EXPECT_EQ(dst.increments(), IgcXY(3, 12));
  EXPECT_EQ(sampleAt(dst, 2, 2, 1), 200);
  EXPECT_EQ(sampleAt(dst, 1, 1, 1), 0);
  EXPECT_EQ(sampleAt(dst, 2, 2, 0), 5);
  EXPECT_EQ(sampleAt(dst, 2, 2, 2), 7);
  EXPECT_EQ(sampleAt(dst, 0, 0, 1), 6);
  EXPECT_EQ(sampleAt(dst, 3, 3, 1), 6);
}
