// Map converters, reorders, their choosers and the unpadded-type table.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "Irs/IrsConvSteps.h"
#include "Support/IrsConvTestUtil.h"
#include "Support/IrsRaise.h"

using namespace Irs;
using IrsConvTest::stepOf;

namespace {

// The maps with converters between one another, 42 ordered pairs in all. The other maps tried in
// MissingPairsRaise raise instead.
constexpr Map kSeven[] = {Normal1, Normal2, Normal4, Normal8, Normal16, DS228, MapDouble};

// IrsMapDataType gives the power of two of the width: 2 for Normal4 means 4 bits. DS228 takes the
// 8-bit branches below and MapDouble, with 64, the default ones.
int bitsOf(Map m) { return 1 << IrsMapDataType(m); }

// Sample i of a packed-or-plain row.
void store(Map m, std::vector<uint8_t>& b, int i, double v, int bitOffset = 0) {
  const unsigned u = static_cast<unsigned>(v);
  switch (bitsOf(m)) {
    case 1:
      // The index counts samples from bitOffset, not from the start of a byte. The plain widths
      // ignore bitOffset.
      IrsBitPtr<1>(b.data(), bitOffset)[i] = static_cast<int>(u);
      break;
    case 2:
      IrsBitPtr<2>(b.data(), bitOffset)[i] = static_cast<int>(u);
      break;
    case 4:
      IrsBitPtr<4>(b.data(), bitOffset)[i] = static_cast<int>(u);
      break;
    case 8:
      b[static_cast<size_t>(i)] = static_cast<uint8_t>(u);
      break;
    case 16: {
      const uint16_t w = static_cast<uint16_t>(u);
      std::memcpy(b.data() + 2 * i, &w, 2);
      break;
    }
    default:
      std::memcpy(b.data() + 8 * i, &v, 8);
  }
}

double load(Map m, const std::vector<uint8_t>& b, int i, int bitOffset = 0) {
  switch (bitsOf(m)) {
    case 1:
      return IrsBitPtrConst<1>(b.data(), bitOffset)[i];
    case 2:
      return IrsBitPtrConst<2>(b.data(), bitOffset)[i];
    case 4:
      return IrsBitPtrConst<4>(b.data(), bitOffset)[i];
    case 8:
      return b[static_cast<size_t>(i)];
    case 16: {
      uint16_t w;
      std::memcpy(&w, b.data() + 2 * i, 2);
      return w;
    }
    default: {
      double d;
      std::memcpy(&d, b.data() + 8 * i, 8);
      return d;
    }
  }
}

// The value that means full: 255 for Normal8, 228 for DS228, 1 for MapDouble. For DS228 it is not
// the largest code, as 229 to 255 exist too.
int64_t fullOf(Map m) { return m == DS228 ? 228 : m == MapDouble ? 1 : (int64_t{1} << bitsOf(m)) - 1; }

// The expected conversion of one sample, from the value each side means:
// integer maps 0..F, DS228 (c - 28) / 200 clamped to 0..1 into integer
// maps, MapDouble the value. Nearest values, computed exactly in integers.
double expected(Map d, Map s, double v) {
  const bool dInt = d != DS228 && d != MapDouble, sInt = s != DS228 && s != MapDouble;
  const int64_t FD = fullOf(d), FS = fullOf(s);
  const int64_t iv = static_cast<int64_t>(v);
  if (dInt && sInt) {
    // FS is odd, so the threshold is no tie: from Normal8, 127 gives 0 and 128 gives 1, the same
    // as rounding to the nearest.
    if (d == Normal1) return iv >= (FS + 1) / 2 ? 1 : 0;  // the top bit
    // Adding FS to the doubled product rounds to the nearest instead of down. Normal8 into
    // Normal2: 42 gives 507 / 510 = 0, 43 gives 513 / 510 = 1.
    return static_cast<double>((2 * FD * iv + FS) / (2 * FS));
  }
  // The same rounding over the 200 steps between code 28 and code 228. Normal2 value 2 gives 803 /
  // 6 = 133, plus 28 is 161.
  if (sInt && d == DS228) return static_cast<double>((400 * iv + FS) / (2 * FS) + 28);
  if (sInt && d == MapDouble) return static_cast<double>(iv) / static_cast<double>(FS);
  if (s == DS228 && dInt) {
    if (d == Normal1) return iv >= 128 ? 1 : 0;
    // Codes under 28 count as 0 and codes over 228 as 200, so 10 becomes 0 and 250 becomes full.
    // The next line turns 128, with c at 100, into 51200 / 400 = 128.
    const int64_t c = std::clamp<int64_t>(iv - 28, 0, 200);
    return static_cast<double>((2 * FD * c + 200) / 400);
  }
  // No clamp here: code 0 becomes -0.14 and code 255 becomes 1.135. These are the limits that the
  // opposite direction tests for at the end.
  if (s == DS228) return (v - 28) * 0.005;
  if (dInt) {
    if (d == Normal1) return v >= 0.5 ? 1 : 0;
    // Written as a negation so that NaN, for which the comparison is false, also ends at 0. It
    // must come before the rounding line.
    if (!(v >= 0)) return 0;
    if (v > 1) return static_cast<double>(FD);
    return std::floor(v * static_cast<double>(FD) + 0.5);
  }
  // NaN lands here as well. Between the two limits a value is scaled by 200 and shifted to code
  // 28, so 0.0 gives 28 and 1.0 gives 228.
  if (!(v > -0.14)) return 0;
  if (v >= 1.135) return 255;
  return std::floor((v + 0.14) * 200 + 0.5);
}

std::vector<double> sourceValues(Map s) {
  std::vector<double> v;
  if (s == MapDouble) {
    // Values on and just beside the limits 0, 0.5, 1, -0.14 and 1.135, where one wrong comparison
    // shows.
    for (double x :
         {-1.0,   -0.2, -0.14, -0.1399, 0.0,    1e-9,  0.001, 0.25, 0.4999, 0.5,
          0.5001, 0.75, 0.999, 1.0,     1.0001, 1.134, 1.135, 1.2,  1.5,    std::numeric_limits<double>::quiet_NaN()})
      v.push_back(x);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-0.3, 1.3);
    for (int i = 0; i < 2000; ++i) v.push_back(u(rng));
  } else {
    // DS228 runs over all 256 codes, not only up to 228, to reach the clamped ones.
    const int64_t top = s == DS228 ? 255 : fullOf(s);
    for (int64_t i = 0; i <= top; ++i) v.push_back(static_cast<double>(i));
  }
  return v;
}

}  // namespace

TEST(IrsConvMapTest, EveryConverterMatchesTheNearestValueForEverySourceSample) {
  for (Map d : kSeven) {
    for (Map s : kSeven) {
      if (d == s) continue;
      const std::vector<double> values = sourceValues(s);
      const int n = static_cast<int>(values.size());
      std::vector<uint8_t> src(static_cast<size_t>(n) * 8 + 16), dst(static_cast<size_t>(n) * 8 + 16);
      for (int i = 0; i < n; ++i) store(s, src, i, values[static_cast<size_t>(i)]);
      const IrsConvStep st = stepOf(IrsFindMapConverter(d, s), d, 1);
      // A cursor holds the row's data, its first bit and the samples from one pixel to the next.
      // Here each pixel is one sample, and the third cursor stays empty for these steps.
      st.fn(IrsConvCursor{dst.data(), 0, 1}, IrsConvCursor{src.data(), 0, 1}, IrsConvCursor{}, n, st);
      for (int i = 0; i < n; ++i) {
        const double v = values[static_cast<size_t>(i)];
        const double want = expected(d, s, v), got = load(d, dst, i);
        // DOUBLE_EQ allows a few units in the last place, so a converter may multiply where
        // expected divides; integer results have to match exactly.
        if (d == MapDouble)
          ASSERT_DOUBLE_EQ(got, want) << IrsMapName(d) << " <- " << IrsMapName(s) << " of " << v;
        else
          ASSERT_EQ(got, want) << IrsMapName(d) << " <- " << IrsMapName(s) << " of " << v;
      }
    }
  }
}

TEST(IrsConvMapTest, KeyValues) {
  // Fixed numbers, independent of the formulas in expected, so a mistake shared by expected and a
  // converter still shows here.
  struct Case {
    Map d, s;
    double in, out;
  } cases[] = {
      {Normal16, Normal8, 255, 65535}, {Normal8, Normal16, 32895, 128}, {Normal8, Normal16, 32767, 127},
      {Normal1, Normal8, 127, 0},      {Normal1, Normal8, 128, 1},      {Normal2, Normal8, 42, 0},
      {Normal2, Normal8, 43, 1},       {Normal8, DS228, 10, 0},         {Normal8, DS228, 28, 0},
      {Normal8, DS228, 128, 128},      {Normal8, DS228, 228, 255},      {Normal8, DS228, 250, 255},
      {DS228, Normal8, 255, 228},      {DS228, Normal8, 0, 28},         {Normal8, MapDouble, 0.5, 128},
      {Normal8, MapDouble, 1.5, 255},  {Normal8, MapDouble, -0.2, 0},   {DS228, MapDouble, 0.0, 28},
      {DS228, MapDouble, -0.2, 0},     {DS228, MapDouble, 1.2, 255},    {DS228, Normal2, 2, 161},
      {DS228, Normal4, 15, 228},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> src(16), dst(16);
    store(c.s, src, 0, c.in);
    const IrsConvStep st = stepOf(IrsFindMapConverter(c.d, c.s), c.d, 1);
    st.fn(IrsConvCursor{dst.data(), 0, 1}, IrsConvCursor{src.data(), 0, 1}, IrsConvCursor{}, 1, st);
    EXPECT_EQ(load(c.d, dst, 0), c.out) << IrsMapName(c.d) << " <- " << IrsMapName(c.s) << " of " << c.in;
  }
  std::vector<uint8_t> src(16), dst(16);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  store(MapDouble, src, 0, nan);
  const IrsConvStep st = stepOf(IrsFindMapConverter(Normal8, MapDouble), Normal8, 1);
  // A start value other than 0 shows that NaN writes a 0 rather than leaving the sample alone.
  dst[0] = 9;
  st.fn(IrsConvCursor{dst.data(), 0, 1}, IrsConvCursor{src.data(), 0, 1}, IrsConvCursor{}, 1, st);
  EXPECT_EQ(dst[0], 0);
}

TEST(IrsConvMapTest, MissingPairsRaise) {
  // Each entry is destination, then source. Equal maps are among them: a pair that needs no depth
  // change has no converter, and a chain uses a copy step there.
  const Map bad[][2] = {{Normal8, Normal8},      {MapFloat, Normal8}, {Normal8, MapFloat}, {MapComplex, MapDouble},
                        {MapDouble, MapComplex}, {Normal8, MapInd8},  {MapInd8, Normal8}};
  for (const auto& p : bad) {
    const IrsRaised r = IrsCatchRaise([&] { IrsFindMapConverter(p[0], p[1]); });
    EXPECT_TRUE(r.logicError) << IrsMapName(p[0]) << " <- " << IrsMapName(p[1]);
    EXPECT_EQ(r.description, IrsLogicErrorText("No Map Function Found"));
  }
}

// Pixels of up to six samples convert whole; other counts write nothing.
TEST(IrsConvMapTest, SampleCountsOneToSixConvertOthersWriteNothing) {
  for (int n : {1, 3, 5, 6, 0, 7}) {
    std::vector<uint8_t> src(32), dst(32, 0xAA);
    for (int i = 0; i < 14; ++i) src[static_cast<size_t>(i)] = static_cast<uint8_t>(10 * i);
    const IrsConvStep st = stepOf(IrsFindMapConverter(Normal16, Normal8), Normal16, n);
    // Both strides are 7 samples whatever n is, so samples n to 6 of each pixel are gaps that must
    // keep their 0xAA bytes.
    st.fn(IrsConvCursor{dst.data(), 0, 7}, IrsConvCursor{src.data(), 0, 7}, IrsConvCursor{}, 2, st);
    for (int px = 0; px < 2; ++px)
      for (int k = 0; k < 7; ++k) {
        uint16_t v;
        std::memcpy(&v, dst.data() + 2 * (px * 7 + k), 2);
        const bool written = n >= 1 && n <= 6 && k < n;
        if (px * 7 + k >= 16) continue;
        EXPECT_EQ(v, written ? 257 * src[static_cast<size_t>(px * 7 + k)] : 0xAAAA) << n << " " << px << " " << k;
      }
  }
}

TEST(IrsConvMapTest, PackedRowsAtOddBitOffsetsAndStrides) {
  // Normal4 pixels of 3 samples, starting at bit 4, every second pixel.
  std::vector<uint8_t> src(32), dst(64, 0x55);
  for (int i = 0; i < 30; ++i) store(Normal4, src, i, i % 16, 4);
  const IrsConvStep st = stepOf(IrsFindMapConverter(Normal8, Normal4), Normal8, 3);
  // Pixel 1 starts at source sample 6, so its first byte is 6 * 17 = 102; the destination stride
  // of 3 packs the results together.
  st.fn(IrsConvCursor{dst.data(), 0, 3}, IrsConvCursor{src.data(), 4, 6}, IrsConvCursor{}, 4, st);
  for (int px = 0; px < 4; ++px)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(dst[static_cast<size_t>(3 * px + k)], 17 * ((6 * px + k) % 16));
  EXPECT_EQ(dst[12], 0x55);
  // And back into a Normal2 row at bit 2: neighbours in shared bytes keep their bits.
  std::vector<uint8_t> two(8, 0xFF);
  const IrsConvStep back = stepOf(IrsFindMapConverter(Normal2, Normal8), Normal2, 3);
  // Six samples of 2 bits from bit 2 fill bits 2 to 13. The first pair of bits in byte 0 and the
  // last pair in byte 1 belong to neighbours, so the step must merge with what those bytes hold.
  back.fn(IrsConvCursor{two.data(), 2, 3}, IrsConvCursor{dst.data(), 0, 3}, IrsConvCursor{}, 2, back);
  EXPECT_EQ(load(Normal2, two, 0), 3);  // before the row
  for (int i = 0; i < 6; ++i) EXPECT_EQ(load(Normal2, two, i, 2), (3 * 17 * ((6 * (i / 3) + i % 3) % 16) + 127) / 255);
  EXPECT_EQ(load(Normal2, two, 6, 2), 3);  // after the row
}

TEST(IrsConvMapTest, UnpaddedTypes) {
  const std::pair<int, int> changed[] = {{xRGB, RGB},   {xRGBU, RGBU}, {xBGR, BGR},
                                         {xBGRU, BGRU}, {BGRx, BGR},   {BGRxU, BGRU}};
  int same = 0;
  for (int t = 0; t < kPixelTypeCount; ++t) {
    int want = t;
    for (const auto& [from, to] : changed)
      if (from == t) want = to;
    EXPECT_EQ(IrsUnpaddedType(t), want) << IrsPixelTypeName(t);
    same += want == t;
  }
  EXPECT_EQ(same, kPixelTypeCount - 6);
}

TEST(IrsConvMapTest, Choosers) {
  // source turns a pixel into its stored form, dest turns the stored form back into the type. Null
  // means no reorder is needed, yet the stored type is still reported: Matte1Inv gives Matte1, and
  // its inversion is left to another step.
  struct Case {
    int type;
    IrsConvStepFn source, dest;
    int stored;
  } cases[] = {
      {BGRU, IrsSwapRB, IrsSwapRB, RGBU},
      {BGR, IrsSwapRB, IrsSwapRB, RGB},
      {BGR16U, IrsSwapRB, IrsSwapRB, RGB16U},
      {COnly, IrsExpandC, IrsExtractC, CMYK},
      {MOnlyU, IrsExpandM, IrsExtractM, CMYKU},
      {YOnly, IrsExpandY, IrsExtractY, CMYK},
      {KOnly, IrsExpandK, IrsExtractK, CMYK},
      {YMCK228U, IrsSwapYC, IrsSwapYC, YMCK228U},
      {RGB, nullptr, nullptr, RGB},
      {BWU, nullptr, nullptr, BWU},
      {Matte1Inv, nullptr, nullptr, Matte1},
      {IrsUnpaddedType(xBGR), IrsSwapRB, IrsSwapRB, RGB},
  };
  for (const Case& c : cases) {
    IrsPixelType a, b;
    EXPECT_EQ(IrsSelectSourceNormaliser(c.type, &a), c.source) << IrsPixelTypeName(c.type);
    EXPECT_EQ(IrsSelectDestDenormaliser(c.type, &b), c.dest) << IrsPixelTypeName(c.type);
    EXPECT_EQ(a.id(), c.stored) << IrsPixelTypeName(c.type);
    EXPECT_EQ(b.id(), c.stored) << IrsPixelTypeName(c.type);
  }
}

TEST(IrsConvMapTest, ReordersMoveTheRightSamplesAndUndoEachOther) {
  // One row of 5 RGB pixels and 5 CMYK pixels per map; values kept inside
  // the map (and DS228 codes) so they survive the round trips.
  for (Map m : kSeven) {
    const int bits = bitsOf(m);
    // DS228 goes up to 255 because a reorder moves codes without judging their meaning.
    const double top = m == MapDouble ? 1.0 : m == DS228 ? 255 : static_cast<double>(fullOf(m));
    auto value = [&](int i) { return m == MapDouble ? (i % 7) * 0.125 : std::fmod(i * 7.0 + 3, top + 1); };
    std::vector<uint8_t> row(5 * 4 * 8 + 8), out(row.size()), back(row.size());
    // Packed rows start 3 samples in, wrapped to stay in the first byte: bit 3 for Normal1, bit 6
    // for Normal2, bit 4 for Normal4.
    for (int i = 0; i < 20; ++i) store(m, row, i, value(i), bits < 8 ? 3 % (8 / bits) * bits : 0);
    const int off = bits < 8 ? 3 % (8 / bits) * bits : 0;
    // Swap RB: s2, s1, s0; twice in place restores.
    IrsConvStep st = stepOf(IrsSwapRB, m);
    st.fn(IrsConvCursor{out.data(), 0, 3}, IrsConvCursor{row.data(), off, 3}, IrsConvCursor{}, 5, st);
    for (int p = 0; p < 5; ++p)
      for (int k = 0; k < 3; ++k) ASSERT_EQ(load(m, out, 3 * p + k), value(3 * p + 2 - k)) << IrsMapName(m);
    // Source and destination are the same row, so the step must read a pixel's first sample before
    // it overwrites it.
    st.fn(IrsConvCursor{out.data(), 0, 3}, IrsConvCursor{out.data(), 0, 3}, IrsConvCursor{}, 5, st);
    for (int i = 0; i < 15; ++i) ASSERT_EQ(load(m, out, i), value(i)) << IrsMapName(m);
    // Swap YC keeps K.
    st = stepOf(IrsSwapYC, m);
    st.fn(IrsConvCursor{out.data(), 0, 4}, IrsConvCursor{row.data(), off, 4}, IrsConvCursor{}, 5, st);
    for (int p = 0; p < 5; ++p) {
      for (int k = 0; k < 3; ++k) ASSERT_EQ(load(m, out, 4 * p + k), value(4 * p + 2 - k)) << IrsMapName(m);
      ASSERT_EQ(load(m, out, 4 * p + 3), value(4 * p + 3)) << IrsMapName(m);
    }
    // Expand puts the ink in its place and the map's zero elsewhere;
    // extract takes it back.
    const IrsConvStepFn expand[] = {IrsExpandC, IrsExpandM, IrsExpandY, IrsExpandK};
    const IrsConvStepFn extract[] = {IrsExtractC, IrsExtractM, IrsExtractY, IrsExtractK};
    // DS228 writes no ink as code 28, not as 0.
    const double zero = m == DS228 ? 28 : 0;
    for (int ink = 0; ink < 4; ++ink) {
      st = stepOf(expand[ink], m);
      st.fn(IrsConvCursor{out.data(), 0, 4}, IrsConvCursor{row.data(), off, 1}, IrsConvCursor{}, 5, st);
      for (int p = 0; p < 5; ++p)
        for (int k = 0; k < 4; ++k) ASSERT_EQ(load(m, out, 4 * p + k), k == ink ? value(p) : zero) << IrsMapName(m);
      st = stepOf(extract[ink], m);
      st.fn(IrsConvCursor{back.data(), off, 1}, IrsConvCursor{out.data(), 0, 4}, IrsConvCursor{}, 5, st);
      for (int p = 0; p < 5; ++p) ASSERT_EQ(load(m, back, p, off), value(p)) << IrsMapName(m);
    }
  }
}

TEST(IrsConvMapTest, ReordersRaiseForUnhandledMapsBeforeWriting) {
  for (IrsConvStepFn f : {IrsSwapRB, IrsSwapYC, IrsExpandK, IrsExtractC}) {
    // The destination is filled with 9 so that the last check proves the raise came before the
    // first write.
    std::vector<uint8_t> src(64, 1), dst(64, 9);
    const IrsConvStep st = stepOf(f, MapFloat);
    const IrsRaised r = IrsCatchRaise([&] {
      st.fn(IrsConvCursor{dst.data(), 0, 4}, IrsConvCursor{src.data(), 0, 4}, IrsConvCursor{}, 4, st);
    });
    EXPECT_TRUE(r.unsupported);
    EXPECT_EQ(r.description, IrsUnsupportedText("Unexpected Irs::Map"));
    EXPECT_EQ(r.file, "IrsSwitchMapNoInd");
    EXPECT_EQ(dst, std::vector<uint8_t>(64, 9));
  }
}
