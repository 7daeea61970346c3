// Gamma correction: worked values, both tables against the power rule, the
// strength mapping, premultiplied form for unpremultiplied types with alpha,
// the 16-bit table built once under concurrent use, untrusted gammas.

#include "ImfOp/ImfOp_GammaCorrection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "ImfOp/Support/ImfOpPointCheck.h"

using namespace ImfOpTest;

namespace {

const IgcRectArea kAll{IgcRect(0, 0, 100, 100)};

// Adding 0.5 and truncating rounds to nearest, as the value is never negative. For gamma 2.2,
// input 128 gives about 186.4 and so 186; input 1 gives about 20.5 and so 21.
int ref8(double g, int i) { return static_cast<int>(std::pow(i / 255.0, 1 / g) * 255 + 0.5); }
int ref16(double g, int i) { return static_cast<int>(std::pow(i / 65535.0, 1 / g) * 65535 + 0.5); }

TEST(ImfOp_GammaCorrection, WorkedValues) {
  struct Case {
    double gamma;
    int in, out;
  } cases[] = {{2.2, 0, 0}, {2.2, 1, 21}, {2.2, 2, 28}, {2.2, 128, 186}, {2.2, 255, 255}, {1.0, 77, 77}};
  // The temporary operation lives until the end of the full expression, so its table is still
  // there when the entry is read.
  for (const Case& c : cases) EXPECT_EQ(ImfOp_GammaCorrection(kAll, c.gamma).lut8()[c.in], c.out) << c.gamma;
  struct Strength {
    int a;
    // The strengths from 0 up lie on 1 + 0.03 a, so 40 gives 2.2. The negative one does not: that
    // line would give -2 at -100, not 0.5.
    double gamma;
  } strengths[] = {{0, 1.0}, {40, 2.2}, {-100, 0.5}, {10, 1.3}};
  for (const Strength& s : strengths) EXPECT_DOUBLE_EQ(ImfOp_GammaCorrection::gammaOfStrength(s.a), s.gamma) << s.a;
}

TEST(ImfOp_GammaCorrection, BothTablesFollowThePowerRule) {
  for (double g : {1.0, 2.2, 0.45, 3.7}) {
    ImfOp_GammaCorrection op(kAll, g);
    // ASSERT stops at the first wrong entry; a wrong gamma would otherwise report thousands of
    // lines.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(op.lut8()[i], ref8(g, i)) << g << " " << i;
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(op.lut16()[i], ref16(g, i)) << g << " " << i;
  }
}

TEST(ImfOp_GammaCorrection, StoredSamplesGoThroughTheTableAlphaKept) {
  const double g = 2.2;
  ImfOp_GammaCorrection op(kAll, g);
  // Premultiplied types (and types without alpha): the stored samples.
  expectPointRule(
      op,
      [g](int* px, const IrsPixelType& t) {
        // The sample depth picks the reference table, and every component goes through it, for
        // CMYK too.
        for (int k = 0; k < t.numComponents(); ++k)
          px[k] = t.dataType() == IgcDtBit16Id ? ref16(g, px[k]) : ref8(g, px[k]);
      },
      {Irs::BW, Irs::RGB, Irs::BGRx, Irs::CMYK, Irs::RGB16, Irs::CMYK16});
}

TEST(ImfOp_GammaCorrection, IndexSamplesGoThroughTheNarrowTable) {
  IrsRas map = randomRas(Irs::RGB, IgcRect(0, 0, 256, 1), 5);
  IrsRas r = IrsCreateRasIndexed(IrsRasSpec(Irs::Index, IgcRect(0, 0, 16, 16)), map);
  put(r, randomSamples(256, 255, 6));
  std::vector<int> expect = samples(r);
  // The index itself is mapped, not the colour it stands for in the map.
  for (int& v : expect) v = ref8(2.2, v);
  ImfOp_GammaCorrection(kAll, 2.2).runPoint(r);
  EXPECT_EQ(samples(r), expect);
}

TEST(ImfOp_GammaCorrection, UnpremultipliedTypesWithAlphaWorkInPremultipliedForm) {
  const IgcRect rect(0, 0, 23, 17);
  for (PixelTypeId id : {Irs::RGBU, Irs::RGB16U}) {
    IrsRas ras = randomRas(id, rect, 5);
    IrsRas withAlpha = IrsCreateRasAlpha(IrsRasSpec(id, rect));
    withAlpha.copy(ras);
    IrsRas av = withAlpha.alpha();
    // Written after the colours, with its range matched to the sample depth.
    put(av, randomSamples(23 * 17, IrsPixelType(id).dataType() == IgcDtBit16Id ? 65535 : 255, 9));
    // The reference: premultiply, the table, back.
    IrsRas expect = withAlpha.duplicate();
    // Works on a duplicate, so the operation below still gets unpremultiplied input. Both
    // conversions are the raster's own, so their rounding is part of the expected values.
    expect.setPremultiplied(true);
    std::vector<int> s = samples(expect);
    for (int& v : s) v = IrsPixelType(id).dataType() == IgcDtBit16Id ? ref16(2.2, v) : ref8(2.2, v);
    put(expect, s);
    expect.setPremultiplied(false);
    ImfOp_GammaCorrection(kAll, 2.2).runPoint(withAlpha);
    EXPECT_EQ(samples(withAlpha), samples(expect)) << IrsPixelType(id).name();
    // The premultiplied form must be only an intermediate step; the raster comes back with its
    // original type.
    EXPECT_EQ(withAlpha.pixelType().id(), id);
  }
}

TEST(ImfOp_GammaCorrection, TheWideTableIsBuiltOnceUnderConcurrentTiles) {
  ImfOp_GammaCorrection op(kAll, 1.7);
  // Each thread writes only its own slot, and the slots are read after the joins, so the vector
  // needs no lock.
  std::vector<const uint16_t*> seen(16);
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      // Each thread has its own raster; the operation and its table are all they share.
      IrsRas r = randomRas(Irs::RGB16, IgcRect(0, 0, 32, 32), i);
      op.runPoint(r);
      seen[i] = op.lut16();
    });
  for (auto& t : threads) t.join();
  // One address for all threads means none of them got a table of its own.
  for (const uint16_t* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(ImfOp_GammaCorrection, AGammaThatIsNotPositiveCountsAsOne) {
  // NaN fails every ordered comparison, so a plain test for g <= 0 would let it through. Gamma 1
  // makes the table the identity, hence i as the expected value.
  for (double g : {0.0, -2.0, std::nan("")}) {
    ImfOp_GammaCorrection op(kAll, g);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(op.lut8()[i], i) << g;
  }
}

}  // namespace
