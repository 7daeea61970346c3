// Colour converters, their cache and generator hook (through a stand-in
// generator of the test's own), and the pixel-type changes of views.

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "Irs/CvxConverter.h"
#include "Irs/IrsBuf_Standard.h"
#include "Irs/IrsPixelValue.h"
#include "Support/IrsConvTestUtil.h"
#include "Support/IrsRaise.h"

using namespace Irs;
using namespace IrsConvTest;

namespace {

// A colour space with a group and hash of the test's choosing. Both enter the cache key, so equal
// groups with different hashes give different converters.
class Space : public CvxColorSpace {
 public:
  explicit Space(int group, int hash = 0) : CvxColorSpace(group), hash_(hash) {}
  int hash() const override { return hash_; }

 private:
  int hash_;
};

// RGB into CMYK by plain complements (K = 0), 8 and 16 bits.
class Complement : public CvxConverter {
 public:
  using CvxConverter::CvxConverter;
  // Handles n pixels of packed samples, three read and four written per pixel, so both pointers
  // advance by their own step. No value can underflow, as 65535 is the largest sample.
  void convertRow(uint16_t* d, const uint16_t* s, int n) override {
    for (int i = 0; i < n; ++i, d += 4, s += 3) d[0] = 65535 - s[0], d[1] = 65535 - s[1], d[2] = 65535 - s[2], d[3] = 0;
  }
  void convertPixels(uint8_t* d, const uint8_t* s, int n) override {
    for (int i = 0; i < n; ++i, d += 4, s += 3) d[0] = 255 - s[0], d[1] = 255 - s[1], d[2] = 255 - s[2], d[3] = 0;
  }
};

// Atomic because the threaded tests run the generator on several threads at once.
std::atomic<int> gCalls{0};
std::atomic<bool> gThrow{false};

CvxConverter* standIn(const IgcSmartPointer<CvxColorSpace>& d, const IgcSmartPointer<CvxColorSpace>& s,
                      const IgcSmartPointer<CvxOptions>& o) {
  // Counted before a possible throw, so a refused request shows up in gCalls too.
  ++gCalls;
  // The pause keeps a creation in progress long enough for other threads to ask for a converter
  // meanwhile, which the threaded tests depend on.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (gThrow) IgcThrowUnsupported(IgcNewWhere("test", __LINE__), "stand-in refuses");
  return new Complement(d, s, o);
}

// Installs the generator for the length of one test. Declare it first: locals are destroyed in
// reverse order, so the old generator returns and the cache is emptied only after the test's own
// converters and spaces are released.
struct Generator {
  Generator() {
    gCalls = 0;
    gThrow = false;
    // The previous generator is kept and put back later, because another test expects a request to
    // fail when none is installed.
    old = CvxSetConverterGenerator(standIn);
  }
  ~Generator() {
    CvxSetConverterGenerator(old);
    // Leave the cache empty for the next test.
    CvxConverterCache::instance().clear();
  }
  CvxConverterGenerator old;
};

IgcSmartPointer<CvxColorSpace> space(int group, int hash = 0) { return new Space(group, hash); }
IgcSmartPointer<CvxOptions> options(int enabled) { return new CvxOptions(enabled); }

}  // namespace

TEST(IrsCvxTest, ColorSpacesDiffer) {
  // Group 3 is neither CG_RGB nor CG_CMYK, and the checks below expect such a space to rule out a
  // converter on either side.
  const IgcSmartPointer<CvxColorSpace> rgb = space(CG_RGB), cmyk = space(CG_CMYK), matte = space(3);
  // The last pointer stays null and stands for a caller that passes no options; it must count the
  // same as disabled ones.
  const IgcSmartPointer<CvxOptions> on = options(1), off = options(0), none;
  EXPECT_TRUE(IrsColorSpacesDiffer(cmyk, rgb, on));
  EXPECT_TRUE(IrsColorSpacesDiffer(space(CG_RGB), rgb, on));  // equal but distinct objects
  EXPECT_FALSE(IrsColorSpacesDiffer(cmyk, rgb, off));
  EXPECT_FALSE(IrsColorSpacesDiffer(cmyk, rgb, none));
  EXPECT_FALSE(IrsColorSpacesDiffer(rgb, rgb, on));
  EXPECT_FALSE(IrsColorSpacesDiffer(nullptr, rgb, on));
  EXPECT_FALSE(IrsColorSpacesDiffer(cmyk, nullptr, on));
  EXPECT_FALSE(IrsColorSpacesDiffer(matte, rgb, on));
  EXPECT_FALSE(IrsColorSpacesDiffer(cmyk, matte, on));
}

// Requests that need no converter convert plainly and never touch the cache.
TEST(IrsCvxTest, RequestsWithoutTwoSpacesConvertPlainly) {
  const IgcSmartPointer<CvxColorSpace> rgb = space(CG_RGB), cmyk = space(CG_CMYK), matte = space(3);
  struct Case {
    const char* what;
    IgcSmartPointer<CvxColorSpace> d, s;
    IgcSmartPointer<CvxOptions> o;
  } cases[] = {{"no options", cmyk, rgb, {}},
               {"disabled", cmyk, rgb, options(0)},
               {"no space", nullptr, rgb, options(1)},
               {"shared space", rgb, rgb, options(1)},
               {"matte space", matte, rgb, options(1)}};
  // No generator is installed here, so a case that wrongly asked for a converter would raise
  // instead of quietly giving another result.
  for (const Case& c : cases) {
    IrsRas src = rasterOf(RGB, 2, 1, {0, 0, 0, 255, 255, 255});
    src.buf()->changeColorSpace(c.s);
    IrsRas dst = IrsCreateRasStandard(IrsRasSpec(CMYK, IgcRect(0, 0, 2, 1)));
    dst.buf()->changeColorSpace(c.d);
    dst.convertColorSpace(src, c.o);
    // Black becomes 128, 128, 128, 255 under the plain conversion. The Complement converter would
    // give 255, 255, 255, 0, so the two routes cannot be confused.
    EXPECT_EQ(samplesOf(dst), (std::vector<double>{128, 128, 128, 255, 0, 0, 0, 0})) << c.what;
    EXPECT_EQ(CvxConverterCache::instance().size(), 0) << c.what;
  }
}

TEST(IrsCvxTest, WithoutAGeneratorAConverterRequestRaises) {
  IrsRas src = rasterOf(RGB, 2, 1, {0, 0, 0, 255, 255, 255});
  src.buf()->changeColorSpace(space(CG_RGB));
  IrsRas dst = IrsCreateRasStandard(IrsRasSpec(CMYK, IgcRect(0, 0, 2, 1)));
  dst.buf()->changeColorSpace(space(CG_CMYK));
  const IrsRaised r = IrsCatchRaise([&] { dst.convertColorSpace(src, options(1)); });
  EXPECT_TRUE(r.unsupported);
  EXPECT_EQ(r.description, IrsUnsupportedText("No Cvx Converter Generator"));
  EXPECT_EQ(r.file, "IrsCvx");
  // The failed request must not leave an entry behind, or a later request for the same key would
  // find something that was not finished.
  EXPECT_EQ(CvxConverterCache::instance().size(), 0);
}

TEST(IrsCvxTest, StandInGeneratorThroughTheCache) {
  Generator g;
  // The two CMYK spaces differ only in their hash, 9 against 11, which is enough to make two keys.
  const IgcSmartPointer<CvxColorSpace> rgb = space(CG_RGB, 5), cmyk = space(CG_CMYK, 9), cmyk2 = space(CG_CMYK, 11);
  const IgcSmartPointer<CvxOptions> on = options(1);
  IgcSmartPointer<CvxConverter> a = CvxConverterCache::converterFor(cmyk, rgb, on);
  IgcSmartPointer<CvxConverter> b = CvxConverterCache::converterFor(cmyk, rgb, on);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(gCalls, 1);
  // The types a converter works on follow from the groups of its spaces and the bit depth asked
  // for.
  EXPECT_EQ(a->destinationType(8), CMYKU);
  EXPECT_EQ(a->sourceType(16), RGB16U);
  // A second key leaves only itself cached.
  IgcSmartPointer<CvxConverter> c = CvxConverterCache::converterFor(cmyk2, rgb, on);
  EXPECT_NE(c.get(), a.get());
  EXPECT_EQ(CvxConverterCache::instance().size(), 1);
  EXPECT_EQ(CvxConverterCache::converterFor(cmyk2, rgb, on).get(), c.get());
  EXPECT_EQ(gCalls, 2);
  // Comparing addresses is sound here because the pointer a still holds the first converter, so
  // its memory cannot have been reused for the new one.
  EXPECT_NE(CvxConverterCache::converterFor(cmyk, rgb, on).get(), a.get());  // evicted, made again
  EXPECT_EQ(gCalls, 3);
  // This converter was already pushed out by the request above, so uncache() has to cope with one
  // that the cache no longer holds.
  c->uncache();
  // The converter runs on 8-bit and 16-bit views, converting other types
  // on the way in and out.
  IrsRas src = rasterOf(BGR, 2, 1, {0, 10, 20, 255, 255, 255});
  src.buf()->changeColorSpace(rgb);
  IrsRas dst = IrsCreateRasStandard(IrsRasSpec(CMYK16, IgcRect(0, 0, 2, 1)));
  dst.buf()->changeColorSpace(cmyk);
  dst.convertColorSpace(src, on);
  // Multiplying by 257 widens 8 bits to 16 so that 255 becomes exactly 65535.
  EXPECT_EQ(samplesOf(dst), (std::vector<double>{(255 - 20) * 257, (255 - 10) * 257, 255 * 257, 0, 0, 0, 0, 0}));
}

// Uniform source and destination: the one converted value covers the whole
// intersection, in 8 and 16 bits.
TEST(IrsCvxTest, AUniformSourceIntoAUniformDestinationFillsTheIntersection) {
  Generator g;
  const IgcSmartPointer<CvxColorSpace> rgb = space(CG_RGB, 5), cmyk = space(CG_CMYK, 9);
  const IgcSmartPointer<CvxOptions> on = options(1);
  // One round per depth. The scale of 257 turns the 8-bit figures into their 16-bit equals, and
  // the complement scales along: 65535 - 10 * 257 = 245 * 257.
  for (const auto& [from, to, scale] : {std::tuple{RGBU, CMYKU, 1}, std::tuple{RGB16U, CMYK16U, 257}}) {
    const IgcDataTypeId dt = dataTypeOf(IrsPixelType(from));
    IrsRas src = IrsCreateRasStandard(IrsRasSpec(from, IgcRect(0, 0, 4, 4)));
    IrsSamples colour;
    colour.set(dt, 10 * scale, 20 * scale, 30 * scale, 0, 0);
    src.buf()->fill(src.bufferRect(), colour);
    src.buf()->changeColorSpace(rgb);
    IrsRas dst = IrsCreateRasStandard(IrsRasSpec(to, IgcRect(1, 1, 5, 5)));
    IrsSamples old;
    // The old values are small and unscaled, so pixels that should stay untouched are easy to tell
    // from converted ones at both depths.
    old.set(dt, 1, 2, 3, 4, 0);
    dst.buf()->fill(dst.bufferRect(), old);
    dst.buf()->changeColorSpace(cmyk);
    // If either side were not held as a single value, another path would run and the test would
    // miss its subject.
    ASSERT_TRUE(src.isSolid() && dst.isSolid());
    dst.convertColorSpace(src, on);
    for (int y = 1; y < 5; ++y)
      for (int x = 1; x < 5; ++x) {
        // The source covers 0 to 3 and the destination 1 to 4 on each axis, so the last column and
        // row lie outside the intersection. The destination must therefore stop being uniform and
        // keep its old value there.
        const bool in = x < 4 && y < 4;
        const double want[] = {in ? 245.0 * scale : 1, in ? 235.0 * scale : 2, in ? 225.0 * scale : 3, in ? 0 : 4.0};
        for (int k = 0; k < 4; ++k) EXPECT_EQ(getRaw(dst, x, y, k), want[k]) << x << "," << y << " " << k;
      }
  }
}

// A uniform source into a destination of its own pixels, and views whose
// pixels do not lie side by side (stored column by column), in 8 and 16 bits:
// each destination pixel is the complement of its own source pixel.
TEST(IrsCvxTest, SourcesAndDestinationsOfAnyStepsConvertPixelByPixel) {
  Generator g;
  const IgcSmartPointer<CvxColorSpace> rgb = space(CG_RGB, 5), cmyk = space(CG_CMYK, 9);
  const IgcSmartPointer<CvxOptions> on = options(1);
  const IgcRect r(0, 0, 5, 3);
  for (const auto& [from, to, scale] : {std::tuple{RGBU, CMYKU, 1}, std::tuple{RGB16U, CMYK16U, 257}}) {
    const IgcDataTypeId dt = dataTypeOf(IrsPixelType(from));
    // Kind 0 has a uniform source, 1 a turned destination, 2 a turned source, and 3 turns both.
    for (int kind = 0; kind < 4; ++kind) {
      const bool uniform = kind == 0;
      // The sum 10 * x + 60 * y + k differs for each sample of the 5 by 3 raster, so a swapped
      // pixel is noticed. The largest value is 40 + 120 + 2 = 162, which still fits in 8 bits.
      auto colour = [&](int x, int y, int k) { return (uniform ? 7 + 3 * k : 10 * x + 60 * y + k) * scale; };
      const bool turnedSource = kind == 2 || kind == 3, turnedDestination = kind == 1 || kind == 3;
      IrsRas src = uniform        ? IrsCreateRasStandard(IrsRasSpec(from, r))
                   : turnedSource ? IrsCreateRasRaster(IrsRasSpec(from, r), {}, IgcXY(3 * 3, 3))
                                  : IrsCreateRasRaster(IrsRasSpec(from, r));
      if (uniform) {
        IrsSamples c;
        c.set(dt, colour(0, 0, 0), colour(0, 0, 1), colour(0, 0, 2), 0, 0);
        src.buf()->fill(src.bufferRect(), c);
        ASSERT_TRUE(src.isSolid());
      } else {
        for (int y = 0; y < 3; ++y)
          for (int x = 0; x < 5; ++x)
            for (int k = 0; k < 3; ++k) putRaw(src, x, y, k, colour(x, y, k));
      }
      src.buf()->changeColorSpace(rgb);
      // Same layout with four samples per pixel, so 12 samples to the right and 4 down.
      IrsRas dst = turnedDestination ? IrsCreateRasRaster(IrsRasSpec(to, r), {}, IgcXY(4 * 3, 4))
                                     : IrsCreateRasRaster(IrsRasSpec(to, r));
      dst.buf()->changeColorSpace(cmyk);
      dst.convertColorSpace(src, on);
      int bad = 0;
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
          // Mismatches are counted and reported once per kind instead of once for each sample.
          for (int k = 0; k < 3; ++k) bad += getRaw(dst, x, y, k) != 255 * scale - colour(x, y, k);
          bad += getRaw(dst, x, y, 3) != 0;
        }
      EXPECT_EQ(bad, 0) << IrsPixelTypeName(from) << " kind " << kind;
    }
  }
}

TEST(IrsCvxTest, AFailedCreationLeavesNoNodeAndIsRetried) {
  Generator g;
  const IgcSmartPointer<CvxColorSpace> rgb = space(CG_RGB), cmyk = space(CG_CMYK);
  const IgcSmartPointer<CvxOptions> on = options(3);
  gThrow = true;
  // The generator throws in the middle of a creation. The error has to reach the caller unchanged,
  // and the entry begun for the key must go.
  EXPECT_EQ(IrsCatchRaise([&] { CvxConverterCache::converterFor(cmyk, rgb, on); }).description,
            IrsUnsupportedText("stand-in refuses"));
  EXPECT_EQ(CvxConverterCache::instance().size(), 0);
  gThrow = false;
  EXPECT_TRUE(CvxConverterCache::converterFor(cmyk, rgb, on));
  // Two calls show that the refusal was not remembered: the second request went to the generator
  // again.
  EXPECT_EQ(gCalls, 2);
}

TEST(IrsCvxTest, ConcurrentRequestsForOneKeyCreateOnce) {
  Generator g;
  const IgcSmartPointer<CvxColorSpace> rgb = space(CG_RGB), cmyk = space(CG_CMYK);
  const IgcSmartPointer<CvxOptions> on = options(1);
  // Each thread writes only its own element, so the vector needs no lock. Raw pointers suffice
  // because the cached entry keeps the converter alive until the comparison.
  std::vector<CvxConverter*> got(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back(
        [&, i] { got[static_cast<size_t>(i)] = CvxConverterCache::converterFor(cmyk, rgb, on).get(); });
  for (auto& t : threads) t.join();
  // Threads that arrive while the first is still creating have to wait for its result rather than
  // make their own.
  EXPECT_EQ(gCalls, 1);
  for (CvxConverter* c : got) EXPECT_EQ(c, got[0]);
}

// Another key arriving while a converter is being made evicts its node;
// the maker keeps its node and finishes.
TEST(IrsCvxTest, EvictionDuringCreationIsSafe) {
  Generator g;
  const IgcSmartPointer<CvxOptions> on = options(1);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // Each thread has its own hash and so its own key. With room for a single entry, the threads
      // keep evicting one another, often during the generator's pause.
      const IgcSmartPointer<CvxColorSpace> d = space(CG_CMYK, i), s = space(CG_RGB, i);
      // Only a usable result is checked. How often the generator runs depends on timing.
      for (int k = 0; k < 5; ++k) EXPECT_TRUE(CvxConverterCache::converterFor(d, s, on));
    });
  for (auto& t : threads) t.join();
  EXPECT_LE(CvxConverterCache::instance().size(), 1);
}

TEST(IrsCvxTest, KeysWrapWithoutOverflow) {
  const Space d(CG_CMYK, INT_MAX), s(CG_RGB, INT_MIN);
  const CvxOptions o(INT_MAX);
  // The sum is built in unsigned arithmetic, which wraps modulo 2^32, where signed overflow would
  // be undefined. The two hashes add up to -1, so the bracket is -131 + 3 = -128; times 131 that
  // is -16768, and adding INT_MAX gives 2147466879.
  const uint32_t want =
      131u * (131u * static_cast<uint32_t>(INT_MAX) + 2u + 131u * static_cast<uint32_t>(INT_MIN) + 1u) + 131u * 0u +
      static_cast<uint32_t>(INT_MAX);
  EXPECT_EQ(CvxConverterCache::key(d, s, o), want);
}

TEST(IrsCvxTest, ConverterOfAMatteSpaceRaises) {
  // The constructor itself refuses a group it has no pixel types for, so no half-usable converter
  // comes into being.
  EXPECT_EQ(IrsCatchRaise([] { Complement c(space(3), space(CG_RGB), options(1)); }).description,
            IrsUnsupportedText("Unexpected Irs::ColorGroup"));
}

TEST(IrsCvxTest, ChangePixelTypeSwapsInPlaceOnlyWhenTheBufferIsItsOwn) {
  IrsRas v = rasterOf(RGB, 2, 1, {1, 2, 3, 4, 5, 6});
  // A raw pointer is kept on purpose: a second view would count as sharing the buffer and force a
  // copy.
  IrsBuf* before = v.buf();
  v.changePixelType(RGB);
  EXPECT_EQ(v.buf(), before);
  v.changePixelType(BGR);
  EXPECT_EQ(v.buf(), before);
  EXPECT_EQ(v.pixelType(), BGR);
  // Swapping in place moves the samples as well as the label, so each colour keeps its value while
  // its position changes.
  EXPECT_EQ(samplesOf(v), (std::vector<double>{3, 2, 1, 6, 5, 4}));
  // A buffer another view shares keeps its pixels and type.
  IrsRas shared = rasterOf(RGB, 2, 1, {1, 2, 3, 4, 5, 6});
  // Copying a view shares the buffer, so relabelling it through one view would change what the
  // other one sees.
  IrsRas other = shared;
  shared.changePixelType(BGR);
  EXPECT_NE(shared.buf(), other.buf());
  EXPECT_EQ(other.pixelType(), RGB);
  EXPECT_EQ(samplesOf(other), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(samplesOf(shared), (std::vector<double>{3, 2, 1, 6, 5, 4}));
  // A sub-view never relabels the whole buffer.
  IrsRas whole = rasterOf(RGB, 2, 1, {1, 2, 3, 4, 5, 6});
  IrsBuf* wb = whole.buf();
  {
    IrsRas sub(whole, IgcRect(1, 0, 2, 1));
    // Drops the other owner, leaving the sub-view alone with the buffer. Sole ownership is still
    // not enough, because the view covers only one of its two pixels.
    whole = IrsRas();
    sub.changePixelType(BGR);
    EXPECT_NE(sub.buf(), wb);
    EXPECT_EQ(samplesOf(sub), (std::vector<double>{6, 5, 4}));
  }
  // Other pairs convert into a new buffer.
  IrsRas g = rasterOf(RGB, 1, 1, {255, 0, 0});
  // Pure red becomes grey 72. Three samples turn into one, so this is more than a reordering and
  // cannot be done in place.
  g.changePixelType(BW);
  EXPECT_EQ(samplesOf(g), std::vector<double>{72});
}

TEST(IrsCvxTest, DuplicatesAndViewsInAnotherType) {
  // The raster starts at (4, 4) and covers x from 4 to 6, so a mix-up of view and buffer
  // coordinates would show in the results.
  IrsRas v = rasterOf(RGB, 3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, IgcXY(4, 4));
  // Takes the second and third pixel of each row and keeps their coordinates instead of moving the
  // copy to the origin.
  IrsRas d = v.duplicateRect(BGR, IgcRect(5, 4, 7, 6));
  EXPECT_EQ(d.rect(), IgcRect(5, 4, 7, 6));
  EXPECT_EQ(samplesOf(d), (std::vector<double>{6, 5, 4, 9, 8, 7, 15, 14, 13, 18, 17, 16}));
  // The right edge 8 lies one past the view's own edge 7. A duplicate is refused rather than
  // clipped as copy() would do.
  const IrsRaised r = IrsCatchRaise([&] { v.duplicateRect(BGR, IgcRect(4, 4, 8, 6)); });
  EXPECT_TRUE(r.logicError);
  EXPECT_EQ(r.description, IrsLogicErrorText("Illegal rect"));
  EXPECT_EQ(r.file, "IrsRasConst_il");
  // When the type already matches, the view is handed back on the same buffer without copying.
  EXPECT_EQ(v.withPixelType(RGB).buf(), v.buf());
  const IrsRasConst cv = v;
  EXPECT_EQ(cv.withPixelType(RGB).buffer(), v.buf());
  EXPECT_EQ(samplesOf(cv.withPixelType(BGR)), samplesOf(v.duplicateRect(BGR, v.rect())));
  IrsRas w = v.withPixelType(RGB16);
  EXPECT_NE(w.buf(), v.buf());
  EXPECT_EQ(getRaw(w, 6, 5, 2), 18 * 257);
  // Unlike withPixelType, this makes a new buffer even for the same type, so the result can be
  // changed without touching the original.
  IrsRas c = v.converted(RGB);
  EXPECT_NE(c.buf(), v.buf());
  EXPECT_EQ(samplesOf(c), samplesOf(v));
  std::ostringstream os;
  os << IrsRasConst(v);
  // Searching backwards from position 0 can match only at the very start, so this tests the prefix
  // of the dump.
  EXPECT_EQ(os.str().rfind("### IrsRas dump:\nrect: ", 0), 0u);
}

// A pixel value under conversion options: differing spaces take the
// converter through one-pixel solid views; otherwise the plain conversion.
TEST(IrsCvxTest, PixelValuesConvertThroughTheConverterWhenTheirSpacesDiffer) {
  Generator g;
  const IgcSmartPointer<CvxColorSpace> rgb = space(CG_RGB, 5), cmyk = space(CG_CMYK, 9);
  IrsPixelValue src(IrsPixelType(RGB), 10, 20, 30, 0, 0);
  src.setColorSpace(rgb);
  auto bytes = [](const IrsPixelValue& v) {
    const uint8_t* b = v.colorSamples().bytes();
    return std::vector<int>{b[0], b[1], b[2], b[3]};
  };
  IrsPixelValue plain{IrsPixelType(CMYK)};
  // The reference comes from the conversion without options, so the two cases that skip the
  // converter are held to exactly that result.
  plain.convertFrom(src);
  struct Case {
    const char* what;
    IgcSmartPointer<CvxOptions> o;
    std::vector<int> want;
  } cases[] = {{"converter", options(1), {245, 235, 225, 0}},
               {"disabled", options(0), bytes(plain)},
               {"no options", {}, bytes(plain)}};
  for (const Case& c : cases) {
    IrsPixelValue v{IrsPixelType(CMYK)};
    v.setColorSpace(cmyk);
    v.convertFrom(src, c.o);
    EXPECT_EQ(v.pixelType(), IrsPixelType(CMYK)) << c.what;
    EXPECT_EQ(bytes(v), c.want) << c.what;
    // The target's colour space is dropped after a conversion by either route, so a caller who
    // needs it must set it again.
    EXPECT_EQ(v.colorSpace().get(), nullptr) << c.what;
  }
  EXPECT_EQ(gCalls, 1);
  // A failing conversion leaves the value as it was.
  CvxConverterCache::instance().clear();
  gThrow = true;
  IrsPixelValue v(IrsPixelType(CMYK), 1, 2, 3, 4, 0);
  v.setColorSpace(cmyk);
  EXPECT_TRUE(IrsCatchRaise([&] { v.convertFrom(src, options(1)); }).unsupported);
  EXPECT_EQ(bytes(v), (std::vector<int>{1, 2, 3, 4}));
  // The colour space survives too, although a successful conversion clears it, so it may be reset
  // only once the new samples are ready.
  EXPECT_EQ(v.colorSpace().get(), cmyk.get());
}
