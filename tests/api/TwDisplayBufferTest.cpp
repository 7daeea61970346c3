// The display buffer: sizes in 64 bits (a display past INT32_MAX bytes holds
// no pixels), puts clipped to the buffer and converted to its type, whole
// rows in one move and partial ones row by row.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Irs/IrsBufAccess.h"
#include "Irs/IrsPixelValue.h"
#include "api/Pictavo.h"
#include "api/TwDisplayBuffer.h"

namespace {

class TwDisplayBufferTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { Init(); }
  static void TearDownTestSuite() { DeInit(); }

  // A raster over rect whose pixel (x, y) holds (x, y, x + y) in the type.
  static IrsRas pattern(const IgcRect& rect, IrsPixelType type = IrsPixelType(Irs::BGR)) {
    IrsRas r = IrsCreateRasRaster(IrsRasSpec(IrsPixelType(Irs::BGR), rect));
    IrsBufWriteAccess<unsigned char> acc;
    acc.open(r, rect);
    for (int y = rect.y0; y < rect.y1; ++y)
      for (int x = rect.x0; x < rect.x1; ++x) {
        unsigned char* p = acc.ptr() + (y - rect.y0) * acc.rowInc() + (x - rect.x0) * acc.pixelInc();
        p[0] = uint8_t(x);
        p[1] = uint8_t(y);
        p[2] = uint8_t(x + y);
      }
    acc.end();
    return type == IrsPixelType(Irs::BGR) ? r : r.duplicate(type);
  }
};

}  // namespace

TEST_F(TwDisplayBufferTest, SizesPastInt32HoldNoPixels) {
  TwDisplayBuffer b;
  struct Case {
    int32_t w, h, bytes;
  } cases[] = {{10, 20, 600}, {0, 5, 0}, {5, 0, 0}, {-3, 4, 0}, {26755, 26755, 0}, {40000, 40000, 0}, {50000, 50000, 0}, {20, 10, 600}};
  for (const Case& c : cases) {
    b.resize(c.w, c.h, IrsPixelType(Irs::BGR));
    EXPECT_EQ(b.byteSize(), c.bytes) << c.w << " x " << c.h;
    EXPECT_EQ(b.data() != nullptr, c.bytes != 0);
    EXPECT_EQ(b.width(), c.w);
    b.put(IgcRect(0, 0, 8, 8), pattern(IgcRect(0, 0, 8, 8)));  // skipped without pixels
  }
}

TEST_F(TwDisplayBufferTest, PutsAreClippedAndConverted) {
  struct Case {
    IgcRect region;
    IrsPixelType type;
  } cases[] = {
      {IgcRect(0, 0, 12, 9), IrsPixelType(Irs::BGR)},     // whole rows
      {IgcRect(3, 2, 7, 6), IrsPixelType(Irs::BGR)},      // inside, partial rows
      {IgcRect(-5, -4, 20, 30), IrsPixelType(Irs::BGR)},  // past every edge
      {IgcRect(8, 5, 40, 40), IrsPixelType(Irs::RGB)},    // converted
      {IgcRect(100, 100, 120, 120), IrsPixelType(Irs::BGR)},  // wholly outside
  };
  for (const Case& c : cases) {
    TwDisplayBuffer b;
    b.resize(12, 9, IrsPixelType(Irs::BGR));
    std::memset(b.data(), 0xCC, size_t(b.byteSize()));
    b.put(c.region, pattern(c.region, c.type));
    const IgcRect in = c.region & IgcRect(0, 0, 12, 9);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 12; ++x) {
        const uint8_t* p = b.data() + (y * 12 + x) * 3;
        if (in.containsPoint(x, y)) {
          EXPECT_EQ(p[0], uint8_t(x));
          EXPECT_EQ(p[1], uint8_t(y));
          EXPECT_EQ(p[2], uint8_t(x + y));
        } else {
          EXPECT_EQ(p[0], 0xCC) << x << "," << y;
        }
      }
  }
}

TEST_F(TwDisplayBufferTest, ResizingToTheSameSizeKeepsThePixels) {
  TwDisplayBuffer b;
  b.resize(4, 4, IrsPixelType(Irs::BGR));
  uint8_t* first = b.data();
  first[0] = 42;
  b.resize(4, 4, IrsPixelType(Irs::BGR));
  EXPECT_EQ(b.data(), first);
  EXPECT_EQ(b.data()[0], 42);
  b.free();
  b.free();
  EXPECT_EQ(b.byteSize(), 0);
  EXPECT_EQ(b.width(), 4);
  b.resize(4, 4, IrsPixelType(Irs::BGR));
  EXPECT_EQ(b.byteSize(), 48);
}

// A view redraws only what a resize at the same corner adds: the common part
// keeps its pixels, narrower, wider, shorter or taller.
TEST_F(TwDisplayBufferTest, ResizingKeepsTheCommonPart) {
  struct Case {
    int w0, h0, w1, h1;
  } cases[] = {{7, 5, 4, 3}, {4, 3, 7, 5}, {7, 3, 4, 5}, {4, 5, 7, 3}, {5, 5, 5, 2}, {5, 2, 5, 5}};
  for (const Case& c : cases) {
    TwDisplayBuffer b;
    b.resize(c.w0, c.h0, IrsPixelType(Irs::BGR));
    b.put(IgcRect(0, 0, c.w0, c.h0), pattern(IgcRect(0, 0, c.w0, c.h0)));
    b.resize(c.w1, c.h1, IrsPixelType(Irs::BGR));
    ASSERT_EQ(b.byteSize(), c.w1 * c.h1 * 3);
    for (int y = 0; y < std::min(c.h0, c.h1); ++y)
      for (int x = 0; x < std::min(c.w0, c.w1); ++x) {
        const uint8_t* p = b.data() + (y * c.w1 + x) * 3;
        ASSERT_EQ(p[0], x) << c.w0 << "x" << c.h0 << " to " << c.w1 << "x" << c.h1 << " at " << x << "," << y;
        ASSERT_EQ(p[1], y);
        ASSERT_EQ(p[2], x + y);
      }
  }
}
