// Alias buffers: creation and folding, coordinate and increment mapping,
// plane offsets, own alpha planes, refusals, accesses from several threads.

#include "Irs/IrsBuf_Alias.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Irs/IrsBufAccess.h"
#include "Irs/IrsBuf_Raster.h"
#include "Irs/IrsBuf_RasterAlpha.h"
#include "Irs/IrsBuf_Solid.h"
#include "Irs/IrsBuf_Standard.h"
#include "Irs/IrsPixelValue.h"
#include "Irs/IrsRas.h"
#include "Support/IrsRaise.h"
#include "Support/IrsTestAlphaBuf.h"

using namespace Irs;

namespace {

// Every refusal that the alias itself raises is compared with this text after it has gone through
// IrsUnsupportedText; refusals raised by the target or by the guarded entries are compared with
// their own texts.
const char* kAliasOp = "Unsupported operation on aliased buffer";

// With the default increments the raster comes out packed, counted in samples and not bytes: a 3 x
// 2 Matte reports (1, 3) and a 4 x 3 RGB reports (3, 12). Tests that check increments or pointer
// distances rely on this.
IgcSmartPointer<IrsBuf> raster(PixelTypeId t, int w, int h, IgcXY incs = IgcXY()) {
  IgcSmartPointer<IrsBuf> b;
  IrsBuf_Raster::createWithAllocator(b, IrsRasSpec(t, IgcRect(0, 0, w, h)), {}, incs);
  return b;
}

// Writes sample k of pixel (x, y) = (y * w + x) * n + k + 1 (8- or 16-bit).
void number(IrsBuf* b) {
  const IrsPixelType t = b->pixelType();
  const int n = t.numComponents();
  // Component 0 decides the data type for all components, here and in pixel(), so both helpers
  // suit only pixel types whose components share one data type.
  const IgcDataTypeId dt = IrsMapDataType(t.componentMap(0));
  for (int y = 0; y < b->dim().y; ++y)
    for (int x = 0; x < b->dim().x; ++x) {
      IrsSamples s;
      for (int k = 0; k < n; ++k) {
        // For a four-component raster 3 wide, pixel (2, 1) gets (1 * 3 + 2) * 4 + k + 1, that is
        // 21 to 24. Values differ across the whole image, so a wrong position or component shows
        // up at once. On larger 8-bit rasters the numbers pass 255, and tests that predict them
        // cast to eight bits.
        const int v = (y * b->dim().x + x) * n + k + 1;
        IrsSamples one;
        one.set(dt, v, 0, 0, 0, 0);
        s.setSample(k, dt, one.sample(0, dt));
      }
      if (t.isInverted()) s.invert(t.componentMap(0));
      b->writePixelValue(IgcPos(x, y), s);
    }
}

// A 16-bit sample is copied out with memcpy because bytes() is a plain byte address. Every other
// data type is read as one whole byte per sample, so packed 1-bit pixels cannot be decoded here
// and their test looks at the bytes itself.
int sampleAt(const IrsSamples& s, IgcDataTypeId dt, int k) {
  if (dt == IgcDtBit16Id) {
    uint16_t v;
    std::memcpy(&v, s.bytes() + 2 * k, 2);
    return v;
  }
  return s.bytes()[k];
}

// Gives the values as the buffer presents them, after any inversion or plane offset, and not the
// stored bytes. Stored bytes are checked through read accesses instead.
std::vector<int> pixel(const IrsBuf* b, int x, int y) {
  IrsSamples s;
  b->readPixelValue(IgcPos(x, y), s);
  const IrsPixelType t = b->pixelType();
  std::vector<int> out;
  for (int k = 0; k < t.numComponents(); ++k) out.push_back(sampleAt(s, IrsMapDataType(t.componentMap(0)), k));
  return out;
}

// An image as numbers per pixel, for the oracle.
struct Image {
  int w = 0, h = 0;
  std::vector<std::vector<int>> px;  // y * w + x
  // No bounds check: callers must keep x and y inside w and h, or the index lands in another row
  // or past the end.
  const std::vector<int>& at(int x, int y) const { return px[static_cast<size_t>(y * w + x)]; }
};

// The rows must be the outer loop, since push_back alone creates the y * w + x layout that
// Image::at expects.
Image imageOf(const IrsBuf* b) {
  Image im{b->dim().x, b->dim().y, {}};
  for (int y = 0; y < im.h; ++y)
    for (int x = 0; x < im.w; ++x) im.px.push_back(pixel(b, x, y));
  return im;
}

// The rectangle is half open and the result starts again at (0, 0). Cropping to (1, 0, 5, 3) gives
// a 4 x 3 image whose first pixel was (1, 0).
Image crop(const Image& im, IgcRect r) {
  Image out{r.x1 - r.x0, r.y1 - r.y0, {}};
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x) out.px.push_back(im.at(x, y));
  return out;
}

// The arguments name the components that stay: first 1 and count 3 turn {1, 2, 3, 4} into {2, 3,
// 4}. The new vector is complete before it replaces p, so reading from p while building it does no
// harm.
Image dropComponents(const Image& im, int first, int count) {
  Image out = im;
  for (auto& p : out.px) p = std::vector<int>(p.begin() + first, p.begin() + first + count);
  return out;
}

// The orientation table written out: where (x, y) goes under each code.
IgcXY orient(int code, int x, int y) {
  switch (code) {
    case 0:
      return IgcXY(x, y);
    case 1:
      return IgcXY(-y, x);
    case 2:
      return IgcXY(-x, -y);
    case 3:
      return IgcXY(y, -x);
    case 4:
      return IgcXY(y, x);
    case 5:
      return IgcXY(x, -y);
    case 6:
      return IgcXY(-y, -x);
    default:
      return IgcXY(-x, y);
  }
}

// Every pixel moved by the orientation, the result shifted to start at (0, 0).
Image turn(const Image& im, int code) {
  // The first pass finds the bounds of the moved pixels, the second one places them. For a 3 x 2
  // image under code 1, x becomes -1..0 and y becomes 0..2, so the result is 2 x 3 and pixel (0,
  // 1) lands at (0, 0). The image needs at least one pixel, because otherwise the start values
  // would survive as bounds.
  int minX = 1 << 30, minY = 1 << 30, maxX = -(1 << 30), maxY = -(1 << 30);
  for (int y = 0; y < im.h; ++y)
    for (int x = 0; x < im.w; ++x) {
      const IgcXY q = orient(code, x, y);
      minX = std::min(minX, q.x);
      minY = std::min(minY, q.y);
      maxX = std::max(maxX, q.x);
      maxY = std::max(maxY, q.y);
    }
  Image out{maxX - minX + 1, maxY - minY + 1, {}};
  out.px.resize(static_cast<size_t>(out.w * out.h));
  for (int y = 0; y < im.h; ++y)
    for (int x = 0; x < im.w; ++x) {
      const IgcXY q = orient(code, x, y);
      out.px[static_cast<size_t>((q.y - minY) * out.w + (q.x - minX))] = im.at(x, y);
    }
  return out;
}

// With useAlpha false the alias keeps to the target's alpha; with true it uses the given buffer,
// or has no alpha when that is null. The target's own colour space is passed, so the colour space
// never counts as a change here. The result can be the target itself, so a test that needs an
// alias checks with asAlias().
IgcSmartPointer<IrsBuf> alias(IrsBuf* target, PixelTypeId t, IgcRect r, int code = 0, int offset = 0,
                              bool useAlpha = false, IrsBuf* alpha = nullptr) {
  IgcSmartPointer<IrsBuf> out;
  IrsBuf_Alias::create(out, target, t, target->getColorSpace(), r, useAlpha, alpha, IgcSymmetry(code), offset);
  return out;
}

// Null for a buffer of another class and for an empty pointer. Tests use this to tell a real alias
// from the target handed back or from an independent copy.
IrsBuf_Alias* asAlias(const IgcSmartPointer<IrsBuf>& b) { return dynamic_cast<IrsBuf_Alias*>(b.get()); }

// The samples the alias's read access hands out, walked by its increments.
Image imageThroughAccess(IrsBuf* b) {
  // Serves 16-bit types only, since the samples are read as unsigned short. It goes around
  // readPixelValue, so it proves the pointer and the increments of the access by themselves.
  const IrsPixelType t = b->pixelType();
  const int n = t.numComponents();
  Image im{b->dim().x, b->dim().y, {}};
  IrsBufReadAccess<unsigned short> acc;
  acc.open(IrsRasConst(b), b->rect());
  for (int y = 0; y < im.h; ++y)
    for (int x = 0; x < im.w; ++x) {
      // Increments count samples and can be negative in a turned alias, so the arithmetic is
      // signed and starts from the pointer to the rectangle's first pixel, which need not be the
      // lowest address.
      const unsigned short* p =
          acc.ptr() + static_cast<std::ptrdiff_t>(y) * acc.rowInc() + static_cast<std::ptrdiff_t>(x) * acc.pixelInc();
      im.px.emplace_back(p, p + n);
    }
  return im;
}

}  // namespace

TEST(IrsBuf_Alias, NothingChangedGivesTheTargetItself) {
  IgcSmartPointer<IrsBuf> t = raster(RGB, 4, 3);
  // Same type, full rectangle, code 0, offset 0, the target's colour space and no alpha override:
  // create hands back the target, so callers must not assume that the result is an IrsBuf_Alias.
  IgcSmartPointer<IrsBuf> same = alias(t.get(), RGB, IgcRect(0, 0, 4, 3));
  EXPECT_EQ(same.get(), t.get());
  IgcSmartPointer<IrsBuf> a = raster(Matte, 4, 3);
  // Any one change gives an alias.
  const std::vector<std::function<IgcSmartPointer<IrsBuf>()>> changes = {
      [&] { return alias(t.get(), BGR, IgcRect(0, 0, 4, 3)); },
      [&] { return alias(t.get(), RGB, IgcRect(0, 0, 4, 2)); },
      [&] { return alias(t.get(), RGB, IgcRect(0, 0, 4, 3), 2); },
      [&] { return alias(t.get(), BW, IgcRect(0, 0, 4, 3), 0, 1); },
      [&] { return alias(t.get(), RGB, IgcRect(0, 0, 4, 3), 0, 0, true, nullptr); },
      [&] {
        // The alias() helper always passes the target's colour space, so this case has to call
        // create directly to change it.
        IgcSmartPointer<IrsBuf> out;
        IrsBuf_Alias::create(out, t.get(), RGB, new CvxColorSpace(1), IgcRect(0, 0, 4, 3), false, nullptr,
                             IgcSymmetry(0), 0);
        return out;
      },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    IgcSmartPointer<IrsBuf> b = changes[i]();
    ASSERT_NE(asAlias(b), nullptr);
    EXPECT_EQ(asAlias(b)->target(), t.get());
  }
}

TEST(IrsBuf_Alias, QuarterTurnExample) {
  // 3 x 2, increments (1, 3), code 1 ((x, y) to (-y, x)).
  IgcSmartPointer<IrsBuf> t = raster(Matte, 3, 2);
  number(t.get());
  EXPECT_EQ(t->increments(), IgcXY(1, 3));
  IgcSmartPointer<IrsBuf> a = alias(t.get(), Matte, IgcRect(0, 0, 3, 2), 1);
  EXPECT_EQ(a->dim(), IgcXY(2, 3));
  const IrsBuf_Alias* al = asAlias(a);
  // The turn sends target pixel (0, 1) to (-1, 0), and the shift by one brings that to (0, 0).
  // targetPosition goes the opposite way, from the alias pixel to the target pixel it shows.
  EXPECT_EQ(al->targetPosition(IgcPos(0, 0)), IgcPos(0, 1));
  EXPECT_EQ(al->targetPosition(IgcPos(1, 0)), IgcPos(0, 0));
  EXPECT_EQ(al->targetPosition(IgcPos(0, 2)), IgcPos(2, 1));
  EXPECT_EQ(pixel(a.get(), 0, 0), pixel(t.get(), 0, 1));
  EXPECT_EQ(pixel(a.get(), 0, 2), pixel(t.get(), 2, 1));
  IrsBufReadAccess<unsigned char> acc;
  acc.open(IrsRasConst(a), a->rect());
  // One step right in the alias is one row up in the target, which is -3 samples, and one step
  // down is one target pixel to the right, +1. The pointer therefore starts at target pixel (0,
  // 1), whose number is 4.
  EXPECT_EQ(acc.pixelInc(), -3);
  EXPECT_EQ(acc.rowInc(), 1);
  EXPECT_EQ(acc.ptr()[0], pixel(t.get(), 0, 1)[0]);
  // The increments the alias reports are the ones its accesses hand out.
  EXPECT_EQ(a->increments(), IgcXY(-3, 1));
}

TEST(IrsBuf_Alias, MirrorsHalfTurnAndSubRectangles) {
  const int w = 6, h = 4;
  IgcSmartPointer<IrsBuf> t = raster(Matte16, w, h);
  number(t.get());
  // In this 6 x 4 raster the mirror's (0, 0) shows target (5, 0), and the half turn's (0, 0) shows
  // target (5, 3).
  IgcSmartPointer<IrsBuf> mirror = alias(t.get(), Matte16, t->rect(), 7);
  IgcSmartPointer<IrsBuf> half = alias(t.get(), Matte16, t->rect(), 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      EXPECT_EQ(pixel(mirror.get(), x, y), pixel(t.get(), w - 1 - x, y));
      EXPECT_EQ(pixel(half.get(), x, y), pixel(t.get(), w - 1 - x, h - 1 - y));
    }
  // The 1200 numbers wrap in eight bits. The checks still tell the corners apart: (10, 20) holds
  // 811, stored as 43, and (29, 24) holds 990, stored as 222.
  IgcSmartPointer<IrsBuf> big = raster(Matte, 40, 30);
  number(big.get());
  IgcSmartPointer<IrsBuf> sub = alias(big.get(), Matte, IgcRect(10, 20, 30, 25));
  EXPECT_EQ(sub->dim(), IgcXY(20, 5));
  EXPECT_EQ(pixel(sub.get(), 0, 0), pixel(big.get(), 10, 20));
  EXPECT_EQ(pixel(sub.get(), 19, 4), pixel(big.get(), 29, 24));
}

TEST(IrsBuf_Alias, EveryOrientationOfOddSizesStaysInside) {
  // Width plus height odd puts the rectangle's centre between pixels under
  // the quarter turns and diagonal flips; every alias pixel must still show
  // a distinct target pixel of the rectangle.
  IgcSmartPointer<IrsBuf> t = raster(Matte, 12, 12);
  for (int code = 0; code < 8; ++code)
    for (int w = 1; w <= 6; ++w)
      for (int h = 1; h <= 6; ++h) {
        // The rectangle starts at (1, 2), so forgetting its origin would be noticed, and it is
        // always smaller than the 12 x 12 target, so create makes an alias even for code 0.
        const IgcRect r(1, 2, 1 + w, 2 + h);
        IgcSmartPointer<IrsBuf> a = alias(t.get(), Matte, r, code);
        const IrsBuf_Alias* al = asAlias(a);
        ASSERT_NE(al, nullptr);
        // These four codes exchange x and y in the orientation table, so the alias is h wide and w
        // high.
        const bool swaps = code == 1 || code == 3 || code == 4 || code == 6;
        ASSERT_EQ(a->dim(), swaps ? IgcXY(h, w) : IgcXY(w, h));
        std::set<std::pair<int, int>> seen;
        for (int v = 0; v < a->dim().y; ++v)
          for (int u = 0; u < a->dim().x; ++u) {
            const IgcPos p = al->targetPosition(IgcPos(u, v));
            ASSERT_TRUE(r.containsPoint(p.x, p.y)) << code << " " << w << "x" << h << " (" << u << "," << v << ")";
            seen.insert({p.x, p.y});
          }
        // Each position was inside the rectangle, so w * h distinct ones mean that every target
        // pixel appears exactly once.
        ASSERT_EQ(static_cast<int>(seen.size()), w * h);
        ASSERT_EQ(al->targetRectOf(a->rect()), r);
      }
}

TEST(IrsBuf_Alias, FoldingMatchesTheComposedOrientationsForAllPairs) {
  // A numbered 4-component raster seen through two aliases (sub-rectangles
  // of odd width plus height, plane offsets 1 and 1), compared with the
  // oracle that crops, turns and drops components of the numbers itself.
  IgcSmartPointer<IrsBuf> t = raster(CMYK16, 5, 3);
  number(t.get());
  const Image base = imageOf(t.get());
  const IgcRect r1(1, 0, 5, 3);
  for (int s1 = 0; s1 < 8; ++s1)
    for (int s2 = 0; s2 < 8; ++s2) {
      SCOPED_TRACE(std::to_string(s1) + " then " + std::to_string(s2));
      // The first alias shows components 1 to 3 of the target, and the second shows components 1
      // and 2 of those, which are components 2 and 3 of the target. This is why the folded offset
      // must be 2.
      IgcSmartPointer<IrsBuf> a1 = alias(t.get(), GenericThree16, r1, s1, 1);
      // The second rectangle is in the first alias's coordinates, whose width and height have
      // already changed places for the swapping codes. Leaving out row 0 makes its origin matter.
      const IgcRect r2(0, 1, a1->dim().x, a1->dim().y);
      IgcSmartPointer<IrsBuf> a2 = alias(a1.get(), GenericTwo16, r2, s2, 1);
      const IrsBuf_Alias* al = asAlias(a2);
      ASSERT_NE(al, nullptr);
      // Folding makes the second alias point at the raster itself, not at the first alias.
      EXPECT_EQ(al->target(), t.get());
      EXPECT_EQ(al->planeOffset(), 2);
      // Order matters here. By the orientation table, 1 followed by 5 takes (x, y) to (-y, -x),
      // which is code 6, while 5 followed by 1 gives (y, x), code 4. The outer code comes first
      // and the inner one is composed into it.
      IgcSymmetry composed(s2);
      composed.compose(IgcSymmetry(s1));
      EXPECT_EQ(al->symmetry().code(), composed.code());
      // Read from the inside out: crop, turn and drop for the first alias, then the same for the
      // second. With both codes 0, the first pixel is (0, 1) in the first alias and (1, 1) in the
      // raster, whose numbers are 25 to 28; the result keeps 27 and 28.
      const Image want = dropComponents(turn(crop(dropComponents(turn(crop(base, r1), s1), 1, 3), r2), s2), 1, 2);
      ASSERT_EQ(a2->dim(), IgcXY(want.w, want.h));
      const Image got = imageOf(a2.get());
      EXPECT_EQ(got.px, want.px);
      // The same through the two-level chain (an alias over the first alias,
      // not folded) and through a raw access.
      const IrsBuf_Alias* first = asAlias(a1);
      // Calling the constructor directly skips the folding that create does, so this alias really
      // has another alias as its target.
      IgcSmartPointer<IrsBuf> level =
          new IrsBuf_Alias(a1.get(), GenericTwo16, {}, &r2, false, nullptr, IgcSymmetry(s2), 1);
      Image chain{a2->dim().x, a2->dim().y, {}};
      for (int y = 0; y < chain.h; ++y)
        for (int x = 0; x < chain.w; ++x) {
          // The outer alias maps into the first alias's coordinates, and the first alias maps on
          // into the raster, so the calls must nest in this order.
          const IgcPos p0 = first->targetPosition(asAlias(level)->targetPosition(IgcPos(x, y)));
          // Both offsets of 1 are added by hand: components 2 and 3 of the raster pixel.
          chain.px.emplace_back(base.at(p0.x, p0.y).begin() + 2, base.at(p0.x, p0.y).begin() + 4);
        }
      EXPECT_EQ(chain.px, want.px);
      EXPECT_EQ(imageOf(level.get()).px, want.px);
      EXPECT_EQ(imageThroughAccess(a2.get()).px, want.px);
    }
}

TEST(IrsBuf_Alias, PlaneOffsets) {
  IgcSmartPointer<IrsBuf> t = raster(CMYK, 3, 2);
  number(t.get());
  IgcSmartPointer<IrsBuf> a = alias(t.get(), Matte, t->rect(), 0, 3);
  {
    IrsBufReadAccess<unsigned char> ta, aa;
    ta.open(IrsRasConst(t), IgcRect(1, 1, 2, 2));
    aa.open(IrsRasConst(a), IgcRect(1, 1, 2, 2));
    // Only the start moves by the offset. The step between pixels stays at the target's 4 samples
    // although the alias shows a single component.
    EXPECT_EQ(aa.ptr(), ta.ptr() + 3);
    EXPECT_EQ(aa.pixelInc(), 4);
  }
  IrsSample s;
  a->readSample(IgcPos(2, 1), s, 0);
  EXPECT_EQ(s.bytes()[0], pixel(t.get(), 2, 1)[3]);
  IrsSamples blk;
  // The block is filled with a marker first, so a byte that the read leaves alone can be told from
  // one that it sets.
  std::memset(blk.bytes(), 0xEE, IrsSamples::kBytes);
  a->readPixelValue(IgcPos(1, 0), blk);
  EXPECT_EQ(blk.bytes()[0], pixel(t.get(), 1, 0)[3]);
  EXPECT_EQ(blk.bytes()[3], 0xEE);  // the caller's trailing samples are kept
  // A write changes the alias's component only; the others keep their values.
  const std::vector<int> before = pixel(t.get(), 1, 0);
  IrsSamples w;
  // Five samples are given but the alias has one component: only 99 is used, and it goes to
  // component 3 of the target. Pixel (1, 0) changes from 5, 6, 7, 8 to 5, 6, 7, 99.
  w.set(IgcDtBit8Id, 99, 98, 97, 96, 95);
  a->writePixelValue(IgcPos(1, 0), w);
  EXPECT_EQ(pixel(t.get(), 1, 0), (std::vector<int>{before[0], before[1], before[2], 99}));
  IrsSample one;
  one.setInteger(IgcDtBit8Id, 55);
  a->writeSample(IgcPos(2, 1), one, 0);
  EXPECT_EQ(pixel(t.get(), 2, 1)[3], 55);
  a->writeSample(IgcPos(2, 1), one, 1);  // no component 1: nothing
  // Component 0 of pixel (2, 1) still has its number 21, so the ignored write did not spill into
  // the target either.
  EXPECT_EQ(pixel(t.get(), 2, 1)[0], (1 * 3 + 2) * 4 + 1);
  // Two components at offset 1 of a 16-bit pixel.
  IgcSmartPointer<IrsBuf> t16 = raster(CMYK16, 2, 2);
  number(t16.get());
  IgcSmartPointer<IrsBuf> a16 = alias(t16.get(), GenericTwo16, t16->rect(), 0, 1);
  // Pixel (1, 1) is the fourth one and holds 13 to 16; offset 1 with two components shows 14 and
  // 15.
  EXPECT_EQ(pixel(a16.get(), 1, 1), (std::vector<int>{14, 15}));
  IrsSamples w16;
  w16.set(IgcDtBit16Id, 1000, 2000, 3000, 0, 0);
  a16->writePixelValue(IgcPos(0, 1), w16);
  // Pixel (0, 1) held 9 to 12. The two middle components take 1000 and 2000, and the surplus 3000
  // is dropped.
  EXPECT_EQ(pixel(t16.get(), 0, 1), (std::vector<int>{9, 1000, 2000, 12}));
}

TEST(IrsBuf_Alias, PlaneOffsetOnPackedSamplesCarriesIntoTheNextByte) {
  // Five 1-bit components: pixel 1 starts at bit 5; component 3 of it is
  // bit 8, the first bit of the next byte.
  IgcSmartPointer<IrsBuf> t = raster(GenericFive1, 4, 1);
  IgcSmartPointer<IrsBuf> a = alias(t.get(), GenericTwo1, t->rect(), 0, 3);
  IrsBufReadAccess<IrsBit1> ta, aa;
  ta.open(IrsRasConst(t), IgcRect(1, 0, 2, 1));
  aa.open(IrsRasConst(a), IgcRect(1, 0, 2, 1));
  EXPECT_EQ(ta.ptr().bitOffset(), 5);
  // Bit 5 plus offset 3 is bit 8, so the pointer must move to the next byte with bit offset 0 and
  // not keep a bit offset of 8.
  EXPECT_EQ(aa.ptr().bytePtr(), ta.ptr().bytePtr() + 1);
  EXPECT_EQ(aa.ptr().bitOffset(), 0);
  IrsSamples w;
  // Only the first two samples count: component 3 becomes 1 and component 4 becomes 0. The
  // remaining ones are set so that writing too many samples would show.
  w.set(IgcDtBit1Id, 1, 0, 1, 1, 1);
  IrsSamples zero;
  for (int x = 0; x < 4; ++x) t->writePixelValue(IgcPos(x, 0), zero);
  a->writePixelValue(IgcPos(1, 0), w);
  IrsSamples back;
  t->readPixelValue(IgcPos(1, 0), back);
  // Component 0 is the highest bit of the byte, so component 3 is 0x10.
  EXPECT_EQ(back.bytes()[0], 0b00010000);  // components 0..4 = 0 0 0 1 0
  IrsSamples neighbour;
  // The write covers bits 8 and 9, and pixel 2 begins at bit 10, so one bit too many would change
  // this neighbour.
  t->readPixelValue(IgcPos(2, 0), neighbour);
  EXPECT_EQ(neighbour.bytes()[0], 0);
}

TEST(IrsBuf_Alias, BadRequestsAreRefusedAndChangeNothing) {
  IgcSmartPointer<IrsBuf> t = raster(CMYK, 4, 3);
  number(t.get());
  IgcSmartPointer<IrsBuf> small = raster(Matte, 2, 2);
  IgcSmartPointer<IrsBuf> t16 = raster(CMYK16, 4, 3);
  struct Case {
    const char* what;
    std::function<void(IgcSmartPointer<IrsBuf>&)> make;
  } cases[] = {
      {"offset and components past the target",
       [&](auto& out) { IrsBuf_Alias::create(out, t.get(), RGB, {}, t->rect(), false, nullptr, IgcSymmetry(0), 2); }},
      {"offset alone past the target",
       [&](auto& out) { IrsBuf_Alias::create(out, t.get(), Matte, {}, t->rect(), false, nullptr, IgcSymmetry(0), 4); }},
      {"offset at the top of the int range",
       [&](auto& out) {
         // Adding the component count to this offset would overflow int, so the range check has to
         // be made without that sum.
         IrsBuf_Alias::create(out, t.get(), Matte, {}, t->rect(), false, nullptr, IgcSymmetry(0), INT_MAX);
       }},
      {"negative offset",
       [&](auto& out) {
         IrsBuf_Alias::create(out, t.get(), Matte, {}, t->rect(), false, nullptr, IgcSymmetry(0), -1);
       }},
      {"more components than the target",
       [&](auto& out) {
         // Five components can never fit into the target's four, even at offset 0.
         IrsBuf_Alias::create(out, t.get(), GenericFive, {}, t->rect(), false, nullptr, IgcSymmetry(0), 0);
       }},
      {"another data type",
       [&](auto& out) {
         IrsBuf_Alias::create(out, t16.get(), CMYK, {}, t16->rect(), false, nullptr, IgcSymmetry(0), 0);
       }},
      {"rectangle outside the target",
       [&](auto& out) {
         // The rectangle reaches x = 5 in a target 4 wide. The quarter turn shows that the check
         // is made in target coordinates, before any orientation.
         IrsBuf_Alias::create(out, t.get(), CMYK, {}, IgcRect(2, 1, 5, 3), false, nullptr, IgcSymmetry(1), 0);
       }},
      {"rectangle before the origin",
       [&](auto& out) {
         IrsBuf_Alias::create(out, t.get(), CMYK, {}, IgcRect(-1, 0, 2, 2), false, nullptr, IgcSymmetry(0), 0);
       }},
      {"orientation code outside 0..7",
       [&](auto& out) { IrsBuf_Alias::create(out, t.get(), CMYK, {}, t->rect(), false, nullptr, IgcSymmetry(9), 0); }},
      {"alpha buffer smaller than the alias",
       [&](auto& out) {
         // The alias is 4 x 3 and the alpha buffer only 2 x 2; an own alpha buffer must cover the
         // alias, though it may be larger.
         IrsBuf_Alias::create(out, t.get(), CMYK, {}, t->rect(), true, small.get(), IgcSymmetry(0), 0);
       }},
  };
  const std::vector<int> before = pixel(t.get(), 3, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The output pointer starts out holding another buffer, so the test can see that a refusal
    // neither clears nor replaces it.
    IgcSmartPointer<IrsBuf> out = small;
    // The count is taken before the attempt: a refused create must not keep a reference to the
    // target.
    const int count = t->refCount();
    const IrsRaised e = IrsCatchRaise([&] { c.make(out); });
    EXPECT_TRUE(e.unsupported);
    EXPECT_EQ(e.description, IrsUnsupportedText(kAliasOp));
    EXPECT_EQ(out.get(), small.get());
    EXPECT_EQ(t->refCount(), count);
  }
  // Folding checks the summed offset against the underlying buffer.
  IgcSmartPointer<IrsBuf> a = alias(t.get(), GenericThree, t->rect(), 0, 1);
  IgcSmartPointer<IrsBuf> out;
  EXPECT_EQ(IrsCatchRaise([&] {
              // The summed offset is 1 + 2 = 3, and two components from there would need 5 of the
              // target's 4.
              IrsBuf_Alias::create(out, a.get(), GenericTwo, {}, a->rect(), false, nullptr, IgcSymmetry(0), 2);
            }).description,
            IrsUnsupportedText(kAliasOp));
  EXPECT_FALSE(out);
  // An offset that would wrap when added to the alias's own.
  EXPECT_EQ(IrsCatchRaise([&] {
              IrsBuf_Alias::create(out, a.get(), Matte, {}, a->rect(), false, nullptr, IgcSymmetry(0), INT_MAX);
            }).description,
            IrsUnsupportedText(kAliasOp));
  EXPECT_FALSE(out);
  EXPECT_EQ(pixel(t.get(), 3, 2), before);
}

TEST(IrsBuf_Alias, RefusedChanges) {
  IgcSmartPointer<IrsBuf> t = raster(RGB, 4, 3);
  IgcSmartPointer<IrsBuf> a = alias(t.get(), BGR, t->rect(), 1);
  // The predicates let a caller ask beforehand; the alias answers no to each of them, and the
  // calls below raise instead of being silently ignored.
  EXPECT_FALSE(a->canSetIncrements() || a->canSetPremultiplied() || a->canSetColorSpace() || a->canInvertMatte() ||
               a->canRetype() || a->canReorient());
  const std::vector<std::function<void()>> changes = {
      [&] { a->setIncrements(IgcXY(3, 9)); },
      [&] { a->setIncrementsBoth(IgcXY(3, 9), IgcXY(1, 3)); },
      [&] { a->setColorSpace({}); },
      [&] { a->invertMatte(); },
      [&] { a->setPixelType(IrsPixelType(RGB)); },
      [&] { a->reorient(IgcSymmetry(1)); },
      [&] { a->setAlphaBuffer(nullptr); },
      [&] { a->setColormap(nullptr); },
      [&] { a->setPremultiplied(false); },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    const IrsRaised e = IrsCatchRaise(changes[i]);
    EXPECT_TRUE(e.unsupported);
    EXPECT_EQ(e.description, IrsUnsupportedText(kAliasOp));
  }
  a->setPremultiplied(true);  // the state it has: nothing
  // The refused setPixelType above must have left the type as it was.
  EXPECT_EQ(a->pixelType(), IrsPixelType(BGR));
  // The guarded entries refuse first with their own text.
  EXPECT_EQ(IrsCatchRaise([&] { a->changeOrientation(IgcSymmetry(1)); }).description,
            IrsUnsupportedText("IrsBuf can't mutate"));
}

TEST(IrsBuf_Alias, PositionsOutsideTheAliasTouchNothing) {
  IgcSmartPointer<IrsBuf> t = raster(Matte, 10, 10);
  number(t.get());
  // The alias is 3 x 3 inside a 10 x 10 target, so (-1, 0) would map to the existing target pixel
  // (1, 2). Without a check against the alias's own bounds, such calls would quietly reach
  // neighbouring pixels.
  IgcSmartPointer<IrsBuf> a = alias(t.get(), Matte, IgcRect(2, 2, 5, 5));
  for (IgcPos p : {IgcPos(-1, 0), IgcPos(3, 0), IgcPos(0, 3), IgcPos(0, -1), IgcPos(5, 5)}) {
    IrsSamples s;
    std::memset(s.bytes(), 0xEE, IrsSamples::kBytes);
    a->readPixelValue(p, s);
    IrsSample one;
    std::memset(one.bytes(), 0xEE, IrsSample::kBytes);
    a->readSample(p, one, 0);
    EXPECT_EQ(s.bytes()[0], 0xEE);
    EXPECT_EQ(one.bytes()[0], 0xEE);
    IrsSamples w;
    a->writePixelValue(p, w);
    a->writeSample(p, IrsSample(), 0);
  }
  // The target pixels next to the rectangle are unchanged.
  const Image im = imageOf(t.get());
  // The numbers run from 1 to 100, so any write that got through would replace one of them and be
  // found here.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(im.at(x, y)[0], (y * 10 + x + 1) & 255);
}

TEST(IrsBuf_Alias, FillsHonourOffsetAndPun) {
  // Plane offset: only the alias's component changes, over the mapped rect.
  IgcSmartPointer<IrsBuf> t = raster(CMYK, 4, 3);
  number(t.get());
  const Image before = imageOf(t.get());
  // The rectangle is 3 x 2 and the alias 2 x 3, so filling the whole alias has to map its
  // rectangle back before the target is touched.
  IgcSmartPointer<IrsBuf> a = alias(t.get(), Matte, IgcRect(1, 1, 4, 3), 1, 2);
  IrsSamples v;
  v.set(IgcDtBit8Id, 200, 201, 202, 203, 0);
  a->fill(a->rect(), v);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      std::vector<int> want = before.at(x, y);
      // Offset 2 makes component 2 the only one to change, and it takes the first fill sample,
      // 200.
      if (x >= 1 && y >= 1) want[2] = 200;
      EXPECT_EQ(pixel(t.get(), x, y), want) << x << "," << y;
    }
  // The same shape: the target's own fill with the samples as given.
  IgcSmartPointer<IrsBuf> b = alias(t.get(), GenericFour, IgcRect(0, 0, 2, 2), 2);
  b->fill(IgcRect(0, 0, 1, 1), v);
  EXPECT_EQ(pixel(t.get(), 1, 1), (std::vector<int>{200, 201, 202, 203}));
  EXPECT_EQ(pixel(t.get(), 0, 0), before.at(0, 0));
}

// A fill rectangle that reaches past the alias changes only the alias's
// pixels, never target pixels beside rectD (nor an own alpha buffer's
// beyond the alias).
TEST(IrsBuf_Alias, FillsStayInsideTheAlias) {
  // The rectangle is in alias coordinates and overhangs on every side. Moved by the alias origin
  // (1, 1) it becomes (-1, 0) to (7, 8), which would cover the whole 5 x 4 raster if it were not
  // clipped to the alias.
  const IgcRect wide(-2, -1, 6, 7);
  IrsSamples v;
  v.set(IgcDtBit8Id, 200, 201, 202, 203, 0);
  struct Case {
    const char* what;
    PixelTypeId type;
    int code, offset;
  } cases[] = {{"same samples", GenericFour, 0, 0},
               {"same samples, turned", GenericFour, 1, 0},
               {"plane offset", GenericTwo, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IgcSmartPointer<IrsBuf> t = raster(CMYK, 5, 4);
    number(t.get());
    const Image before = imageOf(t.get());
    const IgcRect r(1, 1, 3, 4);
    IgcSmartPointer<IrsBuf> a = alias(t.get(), c.type, r, c.code, c.offset);
    a->fill(wide, v);
    const int n = IrsPixelType(c.type).numComponents();
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) {
        std::vector<int> want = before.at(x, y);
        if (r.containsPoint(x, y))
          for (int k = 0; k < n; ++k) want[static_cast<size_t>(c.offset + k)] = 200 + k;
        EXPECT_EQ(pixel(t.get(), x, y), want) << x << "," << y;
      }
  }
  // Alpha fills: the target's alpha plane, and an alpha buffer of its own
  // that is larger than the alias.
  IgcSmartPointer<IrsBuf> t;
  IrsBuf_RasterAlpha::createWithAllocator(t, IrsRasSpec(RGB, IgcRect(0, 0, 5, 4)), {}, IgcXY(), IgcXY());
  // Starting from zero lets the final check recognize alpha pixels that neither fill should have
  // reached.
  t->fillAlphaZero();
  IgcSmartPointer<IrsBuf> a = alias(t.get(), RGB, IgcRect(1, 1, 3, 4));
  // This alias has no alpha of its own, so the fill goes to the target's alpha plane, limited to
  // the alias's rectangle. The second alias below starts at x = 3, where this one ends, so the two
  // results do not overlap.
  a->fillAlpha(wide, v);
  IrsSample one;
  one.setInteger(IgcDtBit8Id, 99);
  IgcSmartPointer<IrsBuf> b = alias(t.get(), RGB, IgcRect(3, 0, 5, 2));
  b->fillAlphaSample(wide, one);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) {
      IrsSample s;
      t->readAlphaSample(IgcPos(x, y), s);
      const int want = IgcRect(1, 1, 3, 4).containsPoint(x, y) ? 200 : IgcRect(3, 0, 5, 2).containsPoint(x, y) ? 99 : 0;
      EXPECT_EQ(s.bytes()[0], want) << x << "," << y;
    }
  IgcSmartPointer<IrsBuf> own = raster(Matte, 5, 5);
  // The alpha buffer is 5 x 5 but the alias only 2 x 2. Clipping must follow the alias's size, not
  // the size of the buffer that takes the fill. The check expects a new raster to read 0.
  IgcSmartPointer<IrsBuf> c = alias(t.get(), RGB, IgcRect(0, 0, 2, 2), 0, 0, true, own.get());
  c->fillAlpha(wide, v);
  // Clipped to the alias, this leaves the single pixel (1, 1), which changes from 200 to 99.
  c->fillAlphaSample(IgcRect(1, 1, 9, 9), one);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      const int want = x == 1 && y == 1 ? 99 : x < 2 && y < 2 ? 200 : 0;
      EXPECT_EQ(pixel(own.get(), x, y)[0], want) << "own " << x << "," << y;
    }
}

TEST(IrsBuf_Alias, InvertedMatteOverAPlainOne) {
  IgcSmartPointer<IrsBuf> t = raster(Matte, 3, 1);
  IrsSamples s;
  s.set(IgcDtBit8Id, 200, 0, 0, 0, 0);
  t->writePixelValue(IgcPos(0, 0), s);
  IgcSmartPointer<IrsBuf> a = alias(t.get(), MatteInv, t->rect());
  EXPECT_EQ(t->valueCase(), Raster);
  EXPECT_EQ(a->valueCase(), RasterInv);
  // The target stores 200 and the alias presents 255 - 200 = 55. Writes and fills invert in the
  // same way, so 200 written through the alias is stored as 55.
  EXPECT_EQ(pixel(a.get(), 0, 0)[0], 55);
  IrsSample one;
  a->readSample(IgcPos(0, 0), one, 0);
  EXPECT_EQ(one.bytes()[0], 55);
  a->writePixelValue(IgcPos(1, 0), s);
  EXPECT_EQ(pixel(t.get(), 1, 0)[0], 55);
  a->fill(IgcRect(2, 0, 3, 1), s);
  EXPECT_EQ(pixel(t.get(), 2, 0)[0], 55);
  // Raw samples are the target's: no change of bytes.
  IrsBufReadAccess<unsigned char> acc;
  acc.open(IrsRasConst(a), a->rect());
  // An access gives direct memory, so code that reads through it has to take the inversion from
  // the alias's pixel type itself.
  EXPECT_EQ(acc.ptr()[0], 200);
  // A solid target: Zero and One swap.
  IgcSmartPointer<IrsBuf> z;
  IrsBuf_Solid::create(z, IrsRasSpec(Matte, IgcRect(0, 0, 2, 2)));
  EXPECT_EQ(alias(z.get(), MatteInv, z->rect())->valueCase(), One);
}

TEST(IrsBuf_Alias, OwnAlphaPlane) {
  IrsTestAlphaBuf* tb = new IrsTestAlphaBuf(IrsPixelType(RGB), IgcXY(4, 3));
  // The smart pointer takes over the new object, so it goes away with t.
  IgcSmartPointer<IrsBuf> t = tb;
  t->fillAlpha(t->rect(), [] {
    IrsSamples a;
    a.set(IgcDtBit8Id, 77, 0, 0, 0, 0);
    return a;
  }());
  EXPECT_TRUE(t->hasAlpha());
  // No alpha at all, whatever the target has.
  IgcSmartPointer<IrsBuf> none = alias(t.get(), RGB, t->rect(), 0, 0, true, nullptr);
  EXPECT_FALSE(none->hasAlpha());
  EXPECT_EQ(none->alphaValueCase(), One);
  EXPECT_FALSE(none->usesAlpha());
  IrsSample s;
  none->readAlphaSample(IgcPos(1, 1), s);
  // A missing alpha plane reads as fully opaque.
  EXPECT_EQ(s.bytes()[0], 255);
  // Both fills are accepted and do nothing; that the target's alpha still reads 77 further down
  // shows that they were not passed on.
  none->fillAlpha(none->rect(), IrsSamples());
  none->fillAlphaZero();
  EXPECT_EQ(IrsCatchRaise([&] { none->setHasAlpha(true); }).description, IrsUnsupportedText(kAliasOp));
  // Turning alpha off agrees with the present state and is accepted, while turning it on is
  // refused.
  none->setHasAlpha(false);
  EXPECT_FALSE(none->canSetHasAlpha());
  EXPECT_EQ(IrsCatchRaise([&] { none->materializeAlpha(); }).description, IrsUnsupportedText(kAliasOp));
  IrsSample ta;
  t->readAlphaSample(IgcPos(1, 1), ta);
  EXPECT_EQ(ta.bytes()[0], 77);
  // An alpha buffer of its own: accesses and writes reach it, never the
  // target's alpha plane.
  IgcSmartPointer<IrsBuf> own = raster(Matte, 3, 4);
  IgcSmartPointer<IrsBuf> a = alias(t.get(), RGB, t->rect(), 1, 0, true, own.get());
  EXPECT_TRUE(a->hasAlpha());
  EXPECT_EQ(a->mattePixelType(), IrsPixelType(Matte));
  EXPECT_EQ(a->alphaBuffer().get(), own.get());
  {
    IrsBufAlphaReadAccess<unsigned char> aa;
    IrsBufReadAccess<unsigned char> oa;
    aa.open(IrsRasConst(a), IgcRect(1, 2, 3, 4));
    oa.open(IrsRasConst(own), IgcRect(1, 2, 3, 4));
    // The same rectangle opened on the alias and on the alpha buffer gives the same pointer and
    // increments, so no orientation is applied to an own alpha buffer that was passed in directly.
    EXPECT_EQ(aa.ptr(), oa.ptr());
    EXPECT_EQ(aa.pixelInc(), oa.pixelInc());
    EXPECT_EQ(aa.rowInc(), oa.rowInc());
    // The alpha access is still open here, yet the alias counts none: with an own alpha buffer it
    // keeps no record of the access.
    EXPECT_EQ(asAlias(a)->openAccessCount(), 0);
  }
  IrsSample w;
  w.setInteger(IgcDtBit8Id, 12);
  a->writeAlphaSample(IgcPos(2, 3), w);
  EXPECT_EQ(pixel(own.get(), 2, 3)[0], 12);
  t->readAlphaSample(IgcPos(3, 2), ta);
  EXPECT_EQ(ta.bytes()[0], 77);
  // The target's alpha plane is left out of the size, as the alias does not use it.
  EXPECT_EQ(a->byteSize(), t->colorByteSize() + own->byteSize());
}

TEST(IrsBuf_Alias, FoldingKeepsTheOwnAlphaAligned) {
  // X has an alpha buffer of its own; an alias of X over a rectangle that
  // does not start at X's origin sees X's alpha there, not at X's origin.
  IgcSmartPointer<IrsBuf> t = raster(RGB, 5, 5);
  IgcSmartPointer<IrsBuf> own = raster(Matte, 5, 5);
  number(own.get());
  IgcSmartPointer<IrsBuf> x = alias(t.get(), RGB, t->rect(), 0, 0, true, own.get());
  // Same rectangle and orientation as x, so the alpha buffer can be carried over unchanged.
  IgcSmartPointer<IrsBuf> whole = alias(x.get(), BGR, x->rect());
  EXPECT_EQ(whole->alphaBuffer().get(), own.get());
  IgcSmartPointer<IrsBuf> sub = alias(x.get(), BGR, IgcRect(1, 2, 4, 5));
  ASSERT_NE(asAlias(sub), nullptr);
  // The alias was folded onto the raster, so x's alpha needs its own mapping to keep in step with
  // the colour pixels.
  EXPECT_EQ(asAlias(sub)->target(), t.get());
  for (int v = 0; v < 3; ++v)
    for (int u = 0; u < 3; ++u) {
      IrsSample s;
      sub->readAlphaSample(IgcPos(u, v), s);
      // Alias pixel (0, 0) shows alpha pixel (1, 2), which holds 2 * 5 + 1 + 1 = 12; alpha taken
      // from x's origin would give 1.
      EXPECT_EQ(s.bytes()[0], pixel(own.get(), u + 1, v + 2)[0]);
    }
  // Turned: the alpha turns with the pixels.
  IgcSmartPointer<IrsBuf> turned = alias(x.get(), BGR, IgcRect(1, 2, 4, 5), 1);
  const IrsBuf_Alias* al = asAlias(turned);
  for (int v = 0; v < 3; ++v)
    for (int u = 0; u < 3; ++u) {
      IrsSample s;
      turned->readAlphaSample(IgcPos(u, v), s);
      // x covers the whole target unturned, so a target position is also a position in the alpha
      // buffer. For alias (0, 0) that is (1, 4), which holds 22.
      const IgcPos p = al->targetPosition(IgcPos(u, v));
      EXPECT_EQ(s.bytes()[0], pixel(own.get(), p.x, p.y)[0]);
    }
}

TEST(IrsBuf_Alias, IncrementsAndPhysicalBuffer) {
  IgcSmartPointer<IrsBuf> t = raster(RGB, 4, 3);
  // Changing only the pixel type keeps the start, the orientation and the components, so the
  // target's physical buffer still describes the alias.
  EXPECT_EQ(alias(t.get(), BGR, t->rect())->physicalBuffer().get(), t->physicalBuffer().get());
  EXPECT_EQ(alias(t.get(), BGR, t->rect())->increments(), IgcXY(3, 12));
  // Each case breaks the match with the physical buffer in one way. The plane offset and the
  // sub-rectangle keep the increments (3, 12), but they begin elsewhere in memory, so no physical
  // buffer is reported for them either.
  struct Case {
    IgcRect r;
    int code, offset;
    PixelTypeId type;
    IgcXY incs;
  } cases[] = {{IgcRect(0, 0, 4, 3), 1, 0, RGB, IgcXY(-12, 3)},
               {IgcRect(0, 0, 4, 3), 7, 0, RGB, IgcXY(-3, 12)},
               {IgcRect(0, 0, 4, 3), 0, 1, GenericTwo, IgcXY(3, 12)},
               {IgcRect(1, 0, 4, 3), 0, 0, RGB, IgcXY(3, 12)}};
  for (const Case& c : cases) {
    IgcSmartPointer<IrsBuf> a = alias(t.get(), c.type, c.r, c.code, c.offset);
    EXPECT_EQ(a->increments(), c.incs);
    EXPECT_FALSE(a->physicalBuffer());
  }
}

// The alias's record of an access must not outlive a failed opening, or the count would stay above
// zero with no access left to end it.
TEST(IrsBuf_Alias, FailedTargetOpenLeavesNoRecord) {
  // The read-only solid refuses the write inside the target's opening.
  IgcSmartPointer<IrsBuf> ro;
  IrsBuf_SolidReadOnly::createFromValue(ro, IrsPixelValue(RGB, 1, 2, 3, 0, 0), IgcRect(0, 0, 4, 4));
  IgcSmartPointer<IrsBuf> a = alias(ro.get(), BGR, ro->rect(), 1);
  IrsBufUpdateAccess<unsigned char> u;
  // The text is the solid's, not the alias's: the target's refusal comes through unchanged.
  EXPECT_EQ(IrsCatchRaise([&] { u.open(IrsRasConst(a), IgcRect(0, 0, 1, 1)); }).description,
            IrsUnsupportedText("Unsupported operation on solid buffer"));
  // The access object stays unattached after the failure, so nothing remains to be ended.
  EXPECT_EQ(u.buffer(), nullptr);
  EXPECT_EQ(asAlias(a)->openAccessCount(), 0);
  // An end without a begin is refused.
  IrsBufAccess stray(false, false, false);
  EXPECT_TRUE(IrsCatchRaise([&] { a->endAccess(stray); }).logicError);
}

TEST(IrsBuf_Alias, AccessesFromEightThreads) {
  // A raster target, and a standard one, whose accesses hold its read lock.
  IgcSmartPointer<IrsBuf_Standard> standard;
  IrsBuf_Standard::create(standard, IrsRasSpec(CMYK, IgcRect(0, 0, 64, 64)), IgcXY(), nullptr);
  for (IgcSmartPointer<IrsBuf> t : {raster(CMYK, 64, 64), IgcSmartPointer<IrsBuf>(standard)}) {
    number(t.get());
    IgcSmartPointer<IrsBuf> a = alias(t.get(), GenericTwo, IgcRect(0, 0, 64, 64), 3, 2);
    const IrsBuf_Alias* al = asAlias(a);
    std::vector<std::thread> threads;
    // One counter per thread, so the threads write to separate ints and need no lock. They are
    // read only after the joins.
    std::vector<int> bad(8, 0);
    for (int k = 0; k < 8; ++k) {
      // k is captured by value because the loop goes on changing it. Everything else is captured
      // by reference and outlives the threads, which are joined within the same scope.
      threads.emplace_back([&, k] {
        const IrsRasConst view(a);
        for (int i = 0; i < 300; ++i) {
          // Two accesses open at once, ended in the opposite order.
          IrsBufReadAccess<unsigned char> first, second;
          const int x = (k * 7 + i) % 64, y = (i * 3) % 64;
          first.open(view, IgcRect(x, y, x + 1, y + 1));
          second.open(view, IgcRect(y, x, y + 1, x + 1));
          const IgcPos p1 = al->targetPosition(IgcPos(x, y)), p2 = al->targetPosition(IgcPos(y, x));
          // Offset 2 makes the alias's first sample component 2, numbered pixel index * 4 + 3, and
          // the next one + 4. The cast wraps the expected number as the 8-bit raster does.
          if (first.ptr()[0] != static_cast<unsigned char>((p1.y * 64 + p1.x) * 4 + 3)) ++bad[k];
          if (second.ptr()[1] != static_cast<unsigned char>((p2.y * 64 + p2.x) * 4 + 4)) ++bad[k];
          first.end();
          second.end();
        }
      });
    }
    for (std::thread& th : threads) th.join();
    for (int b : bad) EXPECT_EQ(b, 0);
    // Each thread ended both of its accesses, so a count other than zero means that a record was
    // lost or removed twice.
    EXPECT_EQ(al->openAccessCount(), 0);
  }
}

TEST(IrsBuf_Alias, TwoAccessesEndedInTheOppositeOrder) {
  IgcSmartPointer<IrsBuf> t = raster(RGB, 8, 8);
  IgcSmartPointer<IrsBuf> a = alias(t.get(), BGR, t->rect(), 2);
  const IrsBuf_Alias* al = asAlias(a);
  IrsBufReadAccess<unsigned char> one, two;
  one.open(IrsRasConst(a), IgcRect(0, 0, 1, 1));
  two.open(IrsRasConst(a), IgcRect(1, 1, 2, 2));
  EXPECT_EQ(al->openAccessCount(), 2);
  // Ending the access that was opened first must remove its own record and not simply the latest
  // one; the second access stays attached to the alias.
  one.end();
  EXPECT_EQ(al->openAccessCount(), 1);
  EXPECT_EQ(two.buffer(), a.get());
  two.end();
  EXPECT_EQ(al->openAccessCount(), 0);
}

TEST(IrsBuf_Alias, DuplicateOfATurnedAlias) {
  IgcSmartPointer<IrsBuf> t = raster(Matte16, 5, 3);
  number(t.get());
  IgcSmartPointer<IrsBuf> a = alias(t.get(), Matte16, t->rect(), 3);
  IgcSmartPointer<IrsBuf> d;
  // The rectangle built from dim() starts at (0, 0) and has the alias's turned size, 3 x 5 for the
  // 5 x 3 target.
  a->duplicate(d, IrsRasSpec(Matte16, IgcRect(a->dim())));
  ASSERT_TRUE(d);
  EXPECT_EQ(asAlias(d), nullptr);
  EXPECT_EQ(d->dim(), IgcXY(3, 5));
  EXPECT_EQ(imageOf(d.get()).px, turn(imageOf(t.get()), 3).px);
  // The copy is laid out packed in its new orientation, instead of keeping the increments of the
  // turned view.
  EXPECT_EQ(d->increments(), IgcXY(1, 3));
}

TEST(IrsBuf_Alias, DuplicateOfAnAliasOfASolid) {
  // The alias of a solid is solid: its duplicate is a solid holding the
  // value as the alias presents it.
  IgcSmartPointer<IrsBuf> s;
  IrsSamples v;
  v.set(IgcDtBit8Id, 200, 0, 0, 0, 0);
  IrsBuf_Solid::create(s, IrsRasSpec(Matte, IgcRect(0, 0, 6, 4)), &v, nullptr);
  IgcSmartPointer<IrsBuf> a = alias(s.get(), MatteInv, IgcRect(1, 1, 6, 4), 1);
  EXPECT_TRUE(a->isSolid());
  IgcSmartPointer<IrsBuf> d;
  a->duplicate(d, IrsRasSpec(MatteInv, IgcRect(a->dim())));
  ASSERT_NE(dynamic_cast<IrsBuf_Solid*>(d.get()), nullptr);
  EXPECT_EQ(d->dim(), IgcXY(3, 5));
  // The solid holds 200 and the alias presents it inverted, so the copy must read 55. Taking the
  // stored value along with the new type would invert wrongly.
  EXPECT_EQ(pixel(d.get(), 2, 4)[0], 55);
}

TEST(IrsBuf_Alias, Dumps) {
  IgcSmartPointer<IrsBuf> t = raster(Matte, 2, 1);
  number(t.get());
  // The 2 x 1 target turns into a 1 x 2 alias, and the alpha buffer has to match that.
  IgcSmartPointer<IrsBuf> own = raster(Matte, 1, 2);
  IgcSmartPointer<IrsBuf> a = alias(t.get(), MatteInv, t->rect(), 1, 0, true, own.get());
  std::ostringstream os;
  a->dumpAscii(os, "L");
  const std::string s = os.str();
  // rfind with position 0 can match only at the start, so this tests the beginning of the dump,
  // including the order of its first fields.
  EXPECT_EQ(s.rfind("\n\nASCII DUMP OF IrsBuf_Alias: L\npixelTypeD:  MatteInv\nsymmetryD:  dabc (r)\nrectD:  ", 0), 0u)
      << s;
  EXPECT_NE(s.find("\nplaneOffsetD:  0\nuseAlphaD:  1\ninvTransformD:  "), std::string::npos) << s;
  EXPECT_NE(s.find("\n\n\nAlpha follows as complete separate dump\n\n\nASCII DUMP OF IrsBuf_Raster: L\n"),
            std::string::npos)
      << s;
  std::ostringstream c;
  a->dumpContents(c);
  // The contents dump goes on into the target, so the raster's header follows the alias's
  // directly.
  EXPECT_EQ(c.str().rfind("### IrsBuf_Alias dump (recursive):\n### IrsBuf_Raster dump:\n", 0), 0u) << c.str();
}
