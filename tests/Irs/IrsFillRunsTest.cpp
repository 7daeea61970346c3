// Fills written as runs: rows of adjacent pixels, whole contiguous planes,
// and the cache-bypassing pattern stores of very large runs.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Irs/IrsBuf_Raster.h"
#include "Irs/IrsPixelLoops.h"
#include "Irs/IrsRas.h"

using namespace Irs;

TEST(IrsFillRuns, StreamPatternEqualsTheRepeatedPattern) {
  // Periods of every sample size and count, starts at every offset of a
  // cache line, lengths around the block sizes.
  std::vector<uint8_t> pattern(48);
  for (int i = 0; i < 48; ++i) pattern[static_cast<size_t>(i)] = static_cast<uint8_t>(7 * i + 1);
  // Both store widths where the processor has the wide one.
  std::vector<int> widths = {16};
  if (IrsLoopDetail::streamPatternHasWideStores()) widths.push_back(32);
  for (int width : widths)
    for (size_t period : {1u, 2u, 3u, 4u, 5u, 6u, 8u, 10u, 12u, 16u, 24u, 32u, 40u, 48u}) {
      for (size_t start : {0u, 1u, 15u, 17u, 63u}) {
        for (size_t n : {0u, 1u, 63u, 64u, 191u, 192u, 320u, 1000u, 4096u + 7u}) {
          std::vector<uint8_t> mem(start + n + 128, 0xEE);
          IrsLoopDetail::streamPattern(mem.data() + start, n, pattern.data(), period, width);
          for (size_t i = 0; i < start; ++i) ASSERT_EQ(mem[i], 0xEE);
          for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(mem[start + i], pattern[i % period])
                << width << " " << period << " " << start << " " << n << " at " << i;
          for (size_t i = start + n; i < mem.size(); ++i) ASSERT_EQ(mem[i], 0xEE);
        }
      }
    }
}

namespace {

struct Filled {
  std::vector<uint8_t> mem;
  IrsRas view;
};

// A raster over caller memory starting `skew` bytes into a block with
// sentinels around it, filled over `rect` with samples 11, 22, ... (16-bit:
// 1100, 2200, ...; doubles 0.11, 0.22, ...).
Filled fillOnMemory(PixelTypeId t, IgcXY dim, IgcXY incs, size_t skew, IgcRect rect) {
  const IrsPixelType pt(t);
  Filled f;
  if (incs.x == 0) incs = IrsNaturalIncs(pt, dim.x);
  const int size = IrsBufByteSize(pt, IgcRect(dim), incs);
  f.mem.assign(static_cast<size_t>(size) + skew + 64, 0xEE);
  // Pixel (0, 0) lies where the layout needs it for the whole plane to fit.
  size_t origin = skew;
  const size_t bytes = static_cast<size_t>(1) << (pt.dataType() - IgcDtBit8Id);
  if (incs.y < 0) origin += static_cast<size_t>(dim.y - 1) * static_cast<size_t>(-incs.y) * bytes;
  IrsSamplePtr first(f.mem.data() + origin, 0);
  f.view = IrsCreateRasOnMemory(IrsRasSpec(t, IgcRect(dim)), incs, &first);
  IrsSamples v;
  if (pt.dataType() == IgcDtDoubleId) {
    for (int k = 0; k < 6; ++k) {
      const double d = 0.11 * (k + 1);
      std::memcpy(v.bytes() + 8 * k, &d, 8);
    }
  } else {
    const int m = pt.dataType() == IgcDtBit16Id ? 1100 : 11;
    v.set(pt.dataType(), m, 2 * m, 3 * m, 4 * m, 5 * m);
  }
  f.view.buf()->fill(rect, v);
  return f;
}

}  // namespace

TEST(IrsFillRuns, FillsOfWholeByteSamplesInEveryLayout) {
  struct Case {
    PixelTypeId type;
    IgcXY dim, incs;
    size_t skew;
    IgcRect rect;
  } cases[] = {
      {Matte, IgcXY(37, 5), IgcXY(), 3, IgcRect(0, 0, 37, 5)},          // one run, memset
      {RGB, IgcXY(37, 5), IgcXY(), 1, IgcRect(0, 0, 37, 5)},            // one run
      {RGB, IgcXY(37, 5), IgcXY(), 0, IgcRect(5, 1, 30, 4)},            // runs per row
      {RGB, IgcXY(37, 5), IgcXY(4, 4 * 37), 0, IgcRect(0, 0, 37, 5)},   // a spare byte per pixel
      {RGB, IgcXY(37, 5), IgcXY(3, -3 * 37), 0, IgcRect(0, 0, 37, 5)},  // rows upward
      {RGB16, IgcXY(20, 3), IgcXY(), 2, IgcRect(0, 0, 20, 3)},
      {CMYK, IgcXY(9, 9), IgcXY(), 0, IgcRect(1, 1, 9, 9)},
      {RGBD, IgcXY(6, 4), IgcXY(), 0, IgcRect(0, 0, 6, 4)},
      {GenericFive, IgcXY(33, 2), IgcXY(), 5, IgcRect(0, 0, 33, 2)},
      // Above the size where runs bypass the caches, starting off a line.
      {RGB, IgcXY(2400, 2400), IgcXY(), 5, IgcRect(0, 0, 2400, 2400)},
      {RGB16, IgcXY(1500, 1000), IgcXY(), 2, IgcRect(0, 0, 1500, 1000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(IrsPixelType(c.type).name()) + " " + std::to_string(c.dim.x) + "x" +
                 std::to_string(c.dim.y));
    Filled f = fillOnMemory(c.type, c.dim, c.incs, c.skew, c.rect);
    const IrsBuf* b = f.view.buffer();
    const IrsPixelType t(c.type);
    const int n = t.numComponents();
    const size_t bytes = static_cast<size_t>(1) << (t.dataType() - IgcDtBit8Id);
    // Expected bytes: the block's samples inside the rectangle, the untouched
    // 0xEE elsewhere (padding bytes too).
    std::vector<uint8_t> want(f.mem.size(), 0xEE);
    IrsSamples v;
    if (t.dataType() == IgcDtDoubleId) {
      for (int k = 0; k < 6; ++k) {
        const double d = 0.11 * (k + 1);
        std::memcpy(v.bytes() + 8 * k, &d, 8);
      }
    } else {
      const int m = t.dataType() == IgcDtBit16Id ? 1100 : 11;
      v.set(t.dataType(), m, 2 * m, 3 * m, 4 * m, 5 * m);
    }
    const IgcXY incs = b->increments();
    const ptrdiff_t origin = static_cast<const IrsBuf_Raster*>(b)->firstSample().bytePtr() - f.mem.data();
    for (int y = c.rect.y0; y < c.rect.y1; ++y)
      for (int x = c.rect.x0; x < c.rect.x1; ++x) {
        const ptrdiff_t at = origin + (static_cast<ptrdiff_t>(y) * incs.y + static_cast<ptrdiff_t>(x) * incs.x) *
                                          static_cast<ptrdiff_t>(bytes);
        std::memcpy(want.data() + at, v.bytes(), static_cast<size_t>(n) * bytes);
      }
    ASSERT_EQ(f.mem, want);
  }
}
