// Magnification by replication, 2:1 reduction and edge replication, against
// models of the rules written here (regions, replication, (sum + 2) >> 2).

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "Irs/IrsBuf_Raster.h"
#include "Irs/IrsBuf_Solid.h"
#include "Irs/IrsBuf_Standard.h"
#include "Irs/IrsRas.h"
#include "Support/IrsTestRetyped.h"
#include "Support/IrsRaise.h"
#include "Support/IrsTestAlphaBuf.h"
#include "Support/IrsTestPlane.h"

using namespace Irs;

namespace {

// The value 1 fits every sample type used here, even one bit, so a single background serves all
// cases.
constexpr double kUntouched = 1;  // destination samples start here (Double: 1.0)

// Integer division in C++ truncates toward zero, which is wrong for negative coordinates: -7 / 3
// gives -2, while the pixel belongs to column -3. Going through floor, and ceil below, keeps the
// blocks aligned across zero.
int fdiv(int a, int b) { return int(std::floor(double(a) / b)); }
int cdiv(int a, int b) { return int(std::ceil(double(a) / b)); }

IgcRect meet(IgcRect a, const IgcRect& b) {
  IgcRect r(std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1));
  // Rectangles that do not meet become an empty one at (x0, y0) instead of one with negative size,
  // and it stays empty when the caller multiplies it by f.
  if (r.x1 < r.x0 || r.y1 < r.y0) return IgcRect(r.x0, r.y0, r.x0, r.y0);
  return r;
}

// The magnified region: S = [floor(d0 / f), ceil(d1 / f)) within the source,
// then D = S x f within the destination.
IgcRect magnifiedRegion(const IgcRect& dst, const IgcRect& src, int f) {
  // For x from 5 to 20, f = 4 and a source 3 wide, S is [1, 5), cut to [1, 3). Times 4 that is [4,
  // 12), and within the destination D = [5, 12). The first block is entered partway and the pixels
  // from 12 on are left alone.
  IgcRect s = meet(IgcRect(fdiv(dst.x0, f), fdiv(dst.y0, f), cdiv(dst.x1, f), cdiv(dst.y1, f)), src);
  return meet(IgcRect(s.x0 * f, s.y0 * f, s.x1 * f, s.y1 * f), dst);
}

// The reduced region: destination pixels whose 2 x 2 block lies in the source.
IgcRect reducedRegion(const IgcRect& dst, const IgcRect& src) {
  // Starts round up and ends round down, so a block cut by the source edge is left out: 5 x 3
  // gives 2 x 1. The max covers a lone odd column such as [1, 2) clipped to nothing, where the end
  // could otherwise fall before the start.
  IgcRect s1 = meet(IgcRect(dst.x0 * 2, dst.y0 * 2, dst.x1 * 2, dst.y1 * 2), src);
  return IgcRect(cdiv(s1.x0, 2), cdiv(s1.y0, 2), std::max(cdiv(s1.x0, 2), fdiv(s1.x1, 2)),
                 std::max(cdiv(s1.y0, 2), fdiv(s1.y1, 2)));
}

bool isDouble(PixelTypeId t) { return IrsPixelType(t).dataType() == IgcDtDoubleId; }

double boxOf(PixelTypeId t, double tl, double tr, double bl, double br) {
  // Floating-point addition depends on its order, and the tests compare exactly, so the four
  // doubles must be added in just this sequence.
  if (isDouble(t)) return (((br + tr) + bl) + tl) * 0.25;
  // Adding 2 before dividing by 4 rounds halves up: 0, 0, 1, 1 sums to 2 and gives 1, while a
  // single 1 gives 0.
  return std::floor((tl + tr + bl + br + 2) / 4);
}

struct RegionCase {
  PixelTypeId type;
  int factor;
  IgcRect dst;
  IgcRect src;
  int srcPad;  // source buffer pixels right of the source view
  const char* what;
};

std::string where(const RegionCase& c, int x, int y, int k) {
  return std::string(c.what) + " at (" + std::to_string(x) + "," + std::to_string(y) + ") sample " + std::to_string(k);
}

}  // namespace

TEST(IrsMagnify, EveryPixelOfTheRegionTakesItsSourcePixelAndNothingElseIsWritten) {
  const RegionCase cases[] = {
      {RGB, 4, IgcRect(5, 0, 20, 6), IgcRect(0, 0, 3, 2), 4, "RGB x4 from x=5, source narrower"},
      {RGB, 3, IgcRect(-7, -5, 9, 4), IgcRect(-3, -2, 3, 2), 0, "RGB x3 negative coordinates"},
      {BW1, 3, IgcRect(-4, 1, 19, 9), IgcRect(-2, 0, 7, 3), 5, "1-bit x3"},
      {Matte2, 5, IgcRect(2, 3, 23, 12), IgcRect(0, 0, 5, 3), 2, "2-bit x5"},
      {RGB4, 2, IgcRect(1, 1, 12, 7), IgcRect(0, 0, 6, 4), 1, "4-bit RGB x2"},
      {RGB16, 2, IgcRect(0, 0, 9, 7), IgcRect(0, 0, 4, 3), 0, "16-bit x2"},
      {RGBD, 3, IgcRect(1, 2, 10, 10), IgcRect(0, 0, 3, 3), 0, "double x3"},
      {CMYK, 2, IgcRect(3, 3, 8, 8), IgcRect(1, 1, 4, 4), 0, "CMYK x2"},
      {GenericFive, 2, IgcRect(0, 0, 6, 4), IgcRect(0, 0, 3, 2), 0, "five samples"},
      {GenericSix, 3, IgcRect(0, 0, 7, 4), IgcRect(0, 0, 3, 2), 0, "six samples"},
      {RGB, 1, IgcRect(2, 2, 9, 7), IgcRect(0, 0, 6, 5), 0, "factor 1 copies the overlap"},
      {BW, 7, IgcRect(0, 0, 64, 3), IgcRect(0, 0, 10, 1), 0, "long rows, one source row"},
  };
  for (const RegionCase& c : cases) {
    // The padding makes the source rows longer than the view. Code that takes the row step from
    // the view's width, or reads past its right edge, picks up wrong samples.
    IrsTestPlane src(c.type, c.src, c.srcPad);
    src.randomize(17);
    IrsTestPlane dst(c.type, c.dst);
    dst.fill(kUntouched);
    dst.view().magnify(src.view(), c.factor);
    const IgcRect d = magnifiedRegion(c.dst, c.src, c.factor);
    for (int y = c.dst.y0; y < c.dst.y1; ++y)
      for (int x = c.dst.x0; x < c.dst.x1; ++x)
        for (int k = 0; k < dst.components(); ++k) {
          // Inside the region the source pixel is found by floor division, which also holds for
          // negative x and y. Everywhere else the sample must still have its fill value, so stray
          // writes are caught too.
          const double want = d.containsPoint(x, y) ? src.get(fdiv(x, c.factor), fdiv(y, c.factor), k) : kUntouched;
          ASSERT_EQ(dst.get(x, y, k), want) << where(c, x, y, k);
        }
    EXPECT_TRUE(dst.view().buf()->hasContents()) << c.what;
  }
}

// The view begins inside a replicated block: x = 5, 6 and 7 are the last three copies of column 1,
// and x = 8 starts column 2. Counting copies from the view's left edge instead would change value
// at 9.
TEST(IrsMagnify, FourTimesFromXFiveTakesColumnOneThenTwo) {
  IrsTestPlane src(BW, IgcRect(0, 0, 3, 1));
  for (int x = 0; x < 3; ++x) src.set(x, 0, 0, 10 * (x + 1));
  IrsTestPlane dst(BW, IgcRect(5, 0, 12, 1));
  dst.view().magnify(src.view(), 4);
  for (int x = 5; x < 12; ++x) EXPECT_EQ(dst.get(x, 0, 0), x < 8 ? 20 : 30) << x;
}

TEST(IrsMagnify, AnEmptyRegionStillMarksTheDestination) {
  IrsTestPlane src(RGB, IgcRect(0, 0, 2, 2));
  // Doubled, the source covers only 0 to 4 on each axis, far from a destination that starts at 40,
  // so no pixel is written and the mark must come from the call itself.
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(RGB, IgcRect(40, 40, 48, 48)));
  ASSERT_FALSE(dst.buf()->hasContents());
  dst.magnify(src.view(), 2);
  EXPECT_TRUE(dst.buf()->hasContents());
}

TEST(IrsReduce, EveryPixelOfTheRegionIsTheRoundedMeanOfItsBlock) {
  const RegionCase cases[] = {
      {BW, 2, IgcRect(0, 0, 3, 2), IgcRect(0, 0, 5, 3), 0, "5 x 3 into 3 x 2: D is 2 x 1"},
      {RGB, 2, IgcRect(-3, -2, 9, 6), IgcRect(-5, -3, 13, 9), 3, "RGB, odd and negative corners"},
      {BW1, 2, IgcRect(0, 0, 11, 4), IgcRect(1, 0, 21, 8), 3, "1-bit"},
      {Matte2, 2, IgcRect(0, 0, 9, 5), IgcRect(0, 0, 17, 9), 0, "2-bit"},
      {RGB4, 2, IgcRect(1, 1, 7, 6), IgcRect(1, 1, 14, 12), 2, "4-bit RGB"},
      {RGB16, 2, IgcRect(0, 0, 6, 5), IgcRect(0, 0, 12, 10), 0, "16-bit"},
      {RGBD, 2, IgcRect(0, 0, 4, 4), IgcRect(0, 0, 8, 7), 0, "double"},
      {CMYK, 2, IgcRect(0, 0, 4, 3), IgcRect(0, 0, 8, 6), 0, "CMYK"},
      {GenericSix, 2, IgcRect(0, 0, 3, 3), IgcRect(0, 0, 6, 6), 0, "six samples"},
  };
  for (const RegionCase& c : cases) {
    IrsTestPlane src(c.type, c.src, c.srcPad);
    src.randomize(29);
    IrsTestPlane dst(c.type, c.dst);
    dst.fill(kUntouched);
    dst.view().reduce(src.view(), 2);
    const IgcRect d = reducedRegion(c.dst, c.src);
    for (int y = c.dst.y0; y < c.dst.y1; ++y)
      for (int x = c.dst.x0; x < c.dst.x1; ++x)
        for (int k = 0; k < dst.components(); ++k) {
          double want = kUntouched;
          // Destination pixels without a complete 2 x 2 block keep their fill value; no partial
          // mean is taken at odd edges.
          if (d.containsPoint(x, y))
            want = boxOf(c.type, src.get(2 * x, 2 * y, k), src.get(2 * x + 1, 2 * y, k), src.get(2 * x, 2 * y + 1, k),
                         src.get(2 * x + 1, 2 * y + 1, k));
          ASSERT_EQ(dst.get(x, y, k), want) << where(c, x, y, k);
        }
  }
}

TEST(IrsReduce, RoundingAndRangeOfTheBox) {
  // The sums worked through: 255 * 3 + 254 + 2 = 1021 gives 255; 15 + 1 + 2 = 18 gives 4; 65535 *
  // 3 + 65532 + 2 = 262139 gives 65534. Four 16-bit samples add up to more than 16 bits can hold,
  // so the sum needs a wider type.
  struct Case {
    PixelTypeId type;
    double tl, tr, bl, br, want;
  } const cases[] = {
      {BW, 0, 0, 1, 1, 1},
      {BW, 0, 0, 0, 1, 0},
      {BW, 255, 255, 255, 254, 255},
      {BW1, 0, 1, 0, 1, 1},
      {BW1, 0, 0, 0, 1, 0},
      {BW2, 3, 3, 3, 2, 3},
      {BW4, 15, 0, 0, 1, 4},
      {BW16, 65535, 65535, 65535, 65535, 65535},
      {BW16, 65535, 65535, 65535, 65532, 65534},
      {BWD, 0.1, 0.2, 0.3, 0.4, ((0.4 + 0.2) + 0.3 + 0.1) * 0.25},
  };
  for (const Case& c : cases) {
    IrsTestPlane src(c.type, IgcRect(0, 0, 2, 2));
    src.set(0, 0, 0, c.tl);
    src.set(1, 0, 0, c.tr);
    src.set(0, 1, 0, c.bl);
    src.set(1, 1, 0, c.br);
    IrsTestPlane dst(c.type, IgcRect(0, 0, 1, 1));
    dst.view().reduce(src.view(), 2);
    EXPECT_EQ(dst.get(0, 0, 0), c.want) << IrsPixelTypeName(c.type) << " " << c.tl << " " << c.br;
  }
}

TEST(IrsReduce, AnEmptyRegionLeavesTheDestinationUnmarked) {
  IrsTestPlane src(RGB, IgcRect(0, 0, 1, 9));  // no column has a partner
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(RGB, IgcRect(0, 0, 4, 4)));
  // The source is one column wide, so D is empty. Unlike magnify, which marks its destination even
  // then, reduce leaves it unmarked.
  dst.reduce(src.view(), 2);
  EXPECT_FALSE(dst.buf()->hasContents());
}

namespace {

// A standard buffer of one colour with an alpha plane: constant alpha, or a
// raster alpha that varies by column when `rasterAlpha`.
IrsRas solidWithAlpha(PixelTypeId t, const IgcRect& r, int colour, int alpha, bool rasterAlpha) {
  IrsRas v = IrsCreateRasStandard(IrsRasSpec(t, r));
  IrsSamples c;
  // The three samples differ by one, so a swapped or repeated component is visible in the result.
  c.set(IgcDtBit8Id, colour, colour + 1, colour + 2, 0, 0);
  v.buf()->fill(v.bufferRect(), c);
  v.buf()->changeHasAlpha(true);
  IrsSamples a;
  a.set(IgcDtBit8Id, alpha, 0, 0, 0, 0);
  v.buf()->fillAlpha(v.bufferRect(), a);
  if (rasterAlpha)
    for (int x = r.x0; x < r.x1; ++x) {
      // Refilling the alpha one column at a time makes it vary while the colour stays uniform. The
      // value 10x must fit a byte, so x may go up to 25; the tests stop at 7.
      a.set(IgcDtBit8Id, x * 10, 0, 0, 0, 0);
      // fillAlpha is called on the buffer, not on the view, so the rectangle is moved by the
      // view's offset first.
      v.buf()->fillAlpha(IgcRect(x, r.y0, x + 1, r.y1) + v.offset(), a);
    }
  return v;
}

int alphaAt(const IrsRasConst& v, int x, int y) {
  IrsSamples a;
  v.readAlphaValue(IgcPos(x, y), a);
  return a.bytes()[0];
}
int colourAt(const IrsRasConst& v, int x, int y, int k) {
  IrsSamples s;
  // getPixel takes buffer coordinates, hence the offset, whereas alphaAt asks the view and passes
  // x and y as they are. Both helpers read bytes, so they suit 8-bit types only.
  v.buffer()->getPixel(IgcPos(x, y) + v.offset(), s);
  return s.bytes()[k];
}

}  // namespace

// A source of one colour may be filled instead of resampled, but its alpha has to be treated on
// its own: filled when constant, resampled when it varies. The cases cross both operations with
// these kinds of source.
TEST(IrsMagnify, SolidSourcesFillColourAndAlpha) {
  struct Case {
    bool reduce;
    bool rasterAlpha;
    bool solidBuffer;  // a one-pixel solid buffer rather than a collapsed standard one
    const char* what;
  } const cases[] = {
      {false, false, false, "magnify, constant alpha"},
      {true, false, false, "reduce, constant alpha"},
      {false, true, false, "magnify, raster alpha keeps its mask"},
      {true, true, false, "reduce, raster alpha keeps its mask"},
      {false, false, true, "magnify, solid buffer"},
      {true, false, true, "reduce, solid buffer"},
  };
  for (const Case& c : cases) {
    IrsRas src = solidWithAlpha(RGB, IgcRect(0, 0, 8, 8), 40, 200, c.rasterAlpha);
    if (c.solidBuffer) {
      IrsSamples colour, alpha;
      colour.set(IgcDtBit8Id, 40, 41, 42, 0, 0);
      alpha.set(IgcDtBit8Id, 200, 0, 0, 0, 0);
      IgcSmartPointer<IrsBuf> solid;
      IrsBuf_Solid::create(solid, IrsRasSpec(RGB, IgcRect(0, 0, 8, 8)), &colour, &alpha);
      src = IrsRas(solid);
      // Makes sure that the case really starts from a solid view; otherwise it would repeat the
      // ordinary constant-alpha case.
      ASSERT_TRUE(src.isSolid());
    }
    IrsTestAlphaBuf* dbuf = new IrsTestAlphaBuf(RGB, IgcXY(8, 8));
    IrsRas dst(dbuf);
    if (c.reduce)
      dst.reduce(src, 2);
    else
      dst.magnify(src, 2);
    const IgcRect d = c.reduce ? IgcRect(0, 0, 4, 4) : IgcRect(0, 0, 8, 8);
    for (int y = d.y0; y < d.y1; ++y)
      for (int x = d.x0; x < d.x1; ++x) {
        ASSERT_EQ(colourAt(dst, x, y, 2), 42) << c.what;
        int want = 200;
        // Reduction averages columns 2x and 2x + 1, with alpha 20x and 20x + 10, two samples of
        // each: (80x + 20 + 2) / 4 = 20x + 5 in integers. Magnification by 2 repeats column x / 2,
        // whose alpha is ten times its index.
        if (c.rasterAlpha) want = c.reduce ? (4 * 20 * x + 2 * 10 + 2) / 4 : (x / 2) * 10;
        ASSERT_EQ(alphaAt(dst, x, y), want) << c.what << " x=" << x;
      }
  }
}

TEST(IrsMagnify, RasterAlphaIsResampledAndConstantAlphaFilled) {
  for (bool reduce : {false, true}) {
    IrsTestAlphaBuf* sbuf = new IrsTestAlphaBuf(RGB, IgcXY(6, 4));
    // The products wrap modulo 256, which gives uneven data in colour and alpha alike.
    for (size_t i = 0; i < sbuf->memorySize(); ++i) sbuf->memory()[i] = static_cast<uint8_t>(i * 7);
    IrsRas src(sbuf);
    IrsTestAlphaBuf* dbuf = new IrsTestAlphaBuf(RGB, IgcXY(6, 4));
    IrsRas dst(dbuf);
    if (reduce)
      dst.reduce(src, 2);
    else
      dst.magnify(src, 2);
    const uint8_t* s = sbuf->memory();
    const uint8_t* d = dbuf->memory();
    auto at = [](int x, int y, int k) { return (y * 6 + x) * 4 + k; };
    // Reduction fills only the top left 3 x 2 pixels of the 6 x 4 destination. Magnification fills
    // all of it, from the source's top left 3 x 2. Alpha is checked as k = 3 under the same rule
    // as the colour.
    const int w = reduce ? 3 : 6, h = reduce ? 2 : 4;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < 4; ++k) {
          const int want = reduce ? (s[at(2 * x, 2 * y, k)] + s[at(2 * x + 1, 2 * y, k)] + s[at(2 * x, 2 * y + 1, k)] +
                                     s[at(2 * x + 1, 2 * y + 1, k)] + 2) >>
                                        2
                                  : s[at(x / 2, y / 2, k)];
          ASSERT_EQ(d[at(x, y, k)], want) << (reduce ? "reduce" : "magnify") << " " << x << "," << y << " k" << k;
        }
  }
  // A source without alpha into a destination with alpha: opaque.
  IrsTestPlane plain(RGB, IgcRect(0, 0, 3, 2));
  IrsTestAlphaBuf* dbuf = new IrsTestAlphaBuf(RGB, IgcXY(6, 4));
  IrsRas dst(dbuf);
  dst.magnify(plain.view(), 2);
  // The last pixel of the destination, so the opaque fill must reach the far corner of the region.
  EXPECT_EQ(alphaAt(dst, 5, 3), 255);
}

TEST(IrsMagnify, DestinationsWithoutAlphaIgnoreTheSourceAlpha) {
  IrsTestAlphaBuf* sbuf = new IrsTestAlphaBuf(RGB, IgcXY(4, 4));
  IrsRas src(sbuf);
  IrsTestPlane dst(RGB, IgcRect(0, 0, 2, 2));
  // Source pixels have an alpha sample that the destination cannot store. Both operations must
  // accept the pair and must not give the destination an alpha plane.
  dst.view().reduce(src, 2);
  dst.view().magnify(src, 1);
  EXPECT_FALSE(dst.view().buf()->hasAlpha());
}

TEST(IrsMagnify, RefusedArguments) {
  IrsTestPlane rgb(RGB, IgcRect(0, 0, 4, 4));
  IrsTestPlane rgb16(RGB16, IgcRect(0, 0, 4, 4));
  IrsTestPlane cmyk(CMYK, IgcRect(0, 0, 4, 4));
  IrsRas floats(new IrsTestRetyped(RGBD, RGBF, 4, 4));
  IrsRas floatsSrc(new IrsTestRetyped(RGBD, RGBF, 2, 2));
  // Reduction accepts only a factor of 2 and magnification only factors from 1 up. Bad factors and
  // unexpected data types count as unsupported; mismatched layouts and views without a buffer are
  // logic errors, with another text around the message.
  struct Case {
    std::function<void()> call;
    bool unsupported;
    const char* text;
    const char* what;
  } const cases[] = {
      {[&] { floats.magnify(floatsSrc, 2); }, true, "Unexpected IgcDataTypeId", "float magnify"},
      {[&] { floatsSrc.reduce(floats, 2); }, true, "Unexpected IgcDataTypeId", "float reduce"},
      {[&] { rgb.view().reduce(rgb.view(), 3); }, true, "Unexpected reduction factor", "reduce by 3"},
      {[&] { rgb.view().reduce(rgb.view(), 1); }, true, "Unexpected reduction factor", "reduce by 1"},
      {[&] { rgb.view().magnify(rgb.view(), 0); }, true, "Unexpected magnification factor", "magnify by 0"},
      {[&] { rgb.view().magnify(rgb.view(), -2); }, true, "Unexpected magnification factor", "magnify by -2"},
      {[&] { rgb.view().magnify(rgb16.view(), 2); }, false, "Resampling between different sample layouts",
       "16-bit into 8-bit"},
      {[&] { rgb.view().reduce(cmyk.view(), 2); }, false, "Resampling between different sample layouts",
       "4 samples into 3"},
      {[&] { rgb.view().magnify(IrsRasConst(), 2); }, false, "IrsRas without buffer", "empty source"},
      {[&] { rgb.view().reduce(IrsRasConst(), 2); }, false, "IrsRas without buffer", "empty source"},
  };
  for (const Case& c : cases) {
    const IrsRaised r = IrsCatchRaise(c.call);
    ASSERT_TRUE(r.raised) << c.what;
    EXPECT_EQ(r.unsupported, c.unsupported) << c.what;
    EXPECT_EQ(r.description, c.unsupported ? IrsUnsupportedText(c.text) : IrsLogicErrorText(c.text)) << c.what;
  }
  EXPECT_EQ(IrsCatchRaise([&] { floats.magnify(floatsSrc, 2); }).file, "IrsSwitchDataType");
}

// ---- edge replication ----

TEST(IrsReplicateEdge, StripsRepeatOutwardAndStopAtTheViewsEdge) {
  struct Case {
    bool horizontal;
    IgcRect strip;
    // The sign gives the direction: positive goes right or down, negative left or up. A count
    // beyond the edge is cut, so 1000 from the strip at column 14 of a window 16 wide fills column
    // 15 alone, and 0 fills nothing.
    int count;
    IgcRect filled;  // where copies of the strip land
    const char* what;
  } const cases[] = {
      {true, IgcRect(10, 2, 11, 6), 3, IgcRect(11, 2, 14, 6), "right by 3"},
      {true, IgcRect(10, 2, 11, 6), -3, IgcRect(7, 2, 10, 6), "left by 3"},
      {true, IgcRect(14, 0, 15, 8), 1000, IgcRect(15, 0, 16, 8), "right past the edge"},
      {true, IgcRect(2, 1, 3, 3), -1 << 30, IgcRect(0, 1, 2, 3), "left past the edge"},
      {false, IgcRect(3, 4, 9, 5), 2, IgcRect(3, 5, 9, 7), "down by 2"},
      {false, IgcRect(3, 4, 9, 5), -9, IgcRect(3, 0, 9, 4), "up past the edge"},
      {false, IgcRect(3, 4, 9, 5), 0, IgcRect(0, 0, 0, 0), "count 0"},
  };
  for (const Case& c : cases) {
    // The view is a 16 x 8 window inside a larger buffer: nothing outside the
    // window may change.
    IrsTestPlane plane(RGB, IgcRect(-2, -2, 18, 10));
    plane.randomize(5);
    // The same seed gives the same samples, so this second plane serves as a picture of the first
    // one before the call.
    IrsTestPlane before(RGB, IgcRect(-2, -2, 18, 10));
    before.randomize(5);
    IrsRas window(plane.view(), IgcRect(0, 0, 16, 8));
    if (c.horizontal)
      window.replicateEdgeHorizontally(c.strip, c.count);
    else
      window.replicateEdgeVertically(c.strip, c.count);
    for (int y = -2; y < 10; ++y)
      for (int x = -2; x < 18; ++x)
        for (int k = 0; k < 3; ++k) {
          double want = before.get(x, y, k);
          // Each filled pixel takes the strip's sample from its own row, or from its own column in
          // the vertical case. All others, the strip included, must equal `before`.
          if (c.filled.containsPoint(x, y))
            want = c.horizontal ? before.get(c.strip.x0, y, k) : before.get(x, c.strip.y0, k);
          ASSERT_EQ(plane.get(x, y, k), want) << c.what << " at " << x << "," << y;
        }
  }
}

TEST(IrsReplicateEdge, AlphaTravelsWithTheStrip) {
  IrsTestAlphaBuf* buf = new IrsTestAlphaBuf(RGB, IgcXY(8, 2));
  // Each of the 64 bytes holds its own index, so a copied byte tells where it came from. Columns 0
  // and 1 must hold the indices of column 2 in the same row, alpha included.
  for (size_t i = 0; i < buf->memorySize(); ++i) buf->memory()[i] = static_cast<uint8_t>(i);
  IrsRas v(buf);
  v.replicateEdgeHorizontally(IgcRect(2, 0, 3, 2), -2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(buf->memory()[(y * 8 + x) * 4 + k], (y * 8 + 2) * 4 + k) << x << "," << y << " k" << k;
}

TEST(IrsMagnify, RandomRegionsAndFactorsFollowTheModel) {
  // Rectangles anywhere, overlapping or not, for both operations.
  std::mt19937 g(77);
  // Both ends are included: the modulus is hi - lo + 1, so coord(1, 5) can return 5.
  auto coord = [&](int lo, int hi) { return lo + int(g() % uint32_t(hi - lo + 1)); };
  const PixelTypeId types[] = {BW1, Matte4, RGB, RGB16, BWD};
  for (int round = 0; round < 300; ++round) {
    // The type repeats every 5 rounds and the operation every 2, so ten rounds cover each pairing
    // once and 300 rounds cover it 30 times.
    const PixelTypeId t = types[round % 5];
    const bool reduce = round % 2 == 1;
    const int f = reduce ? 2 : coord(1, 5);
    const int sx = coord(-9, 9), sy = coord(-9, 9), dx = coord(-20, 20), dy = coord(-20, 20);
    // Widths and heights are at least 1, so neither view is empty, but the two may lie apart, and
    // then the model expects no pixel to change.
    const IgcRect sr(sx, sy, sx + coord(1, 12), sy + coord(1, 9));
    const IgcRect dr(dx, dy, dx + coord(1, 25), dy + coord(1, 14));
    IrsTestPlane src(t, sr, coord(0, 3));
    src.randomize(uint32_t(round));
    IrsTestPlane dst(t, dr);
    dst.fill(kUntouched);
    if (reduce)
      dst.view().reduce(src.view(), f);
    else
      dst.view().magnify(src.view(), f);
    // The same region models as in the fixed cases decide which pixels change, here for overlaps
    // that nobody chose by hand.
    const IgcRect d = reduce ? reducedRegion(dr, sr) : magnifiedRegion(dr, sr, f);
    for (int y = dr.y0; y < dr.y1; ++y)
      for (int x = dr.x0; x < dr.x1; ++x)
        for (int k = 0; k < dst.components(); ++k) {
          double want = kUntouched;
          if (d.containsPoint(x, y))
            want = reduce ? boxOf(t, src.get(2 * x, 2 * y, k), src.get(2 * x + 1, 2 * y, k),
                                  src.get(2 * x, 2 * y + 1, k), src.get(2 * x + 1, 2 * y + 1, k))
                          : src.get(fdiv(x, f), fdiv(y, f), k);
          ASSERT_EQ(dst.get(x, y, k), want)
              << "round " << round << (reduce ? " reduce" : " magnify x") << f << " at " << x << "," << y;
        }
  }
}
